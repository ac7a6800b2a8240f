/// @file
/// The object API of the development board: CGenericDevelopDeviceNet over
/// CGenericDevelopDevice (device family 1).
///
/// Typed buffers: the templates take arrays of the six integer types (8, 16
/// and 32 bits, signed and unsigned), sent and read little-endian as the
/// host holds them; the named forms (SetUByteBuffer ...) are the same for one
/// type each. A read of `count` elements asks for count x element size bytes
/// and returns the elements that came whole (bytes transferred / element
/// size). A count below 0, or one whose byte size does not fit one transfer
/// (65535 bytes for requests, 4 GiB - 1 for pipes), gives 0xA010000D before
/// anything is sent or allocated (thrown by the requests, as their failures
/// are; through the exception rules by the pipes).
///
/// Pipes: OpenPipe returns a handle (never 0): an index into the wrapper's
/// table of open pipes together with a generation of its own, bound to this
/// wrapper. A handle that is not open here - 0, closed, made up, another
/// wrapper's, one from before a Disconnect - gives 0xE0100600 and touches
/// nothing; Disconnect and Dispose close every pipe, and after Dispose every
/// pipe method gives 0xE0100013. A pipe read waits as long as the device
/// takes (the driver completes it, or fails it when the device goes).
///
/// Failures: the request methods and FindEndpoints throw CUsbExceptionNet for
/// every non-zero status whatever the exceptions setting; the pipe methods
/// go through ThrowCUsbExceptionNetOnError (recorded; thrown when exceptions
/// are enabled, else an empty result).
///
/// Contract: the frame's (api/core/VekUsbNet.h); the pipe table is locked, so
/// pipe methods may come from several threads, but one pipe is used by one
/// thread at a time and not closed while another thread uses it.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <type_traits>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "instruments/develop/GenericDevelopDevice.h"

namespace Vek::Usb {

/// The element types of the typed buffers and pipes.
template <typename T>
concept DevelopElement = std::same_as<T, uint8_t> || std::same_as<T, int8_t> || std::same_as<T, uint16_t> ||
                         std::same_as<T, int16_t> || std::same_as<T, uint32_t> || std::same_as<T, int32_t>;

/// A development board: raw vendor requests, request 0x70, endpoint search
/// and bulk or interrupt pipes.
class CGenericDevelopDeviceNet : public CVekUsbNet {
public:
    /// An open pipe as the wrapper hands it out.
    using PipeHandle = intptr_t;

    /// Creates the native device (not connected).
    CGenericDevelopDeviceNet();
    ~CGenericDevelopDeviceNet() override;

    /// Closes the open pipes, then deletes the native device.
    void Dispose();
    /// Closes the open pipes, then disconnects.
    void Disconnect() override;

    /// Request 0x70 OUT without data.
    void SetValue(uint16_t wValue, uint16_t wIndex);

