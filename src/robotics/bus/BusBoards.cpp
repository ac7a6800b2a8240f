/*
 * Reads and writes named values of bus boards, such as temperatures, voltage-mode limits, valves
 * and heaters. The flat functions choose group, command and axis and pass them to a long or short
 * value transfer; indexed values first go through OffsetCommand, and voltage-mode channels through
 * WireChannel. The class methods add nothing to the message: each wraps its flat function in a
 * lambda for Run or Get, which supply the device. Two macros generate the limit accessors of both
 * layers from one list, so the layers stay in step.
 */
#include "robotics/bus/BusBoards.h"

#include "robotics/bus/BusTransfer.h"

using namespace vek;
using namespace vek::bus;

namespace {

// These indexed values lie in blocks of commands, and a block ends one below the first command of
// the next. Inserting or reordering commands in this range therefore means checking these three
// bounds.
constexpr uint16_t kLastTemperature = kTemp_NanoVoltsPerKelvin - 1;
constexpr uint16_t kLastThermoVoltage = kTemp_ThermoTemp - 1;
constexpr uint16_t kLastThermoTemp = kTemp_ThermoOffset - 1;

// Reads one element of a block of commands, where base and last are the ends of the block. T is
// deduced from the value pointer, so the caller's pointer type settles what is read.
template <class T>
uint32_t ReadRun(BusDevice* d, uint8_t group, uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t base,
                 uint32_t last, T* value)
{
    uint16_t command = 0;
    // An index that OffsetCommand refuses ends the call here, before anything is sent.
    if (const uint32_t status = OffsetCommand(index, base, last, &command))
        return status;
    // The index travels inside the command, so the axis stays 0.
    return ReadLongValue(d, group, command, busnumber, busaddress, 0, value);
}

// The bound matters even more than for a read: a command past last would overwrite a different
// value on the board.
template <class T>
uint32_t WriteRun(BusDevice* d, uint8_t group, uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t base,
                  uint32_t last, T value)
{
    uint16_t command = 0;
    if (const uint32_t status = OffsetCommand(index, base, last, &command))
        return status;
    return WriteLongValue(d, group, command, busnumber, busaddress, 0, value);
}

// The wire channel of a voltage-mode channel; channels above 3 would alias
// (the swap drops the higher bits).
uint32_t WireChannel(uint8_t channel, uint8_t* wire)
{
    // Channel 5 shares its low two bits with channel 1, so without this check a write to 5 would
    // act on channel 1. On failure wire is not written, and callers must return before using it.
    if (channel > kVMMaxChannel)
        return Status_ParameterOutOfRange;
    *wire = Bus_SwapChannel(channel);
    return 0;
}

// The swapped channel takes the axis position of the message. Returning on a refused channel is
// essential, because wire is still 0 then and would address a real axis.
template <class T>
uint32_t VMReadLong(BusDevice* d, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                    uint8_t channel, T* value)
{
    uint8_t wire = 0;
    if (const uint32_t status = WireChannel(channel, &wire))
        return status;
    return ReadLongValue(d, group, command, busnumber, busaddress, wire, value);
}

template <class T>
uint32_t VMWriteLong(BusDevice* d, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                     uint8_t channel, T value)
{
    uint8_t wire = 0;
    if (const uint32_t status = WireChannel(channel, &wire))
        return status;
    return WriteLongValue(d, group, command, busnumber, busaddress, wire, value);
}

// The short form takes no group, so the command alone selects the value. The channel is converted
// exactly as for the long form, which keeps one channel number valid for limits, voltage and
// output state.
template <class T>
uint32_t VMReadShort(BusDevice* d, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t channel, T* value)
{
    uint8_t wire = 0;
    if (const uint32_t status = WireChannel(channel, &wire))
        return status;
    return ReadShortValue(d, command, busnumber, busaddress, wire, value);
}

// The value is passed on as it is; just the channel is checked and converted here.
template <class T>
uint32_t VMWriteShort(BusDevice* d, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t channel, T value)
{
    uint8_t wire = 0;
    if (const uint32_t status = WireChannel(channel, &wire))
        return status;
    return WriteShortValue(d, command, busnumber, busaddress, wire, value);
}

}  // namespace

// ---- temperature sensor ----

uint32_t Bus_GetTemperatur(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value)
{
    // The block stops before kTemp_NanoVoltsPerKelvin, so too large an index cannot read that
    // 32-bit value as a temperature.
    return ReadRun(d, kGroupTempSensor, busnumber, busaddress, index, kTemp_Temperature, kLastTemperature, value);
}

