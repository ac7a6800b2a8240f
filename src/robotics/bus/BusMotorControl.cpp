/*
 * Turns motor calls on the device bus into single bus messages, in two layers. The flat functions
 * pick a message form, a command number and a value width, then hand over to the shared transfer
 * helpers; the class methods wrap them with the object's device handle and status handling. Stored
 * and working parameters use the long form, where the group byte separates the two, while
 * real-time commands use the short form behind a motor-specific axis check. Nothing is kept
 * between calls here, so a sequence such as setting a position and then starting the movement is
 * up to the caller.
 */
#include "robotics/bus/BusMotorControl.h"

#include "robotics/bus/BusTransfer.h"

using namespace vek;
using namespace vek::bus;

namespace {

// A motor short command reaches the axis through wValue bit 10 alone.
uint32_t CheckMotorAxis(uint8_t axis) { return axis <= kMCMaxShortAxis ? 0 : Status_ParameterOutOfRange; }

// T is deduced from the caller's pointer, so the type of the output variable picks the width of
// the read. The short form accepts lengths 0, 2 and 4 only, which rules out one-byte types such as
// bool. With command 16, axis 1, address 5 and a 16-bit T, wValue is 0x1400 | 0x105 | 0x20 =
// 0x1525.
template <class T>
uint32_t MotorRead(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, T* value)
{
    // The general short-form check accepts axis 2 wherever the command has bit 3 clear, and the
    // message then turns into another command: command 0 on axis 2 encodes exactly as command 8 on
    // axis 0. Refusing the axis here, before anything is sent, prevents that.
    if (const uint32_t status = CheckMotorAxis(axis))
        return status;
    return ReadShortValue(device, command, busnumber, busaddress, axis, value);
}

// Counterpart of MotorRead with the value passed by copy, so the argument's type fixes the payload
// width. Callers must pass exactly the type the command expects: an int literal would make T int
// and send four bytes where two are meant. A 32-bit T on command 16, axis 1, address 5 gives
// wValue 0x1400 | 0x205 = 0x1605.
template <class T>
uint32_t MotorWrite(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, T value)
{
    // Same guard as in MotorRead: a refused axis returns its status and no message goes out.
    if (const uint32_t status = CheckMotorAxis(axis))
        return status;
    return WriteShortValue(device, command, busnumber, busaddress, axis, value);
}

// For commands whose payload is not one number: either no data at all or two separate bytes. The
// length becomes part of wValue, so it does more than size the buffer; it must be 0, 2 or 4.
uint32_t MotorWriteBytes(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                         const void* data, uint32_t length)
{
    if (const uint32_t status = CheckMotorAxis(axis))
        return status;
    return Bus_ShortWrite(device, command, busnumber, busaddress, axis, data, length);
}

// Maps an axis parameter index to its long-form command by adding the base number. The sum has to
// stay within 8191, because wIndex holds the bus number directly above the 13 command bits: on bus
// 2, a command of 8192 would give 16384 + 8192 = 24576, which is bus 3 with command 0.
uint32_t AxisParameterCommand(uint16_t index, uint16_t* command)
{
    return OffsetCommand(index, kMCCommand_AxisParameters, kMaxLongCommand, command);
}

}  // namespace

// ---- parameters ----

#define VEK_BUS_MC_FLAT(name, command, Working, Stored)                                                             \
    uint32_t Bus_SetMC##name(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, Working value) \
    {                                                                                                               \
        return WriteLongValue(device, kGroupWorking, command, busnumber, busaddress, axis, value);                  \
    }                                                                                                               \
    uint32_t Bus_GetMC##name(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, Working* value) \
    {                                                                                                               \
        return ReadLongValue(device, kGroupWorking, command, busnumber, busaddress, axis, value);                   \
    }                                                                                                               \
    uint32_t Bus_SetMC##name##Eeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,         \
                                     Stored value)                                                                  \
    {                                                                                                               \
        return WriteLongValue(device, kGroupEeprom, command, busnumber, busaddress, axis, value);                   \
    }                                                                                                               \
    uint32_t Bus_GetMC##name##Eeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,         \
                                     Stored* value)                                                                 \
    {                                                                                                               \
        return ReadLongValue(device, kGroupEeprom, command, busnumber, busaddress, axis, value);                    \
    }
