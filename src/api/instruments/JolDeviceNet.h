/// @file
/// CJolDeviceNet: the object API of the temperature controller (family 12)
/// over instruments/temperature/PIDControlDevice.h, with the enumerations
/// JolDeviceTypeEnumNet and JolSensorTypeEnumNet (the native values).
#pragma once

#include <cstdint>
#include <string>

#include "api/core/VekUsbNet.h"
#include "instruments/temperature/PIDControlDevice.h"

namespace Vek::Usb {

/// The kind of temperature controller (the native JolDeviceTypeEnum's values).
enum class JolDeviceTypeEnumNet : int32_t {
    Unknown = 0,  ///< not known
    Regular = 1,  ///< the regular controller
    ZUK = 2,      ///< the ZUK variant
    Gorvath = 3,  ///< the Gorvath variant
    Quarnel = 4,  ///< the Quarnel variant
};

/// The sensor of a measuring channel (the native JolSensorTypeEnum's values).
enum class JolSensorTypeEnumNet : int32_t {
    Reserved5 = 0,  ///< reserved
    Reserved4 = 1,  ///< reserved
    Reserved3 = 2,  ///< reserved
    Reserved2 = 3,  ///< reserved
    Reserved1 = 4,  ///< reserved
    NTC10K = 5,     ///< a 10 kOhm NTC thermistor
    PT1000 = 6,     ///< a PT1000 resistance thermometer
    PT100 = 7,      ///< a PT100 resistance thermometer
};

/// The temperature controller (family 12, VEK_JOL_DEVICE): PID control
/// channels (heaters) and measuring channels over request 0x28, thermocouples
/// over the fluid-control request 0x31. Channels are 0-65535 (wIndex);
/// above that 0xA010000D, nothing sent.
///
/// Values are fixed-point integers: the parameter getters' Decp forms give
/// their decimal places, their Min and Max forms the device's limits (the
/// library does not check values against them). Units and scaling beyond
/// that, and the meaning of Device, Volti, NumDevices and the diagnostics,
/// are the firmware's.
///
/// Failures come in two styles:
/// - recorded (GetNumControlChannels, GetNumMeasureChannels, GetValue,
///   GetValueHires, GetHeaterTemp, GetHeaterLimit, GetHasThermocouple,
///   GetEnableHeaterLimit, GetEnableThermocouple and the seven thermocouple
///   methods): the status becomes the status of last command; CUsbExceptionNet
///   is thrown only when exceptions are enabled, else the getter answers 0
///   (false);
/// - thrown (every other method): CUsbExceptionNet for every failure,
///   whatever the exceptions setting; the status of last command stays as it
///   was.
/// Statuses: 0xE0100900 for an answer shorter than its 4-byte value (the
/// unit and name blocks take what came), 0xA010000D for a refused argument,
/// 0xE0100013 while disconnected or once disposed, a device status otherwise.
///
/// Threads: every method runs on the caller's thread and blocks for one
/// request under the device's request lock. No events.
class CJolDeviceNet : public CVekUsbNet {
public:
    /// Creates the native CJOLDevice (kept in pJolDevice).
    CJolDeviceNet();
    /// The native device (null once disposed).
    CJOLDevice* pJolDevice() const { return static_cast<CJOLDevice*>(m_pVekUsb); }

    /// @name Channels and measured values
    /// @{
    /// The number of PID control channels (0x80). Recorded.
    uint32_t GetNumControlChannels();
    /// The number of measuring channels (0x81). Recorded.
    uint32_t GetNumMeasureChannels();
    /// The measured value of a channel (0x83). Recorded.
    int32_t GetValue(uint32_t channel);
    /// The measured value at high resolution (0x88). Recorded.
    int32_t GetValueHires(uint32_t channel);
    /// The heater's own temperature (0x89). Recorded.
    int32_t GetHeaterTemp(uint32_t channel);
    /// Whether the device has thermocouple inputs (0x8A). Recorded.
    bool GetHasThermocouple();
    /// The unit text of a channel, at most 3 characters (0x84, a 4-byte block).
    std::string GetUnit(uint32_t channel);
    /// The board temperature (0x85).
    uint32_t GetBoardTemp();
    /// The Volti value of a channel (0x86).
    uint32_t GetVolti(uint32_t channel);
    /// The NumDevices value (0x87).
    uint32_t GetNumDevices();
    /// @}

