/// @file
/// The object API of the motor controllers of the device bus:
/// CVekBus_MotorControlNet over CVekBus_MotorControl and
/// CVekBus_AxisParametersNet over CVekBus_AxisParameters
/// (robotics/bus/BusMotorControl.h). Every method takes (busnumber 0-7,
/// busaddress 0-31, axis) first; long-form parameters reach axes 0-3, the
/// real-time short commands axes 0 and 1 (a higher axis would reach the
/// neighbouring command). Arguments outside these ranges are refused with
/// 0xA010000D and nothing is sent. Failures and threads as BusFunctionNet.h
/// says: CUsbExceptionNet with the status and its text when exceptions are
/// enabled, a getter answering 0 when they are not.
#pragma once

#include <cstdint>

#include "api/robotics/BusFunctionNet.h"
#include "robotics/bus/BusMotorControl.h"

namespace Vek::Usb {

/// The current modes of a motor axis.
enum class ZarvoCurrentModeEnumNet : uint16_t {
    Off = uint16_t(ZarvoCurrentModeEnum::Off),
    Break = uint16_t(ZarvoCurrentModeEnum::Break),
    Standby = uint16_t(ZarvoCurrentModeEnum::Standby),
    Reference = uint16_t(ZarvoCurrentModeEnum::Reference),
    Movement = uint16_t(ZarvoCurrentModeEnum::Movement),
};

/// The motor controllers: parameters and real-time commands of their axes.
class CVekBus_MotorControlNet : public BusFunctionNet<CVekBus_MotorControl> {
public:
    /// (device): makes and owns a new native CVekBus_MotorControl on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    // ---- parameters (long form, axes 0-3) ----
    /// Sets the working scaling factor (parameter 1, group 0x80).
    void SetMCScalingFactor(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The working scaling factor (0 when the read failed).
    int32_t GetMCScalingFactor(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored scaling factor (parameter 1, group 0x00).
    void SetMCScalingFactorEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The stored scaling factor.
    int32_t GetMCScalingFactorEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working maximum speed (parameter 2, group 0x80).
    void SetMCMaxSpeed(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The working maximum speed (0 when the read failed).
    uint16_t GetMCMaxSpeed(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored maximum speed (parameter 2, group 0x00).
    void SetMCMaxSpeedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The stored maximum speed.
    uint16_t GetMCMaxSpeedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working maximum travel (parameter 3, group 0x80).
    void SetMCMaxTravel(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The working maximum travel (0 when the read failed).
    int32_t GetMCMaxTravel(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored maximum travel (parameter 3, group 0x00).
    void SetMCMaxTravelEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The stored maximum travel.
    int32_t GetMCMaxTravelEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working motor current (parameter 4, group 0x80).
    void SetMCCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working motor current (0 when the read failed).
    int16_t GetMCCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored motor current (parameter 4, group 0x00).
    void SetMCCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored motor current.
    int16_t GetMCCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working maximum current (parameter 5, group 0x80).
    void SetMCMaxCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working maximum current (0 when the read failed).
    int16_t GetMCMaxCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored maximum current (parameter 5, group 0x00).
    void SetMCMaxCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored maximum current.
    int16_t GetMCMaxCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working regulator gain (parameter 6, group 0x80).
    void SetMCRegulatorGain(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working regulator gain (0 when the read failed).
    int16_t GetMCRegulatorGain(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored regulator gain (parameter 6, group 0x00).
    void SetMCRegulatorGainEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored regulator gain.
    int16_t GetMCRegulatorGainEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working maximum acceleration (parameter 8, group 0x80).
    void SetMCMaxAcceleration(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The working maximum acceleration (0 when the read failed).
    uint16_t GetMCMaxAcceleration(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored maximum acceleration (parameter 8, group 0x00).
    void SetMCMaxAccelerationEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The stored maximum acceleration.
    uint16_t GetMCMaxAccelerationEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working standby current in percent (parameter 9, group 0x80).
    void SetMCStandbyCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working standby current in percent (0 when the read failed).
    int16_t GetMCStandbyCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored standby current in percent (parameter 9, group 0x00).
    void SetMCStandbyCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored standby current in percent.
    int16_t GetMCStandbyCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working standby time (parameter 10, group 0x80).
    void SetMCStandbyTime(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working standby time (0 when the read failed).
    int16_t GetMCStandbyTime(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored standby time (parameter 10, group 0x00).
    void SetMCStandbyTimeEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored standby time.
    int16_t GetMCStandbyTimeEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working break current (parameter 11, group 0x80).
    void SetMCBreakCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working break current (0 when the read failed).
    int16_t GetMCBreakCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored break current (parameter 11, group 0x00).
    void SetMCBreakCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored break current.
    int16_t GetMCBreakCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working configuration word (parameter 12, group 0x80).
    void SetMCConfig(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The working configuration word (0 when the read failed).
    uint16_t GetMCConfig(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored configuration word (parameter 12, group 0x00).
    void SetMCConfigEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The stored configuration word.
    uint16_t GetMCConfigEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working speed (parameter 13, group 0x80).
    void SetMCSpeed(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working speed (0 when the read failed).
    int16_t GetMCSpeed(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored speed (parameter 13, group 0x00).
    void SetMCSpeedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The stored speed.
    uint16_t GetMCSpeedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working acceleration (parameter 14, group 0x80).
    void SetMCAcceleration(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The working acceleration (0 when the read failed).
    uint16_t GetMCAcceleration(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored acceleration (parameter 14, group 0x00).
    void SetMCAccelerationEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The stored acceleration.
    uint16_t GetMCAccelerationEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working reference current (parameter 15, group 0x80).
    void SetMCReferenceCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The working reference current (0 when the read failed).
    int16_t GetMCReferenceCurrent(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored reference current (parameter 15, group 0x00).
    void SetMCReferenceCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The stored reference current.
    int16_t GetMCReferenceCurrentEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the working current mode (parameter 16, group 0x80).
    void SetMCCurrentMode(uint8_t busnumber, uint8_t busaddress, uint8_t axis, ZarvoCurrentModeEnumNet value);
    /// The working current mode (0 when the read failed).
    ZarvoCurrentModeEnumNet GetMCCurrentMode(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored current mode (parameter 16, group 0x00).
    void SetMCCurrentModeEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, ZarvoCurrentModeEnumNet value);
    /// The stored current mode.
    ZarvoCurrentModeEnumNet GetMCCurrentModeEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);

    /// Sets the stored axis revision (parameter 17, group 0x00).
    void SetMCAxisRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The stored axis revision.
    uint16_t GetMCAxisRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the stored speed unit (parameter 64, group 0x00, 4 bytes; the
    /// same value as axis parameter 0).
    void SetMCSpeedUnitEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The stored speed unit.
    int32_t GetMCSpeedUnitEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis);

    // ---- real-time commands (short form, axes 0 and 1) ----
    /// Switches the axis output on or off (command 0, sent as 0 or 1).
    void SetMCOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t axis, bool on);
    /// Whether the output is on (a non-zero answer).
    bool GetMCOutputOnOff(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the speed (command 8).
    void SetMCSpeedShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The speed (command 8).
    int16_t GetMCSpeedShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the acceleration (command 16).
    void SetMCAccelerationShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The acceleration (command 16).
    uint16_t GetMCAccelerationShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the motor current (command 24).
    void SetMCCurrentShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// The motor current (command 24).
    int16_t GetMCCurrentShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the maximum travel (command 32, 4 bytes).
    void SetMCMaxTravelShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The maximum travel (command 32).
    int32_t GetMCMaxTravelShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the current position (command 40, 4 bytes).
    void SetMCCurrentPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The current position (command 40); follows a running movement.
    int32_t GetMCCurrentPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the target of the next movement (command 48, 4 bytes).
    void SetMCNewPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// The target of the next movement (command 48).
    int32_t GetMCNewPosition(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Starts a movement to the new position (command 56 without data).
    void StartMCMovement(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Turns rotation on (non-zero) or off (command 56 with the bytes
    /// {onoff, 1}).
    void SetMCRotation(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t onoff);
    /// The movement state (command 56).
    uint16_t GetMCMovement(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the reference switch (command 64 with {switch_enable,
    /// switch_polarity}).
    void SetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t switch_enable, uint8_t switch_polarity);
    /// Reads the reference switch (command 64): returns byte 1 of the answer
    /// and stores byte 0 in switch_port (both 0 when the read failed).
    uint8_t GetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint8_t& switch_port);
    /// Ends a movement early (command 72 without data).
    void StopMCMovement(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// The speed the axis runs at now (command 80).
    int16_t GetMCCurrentSpeed(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the current mode (command 88).
    void SetMCCurrentModeShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis, ZarvoCurrentModeEnumNet mode);
    /// The current mode (command 88).
    ZarvoCurrentModeEnumNet GetMCCurrentModeShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// The motor phase (command 96).
    uint16_t GetMCPhase(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// The phase offset (command 104).
    uint16_t GetMCPhaseOffset(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
    /// Sets the sub channel (command 112).
    void SetSubChannel(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// The sub channel (command 112).
    uint16_t GetSubChannel(uint8_t busnumber, uint8_t busaddress, uint8_t axis);
};

/// The numbered axis parameters in a motor controller's EEPROM.
class CVekBus_AxisParametersNet : public BusFunctionNet<CVekBus_AxisParameters> {
public:
    /// (device): makes and owns a new native CVekBus_AxisParameters on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Writes stored axis parameter index (group 0x00, command 64 + index,
    /// 4 bytes; a command past 8191 is refused with 0xA010000D).
    void SetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t index, int32_t value);
    /// As above, an unsigned value.
    void SetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t index, uint32_t value);
    /// Reads stored axis parameter index as an unsigned value (0 when the
    /// read failed).
    uint32_t GetAxisParametersUnsignedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t index);
    /// The same 4-byte read as a signed value.
    int32_t GetAxisParametersSignedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t index);
};

}  // namespace Vek::Usb
