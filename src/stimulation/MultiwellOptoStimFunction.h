// CMultiwellOptoStimFunction: the light sources of a multiwell system's
// optical stimulation unit, as a function object of the device it is made
// on. Per channel (LED, wIndex): wavelength, display colour as a number and
// as a text, and the current limits. Every operation is one request 0x29
// (commands 241-247) on the parent's handle; its status is recorded through
// the parent (CVekUsbFunction::SetStatusAndThrow), and a value read after a
// failure is 0 (the text empty).
//
// Colour text: read as 21 bytes; only the bytes the device sent count, byte
// 20 is taken as the end whatever it holds, and the text ends at its first
// zero byte (at most 20 characters). Written as the text's bytes without a
// terminating zero.
//
// Contract: as CVekUsbFunction's.
#pragma once

#include <cstdint>
#include <string>

#include "core/device/VekUsbFunction.h"

class CMultiwellOptoStimFunction : public CVekUsbFunction {
public:
    explicit CMultiwellOptoStimFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CMultiwellOptoStimFunction() override = default;

    uint32_t GetWaveLengthInNanometer(uint16_t channel);
    void SetWaveLengthInNanometer(uint16_t channel, uint32_t waveLengthNm);
    uint32_t GetAbsMaxCurrentInMicroAmp(uint16_t channel);
    void SetAbsMaxCurrentInMicroAmp(uint16_t channel, uint32_t absoluteMaxCurrentUa);
    uint32_t GetMaxDurationHighCurrentInMicroSec(uint16_t channel);
    void SetMaxDurationHighCurrentInMicroSec(uint16_t channel, uint32_t absoluteMaxDurationUs);
    uint32_t GetMaxDutyCycleHighCurrent(uint16_t channel);
    void SetMaxDutyCycleHighCurrent(uint16_t channel, uint32_t maxDutyCycleHighCurrent);
    uint32_t GetPermanentCurrentInMicroAmp(uint16_t channel);
    void SetPermanentCurrentInMicroAmp(uint16_t channel, uint32_t permanentCurrentUa);
    uint32_t GetColorRgb(uint16_t channel);
    void SetColorRgb(uint16_t channel, uint32_t colorRgb);
    std::string GetColorStr(uint16_t channel);
    // A text longer than one request carries (65535 bytes) records 0xE0100300.
    void SetColorStr(uint16_t channel, const std::string& colorString);

    static constexpr uint16_t kWaveLength = 241;
    static constexpr uint16_t kAbsMaxCurrent = 242;
    static constexpr uint16_t kMaxDurationHighCurrent = 243;
    static constexpr uint16_t kMaxDutyCycleHighCurrent = 244;
    static constexpr uint16_t kPermanentCurrent = 245;
    static constexpr uint16_t kColorRgb = 246;
    static constexpr uint16_t kColorStr = 247;
    static constexpr uint32_t kColorStrRead = 21;

private:
    uint32_t Get(uint16_t command, uint16_t channel);
    void Set(uint16_t command, uint16_t channel, uint32_t value);
};