uint32_t Bus_SetNanoVoltsPerKelvin(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t value)
{
    // This value has no index, so its command is used directly without OffsetCommand. It is 32
    // bits wide, unlike the 16-bit values around it.
    return WriteLongValue(d, kGroupTempSensor, kTemp_NanoVoltsPerKelvin, busnumber, busaddress, 0, value);
}

uint32_t Bus_GetNanoVoltsPerKelvin(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value)
{
    return ReadLongValue(d, kGroupTempSensor, kTemp_NanoVoltsPerKelvin, busnumber, busaddress, 0, value);
}

uint32_t Bus_GetThermoVoltage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value)
{
    return ReadRun(d, kGroupTempSensor, busnumber, busaddress, index, kTemp_ThermoVoltage, kLastThermoVoltage, value);
}

uint32_t Bus_GetThermoTemp(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value)
{
    // Ends one below kTemp_ThermoOffset, so an index cannot run from the thermo temperatures into
    // the offsets.
    return ReadRun(d, kGroupTempSensor, busnumber, busaddress, index, kTemp_ThermoTemp, kLastThermoTemp, value);
}

uint32_t Bus_SetThermoOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t value)
{
    // No next block bounds this one, so the limit is the highest long-form command. How many
    // offsets a board really has is not checked here.
    return WriteRun(d, kGroupTempSensor, busnumber, busaddress, index, kTemp_ThermoOffset, kMaxLongCommand, value);
}

uint32_t Bus_GetThermoOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t* value)
{
    // Must keep the same base and last as the setter, or an offset written at one index would be
    // read back from another command.
    return ReadRun(d, kGroupTempSensor, busnumber, busaddress, index, kTemp_ThermoOffset, kMaxLongCommand, value);
}

// ---- voltage mode ----

#define VEK_BUS_VM_FLAT(name, command)                                                                            \
    uint32_t Bus_SetVM##name(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value)  \
    {                                                                                                             \
        return VMWriteLong(d, kGroupWorking, command, busnumber, busaddress, channel, value);                     \
    }                                                                                                             \
    uint32_t Bus_GetVM##name(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t* value) \
    {                                                                                                             \
        return VMReadLong(d, kGroupWorking, command, busnumber, busaddress, channel, value);                      \
    }                                                                                                             \
    uint32_t Bus_SetVM##name##Eeprom(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel,         \
                                     int16_t value)                                                              \
    {                                                                                                             \
        return VMWriteLong(d, kGroupEeprom, command, busnumber, busaddress, channel, value);                      \
    }                                                                                                             \
    uint32_t Bus_GetVM##name##Eeprom(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel,         \
                                     int16_t* value)                                                             \
    {                                                                                                             \
        return VMReadLong(d, kGroupEeprom, command, busnumber, busaddress, channel, value);                       \
    }
// Each list entry gives four functions: set and get in the working group, and the same pair in the
// EEPROM group. The command is the same in both, so the group alone separates a working value from
// its EEPROM counterpart.
VEK_BUS_VM_LIMITS(VEK_BUS_VM_FLAT)
#undef VEK_BUS_VM_FLAT

uint32_t Bus_SetVMOutputOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, uint16_t status)
{
    // Output state and voltage use the short form and, unlike the limits, have no EEPROM pair
    // here.
    return VMWriteShort(d, kVMShort_OutputOnOff, busnumber, busaddress, channel, status);
}

uint32_t Bus_GetVMOutputOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel,
                              uint16_t* status)
{
    return VMReadShort(d, kVMShort_OutputOnOff, busnumber, busaddress, channel, status);
}

uint32_t Bus_SetVMVoltage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value)
{
    // The value is forwarded without being compared with the limits, which are separate commands.
    return VMWriteShort(d, kVMShort_Voltage, busnumber, busaddress, channel, value);
}

uint32_t Bus_GetVMVoltage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t* value)
{
    return VMReadShort(d, kVMShort_Voltage, busnumber, busaddress, channel, value);
}

// ---- extension and ZOM extension ----

uint32_t Bus_SetLEDSwitch(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    return WriteLongValue(d, kGroupExtension, kExtension_LEDSwitch, busnumber, busaddress, 0, value);
}

uint32_t Bus_GetLEDSwitch(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return ReadLongValue(d, kGroupExtension, kExtension_LEDSwitch, busnumber, busaddress, 0, value);
}

