/*
 * Forwards chamber requests of a Ussing amplifier to a native function object and builds longer
 * sequences from them. Single requests go through VEK_USSING, which runs the native call inside
 * CallNative; enumerations are cast at this border. The compound operations keep one reference to
 * the native function and ask Failed() after their requests, because with exceptions disabled the
 * device's last status is the only sign of an error. Waiting is done by sleeping and polling on
 * the caller's thread. The device class at the end creates the native device first and the chamber
 * control on top of it, and takes them down in reverse.
 */
#include "api/functions/accessories/QuarnelUssingDeviceNet.h"

#include <algorithm>
#include <stdexcept>

#include "core/Status.h"
#include "platform/Clock.h"

namespace Vek::Usb {

namespace {

// Chambers go in 16 bits of wIndex: no more slots (or chambers) than that.
constexpr int32_t kMaxSlots = 0x10000;

// The two enumerations are unrelated types that share their numbers, so the cast goes through
// int32_t. Nothing is checked here: a number without an enumerator is passed on as it is.
UssingClampModeEnum ToNative(UssingClampModeEnumNet mode) { return UssingClampModeEnum(int32_t(mode)); }
// A mode number that the API enumeration does not list still comes back as that number, so a
// switch over the result needs a default.
UssingClampModeEnumNet ToNet(UssingClampModeEnum mode) { return UssingClampModeEnumNet(int32_t(mode)); }

}  // namespace

// Native() is evaluated inside the lambda, so looking up the native function is part of the
// guarded call. decltype(auto) keeps the native return type, void included, which lets one macro
// serve both getters and setters.
#define VEK_USSING(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

CQuarnelUssingFunctionNet::CQuarnelUssingFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}

CQuarnelUssingFunctionNet::CQuarnelUssingFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : MeaFunctionNetBase(device, container)
{
}

// Judges the most recent command on the device, so it has to be asked directly after the call it
// is meant for; another request in between would replace the status. It matters when exceptions
// are disabled, since otherwise a failing call has already left by throwing.
bool CQuarnelUssingFunctionNet::Failed()
{
    // A function without a parent device has no status to read and counts as not failed.
    const CVekUsb* parent = Native().GetParent();
    return parent && parent->GetStatusOfLastCommand() != 0;
}

