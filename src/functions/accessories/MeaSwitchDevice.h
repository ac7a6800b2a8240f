// The MEA switch (family 15, VEK_MEA_SWITCH_DEVICE) switches the electrodes
// of a micro-electrode array by a pattern of 128 switches; the channel tester
// (family 17, VEK_CHANNELTEST_DEVICE) is the same device with a test-signal
// generator (waveform, frequency, amplitude, attenuation).
//
// Requests (0x4A, wIndex 0 unless stated): IN 0x0101 the number (2 bytes);
// IN 0x0103 the pattern (16 bytes); OUT 0x0104 a pattern of any length (the
// caller's bytes, or switches packed into bytes). Channel tester, all OUT:
// 0x0130 waveform in wIndex, 0x0131 the u32 frequency as data, 0x0132
// amplitude in wIndex, 0x0133 attenuation in wIndex (each the low 16 bits),
// no data unless stated.
//
// Pattern: switch n is bit (n mod 8) of byte n / 8, least significant bit
// first. Packing n switches gives (n + 7) / 8 bytes, bits beyond n clear;
// nothing pads a pattern to 16 bytes.
//
// Failures: every operation throws CUsbException with any non-zero status,
// whatever the exceptions setting, and records nothing. A pattern or number
// that comes short gives 0xE0100900 (nothing written); a pattern whose bytes
// do not fit one request gives 0xE0100300 unsent.
//
// Contract: as CVekUsb's. The meaning of the waveform numbers, amplitude and
// attenuation steps and the frequency unit is the firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::accessories {

inline constexpr uint16_t kSwitchNumber = 0x0101;
inline constexpr uint16_t kSwitchGetPattern = 0x0103;
inline constexpr uint16_t kSwitchSetPattern = 0x0104;
inline constexpr uint16_t kTesterWaveform = 0x0130;
inline constexpr uint16_t kTesterFrequency = 0x0131;
inline constexpr uint16_t kTesterAmplitude = 0x0132;
inline constexpr uint16_t kTesterAttenuation = 0x0133;
inline constexpr uint32_t kPatternBytes = 16;
inline constexpr uint32_t kPatternSwitches = 128;

}  // namespace vek::accessories

class CMeaSwitchDevice : public CVekUsb {
public:
    CMeaSwitchDevice() = default;
    ~CMeaSwitchDevice() override;
    // 15.
    DeviceEnum GetDeviceEnum() override;

    uint16_t GetNumber();
    // 16 bytes into pattern.
    void GetPattern(uint8_t* pattern);
    // 128 booleans into switches.
    void GetPatternBool(bool* switches);
    // The bytes unchanged (length 0: a request without data).
    void SetPattern(const uint8_t* pattern, uint32_t length);
    // count switches packed into (count + 7) / 8 bytes.
    void SetPattern(const bool* switches, uint32_t count);
};

class CChannelTestDevice : public CMeaSwitchDevice {
public:
    CChannelTestDevice() = default;
    ~CChannelTestDevice() override;
    // 17.
    DeviceEnum GetDeviceEnum() override;

    void SetWaveform(uint32_t waveform);
    void SetFrequency(uint32_t frequency);
    void SetAmplitude(uint32_t amplitude);
    void SetAttenuation(uint32_t attenuation);
};
