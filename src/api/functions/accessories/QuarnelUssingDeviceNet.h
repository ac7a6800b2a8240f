/// @file
/// The object API of the Ussing-chamber amplifier: CQuarnelUssingDeviceNet
/// (family 7001), an MEA acquisition device, and CQuarnelUssingFunctionNet,
/// its chamber control, over functions/accessories/QuarnelUssingDevice.h;
/// with the enumerations UssingClampModeEnumNet, UssingUnitEnumNet and
/// UssingChamberFpgaTypeEnumNet (the native values).
///
/// Failures: every method records its status on the device and throws
/// CUsbExceptionNet when the device's exceptions are enabled; otherwise a
/// failed read gives 0 (false, an empty text or array) and the status stays
/// the device's GetStatusOfLastCommand(). A wrapper without its native
/// function throws 0xE0100013. The compound operations (SetPulse,
/// GetAvailableChambers, the compensations and waits) leave at the first
/// failing request: with the exception, or with false / an empty array when
/// exceptions are disabled; a failing compensation leaves the chamber in its
/// compensation mode.
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests; the waits sleep 200 ms per poll on the library clock, at most
/// 300 polls (60 s). No events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/functions/MeaFunctionsNet.h"
#include "functions/accessories/QuarnelUssingDevice.h"

namespace Vek::Usb {

/// A chamber's clamp mode (the native UssingClampModeEnum's values).
enum class UssingClampModeEnumNet : int32_t {
    VoltageClamp = 1,     ///< the voltage is clamped
    CurrentClamp = 2,     ///< the current is clamped
    OpenClamp = 3,        ///< open circuit
    Standby = 4,          ///< standby
    ElectrodeOffset = 5,  ///< the electrode offset is being compensated
    InternalOffset = 6,   ///< the internal offset is being compensated
};

/// The physical unit of a chamber channel (the native UssingUnitEnum's values).
enum class UssingUnitEnumNet : int32_t {
    Volt = 0,    ///< a voltage
    Ampere = 1,  ///< a current
    State = 2,   ///< a state word
};

/// The FPGA of a chamber's electronics (the native UssingChamberFpgaTypeEnum's values).
enum class UssingChamberFpgaTypeEnumNet : int32_t {
    Unknown = 0,  ///< not known
    ECP5 = 1,     ///< an ECP5 FPGA
    Spartan = 2,  ///< a Spartan FPGA
};

/// The chambers of a Ussing-chamber amplifier (request 0x4A, wValue
/// 0x3201-0x322E). Chambers travel as their low 16 bits in wIndex; with a
/// mode or unit selector as ((mode << 8) | (chamber & 0xFF)); in the pulse
/// requests as ((mode << 12) | (chamber & 0xFFF)).
class CQuarnelUssingFunctionNet : public MeaFunctionNetBase<CQuarnelUssingFunction> {
public:
    /// A new native chamber control on the device's native object, owned by
    /// this wrapper.
    explicit CQuarnelUssingFunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (a CQuarnelUssingFunction) and its
    /// ExternalCppFunction flag.
    CQuarnelUssingFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

