// The two message forms of the device bus, as pure functions: what wValue and
// wIndex of vendor request 0x66 carry for one bus message, the channel swap
// of the voltage-mode boards, and the range checks that keep every field
// inside its bits.
//
// Long form (a numbered parameter of a parameter group, IN for a read):
//   wValue = (group << 8) | ((axis << 10) + busaddress) | 0x60 read, 0x40 write
//   wIndex = (busnumber << 13) + command
// Short form (a real-time command, data length 0, 2 or 4):
//   wValue = ((command | axis << 2) << 8) | (length * 128 + busaddress) | 0x20 read
//   wIndex = busnumber << 13
// All in 16-bit arithmetic. The encoders do not limit any field: a value
// outside its range runs into the neighbouring bits (a command of 8192 adds
// into the bus number, a bus address of 32 sets the read/write bits). The
// checks below say which arguments fit; every function that sends a message
// runs them first and sends nothing when one fails.
//
// Contract: plain functions; any thread, never block, never fail.
#pragma once

#include <cstdint>

#include "core/Status.h"

namespace vek::bus {

inline constexpr uint8_t kBusRequest = 0x66;

// Parameter groups of the long form (the high byte of wValue).
inline constexpr uint8_t kGroupWorking = 0x80;
inline constexpr uint8_t kGroupEeprom = 0x00;
inline constexpr uint8_t kGroupSensor = 0x10;
inline constexpr uint8_t kGroupTempSensor = 0x20;
inline constexpr uint8_t kGroupExtension = 0x30;
inline constexpr uint8_t kGroupZOMExtension = 0x40;

inline constexpr uint8_t kMaxBusNumber = 7;
inline constexpr uint8_t kMaxBusAddress = 31;
inline constexpr uint8_t kMaxAxis = 3;
inline constexpr uint32_t kMaxLongCommand = 8191;

struct BusSetup {
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    bool operator==(const BusSetup&) const = default;
};

constexpr BusSetup EncodeLong(bool read, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis)
{
    const uint16_t value = uint16_t((uint32_t(group) << 8) | uint16_t((uint32_t(axis) << 10) + busaddress) |
                                    (read ? 0x60u : 0x40u));
    const uint16_t index = uint16_t((uint32_t(busnumber) << 13) + command);
    return {value, index};
}

constexpr BusSetup EncodeShort(bool read, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                               uint32_t length)
{
    const uint32_t high = (uint32_t(command) | (uint32_t(axis) << 2)) << 8;
    const uint32_t low = (length * 128u + busaddress) % 65536u;
    const uint16_t value = uint16_t(high | low | (read ? 0x20u : 0x00u));
    const uint16_t index = uint16_t(uint32_t(busnumber) << 13);
    return {value, index};
}

// The voltage-mode boards number their channels with bits 0 and 1
// exchanged: 0 -> 0, 1 -> 2, 2 -> 1, 3 -> 3; higher bits are dropped.
constexpr uint8_t SwapChannel(uint8_t channel)
{
    return uint8_t(((channel & 1u) << 1) | ((channel >> 1) & 1u));
}

// 0 when the slave's three numbers fit their fields, else 0xA010000D.
constexpr uint32_t CheckSlave(uint32_t busnumber, uint32_t busaddress, uint32_t axis)
{
    return busnumber <= kMaxBusNumber && busaddress <= kMaxBusAddress && axis <= kMaxAxis
               ? 0
               : Status_ParameterOutOfRange;
}

// 0 when a long-form command (after any index arithmetic, computed without
// wrapping) fits its 13 bits, else 0xA010000D.
constexpr uint32_t CheckLongCommand(uint64_t command)
{
    return command <= kMaxLongCommand ? 0 : Status_ParameterOutOfRange;
}

// 0 when a short-form message keeps its fields apart, else 0xA010000D: the
// length is 0, 2 or 4 (length / 2 in wValue bits 8-9), the command leaves
// bits 0-1 to the length, and the axis (bits 2-3) lands on no set bit of the
// command.
constexpr uint32_t CheckShort(uint32_t command, uint32_t axis, uint32_t length)
{
    if (length != 0 && length != 2 && length != 4)
        return Status_ParameterOutOfRange;
    if (command > 0xFF || (command & 3u) != 0 || axis > kMaxAxis || ((axis << 2) & command) != 0)
        return Status_ParameterOutOfRange;
    return 0;
}

}  // namespace vek::bus
