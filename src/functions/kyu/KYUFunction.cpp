/*
 * Wraps the flat KYU commands as methods of CKYUFunction that return values directly and report
 * failures through SetStatusAndThrow. A getter runs its command into a local and passes status and
 * value to Read; a setter hands the command's status straight on. Two macros generate most of
 * these bodies, while enum results, the serial number and the filter query are written out. Filter
 * properties take a different route, through Mea_GetFilterProperty, and are converted field by
 * field.
 */
#include "functions/kyu/KYUFunction.h"

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "functions/kyu/KYUCommands.h"

// Reports the status first, then picks the result. If SetStatusAndThrow returns despite a failure,
// the caller gets a zero value of T, so a 0 or false result is meaningful only together with the
// status.
template <class T>
T CKYUFunction::Read(uint32_t status, T value)
{
    SetStatusAndThrow(status);
    return status == 0 ? value : T{};
}

// A read of one value through a flat command (headstage or index first when
// given), recorded.
#define VEK_KYU_READ(type, command, ...)                                                  \
    do {                                                                                  \
        type value{};                                                                     \
        const uint32_t status = command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__, &value); \
        return Read(status, value);                                                       \
    } while (0)
// Needs at least one argument after the command: unlike the read macro it has no __VA_OPT__, so an
// empty list would leave a dangling comma.
#define VEK_KYU_WRITE(command, ...) SetStatusAndThrow(command(GetDeviceHandle(), __VA_ARGS__))

// ---- headstages ----

uint32_t CKYUFunction::GetAvailableHeadstages() { VEK_KYU_READ(uint32_t, KYU_GetAvailableHeadstages); }
uint32_t CKYUFunction::GetMaxNumberOfHeadstages() { VEK_KYU_READ(uint32_t, KYU_GetMaxNumberOfHeadstages); }
// The macro puts the output pointer last, so this expands to KYU_GetHeadstageID(GetDeviceHandle(),
// headstage, &value). A flat command must keep that parameter order to be usable with it.
uint32_t CKYUFunction::GetHeadstageID(uint32_t headstage) { VEK_KYU_READ(uint32_t, KYU_GetHeadstageID, headstage); }
uint32_t CKYUFunction::GetMaxStimulusChannelsPerHeadstage()
{
    VEK_KYU_READ(uint32_t, KYU_GetMaxStimulusChannelsPerHeadstage);
}
bool CKYUFunction::IsInDacqLegacyMode() { VEK_KYU_READ(bool, KYU_IsInDacqLegacyMode); }
void CKYUFunction::SetDacqLegacyMode(bool on) { VEK_KYU_WRITE(KYU_SetDacqLegacyMode, on); }
bool CKYUFunction::IsHSPowered(uint32_t headstage) { VEK_KYU_READ(bool, KYU_IsHSPowered, headstage); }
void CKYUFunction::PowerHS(uint32_t headstage, bool on) { VEK_KYU_WRITE(KYU_PowerHS, headstage, on); }
// A false answer can mean no switch or, if the failure did not throw, a failed read; the status
// tells them apart.
bool CKYUFunction::HasHSPowerSwitch() { VEK_KYU_READ(bool, KYU_HasHSPowerSwitch); }
bool CKYUFunction::IsHeadstageAvailable(uint32_t headstage)
{
    VEK_KYU_READ(bool, KYU_IsHeadstageAvailable, headstage);
}

// Written out because the flat command takes a buffer and its size, which does not match the
// single output pointer of the read macro.
std::string CKYUFunction::GetHeadstageSerialNumber(uint32_t headstage)
{
    // One byte longer than the serial number, which is exactly the minimum the command accepts; a
    // smaller array would make each call fail without a request.
    char text[vek::kyu::kSerialNumberBytes + 1] = {};
    const uint32_t status = KYU_GetHeadstageSerialNumber(GetDeviceHandle(), headstage, text, sizeof text);
    SetStatusAndThrow(status);
    // The command terminates the text on success, so the string can be built without passing a
    // length.
    return status == 0 ? std::string(text) : std::string();
}

