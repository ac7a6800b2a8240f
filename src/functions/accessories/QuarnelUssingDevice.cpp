/*
 * Turns calls about a chamber into single vendor requests on the parent device's handle. The
 * public methods choose the request code, the wIndex form and the result type, while Get, Set and
 * SetArray handle the byte order and report the status. Unit descriptions are read separately
 * because their answer may be shorter than the block asked for. No chamber value is cached, so a
 * getter asks the device again on each call. With exceptions off, a zero result can be a real
 * value or a failure, and only the recorded status tells them apart.
 */
#include "functions/accessories/QuarnelUssingDevice.h"

#include <algorithm>
#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "functions/accessories/AccessoryRequest.h"

using namespace vek::accessories;
using namespace vek::accessories::ussing;

namespace {

// Narrows the mode to 16 bits for the index builders, which keep even less: ModeIndex leaves the
// low 8 bits and PulseIndex the low 4. A mode has to stay within 0-15 to survive both.
uint16_t M(UssingClampModeEnum mode) { return uint16_t(int32_t(mode)); }
// Reads the word as two's complement, so 0xFFFFFFFF becomes -1 and negative offsets survive the
// unsigned transport. The setters reverse it with a cast to uint32_t.
int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

// ---- function ----

uint32_t CQuarnelUssingFunction::Get(uint16_t wValue, uint16_t wIndex)
{
    uint8_t r[4];
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, wValue, wIndex, r, sizeof r);
    // Called on success as well as failure, and before the value is decoded. If it returns after a
    // failure, r may hold nothing usable, which is why the next line tests the status again.
    SetStatusAndThrow(status);
    return status == 0 ? vek::le::Get32(r) : 0;
}

void CQuarnelUssingFunction::Set(uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    uint8_t r[4];
    // Fixes the byte order whatever the host uses: 0x01020304 goes out as 04 03 02 01.
    vek::le::Put32(r, value);
    SetStatusAndThrow(Write(GetDeviceHandle(), kInstrumentRequest, wValue, wIndex, r, sizeof r));
}

void CQuarnelUssingFunction::SetArray(uint16_t wValue, uint16_t wIndex, const int32_t* values, int32_t count)
{
    // count x 4 is formed in 64 bits: a wrapped length would pass the
    // request layer's check and send something else.
    if (count < 0 || int64_t{count} * 4 > 0xFFFF || (!values && count != 0)) {
        // The largest accepted count is 16383, which gives 65532 bytes; 16384 would give 65536. A
        // null pointer passes only together with count 0.
        SetStatusAndThrow(vek::Status_ParameterOutOfRange);
        // With exceptions off the call above comes back, and without this return a negative count
        // would go on to size the vector.
        return;
    }
    // The values are serialised into a copy so that the caller's array stays untouched and the
    // order does not depend on the host. For count 0 the vector is empty and the request goes out
    // with length 0.
    std::vector<uint8_t> bytes(size_t(count) * 4);
    for (int32_t i = 0; i < count; ++i)
        vek::le::Put32(bytes.data() + 4 * size_t(i), uint32_t(values[i]));
    SetStatusAndThrow(Write(GetDeviceHandle(), kInstrumentRequest, wValue, wIndex, bytes.data(), uint32_t(bytes.size())));
}