uint32_t Bus_SetValves(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t states)
{
    // This replaces the whole 32-bit word. To keep part of it, a caller has to read it with
    // Bus_GetValves first, and nothing here holds the device between the two calls, so concurrent
    // changes can be lost.
    return WriteLongValue(d, kGroupZOMExtension, kZOM_Valves, busnumber, busaddress, 0, states);
}

uint32_t Bus_GetValves(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t* states)
{
    return ReadLongValue(d, kGroupZOMExtension, kZOM_Valves, busnumber, busaddress, 0, states);
}

uint32_t Bus_SetDIO(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t io)
{
    // The same whole-word rule applies as for the valves, with 16 bits.
    return WriteLongValue(d, kGroupZOMExtension, kZOM_DIO, busnumber, busaddress, 0, io);
}

uint32_t Bus_GetDIO(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* io)
{
    return ReadLongValue(d, kGroupZOMExtension, kZOM_DIO, busnumber, busaddress, 0, io);
}

uint32_t Bus_SetSingleHeater(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t power)
{
    // Heaters are addressed by an index from kZOM_Heater, with the long-form limit as the upper
    // end; the number of heaters fitted is not checked.
    return WriteRun(d, kGroupZOMExtension, busnumber, busaddress, index, kZOM_Heater, kMaxLongCommand, power);
}

uint32_t Bus_GetSingleHeater(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t* power)
{
    return ReadRun(d, kGroupZOMExtension, busnumber, busaddress, index, kZOM_Heater, kMaxLongCommand, power);
}

// ---- the classes ----

int16_t CVekBus_TempSensor::GetTemperatur(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    // Get supplies the device and a place for the result, while the lambda returns just the
    // status. The lambda captures the arguments by reference, so it has to run before this method
    // returns.
    return Get<int16_t>(*this,
                        [&](BusDevice* d, int16_t* v) { return Bus_GetTemperatur(d, busnumber, busaddress, index, v); });
}

void CVekBus_TempSensor::SetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress, int32_t value)
{
    // Run serves calls without a result. The method returns void, so the status returned by the
    // lambda is what tells Run about a failure and must not be dropped.
    Run(*this, [&](BusDevice* d) { return Bus_SetNanoVoltsPerKelvin(d, busnumber, busaddress, value); });
}

int32_t CVekBus_TempSensor::GetNanoVoltsPerKelvin(uint8_t busnumber, uint8_t busaddress)
{
    // The template argument, the lambda's pointer and the flat function's pointer must agree;
    // int16_t, as in the neighbouring getters, would not compile here.
    return Get<int32_t>(*this,
                        [&](BusDevice* d, int32_t* v) { return Bus_GetNanoVoltsPerKelvin(d, busnumber, busaddress, v); });
}

int16_t CVekBus_TempSensor::GetThermoVoltage(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Get<int16_t>(
        *this, [&](BusDevice* d, int16_t* v) { return Bus_GetThermoVoltage(d, busnumber, busaddress, index, v); });
}

int16_t CVekBus_TempSensor::GetThermoTemp(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Get<int16_t>(*this,
                        [&](BusDevice* d, int16_t* v) { return Bus_GetThermoTemp(d, busnumber, busaddress, index, v); });
}

void CVekBus_TempSensor::SetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index, int16_t value)
{
    // Index and value are both int16_t, so swapping them would compile and write to the wrong
    // command.
    Run(*this, [&](BusDevice* d) { return Bus_SetThermoOffset(d, busnumber, busaddress, index, value); });
}

int16_t CVekBus_TempSensor::GetThermoOffset(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    return Get<int16_t>(
        *this, [&](BusDevice* d, int16_t* v) { return Bus_GetThermoOffset(d, busnumber, busaddress, index, v); });
}

