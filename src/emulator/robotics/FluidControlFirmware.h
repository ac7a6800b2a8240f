// The fluid-control commands (request 0x31) as firmware, installable on any
// emulated device: the fluid controller's own, the temperature controller's
// thermocouples, a robot's fluid unit.
//
// OUT k stores its value where the read 0x80 + k answers it: 0x01 valve bit
// map (read 0x81), 0x02 digital outputs (0x82), 0x03 PWM per wIndex (0x83),
// 0x04 a single valve per wIndex (0x84, 2 bytes), 0x22 thermocouple
// sensitivity per wIndex (0xA2). 0x21 without data starts a calibration of
// channel wIndex: it is counted and the calibration value (0xA1) becomes the
// channel's calibration result (SetCalibrationResult, 0 unless set). The
// measuring reads 0x90 ADC, 0x91 digital inputs, 0x92 reference temperature,
// 0x93 thermocouple temperature and 0x94 absolute temperature answer what a
// test set (0 unless set), per wIndex. Every value is 4 bytes except the
// single valves' 2. Anything else stalls: other wValues, an OUT whose data is
// not its value's size, a 0x21 with data.
//
// Contract: any thread may call any operation, concurrently; the handlers
// run under the firmware's lock and the set's own lock. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/Firmware.h"

namespace vek::emulator::robotics {

inline constexpr uint8_t kFluidControlRequest = 0x31;

class FluidControlFirmware {
public:
    // Installs the handlers of request 0x31 on the firmware.
    explicit FluidControlFirmware(Firmware& firmware);

    // The value a read answers: readValue 0x81-0x83, 0x90-0x94, 0xA1, 0xA2.
    uint32_t Value(uint16_t readValue, uint16_t wIndex = 0) const;
    void SetValue(uint16_t readValue, uint16_t wIndex, uint32_t value);
    uint16_t SingleValve(uint16_t valve) const;
    void SetSingleValve(uint16_t valve, uint16_t state);
    // Calibrations started on the channel, and the value each leaves.
    uint32_t Calibrations(uint16_t channel) const;
    void SetCalibrationResult(uint16_t channel, uint32_t value);
    // OUT requests served for (wValue, wIndex).
    uint32_t Writes(uint16_t wValue, uint16_t wIndex = 0) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
