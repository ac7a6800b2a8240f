// The Ussing-chamber amplifier (family 7001, QUARNEL_USSING_DEVICE): an MEA
// acquisition device (CMeaUSBDevice) with several chamber slots, each
// chamber with voltage, current and open clamp modes, offset compensation,
// internal calibration, voltage-clamp PID parameters, current ranges, a
// pulse programme and unit descriptions of its channels. The chamber control
// is CQuarnelUssingFunction, which the device owns (made in its constructor
// with the device as parent, deleted in its destructor).
//
// Requests: 0x4A with wValue 0x3201-0x322E (see the operations), 4 bytes of
// little-endian data unless stated; booleans read true when non-zero and
// are written 0 or 1. wIndex forms:
// - plain: the chamber's low 16 bits;
// - mode-indexed: ((mode << 8) | (chamber & 0xFF)) in 16 bits, also with a
//   unit selector in place of the mode;
// - pulse: ((mode << 12) | (chamber & 0xFFF)) in 16 bits.
//
// Failures: every operation records its status on the parent device and
// throws CUsbException when exceptions are enabled there; a failed read
// gives 0 (false, an empty text). A 4-byte answer that comes short gives
// 0xE0100900; the unit description is made from the bytes that came. A
// pulse array of a negative count, or of more than 65535 bytes, records
// 0xA010000D unsent. Without a parent every failure throws.
//
// Contract: as CMeaUSBDevice's and CVekUsbFunction's. The meaning and units
// of offsets, references, ranges, the liquid resistance, the compliance
// threshold and the pulse values are the firmware's.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/mea/MeaDevice.h"
#include "core/device/VekUsbFunction.h"

enum class UssingClampModeEnum : int32_t {
    VoltageClamp = 1,
    CurrentClamp = 2,
    OpenClamp = 3,
    Standby = 4,
    ElectrodeOffset = 5,
    InternalOffset = 6,
};

enum class UssingUnitEnum : int32_t { Volt = 0, Ampere = 1, State = 2 };

enum class UssingChamberFpgaTypeEnum : int32_t { Unknown = 0, ECP5 = 1, Spartan = 2 };

namespace vek::accessories::ussing {

inline constexpr uint16_t kChannelsCountOfChamber = 0x3201;
inline constexpr uint16_t kNumberOfHardwareSlots = 0x3202;
inline constexpr uint16_t kNumberOfAvailableChambers = 0x3203;
inline constexpr uint16_t kChamberAvailable = 0x3204;
inline constexpr uint16_t kInternalCalibrationSuccessful = 0x3205;
inline constexpr uint16_t kHighCurrentMode = 0x3206;
inline constexpr uint16_t kClampMode = 0x3207;
inline constexpr uint16_t kInternalCalibrationFinished = 0x3208;
inline constexpr uint16_t kU1Offset = 0x3209;
inline constexpr uint16_t kU2Offset = 0x320A;
inline constexpr uint16_t kU1Reference = 0x320B;
inline constexpr uint16_t kU2Reference = 0x320C;
inline constexpr uint16_t kControllerP = 0x320D;
inline constexpr uint16_t kControllerI = 0x320E;
inline constexpr uint16_t kControllerD = 0x320F;
inline constexpr uint16_t kDacZero = 0x3210;
inline constexpr uint16_t kPampsPerDigitLow = 0x3211;
inline constexpr uint16_t kPampsPerDigitHigh = 0x3212;
inline constexpr uint16_t kLowCurrentRange = 0x3213;
inline constexpr uint16_t kUnitsPerDigit = 0x3215;
inline constexpr uint16_t kUnitExponent = 0x3216;
inline constexpr uint16_t kUnitName = 0x3217;
inline constexpr uint16_t kUnitDescription = 0x3218;
inline constexpr uint16_t kHighCurrentRange = 0x3219;
inline constexpr uint16_t kUptimeSeconds = 0x321A;
inline constexpr uint16_t kPulseMarker = 0x321C;
inline constexpr uint16_t kIdleModeOffset = 0x321D;
inline constexpr uint16_t kPulseEnabled = 0x321E;
inline constexpr uint16_t kPulseAmplitudes = 0x321F;
inline constexpr uint16_t kPulseDurations = 0x3220;
inline constexpr uint16_t kPulseRepetitions = 0x3221;
inline constexpr uint16_t kLiquidResistance = 0x3222;
inline constexpr uint16_t kComplianceVoltageThreshold = 0x3223;
inline constexpr uint16_t kElectrodeOffsetFinished = 0x3224;
inline constexpr uint16_t kCurrentOffsetLo = 0x3227;
inline constexpr uint16_t kCurrentOffsetHi = 0x3228;
inline constexpr uint16_t kOffsetU1Lo = 0x3229;
inline constexpr uint16_t kOffsetU2Lo = 0x322A;
inline constexpr uint16_t kOffsetU1Hi = 0x322B;
inline constexpr uint16_t kOffsetU2Hi = 0x322C;
inline constexpr uint16_t kChamberType = 0x322D;
inline constexpr uint16_t kInternalOffsetFinished = 0x322E;

// The unit description's block and its longest text.
inline constexpr uint32_t kDescriptionBytes = 21;
inline constexpr uint32_t kDescriptionChars = 20;

inline uint16_t PlainIndex(int32_t chamber) { return uint16_t(uint32_t(chamber) & 0xFFFF); }
inline uint16_t ModeIndex(int32_t chamber, int32_t modeOrSelector)
{
    return uint16_t(((uint32_t(modeOrSelector) << 8) | (uint32_t(chamber) & 0xFF)) & 0xFFFF);
}
inline uint16_t PulseIndex(int32_t chamber, int32_t mode)
{
    return uint16_t(((uint32_t(mode) << 12) | (uint32_t(chamber) & 0xFFF)) & 0xFFFF);
}

}  // namespace vek::accessories::ussing

