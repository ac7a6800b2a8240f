// CVekBus_MotorControl: the motor controllers of the device bus, up to four
// axes each, and CVekBus_AxisParameters, the numbered per-axis parameter
// table in a controller's EEPROM. Same method shape as CVekBus (VekBus.h):
// one flat function per method, (busnumber, busaddress, axis) first, status
// recorded through the parent, getters answering 0 when they failed. No
// state; calls are serialised by the device's request lock.
//
// Parameters (long form), one row each in VEK_BUS_MC_PARAMETERS: name,
// command, value type of the working value (group 0x80), value type of the
// stored value (group 0x00). Every row gives the flat functions
// Bus_SetMC<name>, Bus_GetMC<name>, Bus_SetMC<name>Eeprom and
// Bus_GetMC<name>Eeprom, and the methods SetMC<name>, GetMC<name>,
// SetMC<name>Eeprom and GetMC<name>Eeprom. AxisRevision (17, uint16) and
// SpeedUnit (64, int32) exist as stored values only.
//
// Real-time commands (short form, commands 0-112 in steps of 8): the motor
// controller takes the axis in wValue bit 10 alone; bit 11 is command bit 3,
// so an axis of 2 or 3 would reach the neighbouring command. Motor short
// commands refuse an axis above 1 (0xA010000D, nothing sent).
//
// Contract: as CVekUsbFunction's; every method blocks for one request.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "robotics/bus/Bus.h"

// The current modes of a motor axis (parameter 16 and short command 88).
enum class ZarvoCurrentModeEnum : uint16_t { Off = 0, Break = 1, Standby = 2, Reference = 3, Movement = 4 };

// name, command, working type, stored type
#define VEK_BUS_MC_PARAMETERS(X)                         \
    X(ScalingFactor, 1, int32_t, int32_t)                \
    X(MaxSpeed, 2, uint16_t, uint16_t)                   \
    X(MaxTravel, 3, int32_t, int32_t)                    \
    X(Current, 4, int16_t, int16_t)                      \
    X(MaxCurrent, 5, int16_t, int16_t)                   \
    X(RegulatorGain, 6, int16_t, int16_t)                \
    X(MaxAcceleration, 8, uint16_t, uint16_t)            \
    X(StandbyCurrent, 9, int16_t, int16_t)               \
    X(StandbyTime, 10, int16_t, int16_t)                 \
    X(BreakCurrent, 11, int16_t, int16_t)                \
    X(Config, 12, uint16_t, uint16_t)                    \
    X(Speed, 13, int16_t, uint16_t)                      \
    X(Acceleration, 14, uint16_t, uint16_t)              \
    X(ReferenceCurrent, 15, int16_t, int16_t)            \
    X(CurrentMode, 16, ZarvoCurrentModeEnum, ZarvoCurrentModeEnum)

// Kept out of VEK_BUS_MC_PARAMETERS because a row there would also declare working-value
// functions, and this parameter and SpeedUnit have stored values alone. Their four flat functions
// and four methods are therefore written out by hand below, and a change to the macro's signatures
// has to be repeated there.
inline constexpr uint16_t kMCCommand_AxisRevision = 17;
inline constexpr uint16_t kMCCommand_SpeedUnit = 64;
// The base shares its number with kMCCommand_SpeedUnit, and both belong to the stored group. Index
// 0 (64 + 0) is therefore the same stored command as SpeedUnit on that axis, so writing axis
// parameter 0 also changes the speed unit. Index 1 gives command 65.
inline constexpr uint16_t kMCCommand_AxisParameters = 64;  // + index

// Short commands.
inline constexpr uint8_t kMCShort_OutputOnOff = 0;
// Short command numbers are not parameter numbers. Here 8 is the speed, while parameter 8 in the
// long form is MaxAcceleration and the long-form speed is 13. Passing a constant from one set to a
// request of the other form addresses a different value.
inline constexpr uint8_t kMCShort_Speed = 8;
inline constexpr uint8_t kMCShort_Acceleration = 16;
inline constexpr uint8_t kMCShort_Current = 24;
inline constexpr uint8_t kMCShort_MaxTravel = 32;
inline constexpr uint8_t kMCShort_CurrentPosition = 40;
inline constexpr uint8_t kMCShort_NewPosition = 48;
// Used for two different requests: a start, which carries no data, and a rotation, which carries
// two bytes. Since the command is the same, the data is what tells them apart.
inline constexpr uint8_t kMCShort_Movement = 56;
// Equal to the long-form SpeedUnit command by number alone; this one belongs to the short form.
inline constexpr uint8_t kMCShort_Reference = 64;
inline constexpr uint8_t kMCShort_Stop = 72;
inline constexpr uint8_t kMCShort_CurrentSpeed = 80;
inline constexpr uint8_t kMCShort_CurrentMode = 88;
inline constexpr uint8_t kMCShort_Phase = 96;
inline constexpr uint8_t kMCShort_PhaseOffset = 104;
inline constexpr uint8_t kMCShort_SubChannel = 112;
// Follows from how the command and axis share wValue. Command bit 3 sits in bit 11, so the command
// starts at bit 8 and the axis at bit 10. Axis 1 gives 1 << 10 = 0x0400, which fits between two
// commands. Axis 2 gives 2 << 10 = 0x0800, which is command 8: an output switch (command 0) meant
// for axis 2 would arrive as a speed command for axis 0.
inline constexpr uint8_t kMCMaxShortAxis = 1;