// Each table row becomes four functions that share one command number; only the group differs,
// 0x80 for the working value and 0x00 for the EEPROM one. Writing to axis 2 at address 5 gives
// wValue 0x8845 for the working value and 0x0845 for the stored one. A row may give the two forms
// different types, so their widths need not match. The long form has two axis bits of its own, so
// the motor axis check is not applied here.
VEK_BUS_MC_PARAMETERS(VEK_BUS_MC_FLAT)
#undef VEK_BUS_MC_FLAT

uint32_t Bus_SetMCAxisRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t value)
{
    // Written out by hand because a table row would also generate a working-group pair, and this
    // parameter is offered in the EEPROM group only.
    return WriteLongValue(device, kGroupEeprom, kMCCommand_AxisRevision, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCAxisRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t* value)
{
    return ReadLongValue(device, kGroupEeprom, kMCCommand_AxisRevision, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCSpeedUnitEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t value)
{
    // EEPROM group only, like the axis revision, but with a signed 32-bit value; the getter must
    // keep the same type so that both transfer the same width.
    return WriteLongValue(device, kGroupEeprom, kMCCommand_SpeedUnit, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCSpeedUnitEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t* value)
{
    return ReadLongValue(device, kGroupEeprom, kMCCommand_SpeedUnit, busnumber, busaddress, axis, value);
}

// ---- short commands ----

uint32_t Bus_SetMCOutputOnOff(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, bool on)
{
    // The cast decides the message length. Without it the conditional expression is an int and
    // four bytes would go out; passing the bool itself would ask for one byte, which the short
    // form refuses.
    return MotorWrite(device, kMCShort_OutputOnOff, busnumber, busaddress, axis, uint16_t(on ? 1 : 0));
}

uint32_t Bus_GetMCOutputOnOff(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, bool* on)
{
    // The pointer is tested here because the transfer reads into a local, so the helpers never see
    // the caller's pointer. It comes first: a null pointer together with a bad axis reports the
    // invalid parameter.
    if (!on)
        return Status_InvalidParameter;
    // The reply is 16 bits wide, matching what the setter sends, and so cannot be read straight
    // into a bool.
    uint16_t value = 0;
    const uint32_t status = MotorRead(device, kMCShort_OutputOnOff, busnumber, busaddress, axis, &value);
    // Any non-zero reply counts as on, not just 1. On failure the caller's variable keeps its old
    // value.
    if (status == 0)
        *on = value != 0;
    return status;
}

uint32_t Bus_SetMCSpeedShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                    int16_t value)
{
    return MotorWrite(device, kMCShort_Speed, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCSpeedShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                    int16_t* value)
{
    // Reads back the same command number that the setter writes. Bus_GetMCCurrentSpeed uses a
    // command of its own, so the two are not interchangeable.
    return MotorRead(device, kMCShort_Speed, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCAccelerationShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                           uint16_t value)
{
    return MotorWrite(device, kMCShort_Acceleration, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCAccelerationShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                           uint16_t* value)
{
    return MotorRead(device, kMCShort_Acceleration, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCCurrentShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                      int16_t value)
{
    return MotorWrite(device, kMCShort_Current, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCCurrentShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                      int16_t* value)
{
    return MotorRead(device, kMCShort_Current, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCMaxTravelShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                        int32_t value)
{
    // The 32-bit type makes this a four-byte message, which sets wValue bit 9, where the 16-bit
    // commands above set bit 8.
    return MotorWrite(device, kMCShort_MaxTravel, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCMaxTravelShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                        int32_t* value)
{
    return MotorRead(device, kMCShort_MaxTravel, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCCurrentPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t value)
{
    return MotorWrite(device, kMCShort_CurrentPosition, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCCurrentPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t* value)
{
    return MotorRead(device, kMCShort_CurrentPosition, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCNewPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value)
{
    // Sends the position and nothing else; the start command is a separate message from
    // Bus_StartMCMovement.
    return MotorWrite(device, kMCShort_NewPosition, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCNewPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                              int32_t* value)
{
    return MotorRead(device, kMCShort_NewPosition, busnumber, busaddress, axis, value);
}

uint32_t Bus_StartMCMovement(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis)
{
    // Three functions share this command number and are told apart by the rest of wValue. Starting
    // has length 0, rotation has length 2 and so sets bit 8, and the state query also sets the
    // read bit 0x20. Adding data here would turn the start into the rotation message.
    return MotorWriteBytes(device, kMCShort_Movement, busnumber, busaddress, axis, nullptr, 0);
}

uint32_t Bus_SetMCRotation(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t onoff)
{
    // The second byte is fixed at 1 and the first is the caller's onoff unchanged, not reduced to
    // 0 or 1. Two bytes are also the shortest payload the short form allows.
    const uint8_t bytes[2] = {onoff, 1};
    return MotorWriteBytes(device, kMCShort_Movement, busnumber, busaddress, axis, bytes, sizeof bytes);
}

uint32_t Bus_GetMCMovement(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t* state)
{
    // The read direction of the movement command; the 16-bit state is handed back as received,
    // without interpretation.
    return MotorRead(device, kMCShort_Movement, busnumber, busaddress, axis, state);
}

uint32_t Bus_SetMCReference(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                            uint8_t switchEnable, uint8_t switchPolarity)
{
    // Byte order matters: the enable byte goes first and the polarity second. Both are sent as
    // given, with no range check.
    const uint8_t bytes[2] = {switchEnable, switchPolarity};
    return MotorWriteBytes(device, kMCShort_Reference, busnumber, busaddress, axis, bytes, sizeof bytes);
}

uint32_t Bus_GetMCReference(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                            uint8_t* switchPort, uint8_t* value)
{
    // Both outputs are required, even when the caller wants just one of them, and they are tested
    // before the axis.
    if (!switchPort || !value)
        return Status_InvalidParameter;
    // This function calls Bus_ShortRead directly because it needs two separate bytes, so it
    // bypasses MotorRead and has to repeat the axis check itself.
    if (const uint32_t status = CheckMotorAxis(axis))
        return status;
    uint8_t bytes[2] = {};
    const uint32_t status = Bus_ShortRead(device, kMCShort_Reference, busnumber, busaddress, axis, bytes, 2);
    // Both outputs are written together or not at all, so a failed read never leaves a
    // half-updated pair.
    if (status == 0) {
        *switchPort = bytes[0];
        *value = bytes[1];
    }
    return status;
}

uint32_t Bus_StopMCMovement(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis)
{
    // Stopping has its own command number and no payload, so unlike the start it does not depend
    // on the length to be recognised.
    return MotorWriteBytes(device, kMCShort_Stop, busnumber, busaddress, axis, nullptr, 0);
}

uint32_t Bus_GetMCCurrentSpeed(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                               int16_t* value)
{
    return MotorRead(device, kMCShort_CurrentSpeed, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetMCCurrentModeShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                          ZarvoCurrentModeEnum mode)
{
    // The mode is passed on as its enum type, so the width of that enum sets the payload length,
    // and changing its underlying type would change the message. No check is made that the value
    // is a named mode.
    return MotorWrite(device, kMCShort_CurrentMode, busnumber, busaddress, axis, mode);
}

uint32_t Bus_GetMCCurrentModeShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                          ZarvoCurrentModeEnum* mode)
{
    return MotorRead(device, kMCShort_CurrentMode, busnumber, busaddress, axis, mode);
}

uint32_t Bus_GetMCPhase(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t* value)
{
    // Offered for reading only, as are the phase offset and the current speed.
    return MotorRead(device, kMCShort_Phase, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetMCPhaseOffset(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                              uint16_t* value)
{
    return MotorRead(device, kMCShort_PhaseOffset, busnumber, busaddress, axis, value);
}

uint32_t Bus_SetSubChannel(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value)
{
    // Goes through the same motor axis check as the other short commands, although its name lacks
    // their prefix.
    return MotorWrite(device, kMCShort_SubChannel, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetSubChannel(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t* value)
{
    return MotorRead(device, kMCShort_SubChannel, busnumber, busaddress, axis, value);
}

// ---- axis parameters ----

uint32_t Bus_SetAxisParametersEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t index, uint32_t value)
{
    uint16_t command = 0;
    // Leaving here on a refused index matters because command would still be 0, and sending that
    // would write to a different EEPROM parameter.
    if (const uint32_t status = AxisParameterCommand(index, &command))
        return status;
    return WriteLongValue(device, kGroupEeprom, command, busnumber, busaddress, axis, value);
}

uint32_t Bus_GetAxisParametersEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t index, uint32_t* value)
{
    uint16_t command = 0;
    // The index is checked before the value pointer is used, so a refused index leaves the
    // caller's value untouched.
    if (const uint32_t status = AxisParameterCommand(index, &command))
        return status;
    return ReadLongValue(device, kGroupEeprom, command, busnumber, busaddress, axis, value);
}

// ---- CVekBus_MotorControl ----

#define VEK_BUS_MC_METHODS(name, command, Working, Stored)                                                       \
    void CVekBus_MotorControl::SetMC##name(uint8_t busnumber, uint8_t busaddress, uint8_t axis, Working value)   \
    {                                                                                                            \
        Run(*this, [&](BusDevice* d) { return Bus_SetMC##name(d, busnumber, busaddress, axis, value); });        \
    }                                                                                                            \
    Working CVekBus_MotorControl::GetMC##name(uint8_t busnumber, uint8_t busaddress, uint8_t axis)               \
    {                                                                                                            \
        return Get<Working>(*this,                                                                               \
                            [&](BusDevice* d, Working* v) { return Bus_GetMC##name(d, busnumber, busaddress, axis, v); }); \
    }                                                                                                            \
    void CVekBus_MotorControl::SetMC##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,         \
                                                   Stored value)                                                 \
    {                                                                                                            \
        Run(*this, [&](BusDevice* d) { return Bus_SetMC##name##Eeprom(d, busnumber, busaddress, axis, value); }); \
    }                                                                                                            \
    Stored CVekBus_MotorControl::GetMC##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis)        \
    {                                                                                                            \
        return Get<Stored>(                                                                                      \
            *this, [&](BusDevice* d, Stored* v) { return Bus_GetMC##name##Eeprom(d, busnumber, busaddress, axis, v); }); \
    }
// The same table that produced the flat functions produces the methods, so a new row yields both
// layers at once. Getters return the row's working or stored type by value.
VEK_BUS_MC_PARAMETERS(VEK_BUS_MC_METHODS)
#undef VEK_BUS_MC_METHODS

// Methods whose flat function takes (device, busnumber, busaddress, axis[, value]).
#define VEK_BUS_MC_SET(method, Type)                                                                  \
    void CVekBus_MotorControl::method(uint8_t busnumber, uint8_t busaddress, uint8_t axis, Type value) \
    {                                                                                                 \
        Run(*this, [&](BusDevice* d) { return Bus_##method(d, busnumber, busaddress, axis, value); }); \
    }
#define VEK_BUS_MC_GET(method, Type)                                                                         \
    Type CVekBus_MotorControl::method(uint8_t busnumber, uint8_t busaddress, uint8_t axis)                   \
    {                                                                                                        \
        return Get<Type>(*this, [&](BusDevice* d, Type* v) { return Bus_##method(d, busnumber, busaddress, axis, v); }); \
    }
#define VEK_BUS_MC_DO(method)                                                                  \
    void CVekBus_MotorControl::method(uint8_t busnumber, uint8_t busaddress, uint8_t axis)     \
    {                                                                                          \
        Run(*this, [&](BusDevice* d) { return Bus_##method(d, busnumber, busaddress, axis); }); \
    }

VEK_BUS_MC_SET(SetMCAxisRevisionEeprom, uint16_t)
VEK_BUS_MC_GET(GetMCAxisRevisionEeprom, uint16_t)
VEK_BUS_MC_SET(SetMCSpeedUnitEeprom, int32_t)
VEK_BUS_MC_GET(GetMCSpeedUnitEeprom, int32_t)
VEK_BUS_MC_SET(SetMCOutputOnOff, bool)
VEK_BUS_MC_GET(GetMCOutputOnOff, bool)
VEK_BUS_MC_SET(SetMCSpeedShortCommand, int16_t)
VEK_BUS_MC_GET(GetMCSpeedShortCommand, int16_t)
VEK_BUS_MC_SET(SetMCAccelerationShortCommand, uint16_t)
VEK_BUS_MC_GET(GetMCAccelerationShortCommand, uint16_t)
VEK_BUS_MC_SET(SetMCCurrentShortCommand, int16_t)
VEK_BUS_MC_GET(GetMCCurrentShortCommand, int16_t)
VEK_BUS_MC_SET(SetMCMaxTravelShortCommand, int32_t)
VEK_BUS_MC_GET(GetMCMaxTravelShortCommand, int32_t)
VEK_BUS_MC_SET(SetMCCurrentPosition, int32_t)
VEK_BUS_MC_GET(GetMCCurrentPosition, int32_t)
VEK_BUS_MC_SET(SetMCNewPosition, int32_t)
VEK_BUS_MC_GET(GetMCNewPosition, int32_t)
VEK_BUS_MC_DO(StartMCMovement)
VEK_BUS_MC_SET(SetMCRotation, uint8_t)
VEK_BUS_MC_GET(GetMCMovement, uint16_t)
VEK_BUS_MC_DO(StopMCMovement)
VEK_BUS_MC_GET(GetMCCurrentSpeed, int16_t)
VEK_BUS_MC_SET(SetMCCurrentModeShortCommand, ZarvoCurrentModeEnum)
VEK_BUS_MC_GET(GetMCCurrentModeShortCommand, ZarvoCurrentModeEnum)
VEK_BUS_MC_GET(GetMCPhase, uint16_t)
VEK_BUS_MC_GET(GetMCPhaseOffset, uint16_t)
VEK_BUS_MC_SET(SetSubChannel, uint16_t)
VEK_BUS_MC_GET(GetSubChannel, uint16_t)

#undef VEK_BUS_MC_SET
#undef VEK_BUS_MC_GET
#undef VEK_BUS_MC_DO

void CVekBus_MotorControl::SetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t switchEnable,
                                          uint8_t switchPolarity)
{
    // Spelled out because the setter macro passes a single value and this call has two. The lambda
    // captures the arguments by reference, so it must run before this method returns and must not
    // be kept.
    Run(*this, [&](BusDevice* d) {
        return Bus_SetMCReference(d, busnumber, busaddress, axis, switchEnable, switchPolarity);
    });
}

uint8_t CVekBus_MotorControl::GetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                             uint8_t& switchPort)
{
    // Written without the Get helper, which delivers one value while this read yields two. The
    // zero start value is what a failed read returns if control comes back at all.
    uint8_t port = 0;
    uint8_t value = 0;
    const uint32_t status = Bus_GetMCReference(GetDeviceHandle(), busnumber, busaddress, axis, &port, &value);
    // The caller's reference is assigned only on success and before the status is recorded, so a
    // failure leaves switchPort as it was.
    if (status == 0)
        switchPort = port;
    SetStatusAndThrow(status);
    return value;
}

// ---- CVekBus_AxisParameters ----

void CVekBus_AxisParameters::SetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                     uint16_t index, uint32_t value)
{
    // An index refused by the flat function comes back as an ordinary status, so it is handled in
    // the same way as a failed transfer.
    Run(*this,
        [&](BusDevice* d) { return Bus_SetAxisParametersEeprom(d, busnumber, busaddress, axis, index, value); });
}

uint32_t CVekBus_AxisParameters::GetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                         uint16_t index)
{
    // The explicit uint32_t fixes both the type of the result variable and the width of the
    // long-form read, matching the setter.
    return Get<uint32_t>(*this, [&](BusDevice* d, uint32_t* v) {
        return Bus_GetAxisParametersEeprom(d, busnumber, busaddress, axis, index, v);
    });
}