// The method bodies paste name into the flat function names, so an entry compiles only if the flat
// functions exist for it too.
#define VEK_BUS_VM_METHODS(name, command)                                                                          \
    void CVekBus_VoltageMode::SetVM##name(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value)   \
    {                                                                                                              \
        Run(*this, [&](BusDevice* d) { return Bus_SetVM##name(d, busnumber, busaddress, channel, value); });       \
    }                                                                                                              \
    int16_t CVekBus_VoltageMode::GetVM##name(uint8_t busnumber, uint8_t busaddress, uint8_t channel)               \
    {                                                                                                              \
        return Get<int16_t>(                                                                                       \
            *this, [&](BusDevice* d, int16_t* v) { return Bus_GetVM##name(d, busnumber, busaddress, channel, v); }); \
    }                                                                                                              \
    void CVekBus_VoltageMode::SetVM##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel,          \
                                                  int16_t value)                                                   \
    {                                                                                                              \
        Run(*this, [&](BusDevice* d) { return Bus_SetVM##name##Eeprom(d, busnumber, busaddress, channel, value); }); \
    }                                                                                                              \
    int16_t CVekBus_VoltageMode::GetVM##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t channel)       \
    {                                                                                                              \
        return Get<int16_t>(*this, [&](BusDevice* d, int16_t* v) {                                                 \
            return Bus_GetVM##name##Eeprom(d, busnumber, busaddress, channel, v);                                  \
        });                                                                                                        \
    }
// Expands the same list as the flat functions, so a new entry gains both layers at once. The class
// must declare the four matching methods.
VEK_BUS_VM_LIMITS(VEK_BUS_VM_METHODS)
#undef VEK_BUS_VM_METHODS

void CVekBus_VoltageMode::SetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel, uint16_t status)
{
    // Here status is the word sent to the board, not the result of the call; the result is what
    // the lambda returns.
    Run(*this, [&](BusDevice* d) { return Bus_SetVMOutputOnOff(d, busnumber, busaddress, channel, status); });
}

uint16_t CVekBus_VoltageMode::GetVMOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t channel)
{
    return Get<uint16_t>(
        *this, [&](BusDevice* d, uint16_t* v) { return Bus_GetVMOutputOnOff(d, busnumber, busaddress, channel, v); });
}

void CVekBus_VoltageMode::SetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel, int16_t value)
{
    // The channel is still in the caller's numbering. The flat function does the swap, so swapping
    // here as well would apply it twice.
    Run(*this, [&](BusDevice* d) { return Bus_SetVMVoltage(d, busnumber, busaddress, channel, value); });
}

int16_t CVekBus_VoltageMode::GetVMVoltage(uint8_t busnumber, uint8_t busaddress, uint8_t channel)
{
    return Get<int16_t>(*this,
                        [&](BusDevice* d, int16_t* v) { return Bus_GetVMVoltage(d, busnumber, busaddress, channel, v); });
}

void CVekBus_Extension::SetLEDSwitch(uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetLEDSwitch(d, busnumber, busaddress, value); });
}

uint16_t CVekBus_Extension::GetLEDSwitch(uint8_t busnumber, uint8_t busaddress)
{
    return Get<uint16_t>(*this, [&](BusDevice* d, uint16_t* v) { return Bus_GetLEDSwitch(d, busnumber, busaddress, v); });
}

void CVekBus_ZOMExtension::SetValves(uint8_t busnumber, uint8_t busaddress, uint32_t states)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetValves(d, busnumber, busaddress, states); });
}

uint32_t CVekBus_ZOMExtension::GetValves(uint8_t busnumber, uint8_t busaddress)
{
    // The 32-bit type has to be kept up to the return value, or the upper 16 bits of the word
    // would be lost.
    return Get<uint32_t>(*this, [&](BusDevice* d, uint32_t* v) { return Bus_GetValves(d, busnumber, busaddress, v); });
}

void CVekBus_ZOMExtension::SetDIO(uint8_t busnumber, uint8_t busaddress, uint16_t io)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetDIO(d, busnumber, busaddress, io); });
}

uint16_t CVekBus_ZOMExtension::GetDIO(uint8_t busnumber, uint8_t busaddress)
{
    return Get<uint16_t>(*this, [&](BusDevice* d, uint16_t* v) { return Bus_GetDIO(d, busnumber, busaddress, v); });
}

void CVekBus_ZOMExtension::SetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index, uint16_t power)
{
    // Index and power are both 16-bit integers, so swapping them would convert silently and pick a
    // heater by its power.
    Run(*this, [&](BusDevice* d) { return Bus_SetSingleHeater(d, busnumber, busaddress, index, power); });
}

uint16_t CVekBus_ZOMExtension::GetSingleHeater(uint8_t busnumber, uint8_t busaddress, int16_t index)
{
    // Uses the same base and bound as the setter, so an index accepted there is accepted here.
    return Get<uint16_t>(
        *this, [&](BusDevice* d, uint16_t* v) { return Bus_GetSingleHeater(d, busnumber, busaddress, index, v); });
}