// ---- flat functions ----
#define VEK_BUS_MC_FLAT(name, command, Working, Stored)                                                            \
    uint32_t Bus_SetMC##name(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, Working value); \
    uint32_t Bus_GetMC##name(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, Working* value); \
    uint32_t Bus_SetMC##name##Eeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,        \
                                     Stored value);                                                                \
    uint32_t Bus_GetMC##name##Eeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,        \
                                     Stored* value);
// Each of the 15 rows becomes four prototypes, 60 in all. The command column is not used in this
// expansion. Working and stored types may differ in a row: Speed is int16_t as a working value but
// uint16_t as a stored one, so -5 handed to the Eeprom setter converts silently to 65531.
VEK_BUS_MC_PARAMETERS(VEK_BUS_MC_FLAT)
#undef VEK_BUS_MC_FLAT

uint32_t Bus_SetMCAxisRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t value);
uint32_t Bus_GetMCAxisRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t* value);
// Signed here, though the same stored command read through Bus_GetAxisParametersEeprom with index
// 0 comes back as uint32_t. A stored -1 appears there as 4294967295.
uint32_t Bus_SetMCSpeedUnitEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t value);
uint32_t Bus_GetMCSpeedUnitEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t* value);

// Short commands; a boolean goes out as 0 or 1 (16 bits) and reads back true
// when non-zero.
uint32_t Bus_SetMCOutputOnOff(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, bool on);
uint32_t Bus_GetMCOutputOnOff(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, bool* on);
// The speed can also be set as parameter 13 with Bus_SetMCSpeed. The short form is limited to axes
// 0 and 1, so axes 2 and 3 need the long form. The same holds for the acceleration, current,
// maximum travel and current mode pairs below.
uint32_t Bus_SetMCSpeedShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                    int16_t value);
uint32_t Bus_GetMCSpeedShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                    int16_t* value);
uint32_t Bus_SetMCAccelerationShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                           uint16_t value);
uint32_t Bus_GetMCAccelerationShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                           uint16_t* value);
uint32_t Bus_SetMCCurrentShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                      int16_t value);
uint32_t Bus_GetMCCurrentShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                      int16_t* value);
uint32_t Bus_SetMCMaxTravelShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                        int32_t value);
uint32_t Bus_GetMCMaxTravelShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                        int32_t* value);
uint32_t Bus_SetMCCurrentPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t value);
uint32_t Bus_GetMCCurrentPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                  int32_t* value);
// The position travels in this request alone. Bus_StartMCMovement sends no data and so cannot
// carry a target.
uint32_t Bus_SetMCNewPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
uint32_t Bus_GetMCNewPosition(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                              int32_t* value);
// Command 56 without data.
uint32_t Bus_StartMCMovement(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis);
// Command 56 with the bytes {onoff, 1}.
uint32_t Bus_SetMCRotation(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t onoff);
uint32_t Bus_GetMCMovement(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                           uint16_t* state);
// Command 64: {switch_enable, switch_polarity}; the answer {switch_port, value}.
uint32_t Bus_SetMCReference(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                            uint8_t switchEnable, uint8_t switchPolarity);
// Reading is not an echo of writing. The two bytes sent are the switch enable and polarity,
// whereas the two bytes received are the switch port and a value, so the answer cannot be compared
// with what was last set.
uint32_t Bus_GetMCReference(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                            uint8_t* switchPort, uint8_t* value);
// Command 72 without data.
uint32_t Bus_StopMCMovement(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis);
// No setter is declared for the current speed, nor for the phase and phase offset below; these are
// measurements or states to be read.
uint32_t Bus_GetMCCurrentSpeed(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                               int16_t* value);
uint32_t Bus_SetMCCurrentModeShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                          ZarvoCurrentModeEnum mode);
uint32_t Bus_GetMCCurrentModeShortCommand(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                          ZarvoCurrentModeEnum* mode);
uint32_t Bus_GetMCPhase(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t* value);
uint32_t Bus_GetMCPhaseOffset(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                              uint16_t* value);
// Named without the MC prefix of the other motor functions, yet it is a motor short command (112)
// and has the same axis limit of 1.
uint32_t Bus_SetSubChannel(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
uint32_t Bus_GetSubChannel(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t* value);

// Axis parameters: stored group, command 64 + index (refused past 8191), 4 bytes.
uint32_t Bus_SetAxisParametersEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t index, uint32_t value);
// The value is handed over as four raw bytes in a uint32_t. A caller storing signed numbers has to
// convert them itself.
uint32_t Bus_GetAxisParametersEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                     uint16_t index, uint32_t* value);