    /// Channels of the chamber (0x3201).
    int32_t GetChannelsCountOfChamber(int32_t chamber);
    /// Chamber slots of the hardware (0x3202).
    int32_t GetNumberOfHardwareSlotsForChambers();
    /// Chambers present (0x3203).
    int32_t GetNumberOfAvailableChambers();
    /// Whether a chamber sits in the slot (0x3204).
    bool IsChamberAvailable(int32_t chamber);
    /// Whether the last internal calibration succeeded (0x3205).
    bool WasInternalCalibrationSuccessful(int32_t chamber);
    /// Whether the chamber uses its high current range (0x3206).
    bool IsHighCurrentMode(int32_t chamber);
    /// Selects the high (true) or low current range (0x3206).
    void SetHighCurrentMode(int32_t chamber, bool high);
    /// SetHighCurrentMode(chamber, true).
    void SetHighCurrentMode(int32_t chamber);
    /// SetHighCurrentMode(chamber, false).
    void SetLowCurrentMode(int32_t chamber);
    /// The chamber's clamp mode (0x3207).
    UssingClampModeEnumNet GetClampMode(int32_t chamber);
    /// Sets the chamber's clamp mode (0x3207).
    void SetClampMode(int32_t chamber, UssingClampModeEnumNet mode);
    /// Whether the internal calibration has finished (0x3208).
    bool IsInternalCalibrationFinished(int32_t chamber);
    /// The offset of voltage input 1 (0x3209).
    int32_t GetU1Offset(int32_t chamber);
    /// The offset of voltage input 2 (0x320A).
    int32_t GetU2Offset(int32_t chamber);
    /// The reference of voltage input 1 (0x320B).
    int32_t GetU1Reference(int32_t chamber);
    /// The reference of voltage input 2 (0x320C).
    int32_t GetU2Reference(int32_t chamber);
    /// The voltage-clamp controller's P parameter (0x320D).
    uint32_t GetVoltageClampControllerParam_P(int32_t chamber);
    /// Sets the voltage-clamp controller's P parameter (0x320D).
    void SetVoltageClampControllerParam_P(int32_t chamber, uint32_t value);
    /// The voltage-clamp controller's I parameter (0x320E).
    uint32_t GetVoltageClampControllerParam_I(int32_t chamber);
    /// Sets the voltage-clamp controller's I parameter (0x320E).
    void SetVoltageClampControllerParam_I(int32_t chamber, uint32_t value);
    /// The voltage-clamp controller's D parameter (0x320F).
    uint32_t GetVoltageClampControllerParam_D(int32_t chamber);
    /// Sets the voltage-clamp controller's D parameter (0x320F).
    void SetVoltageClampControllerParam_D(int32_t chamber, uint32_t value);
    /// The DAC's zero (0x3210).
    int32_t GetDacZero(int32_t chamber);
    /// The DAC step of the low current range in pA per digit (0x3211).
    uint32_t GetDacPampsPerDigitLowCurrentRange(int32_t chamber);
    /// The DAC step of the high current range in pA per digit (0x3212).
    uint32_t GetDacPampsPerDigitHighCurrentRange(int32_t chamber);
    /// The low current range (0x3213).
    uint32_t GetLowCurrentRange(int32_t chamber);
    /// The high current range (0x3219).
    uint32_t GetHighCurrentRange(int32_t chamber);
    /// Units per digit of the chamber's unit entry `sel` (0x3215).
    uint32_t GetUnitsPerDigit(int32_t chamber, int32_t sel);
    /// The decimal exponent of unit entry `sel` (0x3216).
    int32_t GetUnitExponent(int32_t chamber, int32_t sel);
    /// The physical unit of unit entry `sel` (0x3217).
    UssingUnitEnumNet GetUnitName(int32_t chamber, int32_t sel);
    /// The description of unit entry `sel` (0x3218, 21 bytes): at most 20
    /// characters, up to the first zero byte of the bytes the device sent.
    std::string GetUnitDescription(int32_t chamber, int32_t sel);
    /// Seconds since the chamber's electronics started (0x321A).
    int32_t GetUptimeSeconds(int32_t chamber);
    /// The idle offset of a clamp mode (0x321D).
    int32_t GetIdleModeOffset(int32_t chamber, UssingClampModeEnumNet mode);
    /// Sets the idle offset of a clamp mode (0x321D).
    void SetIdleModeOffset(int32_t chamber, UssingClampModeEnumNet mode, int32_t offset);
    /// Whether the pulse programme of a clamp mode is enabled (0x321E).
    bool IsPulseEnabled(int32_t chamber, UssingClampModeEnumNet mode);
    /// Enables or disables the pulse programme of a clamp mode (0x321E).
    void SetEnablePulse(int32_t chamber, UssingClampModeEnumNet mode, bool enable);
    /// Sends the pulse amplitudes, 4 bytes each (0x321F; empty: no data
    /// stage); more than 16383 values give 0xA010000D, unsent.
    void SetPulseAmplitudes(int32_t chamber, UssingClampModeEnumNet mode, const std::vector<int32_t>& values);
    /// Sends the pulse durations, 4 bytes each (0x3220); limits as
    /// SetPulseAmplitudes.
    void SetPulseDurations(int32_t chamber, UssingClampModeEnumNet mode, const std::vector<int32_t>& values);
    /// Sends the pulse markers, 4 bytes each (0x321C); limits as
    /// SetPulseAmplitudes.
    void SetPulseMarker(int32_t chamber, UssingClampModeEnumNet mode, const std::vector<int32_t>& values);
    /// Repetitions of the pulse programme (0x3221).
    void SetPulseRepetitions(int32_t chamber, UssingClampModeEnumNet mode, int32_t repetitions);
    /// The whole programme: amplitudes, durations, repetitions, markers, in
    /// this order, stopping at the first failure.
    void SetPulse(int32_t chamber, UssingClampModeEnumNet mode, int32_t repetitions,
                  const std::vector<int32_t>& amplitudes, const std::vector<int32_t>& durations,
                  const std::vector<int32_t>& markers);
    /// The liquid resistance (0x3222).
    int32_t GetLiquidResistance(int32_t chamber);
    /// Sets the liquid resistance (0x3222).
    void SetLiquidResistance(int32_t chamber, int32_t value);
    /// The compliance voltage threshold (0x3223).
    int32_t GetComplianceVoltageThreshold(int32_t chamber);
    /// Whether the electrode offset compensation has finished (0x3224).
    bool IsElectrodeOffsetCompensationFinished(int32_t chamber);
    /// The current offset of the low range (0x3227).
    int32_t GetCurrentOffsetLo(int32_t chamber);
    /// Sets the current offset of the low range (0x3227).
    void SetCurrentOffsetLo(int32_t chamber, int32_t value);
    /// The current offset of the high range (0x3228).
    int32_t GetCurrentOffsetHi(int32_t chamber);
    /// Sets the current offset of the high range (0x3228).
    void SetCurrentOffsetHi(int32_t chamber, int32_t value);
    /// The offset of voltage input 1 in the low range (0x3229).
    int32_t GetOffsetU1Lo(int32_t chamber);
    /// Sets the offset of voltage input 1 in the low range (0x3229).
    void SetOffsetU1Lo(int32_t chamber, int32_t value);
    /// The offset of voltage input 2 in the low range (0x322A).
    int32_t GetOffsetU2Lo(int32_t chamber);
    /// Sets the offset of voltage input 2 in the low range (0x322A).
    void SetOffsetU2Lo(int32_t chamber, int32_t value);
    /// The offset of voltage input 1 in the high range (0x322B).
    int32_t GetOffsetU1Hi(int32_t chamber);
    /// Sets the offset of voltage input 1 in the high range (0x322B).
    void SetOffsetU1Hi(int32_t chamber, int32_t value);
    /// The offset of voltage input 2 in the high range (0x322C).
    int32_t GetOffsetU2Hi(int32_t chamber);
    /// Sets the offset of voltage input 2 in the high range (0x322C).
    void SetOffsetU2Hi(int32_t chamber, int32_t value);
    /// The FPGA of the chamber's electronics (0x322D).
    UssingChamberFpgaTypeEnumNet GetChamberType(int32_t chamber);
    /// Whether the internal offset compensation has finished (0x322E).
    bool IsInternalOffsetCompensationFinished(int32_t chamber);