uint32_t CKYUFunction::GetHeadstageNumberOfAnalogChannels(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageNumberOfAnalogChannels, headstage);
}
// The index comes first and the value last in the flat setters, and both are u32: swapping them
// would compile and write to the wrong headstage.
void CKYUFunction::SetHeadstageNumberOfAnalogChannelsPermanent(uint32_t headstage, uint32_t channels)
{
    VEK_KYU_WRITE(KYU_SetHeadstageNumberOfAnalogChannelsPermanent, headstage, channels);
}
uint32_t CKYUFunction::GetHeadstageNumberOfStimulationChannels(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageNumberOfStimulationChannels, headstage);
}
uint32_t CKYUFunction::GetHeadstageGainInPermille(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageGainInPermille, headstage);
}
uint32_t CKYUFunction::GetHeadstageAdcRangeInMicroVolt(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageAdcRangeInMicroVolt, headstage);
}
uint32_t CKYUFunction::GetHeadstageAdcBits(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageAdcBits, headstage);
}
// Returned in millivolts, whereas the matching resolution getter returns microvolts; no conversion
// happens here.
uint32_t CKYUFunction::GetHeadstageDacVoltageRangeInMilliVolt(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageDacVoltageRangeInMilliVolt, headstage);
}
uint32_t CKYUFunction::GetHeadstageDacVoltageResolutionInMicroVolt(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageDacVoltageResolutionInMicroVolt, headstage);
}
uint32_t CKYUFunction::GetHeadstageDacCurrentRangeInMicroAmpere(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageDacCurrentRangeInMicroAmpere, headstage);
}
uint32_t CKYUFunction::GetHeadstageDacCurrentResolutionInNanoAmpere(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageDacCurrentResolutionInNanoAmpere, headstage);
}
uint32_t CKYUFunction::GetHeadstageDacBits(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageDacBits, headstage);
}
uint32_t CKYUFunction::GetHeadstageSamplerate(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageSamplerate, headstage);
}
void CKYUFunction::SetHeadstageSampleratePermanent(uint32_t headstage, uint32_t samplerate)
{
    VEK_KYU_WRITE(KYU_SetHeadstageSampleratePermanent, headstage, samplerate);
}
uint32_t CKYUFunction::GetHeadstageLinkSpeed(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageLinkSpeed, headstage);
}
void CKYUFunction::SetHeadstageLinkSpeedPermanent(uint32_t headstage, uint32_t speed)
{
    VEK_KYU_WRITE(KYU_SetHeadstageLinkSpeedPermanent, headstage, speed);
}
uint32_t CKYUFunction::GetHeadstageFrameCyclesToCompare(uint32_t headstage)
{
    VEK_KYU_READ(uint32_t, KYU_GetHeadstageFrameCyclesToCompare, headstage);
}
void CKYUFunction::SetHeadstageFrameCyclesToComparePermanent(uint32_t headstage, uint32_t cycles)
{
    VEK_KYU_WRITE(KYU_SetHeadstageFrameCyclesToComparePermanent, headstage, cycles);
}
// The flat command has already reduced the one-byte answer to a bool, so the narrower width on the
// wire is not visible at this level.
bool CKYUFunction::GetHeadstagePowerStateAtStart(uint32_t headstage)
{
    VEK_KYU_READ(bool, KYU_GetHeadstagePowerStateAtStart, headstage);
}
void CKYUFunction::SetHeadstagePowerStateAtStart(uint32_t headstage, bool on)
{
    VEK_KYU_WRITE(KYU_SetHeadstagePowerStateAtStart, headstage, on);
}

// ---- reference electrodes ----

ReferenceElectrodeSwitchPositionEnum CKYUFunction::GetReferenceElectrodeSwitchState(uint32_t index)
{
    // The flat command writes to a uint32_t, so the raw value is read first and converted
    // afterwards; the read macro would declare the enum itself and pass a pointer of the wrong
    // type.
    uint32_t raw = 0;
    const uint32_t status = KYU_GetReferenceElectrodeSwitchState(GetDeviceHandle(), index, &raw);
    // Read runs before the casts, so a failure that does not throw yields the enum value 0. Going
    // through int32_t makes a raw 0xFFFFFFFF into -1 before it becomes the enum. The value is not
    // checked against the known enumerators, so a switch over it needs a default.
    return static_cast<ReferenceElectrodeSwitchPositionEnum>(static_cast<int32_t>(Read(status, raw)));
}
void CKYUFunction::SetReferenceElectrodeSwitchState(uint32_t index, ReferenceElectrodeSwitchPositionEnum position)
{
    VEK_KYU_WRITE(KYU_SetReferenceElectrodeSwitchState, index, static_cast<uint32_t>(position));
}
ReferenceElectrodeModeEnum CKYUFunction::GetReferenceElectrodeMode(uint32_t index)
{
    uint32_t raw = 0;
    const uint32_t status = KYU_GetReferenceElectrodeMode(GetDeviceHandle(), index, &raw);
    return static_cast<ReferenceElectrodeModeEnum>(static_cast<int32_t>(Read(status, raw)));
}
void CKYUFunction::SetReferenceElectrodeMode(uint32_t index, ReferenceElectrodeModeEnum mode)
{
    // The enum is sent as its numeric value, so renumbering the enumerators would change what the
    // device receives.
    VEK_KYU_WRITE(KYU_SetReferenceElectrodeMode, index, static_cast<uint32_t>(mode));
}

// ---- analog output ----

