// The smaller slave boards of the device bus, each a function class of the
// method shape of CVekBus (VekBus.h): one flat function per method on the
// parent's handle, status recorded through the parent, getters answering 0
// when they failed, no state.
//
// - CVekBus_TempSensor (group 0x20): thermocouple boards. Runs of commands
//   per thermocouple: temperature 1 + index (indexes 0-14; 15 would read
//   command 16, the sensitivity), thermo voltage 17 + index and thermo
//   temperature 33 + index (0-15 each, so no run reaches the next),
//   offset 49 + index (up to the 13-bit field); negative indexes refused.
// - CVekBus_VoltageMode (groups 0x80 and 0x00, and the short form): voltage
//   outputs with current limits. The channel (0-3; above 3 refused) goes
//   into the axis field through the channel swap (Bus_SwapChannel).
// - CVekBus_Extension (group 0x30): the LED switch of the robot systems.
// - CVekBus_ZOMExtension (group 0x40): valves, digital I/O and heaters
//   (heater 5 + index, negative indexes refused).
// Refused arguments are 0xA010000D with nothing sent; axis 0 except the
// voltage mode.
//
// Contract: as CVekUsbFunction's; every method blocks for one request.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "robotics/bus/Bus.h"

inline constexpr uint16_t kTemp_Temperature = 1;      // + index
inline constexpr uint16_t kTemp_NanoVoltsPerKelvin = 16;
inline constexpr uint16_t kTemp_ThermoVoltage = 17;   // + index
inline constexpr uint16_t kTemp_ThermoTemp = 33;      // + index
inline constexpr uint16_t kTemp_ThermoOffset = 49;    // + index
inline constexpr uint16_t kVM_MaxPositiveCurrent = 30;
inline constexpr uint16_t kVM_MaxNegativeCurrent = 31;
inline constexpr uint16_t kVM_MaxPositiveVoltage = 32;
inline constexpr uint16_t kVM_MaxNegativeVoltage = 33;
inline constexpr uint8_t kVMShort_OutputOnOff = 0;
inline constexpr uint8_t kVMShort_Voltage = 16;
inline constexpr uint8_t kVMMaxChannel = 3;
inline constexpr uint16_t kExtension_LEDSwitch = 1;
inline constexpr uint16_t kZOM_Valves = 1;
inline constexpr uint16_t kZOM_DIO = 3;
inline constexpr uint16_t kZOM_Heater = 5;  // + index

// ---- temperature sensor ----
uint32_t Bus_GetTemperatur(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value);
uint32_t Bus_SetNanoVoltsPerKelvin(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t value);
uint32_t Bus_GetNanoVoltsPerKelvin(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value);
uint32_t Bus_GetThermoVoltage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value);
uint32_t Bus_GetThermoTemp(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value);
uint32_t Bus_SetThermoOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t value);
uint32_t Bus_GetThermoOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value);

// ---- voltage mode: (busnumber, busaddress, channel) ----
// name, command; each row gives Bus_SetVM<name>, Bus_GetVM<name>,
// Bus_SetVM<name>Eeprom, Bus_GetVM<name>Eeprom (int16) and the methods of
// the same names without Bus_.
#define VEK_BUS_VM_LIMITS(X)                        \
    X(MaxPositiveCurrent, kVM_MaxPositiveCurrent)   \
    X(MaxNegativeCurrent, kVM_MaxNegativeCurrent)   \
    X(MaxPositiveVoltage, kVM_MaxPositiveVoltage)   \
    X(MaxNegativeVoltage, kVM_MaxNegativeVoltage)

#define VEK_BUS_VM_FLAT(name, command)                                                                           \
    uint32_t Bus_SetVM##name(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value); \
    uint32_t Bus_GetVM##name(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t* value); \
    uint32_t Bus_SetVM##name##Eeprom(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel,         \
                                     int16_t value);                                                             \
    uint32_t Bus_GetVM##name##Eeprom(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel,         \
                                     int16_t* value);
VEK_BUS_VM_LIMITS(VEK_BUS_VM_FLAT)
#undef VEK_BUS_VM_FLAT

uint32_t Bus_SetVMOutputOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, uint16_t status);
uint32_t Bus_GetVMOutputOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel,
                              uint16_t* status);
uint32_t Bus_SetVMVoltage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
uint32_t Bus_GetVMVoltage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t* value);

// ---- extension and ZOM extension ----
uint32_t Bus_SetLEDSwitch(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value);
uint32_t Bus_GetLEDSwitch(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetValves(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t states);
uint32_t Bus_GetValves(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t* states);
uint32_t Bus_SetDIO(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t io);
uint32_t Bus_GetDIO(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* io);
uint32_t Bus_SetSingleHeater(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t power);
uint32_t Bus_GetSingleHeater(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t* power);

class CVekBus_TempSensor : public CVekUsbFunction {
public:
    explicit CVekBus_TempSensor(CVekUsb* device) : CVekUsbFunction(device) {}

    int16_t GetTemperatur(uint8_t busnumber, uint8_t busaddress, int16_t index);
    int16_t GetTemperatur(uint8_t busnumber, uint8_t busaddress) { return GetTemperatur(busnumber, busaddress, 0); }
    void SetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress, int32_t value);
    int32_t GetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress);
    int16_t GetThermoVoltage(uint8_t busnumber, uint8_t busaddress, int16_t index);
    int16_t GetThermoTemp(uint8_t busnumber, uint8_t busaddress, int16_t index);
    void SetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t value);
    int16_t GetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index);
};

class CVekBus_VoltageMode : public CVekUsbFunction {
public:
    explicit CVekBus_VoltageMode(CVekUsb* device) : CVekUsbFunction(device) {}

#define VEK_BUS_VM_METHODS(name, command)                                                          \
    void SetVM##name(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);       \
    int16_t GetVM##name(uint8_t busnumber, uint8_t busaddress, uint8_t channel);                   \
    void SetVM##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value); \
    int16_t GetVM##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    VEK_BUS_VM_LIMITS(VEK_BUS_VM_METHODS)
#undef VEK_BUS_VM_METHODS

    void SetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel, uint16_t status);
    uint16_t GetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
    void SetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value);
    int16_t GetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel);
};

class CVekBus_Extension : public CVekUsbFunction {
public:
    explicit CVekBus_Extension(CVekUsb* device) : CVekUsbFunction(device) {}

    void SetLEDSwitch(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    uint16_t GetLEDSwitch(uint8_t busnumber, uint8_t busaddress);
};

class CVekBus_ZOMExtension : public CVekUsbFunction {
public:
    explicit CVekBus_ZOMExtension(CVekUsb* device) : CVekUsbFunction(device) {}

    void SetValves(uint8_t busnumber, uint8_t busaddress, uint32_t states);
    uint32_t GetValves(uint8_t busnumber, uint8_t busaddress);
    void SetDIO(uint8_t busnumber, uint8_t busaddress, uint16_t io);
    uint16_t GetDIO(uint8_t busnumber, uint8_t busaddress);
    void SetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t power);
    uint16_t GetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index);
};