// The chamber is not range-checked here or in the other chamber methods: PlainIndex keeps the low
// 16 bits, so -1 goes out as 0xFFFF.
int32_t CQuarnelUssingFunction::GetChannelsCountOfChamber(int32_t chamber)
{
    return I(Get(kChannelsCountOfChamber, PlainIndex(chamber)));
}
// This count and the next concern the device as a whole, so wIndex is 0 and names no chamber.
int32_t CQuarnelUssingFunction::GetNumberOfHardwareSlotsForChambers() { return I(Get(kNumberOfHardwareSlots, 0)); }
int32_t CQuarnelUssingFunction::GetNumberOfAvailableChambers() { return I(Get(kNumberOfAvailableChambers, 0)); }
// With exceptions off, false can also mean that the read failed; the same holds for the other bool
// getters.
bool CQuarnelUssingFunction::IsChamberAvailable(int32_t chamber)
{
    return Get(kChamberAvailable, PlainIndex(chamber)) != 0;
}
bool CQuarnelUssingFunction::WasInternalCalibrationSuccessful(int32_t chamber)
{
    return Get(kInternalCalibrationSuccessful, PlainIndex(chamber)) != 0;
}
bool CQuarnelUssingFunction::IsHighCurrentMode(int32_t chamber)
{
    return Get(kHighCurrentMode, PlainIndex(chamber)) != 0;
}
void CQuarnelUssingFunction::SetHighCurrentMode(int32_t chamber, bool high)
{
    Set(kHighCurrentMode, PlainIndex(chamber), high ? 1 : 0);
}
// A failed read gives 0, which is none of the named modes, so callers that switch over the result
// need a default branch.
UssingClampModeEnum CQuarnelUssingFunction::GetClampMode(int32_t chamber)
{
    return UssingClampModeEnum(I(Get(kClampMode, PlainIndex(chamber))));
}
// The mode travels as the data word and wIndex holds the chamber alone, unlike the pulse and idle
// methods, where the mode is part of the index.
void CQuarnelUssingFunction::SetClampMode(int32_t chamber, UssingClampModeEnum mode)
{
    Set(kClampMode, PlainIndex(chamber), uint32_t(int32_t(mode)));
}
// Asks a different request from WasInternalCalibrationSuccessful, so completion and success have
// to be read separately. A loop waiting for true needs its own limit, because a failing read gives
// false each time when exceptions are off.
bool CQuarnelUssingFunction::IsInternalCalibrationFinished(int32_t chamber)
{
    return Get(kInternalCalibrationFinished, PlainIndex(chamber)) != 0;
}
int32_t CQuarnelUssingFunction::GetU1Offset(int32_t chamber) { return I(Get(kU1Offset, PlainIndex(chamber))); }
int32_t CQuarnelUssingFunction::GetU2Offset(int32_t chamber) { return I(Get(kU2Offset, PlainIndex(chamber))); }
int32_t CQuarnelUssingFunction::GetU1Reference(int32_t chamber) { return I(Get(kU1Reference, PlainIndex(chamber))); }
int32_t CQuarnelUssingFunction::GetU2Reference(int32_t chamber) { return I(Get(kU2Reference, PlainIndex(chamber))); }
uint32_t CQuarnelUssingFunction::GetVoltageClampControllerParam_P(int32_t chamber)
{
    return Get(kControllerP, PlainIndex(chamber));
}
void CQuarnelUssingFunction::SetVoltageClampControllerParam_P(int32_t chamber, uint32_t value)
{
    Set(kControllerP, PlainIndex(chamber), value);
}
uint32_t CQuarnelUssingFunction::GetVoltageClampControllerParam_I(int32_t chamber)
{
    return Get(kControllerI, PlainIndex(chamber));
}
void CQuarnelUssingFunction::SetVoltageClampControllerParam_I(int32_t chamber, uint32_t value)
{
    Set(kControllerI, PlainIndex(chamber), value);
}
uint32_t CQuarnelUssingFunction::GetVoltageClampControllerParam_D(int32_t chamber)
{
    return Get(kControllerD, PlainIndex(chamber));
}
void CQuarnelUssingFunction::SetVoltageClampControllerParam_D(int32_t chamber, uint32_t value)
{
    Set(kControllerD, PlainIndex(chamber), value);
}
int32_t CQuarnelUssingFunction::GetDacZero(int32_t chamber) { return I(Get(kDacZero, PlainIndex(chamber))); }
uint32_t CQuarnelUssingFunction::GetDacPampsPerDigitLowCurrentRange(int32_t chamber)
{
    return Get(kPampsPerDigitLow, PlainIndex(chamber));
}
uint32_t CQuarnelUssingFunction::GetDacPampsPerDigitHighCurrentRange(int32_t chamber)
{
    return Get(kPampsPerDigitHigh, PlainIndex(chamber));
}
uint32_t CQuarnelUssingFunction::GetLowCurrentRange(int32_t chamber) { return Get(kLowCurrentRange, PlainIndex(chamber)); }
// The selector takes the byte where ModeIndex otherwise puts a mode: chamber 1 with sel 2 gives
// 0x0201. Bits of sel above the low 8 are dropped.
uint32_t CQuarnelUssingFunction::GetUnitsPerDigit(int32_t chamber, int32_t sel)
{
    return Get(kUnitsPerDigit, ModeIndex(chamber, sel));
}
int32_t CQuarnelUssingFunction::GetUnitExponent(int32_t chamber, int32_t sel)
{
    return I(Get(kUnitExponent, ModeIndex(chamber, sel)));
}
// A failed read is indistinguishable from Volt, whose value is 0, unless the recorded status is
// checked.
UssingUnitEnum CQuarnelUssingFunction::GetUnitName(int32_t chamber, int32_t sel)
{
    return UssingUnitEnum(I(Get(kUnitName, ModeIndex(chamber, sel))));
}