class CQuarnelUssingFunction : public CVekUsbFunction {
public:
    explicit CQuarnelUssingFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CQuarnelUssingFunction() override = default;

    int32_t GetChannelsCountOfChamber(int32_t chamber);
    int32_t GetNumberOfHardwareSlotsForChambers();
    int32_t GetNumberOfAvailableChambers();
    bool IsChamberAvailable(int32_t chamber);
    bool WasInternalCalibrationSuccessful(int32_t chamber);
    bool IsHighCurrentMode(int32_t chamber);
    void SetHighCurrentMode(int32_t chamber, bool high);
    UssingClampModeEnum GetClampMode(int32_t chamber);
    void SetClampMode(int32_t chamber, UssingClampModeEnum mode);
    bool IsInternalCalibrationFinished(int32_t chamber);
    int32_t GetU1Offset(int32_t chamber);
    int32_t GetU2Offset(int32_t chamber);
    int32_t GetU1Reference(int32_t chamber);
    int32_t GetU2Reference(int32_t chamber);
    uint32_t GetVoltageClampControllerParam_P(int32_t chamber);
    void SetVoltageClampControllerParam_P(int32_t chamber, uint32_t value);
    uint32_t GetVoltageClampControllerParam_I(int32_t chamber);
    void SetVoltageClampControllerParam_I(int32_t chamber, uint32_t value);
    uint32_t GetVoltageClampControllerParam_D(int32_t chamber);
    void SetVoltageClampControllerParam_D(int32_t chamber, uint32_t value);
    int32_t GetDacZero(int32_t chamber);
    uint32_t GetDacPampsPerDigitLowCurrentRange(int32_t chamber);
    uint32_t GetDacPampsPerDigitHighCurrentRange(int32_t chamber);
    uint32_t GetLowCurrentRange(int32_t chamber);
    uint32_t GetUnitsPerDigit(int32_t chamber, int32_t sel);
    int32_t GetUnitExponent(int32_t chamber, int32_t sel);
    UssingUnitEnum GetUnitName(int32_t chamber, int32_t sel);
    // At most 20 characters, up to the first zero byte of the bytes that came.
    std::string GetUnitDescription(int32_t chamber, int32_t sel);
    uint32_t GetHighCurrentRange(int32_t chamber);
    int32_t GetUptimeSeconds(int32_t chamber);
    // count x 4 bytes (count 0: a request without data).
    void SetPulseMarker(int32_t chamber, UssingClampModeEnum mode, const int32_t* values, int32_t count);
    int32_t GetIdleModeOffset(int32_t chamber, UssingClampModeEnum mode);
    void SetIdleModeOffset(int32_t chamber, UssingClampModeEnum mode, int32_t offset);
    bool IsPulseEnabled(int32_t chamber, UssingClampModeEnum mode);
    void SetEnablePulse(int32_t chamber, UssingClampModeEnum mode, bool enable);
    void SetPulseAmplitudes(int32_t chamber, UssingClampModeEnum mode, const int32_t* values, int32_t count);
    void SetPulseDurations(int32_t chamber, UssingClampModeEnum mode, const int32_t* values, int32_t count);
    void SetPulseRepetitions(int32_t chamber, UssingClampModeEnum mode, int32_t repetitions);
    int32_t GetLiquidResistance(int32_t chamber);
    void SetLiquidResistance(int32_t chamber, int32_t value);
    int32_t GetComplianceVoltageThreshold(int32_t chamber);
    bool IsElectrodeOffsetCompensationFinished(int32_t chamber);
    int32_t GetCurrentOffsetLo(int32_t chamber);
    void SetCurrentOffsetLo(int32_t chamber, int32_t value);
    int32_t GetCurrentOffsetHi(int32_t chamber);
    void SetCurrentOffsetHi(int32_t chamber, int32_t value);
    int32_t GetOffsetU1Lo(int32_t chamber);
    void SetOffsetU1Lo(int32_t chamber, int32_t value);
    int32_t GetOffsetU2Lo(int32_t chamber);
    void SetOffsetU2Lo(int32_t chamber, int32_t value);
    int32_t GetOffsetU1Hi(int32_t chamber);
    void SetOffsetU1Hi(int32_t chamber, int32_t value);
    int32_t GetOffsetU2Hi(int32_t chamber);
    void SetOffsetU2Hi(int32_t chamber, int32_t value);
    UssingChamberFpgaTypeEnum GetChamberType(int32_t chamber);
    bool IsInternalOffsetCompensationFinished(int32_t chamber);

private:
    // The 4-byte value (0 after a failure), its status recorded.
    uint32_t Get(uint16_t wValue, uint16_t wIndex);
    void Set(uint16_t wValue, uint16_t wIndex, uint32_t value);
    void SetArray(uint16_t wValue, uint16_t wIndex, const int32_t* values, int32_t count);
};

class CQuarnelUssingDevice : public CMeaUSBDevice {
public:
    CQuarnelUssingDevice();
    ~CQuarnelUssingDevice() override;
    // 7001.
    DeviceEnum GetDeviceEnum() override;

    // The device's own chamber control.
    CQuarnelUssingFunction* GetQuarnelUssingFunction() const { return m_function; }

private:
    CQuarnelUssingFunction* m_function;
};