    /// @name Parameters (written at 0x10 + r, read at 0x90 + r)
    /// @{
    /// Sets the set point (r 0).
    void SetSetpoint(uint32_t channel, int32_t value);
    /// The set point.
    int32_t GetSetpoint(uint32_t channel);
    /// Sets the Device value (r 1).
    void SetDevice(uint32_t channel, int32_t value);
    /// The Device value.
    int32_t GetDevice(uint32_t channel);
    /// Switches the channel's control on or off (r 2, sent as 1 or 0).
    void SetOnOff(uint32_t channel, bool on);
    /// Whether the control is on, as the device's word (r 2).
    int32_t GetOnOff(uint32_t channel);
    /// Sets the calibration (r 3).
    void SetCalibration(uint32_t channel, int32_t value);
    /// The calibration.
    int32_t GetCalibration(uint32_t channel);
    /// Sets the proportional coefficient (r 8).
    void SetP(uint32_t channel, int32_t value);
    /// The proportional coefficient.
    int32_t GetP(uint32_t channel);
    /// Sets the integral coefficient (r 9).
    void SetI(uint32_t channel, int32_t value);
    /// The integral coefficient.
    int32_t GetI(uint32_t channel);
    /// Sets the derivative coefficient (r 10).
    void SetD(uint32_t channel, int32_t value);
    /// The derivative coefficient.
    int32_t GetD(uint32_t channel);
    /// Sets the maximal heater power (r 11).
    void SetMaxP(uint32_t channel, int32_t value);
    /// The maximal heater power.
    int32_t GetMaxP(uint32_t channel);
    /// Sets the channel's name: the text and a terminating zero (r 12; the
    /// device keeps what fits its 24 bytes; a text of 65535 bytes or more
    /// gives 0xE0100300, unsent).
    void SetDevname(uint32_t channel, const std::string& name);
    /// The channel's name: at most 24 characters, up to the first zero byte
    /// of the 24-byte block.
    std::string GetDevname(uint32_t channel);
    /// Sets the kind of device (r 13, wIndex 0).
    void SetDeviceType(JolDeviceTypeEnumNet type);
    /// The kind of device (wIndex 0).
    JolDeviceTypeEnumNet GetDeviceType();
    /// @}

    /// @name Limits and decimal places (0xA0, 0xB0, 0xC0 + r)
    /// @{
    /// The set point's lower limit.
    int32_t GetSetpointMin(uint32_t channel);
    /// The calibration's lower limit.
    int32_t GetCalibrationMin(uint32_t channel);
    /// The proportional coefficient's lower limit.
    int32_t GetPMin(uint32_t channel);
    /// The integral coefficient's lower limit.
    int32_t GetIMin(uint32_t channel);
    /// The derivative coefficient's lower limit.
    int32_t GetDMin(uint32_t channel);
    /// The maximal heater power's lower limit.
    int32_t GetMaxpMin(uint32_t channel);
    /// The set point's upper limit.
    int32_t GetSetpointMax(uint32_t channel);
    /// The calibration's upper limit.
    int32_t GetCalibrationMax(uint32_t channel);
    /// The proportional coefficient's upper limit.
    int32_t GetPMax(uint32_t channel);
    /// The integral coefficient's upper limit.
    int32_t GetIMax(uint32_t channel);
    /// The derivative coefficient's upper limit.
    int32_t GetDMax(uint32_t channel);
    /// The maximal heater power's upper limit.
    int32_t GetMaxpMax(uint32_t channel);
    /// The set point's decimal places.
    int32_t GetSetpointDecp(uint32_t channel);
    /// The calibration's decimal places.
    int32_t GetCalibrationDecp(uint32_t channel);
    /// The proportional coefficient's decimal places.
    int32_t GetPDecp(uint32_t channel);
    /// The integral coefficient's decimal places.
    int32_t GetIDecp(uint32_t channel);
    /// The derivative coefficient's decimal places.
    int32_t GetDDecp(uint32_t channel);
    /// The maximal heater power's decimal places.
    int32_t GetMaxpDecp(uint32_t channel);
    /// @}