    /// Request 0x70 OUT of the array.
    template <DevelopElement T>
    void SetBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<T>& data)
    {
        OutBytes(kDevelopRequest, wValue, wIndex, AsBytes(data));
    }
    /// SetBuffer of uint8_t.
    void SetUByteBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<uint8_t>& d) { SetBuffer(wValue, wIndex, d); }
    /// SetBuffer of int8_t.
    void SetByteBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<int8_t>& d) { SetBuffer(wValue, wIndex, d); }
    /// SetBuffer of uint16_t.
    void SetUShortBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<uint16_t>& d) { SetBuffer(wValue, wIndex, d); }
    /// SetBuffer of int16_t.
    void SetShortBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<int16_t>& d) { SetBuffer(wValue, wIndex, d); }
    /// SetBuffer of uint32_t.
    void SetUIntBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<uint32_t>& d) { SetBuffer(wValue, wIndex, d); }
    /// SetBuffer of int32_t.
    void SetIntBuffer(uint16_t wValue, uint16_t wIndex, const std::vector<int32_t>& d) { SetBuffer(wValue, wIndex, d); }

    /// Request 0x70 IN of count elements; the elements that came whole.
    template <DevelopElement T>
    std::vector<T> GetBuffer(uint16_t wValue, uint16_t wIndex, int32_t count)
    {
        return FromBytes<T>(InBytes(kDevelopRequest, wValue, wIndex, RequestBytes(count, sizeof(T))));
    }
    /// GetBuffer of uint8_t.
    std::vector<uint8_t> GetUByteBuffer(uint16_t wValue, uint16_t wIndex, int32_t count) { return GetBuffer<uint8_t>(wValue, wIndex, count); }
    /// GetBuffer of int8_t.
    std::vector<int8_t> GetByteBuffer(uint16_t wValue, uint16_t wIndex, int32_t count) { return GetBuffer<int8_t>(wValue, wIndex, count); }
    /// GetBuffer of uint16_t.
    std::vector<uint16_t> GetUShortBuffer(uint16_t wValue, uint16_t wIndex, int32_t count) { return GetBuffer<uint16_t>(wValue, wIndex, count); }
    /// GetBuffer of int16_t.
    std::vector<int16_t> GetShortBuffer(uint16_t wValue, uint16_t wIndex, int32_t count) { return GetBuffer<int16_t>(wValue, wIndex, count); }
    /// GetBuffer of uint32_t.
    std::vector<uint32_t> GetUIntBuffer(uint16_t wValue, uint16_t wIndex, int32_t count) { return GetBuffer<uint32_t>(wValue, wIndex, count); }
    /// GetBuffer of int32_t.
    std::vector<int32_t> GetIntBuffer(uint16_t wValue, uint16_t wIndex, int32_t count) { return GetBuffer<int32_t>(wValue, wIndex, count); }

    /// A vendor OUT request with any bRequest and the array as data.
    template <DevelopElement T>
    void VendorOutRequest(uint8_t request, uint16_t wValue, uint16_t wIndex, const std::vector<T>& data)
    {
        OutBytes(request, wValue, wIndex, AsBytes(data));
    }
    /// A vendor IN request with any bRequest for count elements.
    template <DevelopElement T>
    std::vector<T> VendorInRequest(uint8_t request, uint16_t wValue, uint16_t wIndex, int32_t count)
    {
        return FromBytes<T>(InBytes(request, wValue, wIndex, RequestBytes(count, sizeof(T))));
    }

    /// Addresses of up to 8 endpoints of the current alternate settings with
    /// this transfer type (0 control, 1 isochronous, 2 bulk, 3 interrupt) and
    /// direction (0x80 IN, 0 OUT); empty when none matches.
    std::vector<uint8_t> FindEndpoints(uint8_t transferType, uint8_t direction);

    /// Opens the endpoint; the pipe's handle (0 when it failed without
    /// exceptions).
    PipeHandle OpenPipe(uint8_t endpoint);
    /// Closes the pipe; its handle is no longer open here.
    void ClosePipe(PipeHandle handle);
    /// Resets the pipe's endpoint.
    void ResetPipe(PipeHandle handle);
    /// One read of count elements; the elements that came whole.
    template <DevelopElement T>
    std::vector<T> ReadPipe(PipeHandle handle, uint32_t count)
    {
        return FromBytes<T>(ReadPipeBytes(handle, uint64_t{count} * sizeof(T)));
    }
    /// One write of the array.
    template <DevelopElement T>
    void WritePipe(PipeHandle handle, const std::vector<T>& data)
    {
        WritePipeBytes(handle, AsBytes(data));
    }

    /// Pipes open in this wrapper now.
    size_t OpenPipeCount() const;

private:
    static constexpr uint8_t kDevelopRequest = vek::instruments::develop::kDevelopRequest;

    struct PipeSlot {
        vekusb_hal_pipe_t* pipe = nullptr;
        uint64_t generation = 0;       // this slot's use; 0 while free
        uint64_t deviceGeneration = 0;  // the device's pipe generation at the open
    };

    template <DevelopElement T>
    static std::span<const uint8_t> AsBytes(const std::vector<T>& data)
    {
        return {reinterpret_cast<const uint8_t*>(data.data()), data.size() * sizeof(T)};
    }
    template <DevelopElement T>
    static std::vector<T> FromBytes(const std::vector<uint8_t>& bytes)
    {
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
    // count x size as a request length; throws 0xA010000D when it does not fit.
    static uint32_t RequestBytes(int32_t count, size_t size);

    CGenericDevelopDevice& Develop() const;
    void OutBytes(uint8_t request, uint16_t wValue, uint16_t wIndex, std::span<const uint8_t> data);
    std::vector<uint8_t> InBytes(uint8_t request, uint16_t wValue, uint16_t wIndex, uint32_t length);
    std::vector<uint8_t> ReadPipeBytes(PipeHandle handle, uint64_t length);
    void WritePipeBytes(PipeHandle handle, std::span<const uint8_t> data);
    // The open pipe of a handle (null: not open here).
    vekusb_hal_pipe_t* Lookup(PipeHandle handle);
    void CloseAll();

    mutable std::mutex m_pipeMutex;
    std::vector<PipeSlot> m_pipes;
};

}  // namespace Vek::Usb