std::string CQuarnelUssingFunction::GetUnitDescription(int32_t chamber, int32_t sel)
{
    uint8_t block[kDescriptionBytes] = {};
    uint32_t received = 0;
    // A short answer is accepted here, unlike in Get, and received says how much of the block is
    // valid.
    const uint32_t status = ReadSome(GetDeviceHandle(), kInstrumentRequest, kUnitDescription, ModeIndex(chamber, sel),
                                     block, sizeof block, &received);
    SetStatusAndThrow(status);
    if (status != 0)
        return {};
    const uint8_t* begin = block;
    // The limit is the smaller of the bytes received and 20, so the block's 21st byte never
    // becomes text. An answer of "mV" followed by zeros gives 2 characters, and 5 bytes without a
    // zero give 5.
    const uint8_t* end = begin + std::min(received, kDescriptionChars);
    return std::string(begin, std::find(begin, end, uint8_t{0}));
}

uint32_t CQuarnelUssingFunction::GetHighCurrentRange(int32_t chamber)
{
    return Get(kHighCurrentRange, PlainIndex(chamber));
}
int32_t CQuarnelUssingFunction::GetUptimeSeconds(int32_t chamber) { return I(Get(kUptimeSeconds, PlainIndex(chamber))); }

// The array setters put the mode in the top 4 bits of wIndex: chamber 2 in mode 3 gives 0x3002.
// The pointer is read only during the call, because SetArray sends its own copy.
void CQuarnelUssingFunction::SetPulseMarker(int32_t chamber, UssingClampModeEnum mode, const int32_t* values,
                                            int32_t count)
{
    SetArray(kPulseMarker, PulseIndex(chamber, M(mode)), values, count);
}
int32_t CQuarnelUssingFunction::GetIdleModeOffset(int32_t chamber, UssingClampModeEnum mode)
{
    return I(Get(kIdleModeOffset, ModeIndex(chamber, M(mode))));
}
void CQuarnelUssingFunction::SetIdleModeOffset(int32_t chamber, UssingClampModeEnum mode, int32_t offset)
{
    Set(kIdleModeOffset, ModeIndex(chamber, M(mode)), uint32_t(offset));
}
bool CQuarnelUssingFunction::IsPulseEnabled(int32_t chamber, UssingClampModeEnum mode)
{
    return Get(kPulseEnabled, ModeIndex(chamber, M(mode))) != 0;
}
// Uses the mode-indexed form although the pulse arrays use the pulse form: chamber 2 in mode 1 is
// 0x0102 here but 0x1002 there. The two must not be swapped.
void CQuarnelUssingFunction::SetEnablePulse(int32_t chamber, UssingClampModeEnum mode, bool enable)
{
    Set(kPulseEnabled, ModeIndex(chamber, M(mode)), enable ? 1 : 0);
}
void CQuarnelUssingFunction::SetPulseAmplitudes(int32_t chamber, UssingClampModeEnum mode, const int32_t* values,
                                                int32_t count)
{
    SetArray(kPulseAmplitudes, PulseIndex(chamber, M(mode)), values, count);
}
void CQuarnelUssingFunction::SetPulseDurations(int32_t chamber, UssingClampModeEnum mode, const int32_t* values,
                                               int32_t count)
{
    SetArray(kPulseDurations, PulseIndex(chamber, M(mode)), values, count);
}
// Sends one word rather than an array, yet keeps the pulse form of wIndex.
void CQuarnelUssingFunction::SetPulseRepetitions(int32_t chamber, UssingClampModeEnum mode, int32_t repetitions)
{
    Set(kPulseRepetitions, PulseIndex(chamber, M(mode)), uint32_t(repetitions));
}
int32_t CQuarnelUssingFunction::GetLiquidResistance(int32_t chamber)
{
    return I(Get(kLiquidResistance, PlainIndex(chamber)));
}
void CQuarnelUssingFunction::SetLiquidResistance(int32_t chamber, int32_t value)
{
    Set(kLiquidResistance, PlainIndex(chamber), uint32_t(value));
}
int32_t CQuarnelUssingFunction::GetComplianceVoltageThreshold(int32_t chamber)
{
    return I(Get(kComplianceVoltageThreshold, PlainIndex(chamber)));
}
bool CQuarnelUssingFunction::IsElectrodeOffsetCompensationFinished(int32_t chamber)
{
    return Get(kElectrodeOffsetFinished, PlainIndex(chamber)) != 0;
}