    /// @name Heater limit and sensors (written at 0x50 + k, read at 0xD0 + k)
    /// @{
    /// Sets the heater limit (k 0).
    void SetHeaterLimit(uint32_t channel, int32_t value);
    /// The heater limit. Recorded.
    int32_t GetHeaterLimit(uint32_t channel);
    /// Enables or disables the heater limit (k 1).
    void SetEnableHeaterLimit(uint32_t channel, bool enable);
    /// Whether the heater limit is enabled. Recorded.
    bool GetEnableHeaterLimit(uint32_t channel);
    /// Enables or disables the channel's thermocouple (k 2).
    void SetEnableThermocouple(uint32_t channel, bool enable);
    /// Whether the channel's thermocouple is enabled. Recorded.
    bool GetEnableThermocouple(uint32_t channel);
    /// Sets the channel's sensor (k 3).
    void SetSensorType(uint32_t channel, JolSensorTypeEnumNet type);
    /// The channel's sensor.
    JolSensorTypeEnumNet GetSensorType(uint32_t channel);
    /// @}

    /// @name Diagnostics (0xF0-0xFB)
    /// @{
    /// Diagnostic value ResX.
    int32_t GetResX(uint32_t channel);
    /// Diagnostic value ResS.
    int32_t GetResS(uint32_t channel);
    /// Diagnostic value Res1.
    int32_t GetRes1(uint32_t channel);
    /// Diagnostic value Res2.
    int32_t GetRes2(uint32_t channel);
    /// The power set point.
    int32_t GetPwrSet(uint32_t channel);
    /// The power output.
    int32_t GetPwrOut(uint32_t channel);
    /// The duty cycle.
    int32_t GetDuty(uint32_t channel);
    /// The output voltage.
    int32_t GetUOut(uint32_t channel);
    /// The output current.
    int32_t GetIOut(uint32_t channel);
    /// The output resistance.
    int32_t GetROut(uint32_t channel);
    /// The output power.
    int32_t GetPOut(uint32_t channel);
    /// The current.
    int32_t GetCurrent(uint32_t channel);
    /// Restores the factory settings (0x23, no data).
    void FactoryReset();
    /// @}

    /// @name Thermocouples (request 0x31; all recorded)
    /// @{
    /// The thermocouple temperature (0x93).
    int32_t GetThermocoupleTemp(uint32_t channel);
    /// The absolute thermocouple temperature (0x94).
    int32_t GetThermocoupleTempAbs(uint32_t channel);
    /// The cold-junction temperature (0x92).
    int32_t GetThermocoupleReferenceTemp(uint32_t channel);
    /// The calibration value (0xA1).
    int32_t GetThermocoupleCalibration(uint32_t channel);
    /// The sensitivity in nV/K (0xA2).
    uint32_t GetThermocoupleNanovoltPerKelvin(uint32_t channel);
    /// Sets the sensitivity in nV/K (0x22).
    void SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t nanovoltPerKelvin);
    /// Starts the thermocouple's calibration (0x21, no data).
    void CalibrateThermocouple(uint32_t channel);
    /// @}

    /// @name The multiwell heater's power in watts
    /// MaxP of channel 0 relates to watts w as MaxP = w x 79.6394 + 467.455.
    /// @{
    /// (MaxP of channel 0 - 467.455) / 79.6394.
    double GetMaxHeaterPowerMultiwell();
    /// Writes MaxP of channel 0 with the integer part (toward zero) of
    /// w x 79.6394 + 467.455. A w that gives no 32-bit integer (NaN,
    /// infinities, beyond +-2^31) throws 0xA010000D, nothing sent.
    void SetMaxHeaterPowerMultiwell(double watts);
    /// @}

    /// MaxP = watts x kMultiwellWattScale + kMultiwellWattOffset.
    static constexpr double kMultiwellWattScale = 79.6394;
    /// The offset of that relation.
    static constexpr double kMultiwellWattOffset = 467.455;

private:
    CJOLDevice& Jol() const { return static_cast<CJOLDevice&>(Native()); }
};

}  // namespace Vek::Usb