int32_t CQuarnelUssingFunctionNet::GetChannelsCountOfChamber(int32_t chamber)
{
    return VEK_USSING(GetChannelsCountOfChamber(chamber));
}
int32_t CQuarnelUssingFunctionNet::GetNumberOfHardwareSlotsForChambers()
{
    return VEK_USSING(GetNumberOfHardwareSlotsForChambers());
}
int32_t CQuarnelUssingFunctionNet::GetNumberOfAvailableChambers() { return VEK_USSING(GetNumberOfAvailableChambers()); }
bool CQuarnelUssingFunctionNet::IsChamberAvailable(int32_t chamber) { return VEK_USSING(IsChamberAvailable(chamber)); }
bool CQuarnelUssingFunctionNet::WasInternalCalibrationSuccessful(int32_t chamber)
{
    return VEK_USSING(WasInternalCalibrationSuccessful(chamber));
}
bool CQuarnelUssingFunctionNet::IsHighCurrentMode(int32_t chamber) { return VEK_USSING(IsHighCurrentMode(chamber)); }
// The one-argument overload and SetLowCurrentMode both end here, so a change to how the range is
// selected belongs in this method.
void CQuarnelUssingFunctionNet::SetHighCurrentMode(int32_t chamber, bool high)
{
    VEK_USSING(SetHighCurrentMode(chamber, high));
}
void CQuarnelUssingFunctionNet::SetHighCurrentMode(int32_t chamber) { SetHighCurrentMode(chamber, true); }
void CQuarnelUssingFunctionNet::SetLowCurrentMode(int32_t chamber) { SetHighCurrentMode(chamber, false); }
UssingClampModeEnumNet CQuarnelUssingFunctionNet::GetClampMode(int32_t chamber)
{
    // The cast happens outside the guarded call: after a failed read with exceptions disabled the
    // result is 0, which is none of the named clamp modes.
    return ToNet(VEK_USSING(GetClampMode(chamber)));
}
void CQuarnelUssingFunctionNet::SetClampMode(int32_t chamber, UssingClampModeEnumNet mode)
{
    VEK_USSING(SetClampMode(chamber, ToNative(mode)));
}
bool CQuarnelUssingFunctionNet::IsInternalCalibrationFinished(int32_t chamber)
{
    return VEK_USSING(IsInternalCalibrationFinished(chamber));
}
int32_t CQuarnelUssingFunctionNet::GetU1Offset(int32_t chamber) { return VEK_USSING(GetU1Offset(chamber)); }
int32_t CQuarnelUssingFunctionNet::GetU2Offset(int32_t chamber) { return VEK_USSING(GetU2Offset(chamber)); }
int32_t CQuarnelUssingFunctionNet::GetU1Reference(int32_t chamber) { return VEK_USSING(GetU1Reference(chamber)); }
int32_t CQuarnelUssingFunctionNet::GetU2Reference(int32_t chamber) { return VEK_USSING(GetU2Reference(chamber)); }
uint32_t CQuarnelUssingFunctionNet::GetVoltageClampControllerParam_P(int32_t chamber)
{
    return VEK_USSING(GetVoltageClampControllerParam_P(chamber));
}
void CQuarnelUssingFunctionNet::SetVoltageClampControllerParam_P(int32_t chamber, uint32_t value)
{
    VEK_USSING(SetVoltageClampControllerParam_P(chamber, value));
}
uint32_t CQuarnelUssingFunctionNet::GetVoltageClampControllerParam_I(int32_t chamber)
{
    return VEK_USSING(GetVoltageClampControllerParam_I(chamber));
}
void CQuarnelUssingFunctionNet::SetVoltageClampControllerParam_I(int32_t chamber, uint32_t value)
{
    VEK_USSING(SetVoltageClampControllerParam_I(chamber, value));
}
uint32_t CQuarnelUssingFunctionNet::GetVoltageClampControllerParam_D(int32_t chamber)
{
    return VEK_USSING(GetVoltageClampControllerParam_D(chamber));
}
void CQuarnelUssingFunctionNet::SetVoltageClampControllerParam_D(int32_t chamber, uint32_t value)
{
    VEK_USSING(SetVoltageClampControllerParam_D(chamber, value));
}
int32_t CQuarnelUssingFunctionNet::GetDacZero(int32_t chamber) { return VEK_USSING(GetDacZero(chamber)); }
uint32_t CQuarnelUssingFunctionNet::GetDacPampsPerDigitLowCurrentRange(int32_t chamber)
{
    return VEK_USSING(GetDacPampsPerDigitLowCurrentRange(chamber));
}
uint32_t CQuarnelUssingFunctionNet::GetDacPampsPerDigitHighCurrentRange(int32_t chamber)
{
    return VEK_USSING(GetDacPampsPerDigitHighCurrentRange(chamber));
}
uint32_t CQuarnelUssingFunctionNet::GetLowCurrentRange(int32_t chamber) { return VEK_USSING(GetLowCurrentRange(chamber)); }
uint32_t CQuarnelUssingFunctionNet::GetHighCurrentRange(int32_t chamber)
{
    return VEK_USSING(GetHighCurrentRange(chamber));
}
uint32_t CQuarnelUssingFunctionNet::GetUnitsPerDigit(int32_t chamber, int32_t sel)
{
    return VEK_USSING(GetUnitsPerDigit(chamber, sel));
}
int32_t CQuarnelUssingFunctionNet::GetUnitExponent(int32_t chamber, int32_t sel)
{
    return VEK_USSING(GetUnitExponent(chamber, sel));
}
UssingUnitEnumNet CQuarnelUssingFunctionNet::GetUnitName(int32_t chamber, int32_t sel)
{
    return UssingUnitEnumNet(int32_t(VEK_USSING(GetUnitName(chamber, sel))));
}
std::string CQuarnelUssingFunctionNet::GetUnitDescription(int32_t chamber, int32_t sel)
{
    return VEK_USSING(GetUnitDescription(chamber, sel));
}
int32_t CQuarnelUssingFunctionNet::GetUptimeSeconds(int32_t chamber) { return VEK_USSING(GetUptimeSeconds(chamber)); }
int32_t CQuarnelUssingFunctionNet::GetIdleModeOffset(int32_t chamber, UssingClampModeEnumNet mode)
{
    return VEK_USSING(GetIdleModeOffset(chamber, ToNative(mode)));
}
void CQuarnelUssingFunctionNet::SetIdleModeOffset(int32_t chamber, UssingClampModeEnumNet mode, int32_t offset)
{
    VEK_USSING(SetIdleModeOffset(chamber, ToNative(mode), offset));
}
bool CQuarnelUssingFunctionNet::IsPulseEnabled(int32_t chamber, UssingClampModeEnumNet mode)
{
    return VEK_USSING(IsPulseEnabled(chamber, ToNative(mode)));
}
void CQuarnelUssingFunctionNet::SetEnablePulse(int32_t chamber, UssingClampModeEnumNet mode, bool enable)
{
    VEK_USSING(SetEnablePulse(chamber, ToNative(mode), enable));
}

