// The clamp amplifier of a robot's acquisition unit, as firmware: vendor
// request 0x69 on any emulated device (the acquisition model of a robot, a
// robot's own device, a lab device), and the table-end packets of the
// measurement tables it runs.
//
// Requests (u32 little-endian unless said):
//   4-byte values kept per (wValue, wIndex), IN and OUT: 0x0002 simulation,
//     0x0012 recording number, 0x0171-0x0175, 0x017A-0x017F clamp values,
//     0x0400 downsample factors, 0x0800 digital outputs (any wIndex), 0x4001,
//     0x4003-0x4005, 0x4011 cell emulator, 0x5002 screen, 0xF000-0xF0FF the
//     numbered commands (0xF020 all digital outputs);
//   4-byte values read only (SetValue sets them): 0x0141 serial number,
//     0x0156-0x015A, 0x015C-0x015E measured values, 0x018C-0x018E, 0x5003
//     (OUT 0x5003 without data counts a display update);
//   0x0170 IN: the configuration bits as one word (bit n = configuration bit n);
//   0x0176 wIndex n: configuration bit n, 1 byte (OUT 0 or 1; IN 0 or 1);
//   0x0011 OUT 16 bytes: a ramp {start, end, duration, mode};
//   0x0160, 0x0200, 0x0201 OUT without data: restart, table definition
//     begin and end (counted);
//   0x0202 OUT 4: the table wait;
//   0x0210 OUT without data: runs a table; its end (TableEndPacket) goes out
//     on 0x81 after the table time, unless table ends are withheld;
//   0x0211 OUT without data: stops the table: a run's end still due is
//     dropped and the stop's end goes out at once (unless withheld);
//   0x0401 wIndex n: filter coefficients of output n (OUT: any multiple of 4
//     bytes, none included, stored as sent; IN: the stored bytes, zeros after
//     them up to wLength);
//   0x5001 wIndex n: display text n (OUT: the text's bytes; IN: a scripted
//     answer for n when one is set, else the text and zeros, 257 bytes).
// Anything else, or a wrong data size, stalls with last error 0xA0110000
// "Unknown command". Firmware scripts (short answers, stalls) come first.
//
// It sits on a robot's device (the robot firmware installs on any device):
// its packets go out through the robot's due-time packet queue, in order
// with the robot's own packets on 0x81.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's lock and never block. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/robotics/RobotFirmware.h"
#include "platform/Clock.h"

namespace vek::emulator::robotics {

inline constexpr uint8_t kRobotDacqRequest = 0x69;
inline constexpr uint32_t kDisplayAnswerBytes = 257;

// A table-end packet: byte 32 = 1 (33 bytes unless another length is given;
// 32 bytes or fewer end no table on the host).
StatusPacket TableEndPacket(uint32_t length = 33);

class RobotDacqFirmware {
public:
    // Installs request 0x69 on the robot's device.
    explicit RobotDacqFirmware(RobotFirmware& robot);
    RobotDacqFirmware(const RobotDacqFirmware&) = delete;
    RobotDacqFirmware& operator=(const RobotDacqFirmware&) = delete;

    // ---- values ----
    uint32_t Value(uint16_t wValue, uint16_t wIndex = 0) const;
    void SetValue(uint16_t wValue, uint16_t wIndex, uint32_t value);
    bool ConfigurationBit(uint16_t bit) const;
    // The coefficients as last sent for the output (empty: none, or none yet).
    std::vector<uint8_t> Coefficients(uint16_t index) const;
    // Times the coefficients of the output were written (with or without data).
    uint32_t CoefficientWrites(uint16_t index) const;
    std::vector<uint8_t> DisplayText(uint16_t index) const;
    // The bytes an IN of display text n answers from now on (cut to wLength).
    void SetDisplayAnswer(uint16_t index, std::vector<uint8_t> bytes);
    // The last ramp {start, end, duration, mode}.
    std::vector<int32_t> LastRamp() const;
    // OUT requests without data of this wValue (0x0160, 0x0200, 0x0201, 0x5003).
    uint32_t Commands(uint16_t wValue) const;

    // ---- tables ----
    // How long a table runs (library clock, default 0).
    void SetTableTime(platform::Millis ms);
    // No table end goes out while on.
    void WithholdTableEnds(bool on);
    uint32_t TablesRun() const;
    uint32_t TablesStopped() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
