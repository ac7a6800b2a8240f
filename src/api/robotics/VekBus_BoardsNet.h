/// @file
/// The object API of the small slave boards (robotics/bus/BusBoards.h):
/// CVekBus_TempSensorNet, CVekBus_VoltageModeNet, CVekBus_ExtensionNet and
/// CVekBus_ZOMExtensionNet. Every method takes (busnumber 0-7, busaddress
/// 0-31) first; refused arguments are 0xA010000D with nothing sent. Failures
/// and threads as BusFunctionNet.h says.
#pragma once

#include <cstdint>

#include "api/robotics/BusFunctionNet.h"
#include "robotics/bus/BusBoards.h"

namespace Vek::Usb {

/// Thermocouple boards (group 0x20). Indexes count from 0; negative ones are
/// refused, as are temperature indexes above 14 and thermo voltage and
/// temperature indexes above 15 (they would read the next command run).
class CVekBus_TempSensorNet : public BusFunctionNet<CVekBus_TempSensor> {
public:
    /// (device): makes and owns a new native CVekBus_TempSensor on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// The temperature of thermocouple index (command 1 + index; 0 when the
    /// read failed, as every getter here).
    int16_t GetTemperatur(uint8_t busnumber, uint8_t busaddress, int16_t index);
    /// The temperature of thermocouple 0.
    int16_t GetTemperatur(uint8_t busnumber, uint8_t busaddress);
    /// Sets the thermocouples' sensitivity in nV/K (command 16).
    void SetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress, int32_t value);
    /// The sensitivity in nV/K.
    int32_t GetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress);
    /// The thermo voltage of thermocouple index (command 17 + index).
    int16_t GetThermoVoltage(uint8_t busnumber, uint8_t busaddress, int16_t index);
    /// The thermo temperature of thermocouple index (command 33 + index).
    int16_t GetThermoTemp(uint8_t busnumber, uint8_t busaddress, int16_t index);
    /// Sets the offset of thermocouple index (command 49 + index).
    void SetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t value);
    /// The offset of thermocouple index.
    int16_t GetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index);
};

/// Voltage outputs with current limits: channel 0-3 (above 3 refused), sent
/// in the axis field with bits 0 and 1 exchanged; limits as working (group
/// 0x80) and stored (group 0x00) values, output and voltage as real-time
/// short commands.
class CVekBus_VoltageModeNet : public BusFunctionNet<CVekBus_VoltageMode> {
public:
    /// (device): makes and owns a new native CVekBus_VoltageMode on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Sets the working maximum positive current (command 30).
    void SetVMMaxPositiveCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The working maximum positive current.
    int16_t GetVMMaxPositiveCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the stored maximum positive current.
    void SetVMMaxPositiveCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The stored maximum positive current.
    int16_t GetVMMaxPositiveCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the working maximum negative current (command 31).
    void SetVMMaxNegativeCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The working maximum negative current.
    int16_t GetVMMaxNegativeCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the stored maximum negative current.
    void SetVMMaxNegativeCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The stored maximum negative current.
    int16_t GetVMMaxNegativeCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the working maximum positive voltage (command 32).
    void SetVMMaxPositiveVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The working maximum positive voltage.
    int16_t GetVMMaxPositiveVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the stored maximum positive voltage.
    void SetVMMaxPositiveVoltageEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The stored maximum positive voltage.
    int16_t GetVMMaxPositiveVoltageEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the working maximum negative voltage (command 33).
    void SetVMMaxNegativeVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The working maximum negative voltage.
    int16_t GetVMMaxNegativeVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the stored maximum negative voltage.
    void SetVMMaxNegativeVoltageEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The stored maximum negative voltage.
    int16_t GetVMMaxNegativeVoltageEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the output status (short command 0).
    void SetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel, uint16_t status);
    /// The output status.
    uint16_t GetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    /// Sets the output voltage (short command 16).
    void SetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    /// The output voltage.
    int16_t GetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
};

/// The LED switch of the robot systems (group 0x30).
class CVekBus_ExtensionNet : public BusFunctionNet<CVekBus_Extension> {
public:
    /// (device): makes and owns a new native CVekBus_Extension on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Sets the LED switch (command 1).
    void SetLEDSwitch(uint8_t busnumber, uint8_t busaddress, uint16_t LEDSwitch);
    /// The LED switch (0 when the read failed).
    uint16_t GetLEDSwitch(uint8_t busnumber, uint8_t busaddress);
};

/// Valves, digital I/O and heaters of the ZOM extension (group 0x40).
class CVekBus_ZOMExtensionNet : public BusFunctionNet<CVekBus_ZOMExtension> {
public:
    /// (device): makes and owns a new native CVekBus_ZOMExtension on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Sets all valves, one bit each (command 1).
    void SetValves(uint8_t busnumber, uint8_t busaddress, uint32_t states);
    /// The valves, one bit each (0 when the read failed, as every getter here).
    uint32_t GetValves(uint8_t busnumber, uint8_t busaddress);
    /// Sets the digital I/O (command 3).
    void SetDIO(uint8_t busnumber, uint8_t busaddress, uint16_t io);
    /// The digital I/O.
    uint16_t GetDIO(uint8_t busnumber, uint8_t busaddress);
    /// Sets the power of heater index (command 5 + index; negative refused).
    void SetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t power);
    /// The power of heater index.
    uint16_t GetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index);
};

}  // namespace Vek::Usb