// Generates a getter and a setter that share one request code and differ in direction. Both use
// the plain index, and negative values make the round trip through uint32_t unchanged.
#define VEK_USSING_OFFSET(Name, wValue)                                                              \
    int32_t CQuarnelUssingFunction::Get##Name(int32_t chamber) { return I(Get(wValue, PlainIndex(chamber))); } \
    void CQuarnelUssingFunction::Set##Name(int32_t chamber, int32_t value)                           \
    {                                                                                               \
        Set(wValue, PlainIndex(chamber), uint32_t(value));                                          \
    }
VEK_USSING_OFFSET(CurrentOffsetLo, kCurrentOffsetLo)
VEK_USSING_OFFSET(CurrentOffsetHi, kCurrentOffsetHi)
VEK_USSING_OFFSET(OffsetU1Lo, kOffsetU1Lo)
VEK_USSING_OFFSET(OffsetU2Lo, kOffsetU2Lo)
VEK_USSING_OFFSET(OffsetU1Hi, kOffsetU1Hi)
VEK_USSING_OFFSET(OffsetU2Hi, kOffsetU2Hi)
#undef VEK_USSING_OFFSET

UssingChamberFpgaTypeEnum CQuarnelUssingFunction::GetChamberType(int32_t chamber)
{
    // A failed read gives 0 and so reports Unknown.
    return UssingChamberFpgaTypeEnum(I(Get(kChamberType, PlainIndex(chamber))));
}
bool CQuarnelUssingFunction::IsInternalOffsetCompensationFinished(int32_t chamber)
{
    return Get(kInternalOffsetFinished, PlainIndex(chamber)) != 0;
}

// ---- device ----

CQuarnelUssingDevice::CQuarnelUssingDevice() : m_function(new CQuarnelUssingFunction(this)) {}

// This body runs before the base class destructors, so the function object goes while its parent
// still exists. Pointers obtained from GetQuarnelUssingFunction are invalid afterwards.
CQuarnelUssingDevice::~CQuarnelUssingDevice() { delete m_function; }

DeviceEnum CQuarnelUssingDevice::GetDeviceEnum() { return QUARNEL_USSING_DEVICE; }
