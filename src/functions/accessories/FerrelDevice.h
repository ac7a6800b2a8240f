// The eight-channel potentiostat (family 8, VEK_FERREL_DEVICE): an
// acquisition device (CVekUsbDacq: sampling, channel blocks, acquisition)
// that also drives its channels: per-channel DAC values, a PID loop, ramps,
// sine waves and pattern lists, bath clamp, amplification and channel
// switches, and stored ADC and DAC offsets.
//
// The channel commands are the potentiostat's request 0x2F
// (functions/potentiostat/PotentiostatCommands.h, records and cuts there).
// Reused: the offsets read back through the MEA queries 0x4E 0x12 (ADC) and
// 0x13 (DAC) with the channel's low 8 bits in wIndex; the digital input,
// channel count, timestamp and checksum properties of request 0x2E on
// virtual device 0; the output rate of the stimulus generators (0x29, 35).
//
// Failures: every operation returns its request's status and neither
// records nor throws. A getter whose request failed delivers 0.
//
// Contract: as CVekUsbDacq's. The meaning of the PID, ramp, sine and
// pattern-list values and of the switch values is the firmware's.
#pragma once

#include <cstdint>

#include "acquisition/usb/VekUsbDacq.h"

class CFerrelDevice : public CVekUsbDacq {
public:
    CFerrelDevice() = default;
    ~CFerrelDevice() override;
    // 8.
    DeviceEnum GetDeviceEnum() override;

    uint32_t SetBathclamp(uint32_t channel, bool on);
    uint32_t SetDacValue(int32_t channel, int32_t value);
    uint32_t SetDacAutoControl(uint32_t value);
    uint32_t SetPidParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4);
    uint32_t SetRampParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                              int32_t p6, uint32_t p7);
    uint32_t RampStart(int32_t value);
    uint32_t SetDacOffset(uint32_t channel, int32_t offset);
    uint32_t SetAdcOffset(uint32_t channel, int32_t offset);
    uint32_t BurnDacOffset();
    uint32_t BurnAdcOffset();
    uint32_t ResetDacOffset(uint32_t channel);
    uint32_t ResetAdcOffset(uint32_t channel);
    uint32_t SetSineParameter(uint32_t channel, int32_t value);
    uint32_t SineStart(int32_t value);
    uint32_t SetPatternListEntry(uint32_t a, uint32_t b, uint32_t c, int32_t d);
    uint32_t PatternListStart(int32_t value);
    uint32_t SetAmplificationSwitch(uint32_t channel, uint32_t value);
    uint32_t SetChannelSwitch(uint32_t channel, uint32_t value);
    uint32_t GetAdcOffset(uint32_t channel, int32_t* offset);
    uint32_t GetDacOffset(uint32_t channel, int32_t* offset);
    uint32_t EnableDigitalIn(bool enable);
    uint32_t SetNumberOfChannels(uint32_t count);
    uint32_t EnableTimestamp(bool enable);
    uint32_t EnableChecksum(bool enable);
    // Hz.
    uint32_t SetOutputRate(uint32_t rate);
};
