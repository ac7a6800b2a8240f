/// @file
/// The object API of the eight-channel potentiostat (CFerrelDeviceNet, family
/// 8): an acquisition device (CVekUsbDacqNet: sample rate, channel blocks,
/// acquisition and its events) with the potentiostat's channel commands, over
/// functions/accessories/FerrelDevice.h.
///
/// Failures: the potentiostat methods return the request's status (0 =
/// success) and never throw or record; without a native device they return
/// 0xE0100013. The offset getters store 0 when their read failed. The
/// acquisition methods inherited from CVekUsbDacqNet keep their own rules.
///
/// Contract: the frame's (api/core/VekUsbNet.h) and CVekUsbDacqNet's; the
/// commands run on the caller's thread, block for their request and may be
/// sent while an acquisition runs.
#pragma once

#include <cstdint>

#include "api/acquisition/VekUsbDacqNet.h"
#include "functions/accessories/FerrelDevice.h"

namespace Vek::Usb {

/// The eight-channel potentiostat: acquisition plus per-channel DAC, PID,
/// ramp, sine, pattern-list, bath-clamp, switch and offset commands (request
/// 0x2F, wIndex 0 unless stated). Channels and u16 values travel as their low
/// 16 bits.
class CFerrelDeviceNet : public CVekUsbDacqNet {
public:
    /// Creates the native device; no acquisition event is bridged until a
    /// handler is added.
    CFerrelDeviceNet();
    /// Creates the native device with a channel-data and an error handler,
    /// raised on the acquisition's threads.
    CFerrelDeviceNet(OnChannelData channelData, OnError error);

    /// The native device; null once disposed.
    CFerrelDevice* m_pDevice() const { return static_cast<CFerrelDevice*>(m_pVekUsb); }

    /// Sets the output rate in Hz (request 0x29, command 35, u32); returns the
    /// status.
    uint32_t SetOutputRate(uint32_t rate);
    /// Switches the channel's bath clamp on or off (wValue 1, the channel in
    /// wIndex, u16 0 or 1); returns the status.
    uint32_t SetBathclamp(uint32_t channel, bool on);
    /// Sets the channel's DAC value (wValue 2: u16 channel, u32 value);
    /// returns the status.
    uint32_t SetDacValue(int32_t channel, int32_t value);
    /// Sets the automatic DAC control (wValue 3, u16); returns the status.
    uint32_t SetDacAutoControl(uint32_t value);
    /// Sets the channel's PID parameters (wValue 4, each as u16); returns the
    /// status.
    uint32_t SetPidParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4);
    /// Sets the channel's ramp (wValue 5, 24 bytes: p1-p3 as u16, then p4, p6,
    /// p5, p7 as u32); returns the status.
    uint32_t SetRampParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                              int32_t p6, uint32_t p7);
    /// Starts the ramps (wValue 6, u16); returns the status.
    uint32_t RampStart(int32_t value);
    /// Sets the channel's sine parameter (wValue 0x13: u16 channel, u16
    /// value); returns the status.
    uint32_t SetSineParameter(uint32_t channel, int32_t value);
    /// Starts the sine waves (wValue 0x14, u16); returns the status.
    uint32_t SineStart(int32_t value);
    /// Sets one pattern-list entry (wValue 0x15: u16 a, u16 b, u32 c, u32 d);
    /// returns the status.
    uint32_t SetPatternListEntry(uint32_t a, uint32_t b, uint32_t c, int32_t d);
    /// Starts the pattern list (wValue 0x16, u16); returns the status.
    uint32_t PatternListStart(int32_t value);
    /// Sets the channel's ADC offset (wValue 8: u16 channel, the offset's low
    /// 16 bits sign-extended to an i32); returns the status.
    uint32_t SetAdcOffset(uint32_t channel, int32_t offset);
    /// Sets the channel's DAC offset (wValue 7: u16 channel, u16 offset);
    /// returns the status.
    uint32_t SetDacOffset(uint32_t channel, int32_t offset);
    /// Resets the channel's ADC offset (wValue 0x12, u16 channel); returns the
    /// status.
    uint32_t ResetAdcOffset(uint32_t channel);
    /// Resets the channel's DAC offset (wValue 0x11, u16 channel); returns the
    /// status.
    uint32_t ResetDacOffset(uint32_t channel);
    /// Stores the ADC offsets in the device (wValue 0x10, no data); returns
    /// the status.
    uint32_t BurnAdcOffset();
    /// Stores the DAC offsets in the device (wValue 9, no data); returns the
    /// status.
    uint32_t BurnDacOffset();
    /// Reads the channel's ADC offset (query 0x4E 0x12, the channel's low 8
    /// bits in wIndex) into offset, 0 when the read failed; returns the status.
    uint32_t GetAdcOffset(uint32_t channel, int32_t& offset);
    /// Reads the channel's DAC offset (query 0x4E 0x13, the channel's low 8
    /// bits in wIndex) into offset, 0 when the read failed; returns the status.
    uint32_t GetDacOffset(uint32_t channel, int32_t& offset);
    /// Sets the channel's amplification switch (wValue 0x1F: u16 channel, u16
    /// value); returns the status.
    uint32_t SetAmplificationSwitch(uint32_t channel, uint32_t value);
    /// Sets the channel's switch (wValue 0x20: u16 channel, u16 value);
    /// returns the status.
    uint32_t SetChannelSwitch(uint32_t channel, uint32_t value);
    /// Sets the number of channels acquired (property 3 of request 0x2E,
    /// virtual device 0); returns the status.
    uint32_t SetNumberOfChannels(uint32_t count);
    /// Puts the digital input into the stream or takes it out (property 1,
    /// virtual device 0); returns the status.
    uint32_t EnableDigitalIn(bool enable);
    /// Switches the timestamp channels on or off (property 4, virtual device
    /// 0); returns the status.
    uint32_t EnableTimestamp(bool enable);
    /// Switches the frame checksum on or off (property 5, virtual device 0);
    /// returns the status.
    uint32_t EnableChecksum(bool enable);
};

}  // namespace Vek::Usb
