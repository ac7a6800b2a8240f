// The incubation extension of a ZOM robot, as firmware: robot request 0x67
// with wValue 0x1400 + channel (channels 0 .. channels - 1) and wIndex the
// register, 4 bytes, on any emulated device (next to the robot firmware:
// these keys are more specific than the robot's, so they come first).
//   registers 0-4 (regulator on/off, target temperature, P and I
//   coefficients, maximum power) and 5-7 (valve 1, valve 2, program length):
//   kept per channel, IN and OUT;
//   register 8, channel 0: IN the program state (SetState), OUT starts the
//   program (counted; the state becomes 1).
// Other registers, register 8 of another channel and wrong sizes stall with
// last error 0xA0110000 "Unknown command".
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's lock and never block. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::robotics {

inline constexpr uint16_t kZomRegisters = 0x1400;
inline constexpr uint16_t kZomStateRegister = 8;

class ZomFirmware {
public:
    explicit ZomFirmware(EmulatedDevice& device, uint16_t channels = 8);
    ZomFirmware(const ZomFirmware&) = delete;
    ZomFirmware& operator=(const ZomFirmware&) = delete;

    uint32_t Register(uint16_t channel, uint16_t reg) const;
    void SetRegister(uint16_t channel, uint16_t reg, uint32_t value);
    void SetState(uint32_t state);
    uint32_t Starts() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