// Common path of the three pulse arrays: the member pointer selects the native setter, and the
// vector is handed over as pointer and count. An empty vector gives count 0, and its data pointer
// may then be null.
void CQuarnelUssingFunctionNet::SendArray(
    void (CQuarnelUssingFunction::*setter)(int32_t, UssingClampModeEnum, const int32_t*, int32_t), int32_t chamber,
    UssingClampModeEnumNet mode, const std::vector<int32_t>& values)
{
    // Arrays longer than an int32 count stay too long for the native check.
    const int32_t count = int32_t(std::min<size_t>(values.size(), INT32_MAX));
    // VEK_USSING pastes a method name after the dot and cannot take a member pointer, so the call
    // is written out here.
    CQuarnelUssingFunction& function = Native();
    CallNative([&] { (function.*setter)(chamber, ToNative(mode), values.data(), count); });
}

void CQuarnelUssingFunctionNet::SetPulseAmplitudes(int32_t chamber, UssingClampModeEnumNet mode,
                                                   const std::vector<int32_t>& values)
{
    SendArray(&CQuarnelUssingFunction::SetPulseAmplitudes, chamber, mode, values);
}
void CQuarnelUssingFunctionNet::SetPulseDurations(int32_t chamber, UssingClampModeEnumNet mode,
                                                  const std::vector<int32_t>& values)
{
    SendArray(&CQuarnelUssingFunction::SetPulseDurations, chamber, mode, values);
}
void CQuarnelUssingFunctionNet::SetPulseMarker(int32_t chamber, UssingClampModeEnumNet mode,
                                               const std::vector<int32_t>& values)
{
    SendArray(&CQuarnelUssingFunction::SetPulseMarker, chamber, mode, values);
}
void CQuarnelUssingFunctionNet::SetPulseRepetitions(int32_t chamber, UssingClampModeEnumNet mode, int32_t repetitions)
{
    VEK_USSING(SetPulseRepetitions(chamber, ToNative(mode), repetitions));
}

void CQuarnelUssingFunctionNet::SetPulse(int32_t chamber, UssingClampModeEnumNet mode, int32_t repetitions,
                                         const std::vector<int32_t>& amplitudes, const std::vector<int32_t>& durations,
                                         const std::vector<int32_t>& markers)
{
    // Each part is a request of its own, so a failure leaves the parts before it already sent. If
    // the durations fail, for example, the new amplitudes have gone out but repetitions and
    // markers have not.
    SetPulseAmplitudes(chamber, mode, amplitudes);
    if (Failed())
        return;
    SetPulseDurations(chamber, mode, durations);
    if (Failed())
        return;
    SetPulseRepetitions(chamber, mode, repetitions);
    if (Failed())
        return;
    // No check follows the last part; its failure stays in the device status for the caller.
    SetPulseMarker(chamber, mode, markers);
}

int32_t CQuarnelUssingFunctionNet::GetLiquidResistance(int32_t chamber)
{
    return VEK_USSING(GetLiquidResistance(chamber));
}
void CQuarnelUssingFunctionNet::SetLiquidResistance(int32_t chamber, int32_t value)
{
    VEK_USSING(SetLiquidResistance(chamber, value));
}
int32_t CQuarnelUssingFunctionNet::GetComplianceVoltageThreshold(int32_t chamber)
{
    return VEK_USSING(GetComplianceVoltageThreshold(chamber));
}
bool CQuarnelUssingFunctionNet::IsElectrodeOffsetCompensationFinished(int32_t chamber)
{
    return VEK_USSING(IsElectrodeOffsetCompensationFinished(chamber));
}

