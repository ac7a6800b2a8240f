/*
 * Carries out the WinUSB calls as I/O controls on a device file that the caller opened and goes on
 * owning. An interface object is made by WinUsb_Initialize, passed to the other calls and deleted
 * by WinUsb_Free. Each call checks its arguments, packs its input bytes and goes through the
 * locking Control(), which hands over to the waiting Control(), so that the object's single
 * overlapped serves one control at a time.
 */
#include "core/hal/winusb/WinUsbInterface.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/SystemErrorText.h"

namespace vek::winusb {

struct WinUsbInterface {
    platform::FileHandle file = platform::kInvalidFile;
    std::mutex ioLock;
    // One overlapped, reused by each control on this interface. That works only while ioLock is
    // held from the start of a control to the end of its wait.
    platform::Overlapped overlapped;
};

namespace {

// The WinUSB driver's I/O controls (device type 0x7A57, buffered); the
// emulated driver serves the same codes.
constexpr uint32_t Ioctl(uint32_t function) { return (0x7A57u << 16) | (function << 2); }
// The function number lands in bits 2 and up: 0x901 << 2 is 0x2404, so this code is 0x7A572404.
constexpr uint32_t kInitialize = Ioctl(0x901);
constexpr uint32_t kFree = Ioctl(0x902);
constexpr uint32_t kControlTransfer = Ioctl(0x903);
constexpr uint32_t kGetDescriptor = Ioctl(0x904);

// One I/O control, waited for whether or not the file is overlapped.
uint32_t Control(platform::FileHandle file, platform::Overlapped& overlapped, uint32_t code, const void* in,
                 uint32_t inLength, void* out, uint32_t outLength, uint32_t* returned)
{
    uint32_t n = 0;
    uint32_t status = platform::DeviceIoControl(file, code, in, inLength, out, outLength, &n, &overlapped);
    if (status == platform::kErrorIoPending)
        status = platform::GetOverlappedResult(file, overlapped, &n, true);
    // A failed control reports 0 bytes, whatever n holds.
    if (returned)
        *returned = status == 0 ? n : 0;
    return status;
}

uint32_t Control(WinUsbInterface& handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned)
{
    std::lock_guard lock(handle.ioLock);
    return Control(handle.file, handle.overlapped, code, in, inLength, out, outLength, returned);
}

}  // namespace

uint32_t WinUsb_Initialize(platform::FileHandle deviceFile, WinUsbHandle* out)
{
    if (!out)
        return platform::kErrorInvalidParameter;
    *out = nullptr;
    auto* handle = new (std::nothrow) WinUsbInterface;
    if (!handle)
        return platform::kErrorNotEnoughMemory;
    handle->file = deviceFile;
    const uint32_t status = Control(*handle, kInitialize, nullptr, 0, nullptr, 0, nullptr);
    if (status != 0) {
        delete handle;
        return status;
    }
    *out = handle;
    return 0;
}

uint32_t WinUsb_Free(WinUsbHandle handle)
{
    if (!handle)
        return platform::kErrorInvalidHandle;
    const uint32_t status = Control(*handle, kFree, nullptr, 0, nullptr, 0, nullptr);
    delete handle;
    return status;
}

uint32_t WinUsb_ControlTransfer(WinUsbHandle handle, const WinUsbSetupPacket& setup, void* buffer,
                                uint32_t bufferLength, uint32_t* transferred)
{
    if (transferred)
        *transferred = 0;
    if (!handle)
        return platform::kErrorInvalidHandle;
    if (setup.length > 0 && (!buffer || bufferLength < setup.length))
        return platform::kErrorInvalidParameter;
    const bool toHost = (setup.requestType & 0x80) != 0;
    // The input is the 8-byte setup packet, followed by the data only when it goes to the device:
    // a 4-byte write sends 12 bytes, a 64-byte read sends 8 and takes its answer in buffer.
    std::vector<uint8_t> in;
    try {
        in.resize(8 + (toHost ? 0 : setup.length));
    } catch (const std::bad_alloc&) {
        return platform::kErrorNotEnoughMemory;
    }
    in[0] = setup.requestType;
    in[1] = setup.request;
    in[2] = uint8_t(setup.value);
    in[3] = uint8_t(setup.value >> 8);
    in[4] = uint8_t(setup.index);
    in[5] = uint8_t(setup.index >> 8);
    in[6] = uint8_t(setup.length);
    in[7] = uint8_t(setup.length >> 8);
    if (!toHost && setup.length > 0)
        std::memcpy(in.data() + 8, buffer, setup.length);
    uint32_t n = 0;
    // Only setup.length bytes are offered for the answer, even when the caller's buffer is larger.
    const uint32_t status = Control(*handle, kControlTransfer, in.data(), uint32_t(in.size()), toHost ? buffer : nullptr,
                                    toHost ? setup.length : 0, &n);
    // A write has no output buffer, so n does not count its data; the requested length is reported
    // instead.
    if (status == 0 && transferred)
        *transferred = toHost ? n : setup.length;
    return status;
}

uint32_t WinUsb_GetDescriptor(WinUsbHandle handle, uint8_t type, uint8_t index, uint16_t languageId, void* buffer,
                              uint32_t length, uint32_t* transferred)
{
    if (transferred)
        *transferred = 0;
    if (!handle)
        return platform::kErrorInvalidHandle;
    if (!buffer || length == 0)
        return platform::kErrorInvalidParameter;
    const uint8_t in[4] = {type, index, uint8_t(languageId), uint8_t(languageId >> 8)};
    return Control(*handle, kGetDescriptor, in, sizeof in, buffer, length, transferred);
}

}  // namespace vek::winusb
