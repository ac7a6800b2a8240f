/// @file
/// The object API of three of an MEA USB device's own function objects:
/// CMeFunctionNet (transformers), CMeaAudioFunctionNet (routing of recording
/// channels to the audio output) and CMeaDigitalDataFunctionNet (the digital
/// data word). CMeaDeviceNet publishes the device's own (MeFunctionNet() and
/// so on); the public constructors make further ones (MeaFunctionNetBase.h).
///
/// Failures: CMeFunctionNet and the audio counts and reads hand the native
/// status to ThrowCUsbExceptionNetOnError (recorded as the device's status of
/// last command; CUsbExceptionNet while the device's exceptions are enabled).
/// SetAudioChannels returns its status and never throws. The digital data
/// methods record through the parent device and throw CUsbExceptionNet while
/// its exceptions are enabled; a failed read then returns 0.
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests; no events. Header-only (MeaFunctionNetBase.h).
#pragma once

#include <cstdint>
#include <vector>

#include "api/functions/MeaFunctionNetBase.h"
#include "functions/small/MeaAmplifierFunctions.h"

namespace Vek::Usb {

/// Switches the transformers of the MEA amplifier.
class CMeFunctionNet : public MeaFunctionNetBase<CMeFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CMeFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CMeFunction) and its
    /// ExternalCppFunction flag.
    CMeFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Switches transformer `index` (0-6, request 0x59 + index) on or off.
    /// Another index fails with 0xA010000D unsent; failures go through
    /// ThrowCUsbExceptionNetOnError.
    void SetTransformer(uint32_t index, bool onoff) { ThrowCUsbExceptionNetOnError(Native().SetTransformer(index, onoff)); }
};

/// The routing of recording channels to the audio output.
class CMeaAudioFunctionNet : public MeaFunctionNetBase<CMeaAudioFunction> {
public:
    /// One audio output entry: a recording channel ((group << 8) + channel, as
    /// the device numbers them) and its amplification.
    class s_setaudionet {
    public:
        int32_t channel = 0;        ///< the recording channel
        int32_t amplification = 0;  ///< its amplification, as the device counts it
    };

    /// The most entries one request carries (8 bytes each in 65535).
    static constexpr uint32_t kMaxAudioChannels = 0xFFFF / 8;

    /// A new native function on the device, owned by the wrapper.
    explicit CMeaAudioFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CMeaAudioFunction) and its
    /// ExternalCppFunction flag.
    CMeaAudioFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// How many audio channels the device has (0 from a device that does not
    /// know). Failures go through ThrowCUsbExceptionNetOnError (0 returned
    /// with exceptions off).
    uint32_t GetNumberOfAudioChannels()
    {
        uint32_t n = 0;
        const uint32_t status = Native().GetNumberOfAudioChannels(&n);
        ThrowCUsbExceptionNetOnError(status);
        return status == 0 ? n : 0;
    }

    /// Reads the audio entries of a virtual device (0-65535): asks for as
    /// many as GetNumberOfAudioChannels reports and replaces `channels` with
    /// those that came. A count above kMaxAudioChannels, or a virtual device
    /// above 65535, fails with 0xA010000D before anything is read. Returns
    /// the status; failures also go through ThrowCUsbExceptionNetOnError
    /// (`channels` untouched when the count or the arguments failed).
    uint32_t GetAudioChannels(std::vector<s_setaudionet>& channels, uint32_t virtualDevice = 0)
    {
        CMeaAudioFunction& native = Native();
        uint32_t n = 0;
        uint32_t status = native.GetNumberOfAudioChannels(&n);
        if (status == 0 && (n > kMaxAudioChannels || virtualDevice > 0xFFFF))
            status = vek::Status_ParameterOutOfRange;
        if (status != 0) {
            ThrowCUsbExceptionNetOnError(status);
            return status;
        }
        std::vector<vek::mea::AudioChannel> buffer(n);
        uint32_t received = 0;
        status = native.GetAudioChannels(n, buffer.data(), &received, static_cast<uint16_t>(virtualDevice));
        ThrowCUsbExceptionNetOnError(status);
        channels.clear();
        for (uint32_t i = 0; i < received && i < n; ++i)
            channels.push_back({static_cast<int32_t>(buffer[i].groupAndChannel),
                                static_cast<int32_t>(buffer[i].amplification)});
        return status;
    }

    /// Sends the entries in array order to a virtual device (0-65535) and
    /// returns the status; never throws, records nothing (0xE0100013 without
    /// a native function, 0xA010000D for a virtual device above 65535,
    /// 0xE0100300 for more than kMaxAudioChannels entries).
    uint32_t SetAudioChannels(const std::vector<s_setaudionet>& channels, uint32_t virtualDevice = 0)
    {
        CMeaAudioFunction* native = GetUnManagedPointer();
        if (!native)
            return vek::Status_InvalidDeviceHandle;
        if (virtualDevice > 0xFFFF)
            return vek::Status_ParameterOutOfRange;
        if (channels.size() > kMaxAudioChannels)
            return vek::Status_InvalidParameter;
        std::vector<vek::mea::AudioChannel> entries;
        entries.reserve(channels.size());
        for (const s_setaudionet& c : channels)
            entries.push_back({static_cast<uint32_t>(c.channel), static_cast<uint32_t>(c.amplification)});
        return native->SetAudioChannels(static_cast<uint32_t>(entries.size()), entries.data(),
                                        static_cast<uint16_t>(virtualDevice));
    }
};

/// The digital data word (property 59).
class CMeaDigitalDataFunctionNet : public MeaFunctionNetBase<CMeaDigitalDataFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CMeaDigitalDataFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CMeaDigitalDataFunction) and its
    /// ExternalCppFunction flag.
    CMeaDigitalDataFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The digital data word (the value word of the device's answer; 0 after
    /// a failure with exceptions off).
    uint32_t GetDigitalData()
    {
        return CallNative([&] { return Native().GetDigitalData(); });
    }
    /// Sets one bit (bit_number modulo 32) to value, leaving the others.
    void SetDigitalData(uint32_t bit_number, bool value)
    {
        CallNative([&] { Native().SetDigitalData(bit_number, value); });
    }
    /// Sets the bits of digital_value_mask to those of digital_value.
    void SetDigitalData(uint32_t digital_value, uint32_t digital_value_mask)
    {
        CallNative([&] { Native().SetDigitalData(digital_value, digital_value_mask); });
    }
};

}  // namespace Vek::Usb
