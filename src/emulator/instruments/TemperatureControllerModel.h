// The emulated temperature controller (family 12): request 0x28 over a store
// keyed by (wValue of the read, wIndex), the fluid-control thermocouple
// commands of request 0x31 (robotics/FluidControlFirmware.h) on the same
// device, and a heater per control channel on the library clock.
//
// Request 0x28: an OUT at 0x10 + r (r 0-3 and 8-13) or 0x50 + k (k 0-3)
// stores its 4-byte word where the read 0x90 + r or 0xD0 + k answers it;
// 0x1C stores the name (the first 24 bytes of what came, the block read at
// 0x9C zero-padded to 24 bytes), 0x1D the device type (read 0x9D). Reads
// answer 4 bytes: 0x80 / 0x81 the control and measuring channel counts,
// 0x83 the measured value, 0x84 the 4-byte unit block, 0x85 board
// temperature, 0x86 Volti, 0x87 NumDevices, 0x88 the value at high
// resolution (ten times the value), 0x89 the heater temperature, 0x8A has
// thermocouples, 0xA0/0xB0/0xC0 + r the limits and decimal places of r 0, 3,
// 8-11, 0xF0-0xFB the diagnostics. 0x23 (no data) restores the store the
// model was made with. Anything else stalls: 0x82 and other unknown wValues,
// an OUT of another size, a read of a write or a write of a read.
//
// Heaters (channels below the control channel count): the measured value
// moves toward its target on the library clock, first order with the
// settable time constant: the set point (0x90) while the control is on
// (0x92 non-zero), the ambient temperature while it is off. The heater
// temperature runs halfway between value and set point while on (the value
// while off); the power output (0xF5) is MaxP (0x9B) times the remaining
// share of the way from ambient to the set point, 0 while off. A change of
// set point, of on/off or of the ambient starts the curve again from where
// the value is. Measuring channels without a heater answer what was set.
//
// Contract: any thread may call any operation, concurrently; the handlers
// run under the firmware's lock and the model's own lock. The state lives
// as long as the device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"
#include "emulator/robotics/FluidControlFirmware.h"
#include "platform/Clock.h"

namespace vek::emulator::instruments {

class TemperatureControllerModel : public InstrumentModel {
public:
    static constexpr uint8_t kRequest = 0x28;
    static constexpr uint32_t kDefaultControlChannels = 2;
    static constexpr uint32_t kDefaultMeasureChannels = 4;
    // Defaults: set point 370 with 1 decimal place (37.0), ambient 220.
    static constexpr int32_t kDefaultSetpoint = 370;
    static constexpr int32_t kDefaultAmbient = 220;
    static constexpr int32_t kDefaultMaxP = 1000;
    static constexpr platform::Millis kDefaultTimeConstantMs = 10000;

    explicit TemperatureControllerModel(const devices::DeviceIdentity& identity);

    robotics::FluidControlFirmware& Fluid() { return m_fluid; }

    // The word a read (wValue 0x80-0xFB) answers now, and its setter.
    int32_t Word(uint16_t readValue, uint16_t channel = 0) const;
    void SetWord(uint16_t readValue, uint16_t channel, int32_t value);
    // A block answered as set (the unit at 0x84, the name at 0x9C), zero
    // bytes or not.
    void SetBlock(uint16_t readValue, uint16_t channel, std::vector<uint8_t> bytes);
    std::vector<uint8_t> Block(uint16_t readValue, uint16_t channel) const;
    // Factory resets served.
    uint32_t FactoryResets() const;

    // ---- heaters ----
    void SetTimeConstant(platform::Millis ms);
    void SetAmbient(int32_t ambient);
    // Puts a control channel's measured value here now (the curve starts
    // again from it).
    void SetMeasured(uint16_t channel, int32_t value);

    struct State;

private:
    std::shared_ptr<State> m_state;
    robotics::FluidControlFirmware m_fluid;
};

}  // namespace vek::emulator::instruments
