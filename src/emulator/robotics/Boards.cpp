/*
 * Declares the registers of the small bus boards and gives typed access to them. Each constructor
 * names a register's group, command and byte size through Define, and the accessors then reach the
 * stored values through Value and SetValue. The voltage board also answers short commands from its
 * own arrays, which its accessors read under m_mutex.
 */
#include "emulator/robotics/Boards.h"

namespace vek::emulator::robotics {

// ---- temperature sensor ----

TempSensorBoard::TempSensorBoard()
{
    for (uint16_t i = 0; i < kThermocouples; ++i) {
        // The blocks start at 1, 17, 33 and 49. The first stops at 15 entries because 1 + 15 = 16
        // is the sensitivity register.
        if (i < 15)
            Define(kGroupTempSensor, uint16_t(1 + i), 2, Access::ReadOnly);
        Define(kGroupTempSensor, uint16_t(17 + i), 2, Access::ReadOnly);
        Define(kGroupTempSensor, uint16_t(33 + i), 2, Access::ReadOnly);
        Define(kGroupTempSensor, uint16_t(49 + i), 2);
    }
    Define(kGroupTempSensor, 16, 4);
}

// The index must stay below 15, as 15 would address command 16. The cast keeps the 16-bit pattern:
// -5 is stored as 0xFFFB.
void TempSensorBoard::SetTemperature(uint16_t index, int16_t value)
{
    SetValue(kGroupTempSensor, uint16_t(1 + index), 0, uint16_t(value));
}

void TempSensorBoard::SetThermoVoltage(uint16_t index, int16_t value)
{
    SetValue(kGroupTempSensor, uint16_t(17 + index), 0, uint16_t(value));
}

void TempSensorBoard::SetThermoTemp(uint16_t index, int16_t value)
{
    SetValue(kGroupTempSensor, uint16_t(33 + index), 0, uint16_t(value));
}

int16_t TempSensorBoard::ThermoOffset(uint16_t index) const
{
    return int16_t(Value(kGroupTempSensor, uint16_t(49 + index)));
}

int32_t TempSensorBoard::NanoVoltsPerKelvin() const { return int32_t(Value(kGroupTempSensor, 16)); }

// ---- voltage mode ----

VoltageModeBoard::VoltageModeBoard()
{
    for (uint8_t group : {kGroupWorking, kGroupEeprom})
        for (uint16_t command = 30; command <= 33; ++command)
            Define(group, command, 2);
    // One handler per command and wire channel, with the channel in bits 2-3 of the code: voltage
    // on channel 3 is 16 | 12 = 28.
    for (uint8_t wire = 0; wire < 4; ++wire)
        for (uint8_t command : {uint8_t(0), uint8_t(16)})
            OnShort(uint8_t(command | wire << 2), [this, command, wire](const BusMessage& m) {
                if (m.length != 2)
                    return BusReply::Error(kBusUnknownCommand);
                uint16_t& stored = command == 0 ? m_output[wire] : m_voltage[wire];
                if (m.read)
                    return BusReply::Ok(LeBytes(stored, 2));
                stored = uint16_t(LeValue(m.data, 0, 2));
                return BusReply::Ok();
            });
}

int16_t VoltageModeBoard::Voltage(uint8_t wireChannel) const
{
    std::lock_guard lock(m_mutex);
    // The mask keeps the index inside the array, so channel 5 reads channel 1.
    return int16_t(m_voltage[wireChannel & 3]);
}

uint16_t VoltageModeBoard::OutputStatus(uint8_t wireChannel) const
{
    std::lock_guard lock(m_mutex);
    return m_output[wireChannel & 3];
}

int16_t VoltageModeBoard::Limit(uint8_t group, uint16_t command, uint8_t wireChannel) const
{
    return int16_t(Value(group, command, wireChannel));
}

// ---- extensions ----

ExtensionBoard::ExtensionBoard() { Define(kGroupExtension, 1, 2); }

uint16_t ExtensionBoard::LedSwitch() const { return uint16_t(Value(kGroupExtension, 1)); }

ZomExtensionBoard::ZomExtensionBoard()
{
    Define(kGroupZOMExtension, 1, 4);
    Define(kGroupZOMExtension, 3, 2);
    // Heaters occupy commands 5 to 12.
    for (uint16_t i = 0; i < kHeaters; ++i)
        Define(kGroupZOMExtension, uint16_t(5 + i), 2);
}

uint32_t ZomExtensionBoard::Valves() const { return Value(kGroupZOMExtension, 1); }

uint16_t ZomExtensionBoard::Dio() const { return uint16_t(Value(kGroupZOMExtension, 3)); }

uint16_t ZomExtensionBoard::Heater(uint16_t index) const
{
    return uint16_t(Value(kGroupZOMExtension, uint16_t(5 + index)));
}

}  // namespace vek::emulator::robotics