bool CKYUFunction::IsAnalogOutEnabled() { VEK_KYU_READ(bool, KYU_IsAnalogOutEnabled); }
void CKYUFunction::EnableAnalogOut(bool on) { VEK_KYU_WRITE(KYU_EnableAnalogOut, on); }
AnalogOut_DAC_Range_Enum CKYUFunction::GetAnalogOutDACRange()
{
    uint32_t raw = 0;
    const uint32_t status = KYU_GetAnalogOutDACRange(GetDeviceHandle(), &raw);
    // Same conversion as for the reference electrode getters, including 0 as the result of a
    // failure that does not throw.
    return static_cast<AnalogOut_DAC_Range_Enum>(static_cast<int32_t>(Read(status, raw)));
}
void CKYUFunction::SetAnalogOutDACRange(AnalogOut_DAC_Range_Enum range)
{
    VEK_KYU_WRITE(KYU_SetAnalogOutDACRange, static_cast<uint32_t>(range));
}
// Unlike the DAC range this is a plain number on both the read and the write side, with no enum
// conversion.
uint32_t CKYUFunction::GetAnalogOutADCRange() { VEK_KYU_READ(uint32_t, KYU_GetAnalogOutADCRange); }
void CKYUFunction::SetAnalogOutADCRange(uint32_t range) { VEK_KYU_WRITE(KYU_SetAnalogOutADCRange, range); }
bool CKYUFunction::IsAutomaticAnalogOut() { VEK_KYU_READ(bool, KYU_IsAutomaticAnalogOut); }
void CKYUFunction::AutomaticAnalogOut(bool on) { VEK_KYU_WRITE(KYU_AutomaticAnalogOut, on); }
uint32_t CKYUFunction::GetAnalogOutChannels(uint32_t output) { VEK_KYU_READ(uint32_t, KYU_GetAnalogOutChannels, output); }
void CKYUFunction::SetAnalogOutChannels(uint32_t output, uint32_t channels)
{
    VEK_KYU_WRITE(KYU_SetAnalogOutChannels, output, channels);
}
bool CKYUFunction::HasAnalogOut() { VEK_KYU_READ(bool, KYU_HasAnalogOut); }
bool CKYUFunction::HasGalvanicIsolation() { VEK_KYU_READ(bool, KYU_HasGalvanicIsolation); }

// ---- docking plates ----

bool CKYUFunction::GetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate)
{
    // Dock comes before plate in all plate methods. Both are u32, so the compiler will not notice
    // an exchange, and the packed address would name another plate.
    VEK_KYU_READ(bool, KYU_GetSlotwiseMultiwellPlatePowerstate, dock, plate);
}
void CKYUFunction::SetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate, bool on)
{
    VEK_KYU_WRITE(KYU_SetSlotwiseMultiwellPlatePowerstate, dock, plate, on);
}
uint32_t CKYUFunction::GetAvailableSlotwiseMultiwellPlates(uint32_t dock)
{
    VEK_KYU_READ(uint32_t, KYU_GetAvailableSlotwiseMultiwellPlates, dock);
}
int32_t CKYUFunction::GetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate)
{
    // The macro's type must match the command's output pointer, hence int32_t here: the
    // multiplexer value may be negative.
    VEK_KYU_READ(int32_t, KYU_GetSlotwiseMultiwellPlateWellMux, dock, plate);
}
void CKYUFunction::SetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate, int32_t mux)
{
    VEK_KYU_WRITE(KYU_SetSlotwiseMultiwellPlateWellMux, dock, plate, mux);
}

#undef VEK_KYU_READ
#undef VEK_KYU_WRITE

// ---- filters ----

uint32_t CKYUFunction::GetFilterPropertyIntern(KYUDacqGroupChannelEnum group, uint32_t index, CFilterProperty* out)
{
    // Comes first because the next statement already writes through out. Resetting *out before the
    // range check means that a rejected group or index leaves a default property, not the caller's
    // old contents.
    if (!out)
        return vek::Status_InvalidParameter;
    *out = CFilterProperty();
    // Group and index must each fit in one byte: 255 passes, while 256 is refused before any
    // command is sent.
    if (group > 0xFF || index > 0xFF)
        return vek::Status_ParameterOutOfRange;
    vek::mea::FilterInfo info;
    // The status is kept, not tested, so the copy below runs on failure too. The fields of *out
    // count as an answer only when the returned status is 0.
    const uint32_t status = Mea_GetFilterProperty(GetDeviceHandle(), group, index, &info);
    out->CornerFrequencymHz = info.cornerFrequencymHz;
    out->Info = info.info;
    out->Order = info.order;
    // Band, family and type arrive as plain numbers and are cast without checking that a matching
    // enumerator exists.
    out->FilterBand = static_cast<FilterBandEnum>(info.filterBand);
    out->FilterFamily = static_cast<FilterFamilyEnum>(info.filterFamily);
    out->FilterType = static_cast<FilterTypeEnum>(info.filterType);
    out->FilterActive = static_cast<int32_t>(info.filterActive);
    return status;
}

CFilterProperty CKYUFunction::GetFilterProperty(KYUDacqGroupChannelEnum group, uint32_t index)
{
    CFilterProperty property;
    // The address of a local is passed, so the null case cannot occur here. If a failure does not
    // throw, the property is still returned; for an out-of-range group or index it holds the
    // defaults.
    SetStatusAndThrow(GetFilterPropertyIntern(group, index, &property));
    return property;
}
