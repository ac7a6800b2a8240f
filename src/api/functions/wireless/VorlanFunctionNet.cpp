/*
 * Turns calls on the object API into calls on the native CVorlan_Function and its raw 32-bit
 * headstage entries into HeadStageIDType objects. Most methods go through VEK_VORLAN, which looks
 * up the native function and runs one call inside CallNative; the status-returning cache overloads
 * bypass both, and the HeadStageIDType constructor builds on them. An entry's type and channel
 * counts are decoded from its bits without a request. A device wrapper's own receiver wrapper is
 * made on first use by PublishVorlan, the same function that is registered as publisher.
 */
#include "api/functions/wireless/VorlanFunctionNet.h"

#include <stdexcept>

#include "core/Status.h"
#include "functions/wireless/VorlanCommands.h"

namespace Vek::Usb {

namespace {

constexpr const char* kFilterSize = "Array size must be 5";
constexpr uint32_t kSelectedChannelBytes = 32;
// GetFilterProperties asks for indices 0 to 9 at most, which bounds its loop even if no empty
// record ever comes.
constexpr uint32_t kFilterProperties = 10;

// The true flag marks the native function as external, so the wrapper uses it without owning it. A
// null own is accepted: the wrapper is still made, and its calls then fail in Vorlan().
std::unique_ptr<CVekUsbFunctionNet> PublishVorlan(CMeaDeviceNet& device, CVekUsbFunction* own)
{
    return std::make_unique<CVorlan_FunctionNet>(device, CVekUsbFunctionPointerContainer{own, true});
}

// Linking this component publishes the MEA device wrappers' own receiver
// function.
const bool g_published = (VekUsb_api_SetVorlanFunctionNetPublisher(PublishVorlan), true);

}  // namespace

void VekUsb_api_functions_InstallVorlanPublishing() { VekUsb_api_SetVorlanFunctionNetPublisher(PublishVorlan); }

// The accessor of the MEA device wrapper, defined here so that a program that
// uses it links the publisher above.
CVorlan_FunctionNet& CMeaDeviceNet::Vorlan_FunctionNet()
{
    (void)g_published;
    // Made on the first call and kept, so later calls return the same object. Without a native
    // device the wrapper is made around null.
    if (!m_pVorlan_FunctionNet)
        m_pVorlan_FunctionNet = PublishVorlan(*this, GetMea() ? GetMea()->GetVorlanFunction() : nullptr);
    // The member is held as a more general type. This unchecked cast relies on it holding what
    // PublishVorlan built, so another kind of object must not be stored there.
    return static_cast<CVorlan_FunctionNet&>(*m_pVorlan_FunctionNet);
}

// ---- HeadStageIDType ----

HeadStageIDType::HeadStageIDType(uint32_t entry, CVorlan_FunctionNet& function) : m_entry(entry)
{
    // Only the low 16 bits identify the headstage: entry 0x08240012 gives 0x0012. When they equal
    // kNoHeadstage, the object stays invalid and no cache is consulted.
    const auto identifier = uint16_t(entry);
    if (identifier == ::CVorlan_Function::kNoHeadstage)
        return;
    std::string name;
    Vorlan_StimulusParametersNet parameters;
    // The name goes by identifier, the parameters by the whole entry, and the parameters are not
    // asked for when the name fails. The locals are copied into the members only after both
    // succeed, so an object is never half filled. The status forms are used so that a failing
    // headstage yields an invalid object instead of an exception.
    if (function.GetUserDefinedNameCache(identifier, name) == 0 &&
        function.GetStimulusParametersCache(entry, parameters) == 0) {
        m_valid = true;
        m_name = std::move(name);
        m_parameters = parameters;
    }
}

std::string HeadStageIDType::SN() const { return CWirelessBaseFunctionNet::CreateWirelessHeadstageSerialNumberString(ID()); }

std::string HeadStageIDType::Type() const { return ::CVorlan_Function::CreateTypeStringFromTypeValue(TypeValue()); }

// Decides by the four kind bits, 24-27, alone. Entries 0x05000001 and 0x15000001 both give kind 5
// and OpticalStimulation, because bit 28, the motion sensor, is masked off.
HeadstageTypeEnum HeadStageIDType::HeadstageType() const
{
    switch (Kind()) {
    case 0:
        return HeadstageTypeEnum::MeasuringOnly;
    case 4:
    case 5:
        return HeadstageTypeEnum::OpticalStimulation;
    case 8:
    case 9:
        return HeadstageTypeEnum::ElectricalStimulation;
    default:
        return HeadstageTypeEnum::Unknown;
    }
}

int32_t HeadStageIDType::NumberOfStimulationChannels() const
{
    const uint32_t kind = Kind();
    // For entry 0x08240012 the kind is 8 and bits 20-21 hold 2, so the result is 1 << 2 = 4. The
    // kind must be tested first: a code of 0 would otherwise report one channel for a headstage
    // that does not stimulate.
    if (kind == 4 || kind == 5 || kind == 8 || kind == 9)
        return 1 << ((m_entry >> 20) & 3);
    return 0;
}

bool HeadStageIDType::IsReducedChannelVariant() const
{
    const uint32_t kind = Kind();
    // Entry 0x08240012 qualifies: kind 8, channel code 4 (16 channels), bits 22-23 zero. Entry
    // 0x08640012 does not, since bit 22 is set.
    return (kind == 8 || kind == 9) && ((m_entry >> 16) & 15) == 4 && ((m_entry >> 22) & 3) == 0;
}

std::string HeadStageIDType::ToString() const { return ::CVorlan_Function::CreateIDTypeStringFromEntry(m_entry); }

int32_t HeadStageIDType::CompareTo(const HeadStageIDType* other) const
{
    if (!other)
        return 1;
    // Both identifiers are 16 bits wide, so the difference stays within -65535 to 65535 and cannot
    // overflow. The type bits are ignored: entries with the same identifier but different types
    // compare as 0 here, though Equals tells them apart.
    return int32_t(ID()) - int32_t(other->ID());
}

int32_t HeadStageIDType::CompareTo(const std::any& other) const
{
    if (!other.has_value())
        return 1;
    // Given a pointer, any_cast answers null on a type mismatch instead of throwing, which lets
    // the next form be tried. The call picks the pointer overload, so it does not recurse.
    if (const auto* idType = std::any_cast<HeadStageIDType>(&other))
        return CompareTo(idType);
    // The match is exact: a stored pointer to a non-const HeadStageIDType is not recognised and
    // ends in the throw below. A stored null pointer gives 1, like an empty object.
    if (const auto* pointer = std::any_cast<const HeadStageIDType*>(&other))
        return CompareTo(*pointer);
    throw std::invalid_argument("object is not a HeadStageIDType");
}

// ---- CVorlan_FunctionNet ----

CVorlan_FunctionNet::CVorlan_FunctionNet(CVekUsbNet& device)
    : CWirelessBaseFunctionNet(device,
                               CVekUsbFunctionPointerContainer{new ::CVorlan_Function(device.GetUnManagedPointer()), false})
{
    MakeOwnWrappers();
}

CVorlan_FunctionNet::CVorlan_FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : CWirelessBaseFunctionNet(device, container)
{
    MakeOwnWrappers();
}

// A virtual call in a destructor stops at this class, so this runs the Dispose below while the two
// helper wrappers still exist.
CVorlan_FunctionNet::~CVorlan_FunctionNet() { Dispose(); }

void CVorlan_FunctionNet::MakeOwnWrappers()
{
    m_stimulator = std::make_unique<CVorlan_StimulatorFunctionNet>(GetDevice());
    m_pulseGenerator = std::make_unique<CPulseGeneratorFunctionNet>(GetDevice());
}

void CVorlan_FunctionNet::Dispose()
{
    // The helpers are disposed but not reset, so references handed out by Stimulator() and
    // PulseGenerator() still point to existing objects until this wrapper is destroyed.
    if (m_stimulator)
        m_stimulator->Dispose();
    if (m_pulseGenerator)
        m_pulseGenerator->Dispose();
    CWirelessBaseFunctionNet::Dispose();
}

::CVorlan_Function& CVorlan_FunctionNet::Vorlan() const
{
    ::CVorlan_Function* function = GetUnManagedPointer();
    // Thrown directly, whether or not the device has its exceptions enabled, because there is no
    // native function left to record a status in.
    if (!function)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *function;
}

// The argument is pasted behind Vorlan()., so it must be a call on the native function. The lookup
// happens inside the lambda on each use, decltype(auto) passes on the native return type, void
// included, and capture by reference lets the call fill the caller's locals.
#define VEK_VORLAN(expression) CallNative([&]() -> decltype(auto) { return Vorlan().expression; })

std::vector<HeadStageIDType> CVorlan_FunctionNet::GetAvailableHeadstages(uint32_t capacity)
{
    ::CVorlan_Function& function = Vorlan();
    std::vector<uint32_t> entries;
    uint32_t count = 0;
    CallNative([&] {
        // Entries beyond what one request carries could never come.
        if (capacity > 0xFFFF / 4) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        // Sized only after the check, so an excessive capacity allocates nothing.
        entries.resize(capacity);
        count = function.GetAvailableHeadstages(capacity, entries.data());
    });
    std::vector<HeadStageIDType> out;
    // The smaller of the two counts keeps the loop inside the buffer even if the reported count
    // exceeds the capacity.
    for (uint32_t i = 0; i < std::min<size_t>(count, entries.size()); ++i) {
        // Building the object may itself send requests when the caches lack this headstage.
        // Entries that come out invalid are dropped, so the result can be shorter than count.
        HeadStageIDType idType(entries[i], *this);
        if (idType.Valid())
            out.push_back(std::move(idType));
    }
    return out;
}

void CVorlan_FunctionNet::SelectHeadstage(uint32_t entry, int32_t slot)
{
    // The slot is not checked here; a negative one wraps, so -1 is passed on as 0xFFFFFFFF. The
    // other slot methods convert it in the same way.
    VEK_VORLAN(SelectHeadstage(entry, uint32_t(slot)));
}
void CVorlan_FunctionNet::DeselectHeadstage(int32_t slot) { VEK_VORLAN(DeselectHeadstage(uint32_t(slot))); }
void CVorlan_FunctionNet::DeselectAllHeadstages() { VEK_VORLAN(DeselectAllHeadstages()); }

HeadStageIDTypeState CVorlan_FunctionNet::GetSelectedHeadstageState(int32_t slot)
{
    // Zeroed so that both values are defined if the call fails without throwing.
    uint32_t entry = 0, state = 0;
    VEK_VORLAN(GetSelectedHeadstageState(uint32_t(slot), &entry, &state));
    return HeadStageIDTypeState(HeadStageIDType(entry, *this), state);
}

BatteryState CVorlan_FunctionNet::GetBatteryState(int32_t slot)
{
    uint32_t charge = 0, voltage = 0;
    VEK_VORLAN(GetBatteryState(uint32_t(slot), &charge, &voltage));
    return BatteryState(charge, voltage);
}

void CVorlan_FunctionNet::SetMultiHeadstageMode(bool on) { VEK_VORLAN(SetMultiHeadstageMode(on)); }
bool CVorlan_FunctionNet::GetMultiHeadstageMode() { return VEK_VORLAN(GetMultiHeadstageMode()); }
void CVorlan_FunctionNet::SetHeadstageSamplingActive(bool active, int32_t slot)
{
    VEK_VORLAN(SetHeadstageSamplingActive(active, uint32_t(slot)));
}
bool CVorlan_FunctionNet::GetHeadstageSamplingActive(int32_t slot)
{
    return VEK_VORLAN(GetHeadstageSamplingActive(uint32_t(slot)));
}
void CVorlan_FunctionNet::SetHeadstageToSleep(uint32_t sleep16ms, int32_t slot)
{
    // The time is passed on unscaled in units of 16 ms: 125 asks for 2 seconds.
    VEK_VORLAN(SetHeadstageToSleep(sleep16ms, uint32_t(slot)));
}
void CVorlan_FunctionNet::SetHeadstageOnOff(uint16_t onOff, uint32_t index) { VEK_VORLAN(SetHeadstageOnOff(onOff, index)); }
uint16_t CVorlan_FunctionNet::GetHeadstageOnOff(uint32_t index) { return VEK_VORLAN(GetHeadstageOnOff(index)); }

void CVorlan_FunctionNet::SetSelectedChannels(const std::vector<uint8_t>& selection, int32_t index)
{
    ::CVorlan_Function& function = Vorlan();
    CallNative([&] {
        // Tested on the full size before it is narrowed to 32 bits, so an oversized vector cannot
        // wrap to a small, plausible length.
        if (selection.size() > 0xFFFF) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        function.SetSelectedChannels(uint32_t(selection.size()), selection.data(), uint32_t(index));
    });
}

std::vector<uint8_t> CVorlan_FunctionNet::GetSelectedChannels(int32_t index)
{
    std::vector<uint8_t> bytes(kSelectedChannelBytes);
    const uint32_t count = VEK_VORLAN(GetSelectedChannels(bytes.data(), kSelectedChannelBytes, uint32_t(index)));
    // Trims the buffer to what was reported, and the minimum keeps a larger count from growing it
    // past the bytes received.
    bytes.resize(std::min(count, kSelectedChannelBytes));
    return bytes;
}

std::string CVorlan_FunctionNet::GetUserDefinedName(uint16_t id)
{
    char bytes[vek::vorlan::kUserDefinedNameLength] = {};
    const uint32_t n = VEK_VORLAN(GetUserDefinedName(id, sizeof bytes, bytes));
    // The length is given explicitly because a name that fills the buffer has no terminating zero.
    // With no zero found, find answers npos and substr keeps the whole text.
    std::string name(bytes, std::min<uint32_t>(n, sizeof bytes));
    return name.substr(0, name.find('\0'));
}

std::string CVorlan_FunctionNet::GetUserDefinedNameFromSelectedHS(int32_t slot)
{
    char bytes[vek::vorlan::kUserDefinedNameLength] = {};
    const uint32_t n = VEK_VORLAN(GetUserDefinedNameFromSelectedHS(sizeof bytes, bytes, uint32_t(slot)));
    std::string name(bytes, std::min<uint32_t>(n, sizeof bytes));
    return name.substr(0, name.find('\0'));
}

uint32_t CVorlan_FunctionNet::GetUserDefinedNameCache(uint16_t id, std::string& name)
{
    // Cleared first so that a failure leaves an empty name, not the caller's old one.
    name.clear();
    ::CVorlan_Function* function = GetUnManagedPointer();
    // Tests the pointer itself instead of using Vorlan(), which would throw where this form must
    // return a status.
    if (!function)
        return vek::Status_InvalidDeviceHandle;
    return function->GetUserDefinedNameCache(id, &name);
}

std::string CVorlan_FunctionNet::GetUserDefinedNameCache(uint16_t id) { return VEK_VORLAN(GetUserDefinedNameCache(id)); }

Vorlan_StimulusParametersNet CVorlan_FunctionNet::GetStiumlusParameters(uint16_t id)
{
    return Vorlan_StimulusParametersNet(VEK_VORLAN(GetStimulusParameters(id)));
}

Vorlan_StimulusParametersNet CVorlan_FunctionNet::GetStimulusParametersFromSelectedHS(int32_t slot)
{
    return Vorlan_StimulusParametersNet(VEK_VORLAN(GetStimulusParametersFromSelectedHS(uint32_t(slot))));
}

uint32_t CVorlan_FunctionNet::GetStimulusParametersCache(uint32_t entry, Vorlan_StimulusParametersNet& parameters)
{
    parameters = Vorlan_StimulusParametersNet{};
    ::CVorlan_Function* function = GetUnManagedPointer();
    if (!function)
        return vek::Status_InvalidDeviceHandle;
    ::CVorlan_Function::StimulusParameters p;
    const uint32_t status = function->GetStimulusParametersCache(entry, &p);
    // The native record is copied only on success, so whatever a failed call left in it does not
    // reach the caller, who sees the zeros set above.
    if (status == 0)
        parameters = Vorlan_StimulusParametersNet(p);
    return status;
}

Vorlan_StimulusParametersNet CVorlan_FunctionNet::GetStimulusParametersCache(uint32_t entry)
{
    return Vorlan_StimulusParametersNet(VEK_VORLAN(GetStimulusParametersCache(entry)));
}

uint32_t CVorlan_FunctionNet::GetAnalogOutChannel(int32_t& automatic, uint16_t index)
{
    uint32_t a = 0;
    // Reset before the call, so the caller reads 0 if it throws; the real value is stored only
    // after the call has returned.
    automatic = 0;
    const uint32_t channel = VEK_VORLAN(GetAnalogOutChannel(index, &a));
    automatic = int32_t(a);
    return channel;
}

void CVorlan_FunctionNet::SetAnalogOutChannel(int32_t automatic, uint16_t index, uint32_t Channel)
{
    VEK_VORLAN(SetAnalogOutChannel(uint32_t(automatic), index, Channel));
}

std::vector<uint32_t> CVorlan_FunctionNet::GetAnalogOutFilter(int32_t& automatic)
{
    // The native call receives no length, so the vector must already hold kAnalogOutFilterWords
    // elements.
    std::vector<uint32_t> coefficients(vek::vorlan::kAnalogOutFilterWords);
    uint32_t a = 0;
    automatic = 0;
    VEK_VORLAN(GetAnalogOutFilter(coefficients.data(), &a));
    automatic = int32_t(a);
    return coefficients;
}

void CVorlan_FunctionNet::SetAnalogOutFilter(int32_t automatic, const std::vector<uint32_t>& Coeffs)
{
    // Comes before the native function is looked up, so a wrong size is reported first even on a
    // disposed wrapper. With automatic non-zero the size does not matter, because the coefficients
    // are replaced by a null pointer below.
    if (automatic == 0 && Coeffs.size() != vek::vorlan::kAnalogOutFilterWords)
        throw std::invalid_argument(kFilterSize);
    VEK_VORLAN(SetAnalogOutFilter(uint32_t(automatic), automatic == 0 ? Coeffs.data() : nullptr));
}

AnalogOut_DAC_Range_EnumNet CVorlan_FunctionNet::GetDacRange() { return ToNet(VEK_VORLAN(GetDacRange())); }
void CVorlan_FunctionNet::SetDacRange(AnalogOut_DAC_Range_EnumNet range) { VEK_VORLAN(SetDacRange(ToNative(range))); }

void CVorlan_FunctionNet::SetAudioChannels(const std::vector<AudioChannelsNet>& channels)
{
    ::CVorlan_Function& function = Vorlan();
    std::vector<::CVorlan_Function::AudioChannels> native;
    native.reserve(channels.size());
    for (const AudioChannelsNet& c : channels)
        native.push_back({static_cast<int32_t>(c.dacqgroup), c.channel, c.amplification});
    CallNative([&] {
        // Guards only the narrowing of the size; the limit of two outputs is not tested here.
        if (native.size() > 0xFFFF) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        function.SetAudioChannels(uint32_t(native.size()), native.data());
    });
}

std::vector<AudioChannelsNet> CVorlan_FunctionNet::GetAudioChannels()
{
    ::CVorlan_Function::AudioChannels native[vek::vorlan::kAudioChannels] = {};
    const uint32_t n = VEK_VORLAN(GetAudioChannels(native));
    std::vector<AudioChannelsNet> out;
    // Bounded by the array's size as well as the reported count, so a larger count cannot read
    // past native.
    for (uint32_t i = 0; i < std::min(n, vek::vorlan::kAudioChannels); ++i)
        out.push_back({static_cast<VorlanDacqGroupChannelEnumNet>(native[i].dacqgroup), native[i].channel,
                       native[i].amplification});
    return out;
}

CFilterPropertyNet CVorlan_FunctionNet::GetFilterProperty(VorlanDacqGroupChannelEnumNet group, uint32_t index)
{
    return CFilterPropertyNet(VEK_VORLAN(GetFilterProperty(uint32_t(static_cast<int32_t>(group)), index)));
}

std::vector<CFilterPropertyNet> CVorlan_FunctionNet::GetFilterProperties(VorlanDacqGroupChannelEnumNet group)
{
    ::CVorlan_Function& function = Vorlan();
    std::vector<CFilterPropertyNet> out;
    for (uint32_t index = 0; index < kFilterProperties; ++index) {
        CFilterProperty property;
        // Called without CallNative because a failure here is an ordinary end of the list: the
        // status stops the loop and the filters read so far are returned.
        const uint32_t status =
            function.GetFilterPropertyIntern(uint32_t(static_cast<int32_t>(group)), index, &property);
        // Both fields must be 0 to end the list; a filter with corner frequency 0 but non-zero
        // info is kept. If indices 0 to 2 are filled and 3 is all zero, three filters are
        // returned.
        if (status != 0 || (property.CornerFrequencymHz == 0 && property.Info == 0))
            break;
        out.emplace_back(property);
    }
    return out;
}

void CVorlan_FunctionNet::SetAccelGyroEnabled(Vorlan_Accel_Gyro_Select_EnumNet select, int32_t slot)
{
    // The cast keeps the number, so this enum and the native one must stay numbered alike; the
    // getter below depends on the same match.
    VEK_VORLAN(SetAccelGyroEnabled(static_cast<::Vorlan_Accel_Gyro_Select_Enum>(select), uint32_t(slot)));
}
Vorlan_Accel_Gyro_Select_EnumNet CVorlan_FunctionNet::GetAccelGyroEnabled(int32_t slot)
{
    return static_cast<Vorlan_Accel_Gyro_Select_EnumNet>(VEK_VORLAN(GetAccelGyroEnabled(uint32_t(slot))));
}
void CVorlan_FunctionNet::SetAccelGyroDesiredRate(uint32_t rate, int32_t slot)
{
    VEK_VORLAN(SetAccelGyroDesiredRate(rate, uint32_t(slot)));
}
uint32_t CVorlan_FunctionNet::GetAccelGyroDesiredRate(int32_t slot)
{
    return VEK_VORLAN(GetAccelGyroDesiredRate(uint32_t(slot)));
}
uint32_t CVorlan_FunctionNet::GetAccelGyroCurrentRate(int32_t slot)
{
    return VEK_VORLAN(GetAccelGyroCurrentRate(uint32_t(slot)));
}
void CVorlan_FunctionNet::SetAccelRange(uint32_t range, int32_t slot) { VEK_VORLAN(SetAccelRange(range, uint32_t(slot))); }
uint32_t CVorlan_FunctionNet::GetAccelRange(int32_t slot) { return VEK_VORLAN(GetAccelRange(uint32_t(slot))); }
void CVorlan_FunctionNet::SetGyroRange(uint32_t range, int32_t slot) { VEK_VORLAN(SetGyroRange(range, uint32_t(slot))); }
uint32_t CVorlan_FunctionNet::GetGyroRange(int32_t slot) { return VEK_VORLAN(GetGyroRange(uint32_t(slot))); }
uint32_t CVorlan_FunctionNet::GetPicFirmwareType(uint32_t index) { return VEK_VORLAN(GetPicFirmwareType(index)); }
uint32_t CVorlan_FunctionNet::GetFPGAFirmwareType(uint32_t index) { return VEK_VORLAN(GetFPGAFirmwareType(index)); }

#undef VEK_VORLAN

}  // namespace Vek::Usb