// Defines a getter and setter pair by pasting the name: CurrentOffsetLo gives GetCurrentOffsetLo
// and SetCurrentOffsetLo. A text search for those full names therefore finds no definition here.
// It expands to VEK_USSING, which must still be defined at the uses.
#define VEK_USSING_OFFSET(Name)                                                                            \
    int32_t CQuarnelUssingFunctionNet::Get##Name(int32_t chamber) { return VEK_USSING(Get##Name(chamber)); } \
    void CQuarnelUssingFunctionNet::Set##Name(int32_t chamber, int32_t value) { VEK_USSING(Set##Name(chamber, value)); }
VEK_USSING_OFFSET(CurrentOffsetLo)
VEK_USSING_OFFSET(CurrentOffsetHi)
VEK_USSING_OFFSET(OffsetU1Lo)
VEK_USSING_OFFSET(OffsetU2Lo)
VEK_USSING_OFFSET(OffsetU1Hi)
VEK_USSING_OFFSET(OffsetU2Hi)
#undef VEK_USSING_OFFSET

UssingChamberFpgaTypeEnumNet CQuarnelUssingFunctionNet::GetChamberType(int32_t chamber)
{
    return UssingChamberFpgaTypeEnumNet(int32_t(VEK_USSING(GetChamberType(chamber))));
}
bool CQuarnelUssingFunctionNet::IsInternalOffsetCompensationFinished(int32_t chamber)
{
    return VEK_USSING(IsInternalOffsetCompensationFinished(chamber));
}

// ---- compound operations ----

std::vector<int32_t> CQuarnelUssingFunctionNet::GetAvailableChambers()
{
    CQuarnelUssingFunction& function = Native();
    // A count or slot count no wIndex can address is refused before the
    // array is made (the device's answer decides its size).
    auto refused = [&](int32_t value) {
        // Both ends are allowed: 0 gives an empty result, and 65536 slots are numbered 0 to 65535,
        // which just fits 16 bits.
        if (value >= 0 && value <= kMaxSlots)
            return false;
        // Throws when exceptions are enabled; otherwise it returns, and the true below makes the
        // caller leave with an empty array.
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        return true;
    };
    const int32_t count = CallNative([&] { return function.GetNumberOfAvailableChambers(); });
    // A failed read gives 0, which the range check would accept, so Failed() has to be asked as
    // well.
    if (Failed() || refused(count))
        return {};
    int32_t slots = CallNative([&] { return function.GetNumberOfHardwareSlotsForChambers(); });
    if (Failed() || refused(slots))
        return {};
    // Sized by the reported count and not by what the scan finds. With count 2 and chambers in
    // slots 1 and 3 of 4, the result is {1, 3}.
    std::vector<int32_t> chambers(size_t(count), 0);
    size_t next = 0;
    for (int32_t slot = 0; slot < slots; ++slot) {
        const bool available = CallNative([&] { return function.IsChamberAvailable(slot); });
        if (Failed())
            return {};
        if (available) {
            // The reported count and the slot scan are separate answers and may disagree; this
            // check keeps the write below inside the array. The exception is thrown whether or not
            // the device's exceptions are enabled.
            if (next >= chambers.size())
                throw std::out_of_range("more available chamber slots than the device counts");
            chambers[next++] = slot;
        }
        // The loop bound follows the newest answer, so it is checked again like the first one.
        // Four slots thus take ten native calls: two before the loop and two for each slot.
        slots = CallNative([&] { return function.GetNumberOfHardwareSlotsForChambers(); });
        if (Failed() || refused(slots))
            return {};
    }
    return chambers;
}

