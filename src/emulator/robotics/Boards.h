// The small slave boards of the device bus, each a RegisterSlave:
// - TempSensorBoard (group 0x20): per thermocouple a temperature (1 +
//   index, indexes 0-14), thermo voltage (17 + index), thermo temperature
//   (33 + index), all read-only, and a stored offset (49 + index); the
//   sensitivity in nV/K (16, 4 bytes).
// - VoltageModeBoard (groups 0x80 and 0x00, axis = wire channel): current
//   and voltage limits 30-33 (2 bytes), and the short commands 0 (output
//   status) and 16 (voltage), 2 bytes each, for wire channels 0-3 in wValue
//   bits 10-11. The wire channel is the board's own number, the caller's
//   channel with bits 0 and 1 exchanged.
// - ExtensionBoard (group 0x30): the LED switch (1, 2 bytes).
// - ZomExtensionBoard (group 0x40): valves (1, 4 bytes), digital I/O (3, 2
//   bytes), heaters (5 + index, 2 bytes).
//
// Contract: as RegisterSlave's.
#pragma once

#include <cstdint>

#include "emulator/robotics/RegisterSlave.h"

namespace vek::emulator::robotics {

class TempSensorBoard : public RegisterSlave {
public:
    static constexpr uint16_t kThermocouples = 16;
    TempSensorBoard();

    void SetTemperature(uint16_t index, int16_t value);
    void SetThermoVoltage(uint16_t index, int16_t value);
    void SetThermoTemp(uint16_t index, int16_t value);
    int16_t ThermoOffset(uint16_t index) const;
    int32_t NanoVoltsPerKelvin() const;
};

class VoltageModeBoard : public RegisterSlave {
public:
    VoltageModeBoard();

    int16_t Voltage(uint8_t wireChannel) const;
    uint16_t OutputStatus(uint8_t wireChannel) const;
    // A limit (30-33) of a group as stored for the wire channel.
    int16_t Limit(uint8_t group, uint16_t command, uint8_t wireChannel) const;

private:
    uint16_t m_output[4] = {};
    uint16_t m_voltage[4] = {};
};

class ExtensionBoard : public RegisterSlave {
public:
    ExtensionBoard();
    uint16_t LedSwitch() const;
};

class ZomExtensionBoard : public RegisterSlave {
public:
    static constexpr uint16_t kHeaters = 8;
    ZomExtensionBoard();

    uint32_t Valves() const;
    uint16_t Dio() const;
    uint16_t Heater(uint16_t index) const;
};

}  // namespace vek::emulator::robotics
