// The object API of the eight-channel potentiostat (CFerrelDeviceNet, family
// 8): an acquisition device (CVekUsbDacqNet: sample rate, channel blocks,
// acquisition and its events) with the potentiostat's channel commands, over
// functions/accessories/FerrelDevice.h.
//
// Failures: the potentiostat methods return the request's status (0 =
// success) and never throw; without a native device they return
// 0xE0100013. The getters store 0 when their read failed. The acquisition
// methods inherited from CVekUsbDacqNet keep their own rules.
//
// Contract: the frame's (api/core/VekUsbNet.h) and CVekUsbDacqNet's; the
// commands may be sent while an acquisition runs.
#pragma once

#include <cstdint>

#include "api/acquisition/VekUsbDacqNet.h"
#include "functions/accessories/FerrelDevice.h"

namespace Vek::Usb {

/// The eight-channel potentiostat: acquisition plus per-channel DAC, PID,
/// ramp, sine, pattern-list, bath-clamp, switch and offset commands
/// (request 0x2F). Channels travel as their low 16 bits.
class CFerrelDeviceNet : public CVekUsbDacqNet {
public:
    /// Creates the native device; no acquisition events are bridged until a
    /// handler is added.
    CFerrelDeviceNet();
    /// Creates the native device with a channel-data and an error handler
    /// (raised on the acquisition's threads).
    CFerrelDeviceNet(OnChannelData channelData, OnError error);

    /// The native device (null once disposed).
    CFerrelDevice* m_pDevice() const { return static_cast<CFerrelDevice*>(m_pVekUsb); }

    /// The output rate in Hz (request 0x29, command 35).
    uint32_t SetOutputRate(uint32_t rate);
    /// Bath clamp of the channel on or off (wValue 1, the channel in wIndex).
    uint32_t SetBathclamp(uint32_t channel, bool on);
    /// The channel's DAC value (wValue 2, u32).
    uint32_t SetDacValue(int32_t channel, int32_t value);
    /// Automatic DAC control (wValue 3, the value's low 16 bits).
    uint32_t SetDacAutoControl(uint32_t value);
    /// The channel's PID parameters (wValue 4, each its low 16 bits).
    uint32_t SetPidParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4);
    /// The channel's ramp (wValue 5): p1-p3 as u16, then p4, p6, p5, p7 as u32.
    uint32_t SetRampParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                              int32_t p6, uint32_t p7);
    /// Starts the ramps (wValue 6, the value's low 16 bits).
    uint32_t RampStart(int32_t value);
    /// The channel's sine parameter (wValue 0x13, u16).
    uint32_t SetSineParameter(uint32_t channel, int32_t value);
    /// Starts the sine waves (wValue 0x14, u16).
    uint32_t SineStart(int32_t value);
    /// One pattern-list entry (wValue 0x15: u16 a, u16 b, u32 c, u32 d).
    uint32_t SetPatternListEntry(uint32_t a, uint32_t b, uint32_t c, int32_t d);
    /// Starts the pattern list (wValue 0x16, u16).
    uint32_t PatternListStart(int32_t value);
    /// The channel's ADC offset (wValue 8): its low 16 bits, sign-extended.
    uint32_t SetAdcOffset(uint32_t channel, int32_t offset);
    /// The channel's DAC offset (wValue 7): its low 16 bits.
    uint32_t SetDacOffset(uint32_t channel, int32_t offset);
    /// Resets the channel's ADC offset (wValue 0x12).
    uint32_t ResetAdcOffset(uint32_t channel);
    /// Resets the channel's DAC offset (wValue 0x11).
    uint32_t ResetDacOffset(uint32_t channel);
    /// Stores the ADC offsets in the device (wValue 0x10).
    uint32_t BurnAdcOffset();
    /// Stores the DAC offsets in the device (wValue 9).
    uint32_t BurnDacOffset();
    /// Reads the channel's ADC offset (query 0x4E 0x12, the channel's low 8
    /// bits) into offset; 0 when the read failed.
    uint32_t GetAdcOffset(uint32_t channel, int32_t& offset);
    /// Reads the channel's DAC offset (query 0x4E 0x13, the channel's low 8
    /// bits) into offset; 0 when the read failed.
    uint32_t GetDacOffset(uint32_t channel, int32_t& offset);
    /// The channel's amplification switch (wValue 0x1F, u16 value).
    uint32_t SetAmplificationSwitch(uint32_t channel, uint32_t value);
    /// The channel's switch (wValue 0x20, u16 value).
    uint32_t SetChannelSwitch(uint32_t channel, uint32_t value);
    /// The number of channels acquired (property 3 of virtual device 0).
    uint32_t SetNumberOfChannels(uint32_t count);
    /// The digital input in the stream on or off (property 1, virtual device 0).
    uint32_t EnableDigitalIn(bool enable);
    /// The timestamp channels on or off (property 4, virtual device 0).
    uint32_t EnableTimestamp(bool enable);
    /// The frame checksum on or off (property 5, virtual device 0).
    uint32_t EnableChecksum(bool enable);
};

}  // namespace Vek::Usb