// Motor methods for callers that hold a CVekUsb. The setters return nothing, so a refused axis or
// a failed request shows only in the status recorded through the parent. The request lock covers
// one request: a getter followed by a setter is two requests, and another thread's call may fall
// between them. Code that reads, changes and writes back a parameter needs its own lock around the
// pair.
class CVekBus_MotorControl : public CVekUsbFunction {
public:
    // Adds nothing to the base class construction. It is explicit so that a CVekUsb pointer does
    // not turn into a motor controller object unnoticed.
    explicit CVekBus_MotorControl(CVekUsb* device) : CVekUsbFunction(device) {}

#define VEK_BUS_MC_METHODS(name, command, Working, Stored)                                 \
    void SetMC##name(uint8_t busnumber, uint8_t busaddress, uint8_t axis, Working value);  \
    Working GetMC##name(uint8_t busnumber, uint8_t busaddress, uint8_t axis);              \
    void SetMC##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, Stored value); \
    Stored GetMC##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    // Expands the same rows as the flat prototypes, so a new parameter row adds declarations in
    // both places, and each of them needs a definition. The pointer argument of the flat getter
    // becomes the return value here.
    VEK_BUS_MC_PARAMETERS(VEK_BUS_MC_METHODS)
#undef VEK_BUS_MC_METHODS

    void SetMCAxisRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    // Revision 0 and a failed read look alike, so the recorded status decides which it was.
    uint16_t GetMCAxisRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCSpeedUnitEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    int32_t GetMCSpeedUnitEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);

    void SetMCOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t axis, bool on);
    // False means either that the output is off or that the read failed. Check the status before
    // treating the axis as switched off.
    bool GetMCOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCSpeedShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    int16_t GetMCSpeedShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCAccelerationShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    uint16_t GetMCAccelerationShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCCurrentShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    int16_t GetMCCurrentShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCMaxTravelShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    int32_t GetMCMaxTravelShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCCurrentPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    int32_t GetMCCurrentPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCNewPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    int32_t GetMCNewPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void StartMCMovement(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    // The argument is a byte, not a bool, and becomes the first data byte. The conversion to 0 or
    // 1 applies to SetMCOutputOnOff, whose argument is a bool.
    void SetMCRotation(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t onoff);
    // The state comes back as a plain number. A loop that polls it has to look at the status too,
    // since a failed request also answers 0 and could end or prolong the wait wrongly.
    uint16_t GetMCMovement(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t switchEnable,
                        uint8_t switchPolarity);
    // Byte 1 of the answer; byte 0 goes to switchPort (left alone on failure).
    uint8_t GetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t& switchPort);
    void StopMCMovement(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    // Signed, and 0 is also the answer of a failed read, so 0 alone does not prove that the axis
    // stands still.
    int16_t GetMCCurrentSpeed(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetMCCurrentModeShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, ZarvoCurrentModeEnum mode);
    // A failed read answers 0, which equals ZarvoCurrentModeEnum::Off. The status tells a real Off
    // from a failure.
    ZarvoCurrentModeEnum GetMCCurrentModeShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    uint16_t GetMCPhase(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    uint16_t GetMCPhaseOffset(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    void SetSubChannel(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    uint16_t GetSubChannel(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
};

// Access to the numbered table by index, for the stored group alone; there are no working-value
// counterparts. Named parameters and their types belong to CVekBus_MotorControl, while this class
// treats each entry as 32 bits without knowing its meaning.
class CVekBus_AxisParameters : public CVekUsbFunction {
public:
    explicit CVekBus_AxisParameters(CVekUsb* device) : CVekUsbFunction(device) {}

    void SetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t index,
                                 uint32_t value);
    // Any 32-bit pattern may be a stored entry, so no return value can mark an error. The status
    // has to be read after the call if 0 matters.
    uint32_t GetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t index);
};