    /// The slots that hold a chamber, in slot order: an array of
    /// GetNumberOfAvailableChambers() entries filled while the slot number is
    /// below GetNumberOfHardwareSlotsForChambers() (asked again before each
    /// slot); entries left over stay 0. A negative count, or a count or slot
    /// count above 65536, gives 0xA010000D before anything is allocated;
    /// more available slots than entries throw std::out_of_range.
    std::vector<int32_t> GetAvailableChambers();
    /// Compensates the electrode offset: false at once for an unavailable
    /// chamber; else sets ElectrodeOffset, polls until the compensation has
    /// finished (at most 300 polls), restores the clamp mode it found and
    /// tells whether the compensation finished.
    bool CompensateElectrodeOffset(int32_t chamber);
    /// As CompensateElectrodeOffset with InternalOffset.
    bool CompensateInternalOffset(int32_t chamber);
    /// Waits until the chamber's internal calibration has finished (at most
    /// 300 polls); false for an unavailable chamber or when it did not finish.
    bool WaitForChamber(int32_t chamber);
    /// Waits for the internal calibration of every available chamber, one
    /// chamber after the other, with one bound of 300 polls for all.
    bool WaitForAllChambers();

    /// The most polls of one wait (or of all chambers' together).
    static constexpr int32_t kMaxPolls = 300;
    /// The sleep before each poll, in ms of the library clock.
    static constexpr int32_t kPollMs = 200;

private:
    bool Failed();
    bool Compensate(int32_t chamber, UssingClampModeEnum target, bool (CQuarnelUssingFunction::*finished)(int32_t));
    void SendArray(void (CQuarnelUssingFunction::*setter)(int32_t, UssingClampModeEnum, const int32_t*, int32_t),
                   int32_t chamber, UssingClampModeEnumNet mode, const std::vector<int32_t>& values);
};

/// The Ussing-chamber amplifier: an MEA acquisition device with its chamber
/// control.
class CQuarnelUssingDeviceNet : public CMeaUSBDeviceNet {
public:
    /// A new native device (family 7001, with its own chamber control and the
    /// MEA function objects), then a second native chamber control on it,
    /// owned by QuarnelUssingFunction().
    CQuarnelUssingDeviceNet();
    /// Disposes the chamber control's wrapper, then the device.
    ~CQuarnelUssingDeviceNet() override;

    /// The chamber control this wrapper made.
    CQuarnelUssingFunctionNet& QuarnelUssingFunction() { return *m_pQuarnelUssingFunction; }
    /// The native device as the Ussing device; null once disposed.
    CQuarnelUssingDevice* pQuarnelUssing() const { return dynamic_cast<CQuarnelUssingDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CQuarnelUssingFunctionNet> m_pQuarnelUssingFunction;
};

}  // namespace Vek::Usb
