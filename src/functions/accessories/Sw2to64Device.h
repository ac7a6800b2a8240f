// The two-to-64 switch (family 18, VEK_SW2TO64_DEVICE): a number of channels,
// each set to a 4-bit selector value (0-15), read and written singly or all
// at once.
//
// Requests (0x4A): IN 0x0301 the number of channels (2 bytes); IN 0x0303 and
// OUT 0x0304 the packed block of n channels; IN 0x0305 and OUT 0x0306 one
// channel's value (1 byte), the channel in wIndex.
//
// Packed block: (n + 1) / 2 bytes; byte k holds channel 2k in its low nibble
// and channel 2k + 1 in its high nibble; for odd n the last high nibble is 0
// when written and ignored when read. Values above 15 are cut to their low 4
// bits when packed.
//
// Failures: every operation throws CUsbException with any non-zero status,
// whatever the exceptions setting, and records nothing. An answer that comes
// short (the number, a channel, a packed block) gives 0xE0100900 and writes
// nothing.
//
// Contract: as CVekUsb's. The meaning of the selector values is the
// firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::accessories {

inline constexpr uint16_t kSw2to64Number = 0x0301;
inline constexpr uint16_t kSw2to64GetChannels = 0x0303;
inline constexpr uint16_t kSw2to64SetChannels = 0x0304;
inline constexpr uint16_t kSw2to64GetChannel = 0x0305;
inline constexpr uint16_t kSw2to64SetChannel = 0x0306;

}  // namespace vek::accessories

class CSw2to64Device : public CVekUsb {
public:
    CSw2to64Device() = default;
    ~CSw2to64Device() override;
    // 18.
    DeviceEnum GetDeviceEnum() override;

    uint16_t GetNumber();
    // n values (one per channel) into values.
    void GetChannels(uint16_t n, uint8_t* values);
    // n values from values, packed.
    void SetChannels(uint16_t n, const uint8_t* values);
    uint8_t GetChannel(uint16_t channel);
    void SetChannel(uint16_t channel, uint8_t value);
};
