#include "api/robotics/VekBus_BoardsNet.h"

namespace Vek::Usb {

// ---- temperature sensor ----

int16_t CVekBus_TempSensorNet::GetTemperatur(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Call([&](CVekBus_TempSensor& t) { return t.GetTemperatur(busnumber, busaddress, index); });
}

int16_t CVekBus_TempSensorNet::GetTemperatur(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus_TempSensor& t) { return t.GetTemperatur(busnumber, busaddress); });
}

void CVekBus_TempSensorNet::SetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress, int32_t value)
{
    Call([&](CVekBus_TempSensor& t) { t.SetNanoVoltsPerKelvin(busnumber, busaddress, value); });
}

int32_t CVekBus_TempSensorNet::GetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus_TempSensor& t) { return t.GetNanoVoltsPerKelvin(busnumber, busaddress); });
}

int16_t CVekBus_TempSensorNet::GetThermoVoltage(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Call([&](CVekBus_TempSensor& t) { return t.GetThermoVoltage(busnumber, busaddress, index); });
}

int16_t CVekBus_TempSensorNet::GetThermoTemp(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Call([&](CVekBus_TempSensor& t) { return t.GetThermoTemp(busnumber, busaddress, index); });
}

void CVekBus_TempSensorNet::SetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t value)
{
    Call([&](CVekBus_TempSensor& t) { t.SetThermoOffset(busnumber, busaddress, index, value); });
}

int16_t CVekBus_TempSensorNet::GetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Call([&](CVekBus_TempSensor& t) { return t.GetThermoOffset(busnumber, busaddress, index); });
}

// ---- voltage mode ----

#define VEK_VM_NET(name, command)                                                                             \
    void CVekBus_VoltageModeNet::SetVM##name(uint8_t busnumber, uint8_t busaddress, uint8_t channel,          \
                                             int16_t value)                                                   \
    {                                                                                                         \
        Call([&](CVekBus_VoltageMode& v) { v.SetVM##name(busnumber, busaddress, channel, value); });         \
    }                                                                                                         \
    int16_t CVekBus_VoltageModeNet::GetVM##name(uint8_t busnumber, uint8_t busaddress, uint8_t channel)       \
    {                                                                                                         \
        return Call([&](CVekBus_VoltageMode& v) { return v.GetVM##name(busnumber, busaddress, channel); });  \
    }                                                                                                         \
    void CVekBus_VoltageModeNet::SetVM##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel,  \
                                                     int16_t value)                                           \
    {                                                                                                         \
        Call([&](CVekBus_VoltageMode& v) { v.SetVM##name##Eeprom(busnumber, busaddress, channel, value); }); \
    }                                                                                                         \
    int16_t CVekBus_VoltageModeNet::GetVM##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel) \
    {                                                                                                         \
        return Call(                                                                                          \
            [&](CVekBus_VoltageMode& v) { return v.GetVM##name##Eeprom(busnumber, busaddress, channel); });  \
    }
VEK_BUS_VM_LIMITS(VEK_VM_NET)
#undef VEK_VM_NET

void CVekBus_VoltageModeNet::SetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel,
                                              uint16_t status)
{
    Call([&](CVekBus_VoltageMode& v) { v.SetVMOutputOnOff(busnumber, busaddress, channel, status); });
}

uint16_t CVekBus_VoltageModeNet::GetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel)
{
    return Call([&](CVekBus_VoltageMode& v) { return v.GetVMOutputOnOff(busnumber, busaddress, channel); });
}

void CVekBus_VoltageModeNet::SetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value)
{
    Call([&](CVekBus_VoltageMode& v) { v.SetVMVoltage(busnumber, busaddress, channel, value); });
}

int16_t CVekBus_VoltageModeNet::GetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel)
{
    return Call([&](CVekBus_VoltageMode& v) { return v.GetVMVoltage(busnumber, busaddress, channel); });
}

// ---- extensions ----

void CVekBus_ExtensionNet::SetLEDSwitch(uint8_t busnumber, uint8_t busaddress, uint16_t LEDSwitch)
{
    Call([&](CVekBus_Extension& e) { e.SetLEDSwitch(busnumber, busaddress, LEDSwitch); });
}

uint16_t CVekBus_ExtensionNet::GetLEDSwitch(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus_Extension& e) { return e.GetLEDSwitch(busnumber, busaddress); });
}

void CVekBus_ZOMExtensionNet::SetValves(uint8_t busnumber, uint8_t busaddress, uint32_t states)
{
    Call([&](CVekBus_ZOMExtension& z) { z.SetValves(busnumber, busaddress, states); });
}

uint32_t CVekBus_ZOMExtensionNet::GetValves(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus_ZOMExtension& z) { return z.GetValves(busnumber, busaddress); });
}

void CVekBus_ZOMExtensionNet::SetDIO(uint8_t busnumber, uint8_t busaddress, uint16_t io)
{
    Call([&](CVekBus_ZOMExtension& z) { z.SetDIO(busnumber, busaddress, io); });
}

uint16_t CVekBus_ZOMExtensionNet::GetDIO(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus_ZOMExtension& z) { return z.GetDIO(busnumber, busaddress); });
}

void CVekBus_ZOMExtensionNet::SetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t power)
{
    Call([&](CVekBus_ZOMExtension& z) { z.SetSingleHeater(busnumber, busaddress, index, power); });
}

uint16_t CVekBus_ZOMExtensionNet::GetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Call([&](CVekBus_ZOMExtension& z) { return z.GetSingleHeater(busnumber, busaddress, index); });
}

}  // namespace Vek::Usb