// Shared sequence of both compensations: check the slot, remember the clamp mode, switch to the
// target mode, poll, switch back. The target and the finished query must belong to the same
// compensation, or the loop would watch the wrong one.
bool CQuarnelUssingFunctionNet::Compensate(int32_t chamber, UssingClampModeEnum target,
                                           bool (CQuarnelUssingFunction::*finished)(int32_t))
{
    CQuarnelUssingFunction& function = Native();
    const bool available = CallNative([&] { return function.IsChamberAvailable(chamber); });
    if (Failed() || !available)
        return false;
    // Must be read before the mode is changed, as this is the value restored at the end.
    const UssingClampModeEnum remembered = CallNative([&] { return function.GetClampMode(chamber); });
    if (Failed())
        return false;
    CallNative([&] { function.SetClampMode(chamber, target); });
    if (Failed())
        return false;
    bool done = false;
    // Ends on success or after 300 polls. The sleep comes first, so even a compensation that
    // finishes at once takes 200 ms, and one that never finishes takes at least 60 s.
    for (int32_t polls = 0; polls < kMaxPolls && !done;) {
        ++polls;
        vek::platform::SleepMs(kPollMs);
        done = CallNative([&] { return (function.*finished)(chamber); });
        if (Failed())
            return false;
    }
    // Also reached when the polls run out, so a timeout restores the mode too. If this request
    // fails the result is false, even though the compensation itself finished.
    CallNative([&] { function.SetClampMode(chamber, remembered); });
    return !Failed() && done;
}

bool CQuarnelUssingFunctionNet::CompensateElectrodeOffset(int32_t chamber)
{
    return Compensate(chamber, UssingClampModeEnum::ElectrodeOffset,
                      &CQuarnelUssingFunction::IsElectrodeOffsetCompensationFinished);
}

bool CQuarnelUssingFunctionNet::CompensateInternalOffset(int32_t chamber)
{
    return Compensate(chamber, UssingClampModeEnum::InternalOffset,
                      &CQuarnelUssingFunction::IsInternalOffsetCompensationFinished);
}

// Sleeps before asking, so a calibration that is already finished still costs 200 ms. False can
// mean an absent chamber, a failed request or a timeout; the device status tells the failed
// request apart.
bool CQuarnelUssingFunctionNet::WaitForChamber(int32_t chamber)
{
    CQuarnelUssingFunction& function = Native();
    const bool available = CallNative([&] { return function.IsChamberAvailable(chamber); });
    if (Failed() || !available)
        return false;
    for (int32_t polls = 0; polls < kMaxPolls;) {
        ++polls;
        vek::platform::SleepMs(kPollMs);
        const bool done = CallNative([&] { return function.IsInternalCalibrationFinished(chamber); });
        if (Failed())
            return false;
        if (done)
            return true;
    }
    return false;
}

bool CQuarnelUssingFunctionNet::WaitForAllChambers()
{
    const std::vector<int32_t> chambers = GetAvailableChambers();
    // An empty list alone is no error: without chambers there is nothing to wait for and the
    // result is true. Only the status separates that from a failed scan.
    if (Failed())
        return false;
    CQuarnelUssingFunction& function = Native();
    // Counted across all chambers: if the first one uses 250 polls, 50 remain for the rest.
    int32_t polls = 0;
    for (const int32_t chamber : chambers) {
        for (;;) {
            // Asks before sleeping, unlike WaitForChamber, so a finished chamber costs no poll and
            // passes even when the bound is used up.
            const bool done = CallNative([&] { return function.IsInternalCalibrationFinished(chamber); });
            if (Failed())
                return false;
            if (done)
                break;
            if (polls >= kMaxPolls)
                return false;
            vek::platform::SleepMs(kPollMs);
            ++polls;
        }
    }
    return true;
}

#undef VEK_USSING

// ---- device ----

namespace {

// A function of its own because the base class initializer needs a single expression, while the
// factory has to be installed before the device is constructed.
CQuarnelUssingDevice* NewUssing()
{
    // The MEA function objects come from the functions' factory.
    VekUsb_functions_InstallMeaFunctions();
    return new CQuarnelUssingDevice;
}

}  // namespace

// The base is initialized before the member, so the native device already exists when the chamber
// control is made on *this.
CQuarnelUssingDeviceNet::CQuarnelUssingDeviceNet()
    : CMeaUSBDeviceNet(CVekUsbPointerContainer{NewUssing()}),
      m_pQuarnelUssingFunction(std::make_unique<CQuarnelUssingFunctionNet>(*this))
{
}

CQuarnelUssingDeviceNet::~CQuarnelUssingDeviceNet()
{
    // Members are destroyed only after the destructor body, which would be after Dispose(); the
    // explicit reset lets the chamber control go while its device still exists.
    m_pQuarnelUssingFunction.reset();
    Dispose();
}

}  // namespace Vek::Usb
