/*
 * Drives wireless headstages and their stimulators through a USB device handle: selection,
 * sampling, analog and audio output, names, stimulation data and triggers. Methods that give back
 * plain values pass the request's status through Record and fall back to zeros or defaults on
 * failure, while the helpers and the cache overloads with an output pointer return the status, so
 * that a wrapper records it once. Names and stimulus parameters read from a device stay in
 * process-wide caches, keyed by the low 16 bits of a headstage entry and shared by all instances
 * until cleared. The stimulator class also owns a status poll that follows connect and disconnect.
 */
#include "functions/wireless/VorlanFunction.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "acquisition/mea/MeaCommands.h"
#include "acquisition/usb/DacqEnums.h"
#include "acquisition/usb/VekUsbDacq.h"
#include "core/Status.h"
#include "core/UsbException.h"
#include "core/request/VendorRequest.h"
#include "functions/wireless/VorlanCommands.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenDownload.h"
#include "stimulation/transport/StimGenEncodings.h"

using Parameters = CVorlan_Function::StimulusParameters;

namespace {

// ---- the process-wide caches ----

// Both caches behind one mutex, held to look up, store and clear only.
struct Caches {
    std::mutex mutex;
    std::map<uint16_t, Parameters> parameters;
    std::map<uint16_t, std::string> names;
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe, so no start-up order has to be kept.
Caches& TheCaches()
{
    static Caches caches;
    return caches;
}

// Returns a copy made under the lock, so the result stays valid when another thread clears the
// cache afterwards. The map passed in has to be a member of TheCaches(), because that is the mutex
// taken here.
template <class T>
std::optional<T> Lookup(const std::map<uint16_t, T>& cache, uint16_t identifier)
{
    Caches& c = TheCaches();
    std::lock_guard lock(c.mutex);
    const auto it = cache.find(identifier);
    if (it == cache.end())
        return std::nullopt;
    return it->second;
}

// Overwrites an existing entry. Device reads run outside the lock, so two threads that miss on the
// same identifier both ask the device, and the later Store wins.
template <class T>
void Store(std::map<uint16_t, T>& cache, uint16_t identifier, const T& value)
{
    Caches& c = TheCaches();
    std::lock_guard lock(c.mutex);
    cache[identifier] = value;
}

// ---- texts ----

std::string Hex(uint32_t value)
{
    // A 32-bit value needs at most 8 hex digits and the terminator, so 16 bytes cannot be too few.
    // Hex(26) gives "1A".
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The model names by channel code (1 << code analog channels).
std::string ModelName(uint32_t typeValue)
{
    // The low four bits hold the channel code and bits 8-11 the stimulator kind. Type value 0x0804
    // has code 4, kind 8 and bits 6-7 clear, so it is the compact model; 0x0844 has bit 6 set and
    // is the plain "Vorlan 16".
    const uint32_t code = typeValue & 15;
    const uint32_t kind = (typeValue >> 8) & 15;
    switch (code) {
    case 2:
        return "Vorlan 4";
    case 3:
        return "Vorlan 8";
    case 4:
        // The reduced form: an electrical stimulator with variant bits 0.
        return (kind == 8 || kind == 9) && (typeValue & 0xC0) == 0 ? "Vorlan 16 Compact" : "Vorlan 16";
    case 5:
        return "Vorlan 32";
    default:
        return "Unknown Headstage Model " + Hex(code);
    }
}

// The special variants (type value bits 8-15 without bit 12, with one of
// bits 13-15 set).
std::string VariantName(uint32_t variant, uint32_t channelCode)
{
    // The texts start with ", " because CreateTypeStringFromTypeValue joins its parts that way and
    // cuts the first separator off. An unlisted variant is shown in hex: 65 becomes ", Custom HS
    // 41".
    switch (variant) {
    case 64:
        return ", Implant";
    case 96:
        return channelCode == 2 ? ", Micro Probe" : ", Probe";
    case 97:
        return ", Probe Optical";
    case 98:
        return ", Probe Electrical";
    default:
        return ", Custom HS " + Hex(variant);
    }
}

// Takes the transfer status of a request, not the status the request function returns;
// ReadStimulusParameters gets the two separately.
bool Stalled(uint32_t transferStatus) { return VekUsb_RequestStalled(transferStatus); }

}  // namespace

// ---- CVorlan_Function ----

uint32_t CVorlan_Function::OnConnect() { return CVekUsbFunction::OnConnect(); }
void CVorlan_Function::OnDisconnect() { CVekUsbFunction::OnDisconnect(); }

// Hands over status 0 as well, so a success is recorded too. Callers still test the result, which
// keeps their return values defined when SetStatusAndThrow comes back after a failure instead of
// throwing.
bool CVorlan_Function::Record(uint32_t status)
{
    SetStatusAndThrow(status);
    return status == 0;
}

// Returns how many entries were reported. A return of 0 can mean an empty list or a failed
// request; the recorded status tells them apart.
uint32_t CVorlan_Function::GetAvailableHeadstages(uint32_t capacity, uint32_t* entries)
{
    uint32_t count = 0;
    return Record(Vorlan_GetAvailableHeadstages(GetDeviceHandle(), capacity, entries, &count)) ? count : 0;
}

void CVorlan_Function::SelectHeadstage(uint32_t entry, uint32_t slot)
{
    Record(Vorlan_SelectHeadstage(GetDeviceHandle(), entry, slot));
}

// Deselecting is a selection of the special entry kNoHeadstage, so it uses the same request and
// the same error path.
void CVorlan_Function::DeselectHeadstage(uint32_t slot) { SelectHeadstage(kNoHeadstage, slot); }

// Asks the device for its mode first, since slots above 0 are addressed only in multi-headstage
// mode. It stops at the first failure, so slots after the failing one keep their selection.
void CVorlan_Function::DeselectAllHeadstages()
{
    uint32_t mode = 0;
    if (!Record(Vorlan_GetMultiHeadstageMode(GetDeviceHandle(), &mode)))
        return;
    const uint32_t slots = mode != 0 ? kSlots : 1;
    for (uint32_t slot = 0; slot < slots; ++slot)
        if (!Record(Vorlan_SelectHeadstage(GetDeviceHandle(), kNoHeadstage, slot)))
            return;
}

// Either output may be null. The request fills locals rather than the caller's variables, so a
// failure that does not throw leaves zeros there and no half-read values.
void CVorlan_Function::GetSelectedHeadstageState(uint32_t slot, uint32_t* entry, uint32_t* state)
{
    uint32_t e = 0, s = 0;
    const bool ok = Record(Vorlan_GetSelectedHeadstageState(GetDeviceHandle(), slot, &e, &s));
    if (entry)
        *entry = ok ? e : 0;
    if (state)
        *state = ok ? s : 0;
}

void CVorlan_Function::GetBatteryState(uint32_t slot, uint32_t* charge, uint32_t* voltage)
{
    uint32_t c = 0, v = 0;
    const bool ok = Record(Vorlan_GetBatteryState(GetDeviceHandle(), slot, &c, &v));
    if (charge)
        *charge = ok ? c : 0;
    if (voltage)
        *voltage = ok ? v : 0;
}

void CVorlan_Function::SetMultiHeadstageMode(bool on)
{
    Record(Vorlan_SetMultiHeadstageMode(GetDeviceHandle(), on ? 1 : 0));
}

bool CVorlan_Function::GetMultiHeadstageMode()
{
    uint32_t mode = 0;
    // The word is tested as a signed number: 1 gives true, while 0 and values with the top bit set
    // give false. GetHeadstageSamplingActive reads its word the same way.
    return Record(Vorlan_GetMultiHeadstageMode(GetDeviceHandle(), &mode)) && int32_t(mode) > 0;
}

void CVorlan_Function::SetHeadstageSamplingActive(bool active, uint32_t slot)
{
    Record(Vorlan_SetHeadstageSamplingActive(GetDeviceHandle(), active, slot));
}

bool CVorlan_Function::GetHeadstageSamplingActive(uint32_t slot)
{
    uint32_t active = 0;
    return Record(Vorlan_GetHeadstageSamplingActive(GetDeviceHandle(), slot, &active)) && int32_t(active) > 0;
}

void CVorlan_Function::SetHeadstageToSleep(uint32_t sleep16ms, uint32_t slot)
{
    Record(Vorlan_SetHeadstageToSleep(GetDeviceHandle(), sleep16ms, slot));
}

void CVorlan_Function::SetHeadstageOnOff(uint16_t onOff, uint32_t index)
{
    // The request carries a 16-bit index. Without this check 0x10000 would be cut to 0 and switch
    // a different headstage. The other methods that take such an index repeat the test.
    if (index > 0xFFFF) {
        Record(vek::Status_ParameterOutOfRange);
        return;
    }
    Record(Mea_SetHeadstageOnOff(GetDeviceHandle(), onOff, uint16_t(index)));
}

uint16_t CVorlan_Function::GetHeadstageOnOff(uint32_t index)
{
    if (index > 0xFFFF) {
        Record(vek::Status_ParameterOutOfRange);
        return 0;
    }
    uint16_t value = 0;
    return Record(Mea_GetHeadstageOnOff(GetDeviceHandle(), uint16_t(index), &value)) ? value : 0;
}

void CVorlan_Function::SetSelectedChannels(uint32_t count, const uint8_t* selection, uint32_t index)
{
    if (index > 0xFFFF) {
        Record(vek::Status_ParameterOutOfRange);
        return;
    }
    Record(Mea_SetHWSelectedChannels(GetDeviceHandle(), selection, count, uint16_t(index)));
}

// Returns the received count reported by the request, or 0 on failure; length is the capacity of
// the caller's buffer.
uint32_t CVorlan_Function::GetSelectedChannels(uint8_t* selection, uint32_t length, uint32_t index)
{
    if (index > 0xFFFF) {
        Record(vek::Status_ParameterOutOfRange);
        return 0;
    }
    uint32_t received = 0;
    return Record(Mea_GetHWSelectedChannels(GetDeviceHandle(), uint16_t(index), selection, length, &received))
               ? received
               : 0;
}

void CVorlan_Function::SetAnalogOutChannel(uint32_t automatic, uint32_t output, uint32_t channel)
{
    Record(Vorlan_SetAnalogOutChannel(GetDeviceHandle(), automatic, output, channel));
}

uint32_t CVorlan_Function::GetAnalogOutChannel(uint32_t output, uint32_t* automatic)
{
    uint32_t channel = 0, a = 0;
    const bool ok = Record(Vorlan_GetAnalogOutChannel(GetDeviceHandle(), output, &channel, &a));
    if (automatic)
        *automatic = ok ? a : 0;
    return ok ? channel : 0;
}

void CVorlan_Function::SetAnalogOutFilter(uint32_t automatic, const uint32_t* coefficients)
{
    Record(Vorlan_SetAnalogOutFilter(GetDeviceHandle(), automatic, coefficients));
}

// The coefficients array, if given, needs room for kAnalogOutFilterWords values, because all of
// them are written, as zeros when the request fails. Both pointers may be null.
void CVorlan_Function::GetAnalogOutFilter(uint32_t* coefficients, uint32_t* automatic)
{
    uint32_t c[vek::vorlan::kAnalogOutFilterWords] = {};
    uint32_t a = 0;
    const bool ok = Record(Vorlan_GetAnalogOutFilter(GetDeviceHandle(), c, &a));
    if (coefficients)
        for (uint32_t i = 0; i < vek::vorlan::kAnalogOutFilterWords; ++i)
            coefficients[i] = ok ? c[i] : 0;
    if (automatic)
        *automatic = ok ? a : 0;
}

void CVorlan_Function::SetDacRange(AnalogOut_DAC_Range_Enum range)
{
    Record(Vorlan_SetDacRange(GetDeviceHandle(), uint32_t(range)));
}

AnalogOut_DAC_Range_Enum CVorlan_Function::GetDacRange()
{
    uint32_t range = 0;
    return AnalogOut_DAC_Range_Enum(Record(Vorlan_GetDacRange(GetDeviceHandle(), &range)) ? range : 0);
}

// Replaces the audio channel list with count entries. Count 0 is accepted, even with a null
// pointer, and still sends the request.
void CVorlan_Function::SetAudioChannels(uint32_t count, const AudioChannels* entries)
{
    // Has to come before the copy loop, since wire is a fixed array of kAudioChannels elements.
    if (count > vek::vorlan::kAudioChannels) {
        Record(vek::Status_ParameterOutOfRange);
        return;
    }
    if (count > 0 && !entries) {
        Record(vek::Status_InvalidParameter);
        return;
    }
    vek::mea::AudioChannel wire[vek::vorlan::kAudioChannels] = {};
    for (uint32_t i = 0; i < count; ++i) {
        // Group and channel share one word, with the group from bit 8 upwards: group 2 and channel
        // 5 give 0x205. The channel has to fit in the low byte or it would change the group;
        // GetAudioChannels splits the word the same way.
        wire[i].groupAndChannel = (uint32_t(entries[i].dacqgroup) << 8) + uint32_t(entries[i].channel);
        wire[i].amplification = uint32_t(entries[i].amplification);
    }
    Record(Vorlan_SetAudioChannels(GetDeviceHandle(), wire, count));
}

// Returns the number of entries the device reported. A null pointer is allowed and yields just the
// count; otherwise the array needs room for up to kAudioChannels entries.
uint32_t CVorlan_Function::GetAudioChannels(AudioChannels* entries)
{
    vek::mea::AudioChannel wire[vek::vorlan::kAudioChannels] = {};
    uint32_t received = 0;
    if (!Record(Vorlan_GetAudioChannels(GetDeviceHandle(), wire, &received)))
        return 0;
    // The count comes from the device, so it is limited to the size of wire before it bounds the
    // loop.
    received = std::min(received, vek::vorlan::kAudioChannels);
    if (entries) {
        for (uint32_t i = 0; i < received; ++i) {
            entries[i].dacqgroup = int32_t(wire[i].groupAndChannel >> 8);
            entries[i].channel = int32_t(wire[i].groupAndChannel & 0xFF);
            entries[i].amplification = int32_t(wire[i].amplification);
        }
    }
    return received;
}

// Forms the whole body of a simple getter: it declares value, which the call argument must fill
// through &value, and returns from the enclosing method. Nothing placed after it would run.
#define VEK_VORLAN_GET(call)                   \
    do {                                       \
        uint32_t value = 0;                    \
        return Record(call) ? value : 0;       \
    } while (0)

void CVorlan_Function::SetAccelGyroEnabled(Vorlan_Accel_Gyro_Select_Enum select, uint32_t slot)
{
    Record(Vorlan_SetAccelGyroEnabled(GetDeviceHandle(), uint32_t(select), slot));
}

Vorlan_Accel_Gyro_Select_Enum CVorlan_Function::GetAccelGyroEnabled(uint32_t slot)
{
    uint32_t value = 0;
    // A failed request gives the enumerator with value 0, so callers who must tell that from a
    // real 0 need the status.
    return Vorlan_Accel_Gyro_Select_Enum(Record(Vorlan_GetAccelGyroEnabled(GetDeviceHandle(), slot, &value)) ? value
                                                                                                             : 0);
}

void CVorlan_Function::SetAccelGyroDesiredRate(uint32_t rate, uint32_t slot)
{
    Record(Vorlan_SetAccelGyroDesiredRate(GetDeviceHandle(), rate, slot));
}
uint32_t CVorlan_Function::GetAccelGyroDesiredRate(uint32_t slot)
{
    VEK_VORLAN_GET(Vorlan_GetAccelGyroDesiredRate(GetDeviceHandle(), slot, &value));
}
uint32_t CVorlan_Function::GetAccelGyroCurrentRate(uint32_t slot)
{
    VEK_VORLAN_GET(Vorlan_GetAccelGyroCurrentRate(GetDeviceHandle(), slot, &value));
}
void CVorlan_Function::SetAccelRange(uint32_t range, uint32_t slot)
{
    Record(Vorlan_SetAccelRange(GetDeviceHandle(), range, slot));
}
uint32_t CVorlan_Function::GetAccelRange(uint32_t slot)
{
    VEK_VORLAN_GET(Vorlan_GetAccelRange(GetDeviceHandle(), slot, &value));
}
void CVorlan_Function::SetGyroRange(uint32_t range, uint32_t slot)
{
    Record(Vorlan_SetGyroRange(GetDeviceHandle(), range, slot));
}
uint32_t CVorlan_Function::GetGyroRange(uint32_t slot)
{
    VEK_VORLAN_GET(Vorlan_GetGyroRange(GetDeviceHandle(), slot, &value));
}
uint32_t CVorlan_Function::GetFPGAFirmwareType(uint32_t index)
{
    VEK_VORLAN_GET(Vorlan_GetFPGAFirmwareType(GetDeviceHandle(), index, &value));
}
uint32_t CVorlan_Function::GetPicFirmwareType(uint32_t index)
{
    VEK_VORLAN_GET(Vorlan_GetPicFirmwareType(GetDeviceHandle(), index, &value));
}

#undef VEK_VORLAN_GET

// Returns the status without recording it; GetFilterProperty does that. Once out is known to be
// non-null it is reset, so every later failure leaves a default property there.
uint32_t CVorlan_Function::GetFilterPropertyIntern(VorlanDacqGroupChannelEnum group, uint32_t index,
                                                   CFilterProperty* out)
{
    if (!out)
        return vek::Status_InvalidParameter;
    *out = CFilterProperty();
    // Refuses a group or index that does not fit in one byte before anything is sent.
    if (group > 0xFF || index > 0xFF)
        return vek::Status_ParameterOutOfRange;
    vek::mea::FilterInfo info;
    const uint32_t status = Mea_GetFilterProperty(GetDeviceHandle(), group, index, &info);
    if (status != 0)
        return status;
    out->CornerFrequencymHz = info.cornerFrequencymHz;
    out->Info = info.info;
    out->Order = info.order;
    out->FilterBand = static_cast<FilterBandEnum>(info.filterBand);
    out->FilterFamily = static_cast<FilterFamilyEnum>(info.filterFamily);
    out->FilterType = static_cast<FilterTypeEnum>(info.filterType);
    out->FilterActive = static_cast<int32_t>(info.filterActive);
    return 0;
}

CFilterProperty CVorlan_Function::GetFilterProperty(VorlanDacqGroupChannelEnum group, uint32_t index)
{
    CFilterProperty property;
    Record(GetFilterPropertyIntern(group, index, &property));
    return property;
}

// ---- names ----

uint32_t CVorlan_Function::GetUserDefinedName(uint16_t identifier, uint32_t length, char* buffer)
{
    // The name goes straight into the caller's buffer, and the return value is the reported
    // length. Termination is not added here, so use that length; the cached variant trims the text
    // itself.
    uint32_t returned = 0;
    return Record(Vorlan_GetUserDefinedName(GetDeviceHandle(), identifier, buffer, length, &returned)) ? returned : 0;
}

uint32_t CVorlan_Function::GetUserDefinedNameFromSelectedHS(uint32_t length, char* buffer, uint32_t slot)
{
    uint32_t returned = 0;
    return Record(Vorlan_GetUserDefinedNameFromSelectedHS(GetDeviceHandle(), slot, buffer, length, &returned))
               ? returned
               : 0;
}

// Finds the slot in which a headstage is currently selected, by comparing the low 16 bits of each
// slot's entry. Not being selected is no error: the status is 0 and slot stays -1. A non-zero
// status means the search could not be completed.
uint32_t CVorlan_Function::FindSlot(uint16_t identifier, int32_t* slot)
{
    *slot = -1;
    uint32_t mode = 0;
    uint32_t status = Vorlan_GetMultiHeadstageMode(GetDeviceHandle(), &mode);
    if (status != 0)
        return status;
    // Outside multi-headstage mode only slot 0 is searched.
    const uint32_t slots = mode != 0 ? kSlots : 1;
    for (uint32_t s = 0; s < slots; ++s) {
        uint32_t entry = 0, state = 0;
        status = Vorlan_GetSelectedHeadstageState(GetDeviceHandle(), s, &entry, &state);
        if (status != 0)
            return status;
        if (uint16_t(entry) == identifier) {
            *slot = int32_t(s);
            return 0;
        }
    }
    return 0;
}

// Serves the name from the cache, or reads it and stores it. Failures are not stored, so the next
// call asks the device again. An empty name is stored like any other and does not cause a new
// read.
uint32_t CVorlan_Function::GetUserDefinedNameCache(uint16_t identifier, std::string* name)
{
    if (!name)
        return vek::Status_InvalidParameter;
    name->clear();
    Caches& caches = TheCaches();
    if (const auto cached = Lookup(caches.names, identifier)) {
        *name = *cached;
        return 0;
    }
    int32_t slot = -1;
    uint32_t status = FindSlot(identifier, &slot);
    if (status != 0)
        return status;
    char bytes[vek::vorlan::kUserDefinedNameLength] = {};
    uint32_t returned = 0;
    // A headstage that is selected in a slot is asked through that slot; any other is addressed by
    // its identifier.
    status = slot >= 0 ? Vorlan_GetUserDefinedNameFromSelectedHS(GetDeviceHandle(), uint32_t(slot), bytes,
                                                                 sizeof bytes, &returned)
                       : Vorlan_GetUserDefinedName(GetDeviceHandle(), identifier, bytes, sizeof bytes, &returned);
    if (status != 0)
        return status;
    // The loop below must stay inside bytes whatever length was reported. It ends at the first
    // zero byte or at the returned length, so a name that fills the buffer without a terminator
    // works too: returned 6 with "ab" and four zeros gives a two-character name.
    returned = std::min<uint32_t>(returned, sizeof bytes);
    uint32_t n = 0;
    while (n < returned && bytes[n] != 0)
        ++n;
    std::string text(bytes, n);
    Store(caches.names, identifier, text);
    *name = std::move(text);
    return 0;
}

std::string CVorlan_Function::GetUserDefinedNameCache(uint16_t identifier)
{
    std::string name;
    Record(GetUserDefinedNameCache(identifier, &name));
    return name;
}

// ---- stimulus parameters ----

Parameters CVorlan_Function::DefaultStimulusParameters(uint32_t kind)
{
    // Stands in for devices that stall the parameter request. Kinds 4 and 5 are those the type
    // text calls optical, 8 and 9 electrical; any other kind gets an empty set of parameters.
    switch (kind) {
    case 4:
    case 5:
        return {16, 1000000, 0, 0, 1000000000, 25000};
    case 8:
    case 9:
        return {16, 40000, 0, 0, 2500000, 85};
    default:
        return {};
    }
}

// Reads the parameters by identifier and converts them to the units in the field names. On failure
// out is left untouched, and stalled tells whether the transfer was stalled, which lets the cache
// fall back to defaults for that case alone.
uint32_t CVorlan_Function::ReadStimulusParameters(uint16_t identifier, StimulusParameters* out, bool* stalled)
{
    *stalled = false;
    uint32_t words[vek::vorlan::kStimulusParameterWords] = {};
    uint32_t transfer = 0;
    const uint32_t status =
        Vorlan_GetStimulusParameters(GetDeviceHandle(), identifier, words, vek::vorlan::kStimulusParameterWords, &transfer);
    if (status != 0) {
        *stalled = Stalled(transfer);
        return status;
    }
    constexpr uint32_t kMicro = 0x80000000u;
    StimulusParameters p;
    p.DACResolution = int32_t(words[0]);
    p.TimeResolutionInNanoSeconds = int32_t(words[1]);
    // The voltage and current ranges arrive in units 1000 times larger than the fields use, so
    // they are scaled; word 5 is already in nanoampere and is not.
    p.VoltageRangeInMicroVolt = int32_t(words[2] * 1000);
    // The top bit of word 3 says that the rest is already in microvolt. 0x80000064 gives 100,
    // while a plain 5 is taken as millivolt and gives 5000.
    p.VoltageResolutionInMicroVolt = int32_t((words[3] & kMicro) != 0 ? words[3] & ~kMicro : words[3] * 1000);
    p.CurrentRangeInNanoAmp = int32_t(words[4] * 1000);
    p.CurrentResolutionInNanoAmp = int32_t(words[5]);
    *out = p;
    return 0;
}

uint32_t CVorlan_Function::ReadStimulusParameters(uint16_t identifier, StimulusParameters* out)
{
    if (!out)
        return vek::Status_InvalidParameter;
    bool stalled = false;
    return ReadStimulusParameters(identifier, out, &stalled);
}

// Collects the same parameters through the stimulator requests. The chain stops at the first
// failure and out is written only when all of them succeeded, so the caller never sees a mixed
// set.
uint32_t CVorlan_Function::ReadStimulusParametersFromSelectedHS(uint32_t slot, StimulusParameters* out)
{
    if (!out)
        return vek::Status_InvalidParameter;
    vekusb_hal_device_t* d = GetDeviceHandle();
    StimulusParameters p;
    uint32_t bits = 0, ns = 0;
    // Has to come first: the getters below take no slot, so this selection decides which headstage
    // answers them.
    uint32_t status = StimGen_SetHeadstage(d, slot);
    if (status == 0)
        status = StimGen_GetDACResolution(d, &bits);
    if (status == 0)
        status = StimGen_GetTimeResolutionInNanoSeconds(d, &ns);
    // The ranges and resolutions are read for channel 0 and stand for the whole headstage.
    if (status == 0)
        status = StimGen_GetVoltageRangeInMicroVolt(d, 0, &p.VoltageRangeInMicroVolt);
    if (status == 0)
        status = StimGen_GetVoltageResolutionInMicroVolt(d, 0, &p.VoltageResolutionInMicroVolt);
    if (status == 0)
        status = StimGen_GetCurrentRangeInNanoAmp(d, 0, &p.CurrentRangeInNanoAmp);
    if (status == 0)
        status = StimGen_GetCurrentResolutionInNanoAmp(d, 0, &p.CurrentResolutionInNanoAmp);
    if (status != 0)
        return status;
    p.DACResolution = int32_t(bits);
    p.TimeResolutionInNanoSeconds = int32_t(ns);
    *out = p;
    return 0;
}

Parameters CVorlan_Function::GetStimulusParameters(uint16_t identifier)
{
    StimulusParameters p;
    Record(ReadStimulusParameters(identifier, &p));
    return p;
}

Parameters CVorlan_Function::GetStimulusParametersFromSelectedHS(uint32_t slot)
{
    StimulusParameters p;
    Record(ReadStimulusParametersFromSelectedHS(slot, &p));
    return p;
}

// Takes the full 32-bit entry, not just the identifier, because the upper half is needed to pick
// defaults. Out is cleared first, so a failure leaves empty parameters.
uint32_t CVorlan_Function::GetStimulusParametersCache(uint32_t entry, StimulusParameters* out)
{
    if (!out)
        return vek::Status_InvalidParameter;
    *out = StimulusParameters{};
    const auto identifier = uint16_t(entry);
    Caches& caches = TheCaches();
    if (const auto cached = Lookup(caches.parameters, identifier)) {
        *out = *cached;
        return 0;
    }
    int32_t slot = -1;
    uint32_t status = FindSlot(identifier, &slot);
    if (status != 0)
        return status;
    StimulusParameters p;
    // A selected headstage is read through its slot. Only the read by identifier can fall back to
    // defaults; a failure on the slot path is returned as it is.
    if (slot >= 0) {
        status = ReadStimulusParametersFromSelectedHS(uint32_t(slot), &p);
    } else {
        bool stalled = false;
        status = ReadStimulusParameters(identifier, &p, &stalled);
        if (status != 0 && stalled) {
            // The kind sits in bits 24-27 of the entry, which are bits 8-11 of the type value.
            // Entry 0x08030012 has identifier 0x12 and kind 8, so it gets the electrical defaults.
            // They are cached below like values that were read, so the stalled request is not
            // repeated until the entry is cleared.
            p = DefaultStimulusParameters((entry >> 24) & 15);
            status = 0;
        }
    }
    if (status != 0)
        return status;
    Store(caches.parameters, identifier, p);
    *out = p;
    return 0;
}

Parameters CVorlan_Function::GetStimulusParametersCache(uint32_t entry)
{
    StimulusParameters p;
    Record(GetStimulusParametersCache(entry, &p));
    return p;
}

// Drops the parameters of all headstages for every instance in the process, so the next request
// for each reads the device again. Copies handed out earlier are not affected.
void CVorlan_Function::ClearStimulusParametersCache()
{
    Caches& c = TheCaches();
    std::lock_guard lock(c.mutex);
    c.parameters.clear();
}

// Drops one headstage; an identifier that is not cached is ignored.
void CVorlan_Function::ClearStimulusParametersCache(uint16_t identifier)
{
    Caches& c = TheCaches();
    std::lock_guard lock(c.mutex);
    c.parameters.erase(identifier);
}

void CVorlan_Function::ClearUserDefinedNameCache()
{
    Caches& c = TheCaches();
    std::lock_guard lock(c.mutex);
    c.names.clear();
}

void CVorlan_Function::ClearUserDefinedNameCache(uint16_t identifier)
{
    Caches& c = TheCaches();
    std::lock_guard lock(c.mutex);
    c.names.erase(identifier);
}

// ---- texts ----

std::string CVorlan_Function::CreateIDTypeStringFromEntry(uint32_t entry)
{
    // The entry's low 16 bits are the identifier shown as the serial number, and the high 16 bits
    // are the type value.
    return "SN:" + CreateWirelessHeadstageSerialNumberString(uint16_t(entry)) +
           " / Type: " + CreateTypeStringFromTypeValue(entry >> 16);
}

// Builds the model name followed by its features in brackets. Type value 0x1803 has the IMU bit,
// kind 8 and channel code 3, which gives "Vorlan 8 (IMU, Electrical Stim.)"; 0x0003 has no
// features and gives just "Vorlan 8".
std::string CVorlan_Function::CreateTypeStringFromTypeValue(uint32_t typeValue)
{
    const uint32_t t = typeValue & 0xFFFF;
    std::string suffix;
    if ((t & 0x1000) != 0)
        suffix += ", IMU";
    // Mask 0xEF removes bit 12, the IMU flag handled above, so that it does not change the variant
    // number. 0x5002 gives 64 and so ", IMU, Implant", the same variant as 0x4002.
    const uint32_t v = (t >> 8) & 0xEF;
    if ((v & 0xE0) != 0) {
        suffix += VariantName(v, t & 15);
    } else {
        // Reached only when bits 13-15 are clear, so the low four bits are the complete kind here.
        const uint32_t kind = v & 15;
        if (kind == 4 || kind == 5)
            suffix += ", Optical Stim.";
        else if (kind == 8 || kind == 9)
            suffix += ", Electrical Stim.";
        else if (kind != 0)
            suffix += ", Unknown Type " + Hex(kind);
    }
    const std::string model = ModelName(t);
    // Each part begins with ", ", so dropping two characters removes the leading separator
    // whichever part came first.
    return suffix.empty() ? model : model + " (" + suffix.substr(2) + ")";
}

// ---- CVorlan_StimulatorFunction ----

CVorlan_StimulatorFunction::CVorlan_StimulatorFunction(CVekUsb* parent)
    : CVekUsbFunction(parent), m_poll(StimGen_CreateStatusPoll())
{
    // The other methods use m_poll without a null check, so construction must not succeed without
    // it.
    if (!m_poll)
        throw std::bad_alloc();
}

CVorlan_StimulatorFunction::~CVorlan_StimulatorFunction()
{
    StimGen_DestroyStatusPoll(m_poll);
    m_poll = nullptr;
}

uint32_t CVorlan_StimulatorFunction::OnConnect()
{
    // Starts the poll again after a reconnect if StartPoll was called and StopPoll was not called
    // since.
    if (m_pollWanted)
        StimGen_StartPoll(m_poll, GetDeviceHandle());
    return 0;
}

// Leaves m_pollWanted as it is, unlike StopPoll, so that OnConnect can resume the poll.
void CVorlan_StimulatorFunction::OnDisconnect() { StimGen_StopPoll(m_poll); }

bool CVorlan_StimulatorFunction::Record(uint32_t status)
{
    SetStatusAndThrow(status);
    return status == 0;
}

// Checks a channel before it is cast to unsigned; -1 would otherwise become 0xFFFFFFFF. It records
// the error itself, so callers just skip their request when it returns false.
bool CVorlan_StimulatorFunction::Channel(int32_t channel)
{
    if (channel >= 0 && channel <= 0xFFFF)
        return true;
    Record(vek::Status_ParameterOutOfRange);
    return false;
}

void CVorlan_StimulatorFunction::InitStatusPoll(uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                                                CPvgStatusPollLoop::ValuesCallback values, void* context)
{
    StimGen_InitStatusPoll(m_poll, window, status, values, context);
}

void CVorlan_StimulatorFunction::StartPoll()
{
    // Remembers the wish for later connections, apart from the start made right here.
    m_pollWanted = true;
    StimGen_StartPoll(m_poll, GetDeviceHandle());
}

void CVorlan_StimulatorFunction::StopPoll()
{
    m_pollWanted = false;
    StimGen_StopPoll(m_poll);
}

bool CVorlan_StimulatorFunction::IsPolling() const { return m_poll->IsPolling(); }

void CVorlan_StimulatorFunction::SendStart(uint32_t triggerMask)
{
    Record(StimGen_SendStart(GetDeviceHandle(), triggerMask));
}

void CVorlan_StimulatorFunction::SendStop(uint32_t triggerMask)
{
    Record(StimGen_SendStop(GetDeviceHandle(), triggerMask, 0));
}

// The form without sync data: it passes null for both the sync input and its unrolled output.
uint32_t CVorlan_StimulatorFunction::PrepareData(int32_t channel, const int32_t* amplitude, const uint64_t* duration,
                                                 int32_t count, PVG_DestinationEnum destination, uint32_t repeat,
                                                 uint8_t** data, int32_t* length, int32_t** unrolledAmplitude,
                                                 uint64_t** unrolledDuration, int32_t* unrolledCount,
                                                 uint64_t* dataBytes)
{
    return PrepareDataSync(channel, amplitude, nullptr, duration, count, destination, repeat, data, length,
                           unrolledAmplitude, nullptr, unrolledDuration, unrolledCount, dataBytes);
}

uint32_t CVorlan_StimulatorFunction::PrepareDataSync(int32_t channel, const int32_t* amplitude, const uint32_t* sync,
                                                     const uint64_t* duration, int32_t count,
                                                     PVG_DestinationEnum destination, uint32_t repeat, uint8_t** data,
                                                     int32_t* length, int32_t** unrolledAmplitude,
                                                     uint32_t** unrolledSync, uint64_t** unrolledDuration,
                                                     int32_t* unrolledCount, uint64_t* dataBytes)
{
    // The output pointers are passed on unchanged. The status is both recorded and returned, so a
    // caller can check it before using them.
    const uint32_t status =
        StimGen_PrepareData(GetDeviceHandle(), channel, amplitude, sync, duration, count, destination, repeat, data,
                            length, unrolledAmplitude, unrolledSync, unrolledDuration, unrolledCount, dataBytes);
    Record(status);
    return status;
}

void CVorlan_StimulatorFunction::SendPreparedData(int32_t channel, const uint8_t* data, int32_t length,
                                                  PVG_DestinationEnum destination)
{
    if (Channel(channel))
        Record(StimGen_SendPreparedData(GetDeviceHandle(), uint32_t(channel), data, length, destination));
}

void CVorlan_StimulatorFunction::ClearChannelData(int32_t channel)
{
    if (Channel(channel))
        Record(StimGen_ClearChannelData(GetDeviceHandle(), uint32_t(channel)));
}

// Sends the same StimGen_SetHeadstage request as ReadStimulusParametersFromSelectedHS, so reading
// parameters through a slot selects that slot too.
void CVorlan_StimulatorFunction::SelectTimeSlot(uint32_t slot) { Record(StimGen_SetHeadstage(GetDeviceHandle(), slot)); }

// Like VEK_VORLAN_GET, but with the value type as a parameter, since some of these getters return
// signed values. A failure gives that type's zero.
#define VEK_VORLAN_STIM_GET(type, call)        \
    do {                                       \
        type value{};                          \
        return Record(call) ? value : type{};  \
    } while (0)

uint32_t CVorlan_StimulatorFunction::GetTimeSlot()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetHeadstage(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetDACResolution()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetDACResolution(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetTimeResolutionInNanoSeconds()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetTimeResolutionInNanoSeconds(GetDeviceHandle(), &value));
}
int32_t CVorlan_StimulatorFunction::GetVoltageRangeInMicroVolt(uint32_t channel)
{
    VEK_VORLAN_STIM_GET(int32_t, StimGen_GetVoltageRangeInMicroVolt(GetDeviceHandle(), channel, &value));
}
int32_t CVorlan_StimulatorFunction::GetVoltageResolutionInMicroVolt(uint32_t channel)
{
    VEK_VORLAN_STIM_GET(int32_t, StimGen_GetVoltageResolutionInMicroVolt(GetDeviceHandle(), channel, &value));
}
int32_t CVorlan_StimulatorFunction::GetCurrentRangeInNanoAmp(uint32_t channel)
{
    VEK_VORLAN_STIM_GET(int32_t, StimGen_GetCurrentRangeInNanoAmp(GetDeviceHandle(), channel, &value));
}
int32_t CVorlan_StimulatorFunction::GetCurrentResolutionInNanoAmp(uint32_t channel)
{
    VEK_VORLAN_STIM_GET(int32_t, StimGen_GetCurrentResolutionInNanoAmp(GetDeviceHandle(), channel, &value));
}
int32_t CVorlan_StimulatorFunction::GetCurrentResolutionInPicoAmp(uint32_t channel)
{
    VEK_VORLAN_STIM_GET(int32_t, StimGen_GetCurrentResolutionInPicoAmp(GetDeviceHandle(), channel, &value));
}
uint32_t CVorlan_StimulatorFunction::GetNumberOfAnalogChannels()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetNumberOfAnalogChannels(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetNumberOfSyncoutChannels()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetNumberOfSyncoutChannels(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetNumberOfTriggerInputs()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetNumberOfTriggerInputs(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetStimulationPatternMemory()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetAvailableMemory(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetBoostPreTime()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetBoostPreTime(GetDeviceHandle(), &value));
}
uint32_t CVorlan_StimulatorFunction::GetBoostAlwaysOnMode()
{
    VEK_VORLAN_STIM_GET(uint32_t, StimGen_GetBoostAlwaysOnMode(GetDeviceHandle(), &value));
}

#undef VEK_VORLAN_STIM_GET

// ---- triggers ----

uint32_t CVorlan_StimulatorFunction::TriggerIndex(uint32_t slot, DigitalStimulatorTriggerEventEnum event,
                                                  uint32_t trigger, uint32_t* index)
{
    uint32_t bank = 0;
    const uint32_t status = VekUsb_GetUsbPortIndex(GetDeviceHandle(), &bank);
    if (status != 0)
        return status;
    return Vorlan_DigitalStimulatorTriggerIndex(bank, slot, uint32_t(event), trigger, index);
}

void CVorlan_StimulatorFunction::SetDigitalStimulatorTrigger(uint32_t slot, DigitalStimulatorTriggerEventEnum event,
                                                             uint32_t trigger, uint32_t source, int32_t bitOffset)
{
    // Both refusals come before any request.
    uint32_t index = 0;
    // A trial run with bank 0 that checks slot, event and trigger. The index it gives is replaced
    // by the one for the real bank further down.
    if (!Record(Vorlan_DigitalStimulatorTriggerIndex(0, slot, uint32_t(event), trigger, &index)))
        return;
    constexpr auto rows = int32_t(std::size(kVorlanDigitalSourceTable));
    // The table functions take signed numbers, so a source above 0x7FFFFFFF is refused before the
    // cast. The offset must be below the number of bits left from that source on: with 8 left, 7
    // passes and 8 throws.
    if (source > 0x7FFFFFFF || bitOffset < 0 ||
        bitOffset >= GetDigitalSourceBitsLeft(kVorlanDigitalSourceTable, rows, int32_t(source)))
        throw CUsbException(vek::Status_BitOffsetOutOfRange);
    if (!Record(TriggerIndex(slot, event, trigger, &index)))
        return;
    // Source and offset are sent as one sum, so source 32 with offset 3 is written as 35.
    // GetDigitalStimulatorTrigger splits it again with the same table.
    Record(Mea_SetDigitalSource(GetDeviceHandle(), vek::vorlan::kDigitalStimulatorTriggerTarget, index,
                                source + uint32_t(bitOffset)));
}

void CVorlan_StimulatorFunction::GetDigitalStimulatorTrigger(uint32_t slot, DigitalStimulatorTriggerEventEnum event,
                                                             uint32_t trigger, uint32_t* source, int32_t* bitOffset)
{
    // Cleared before anything can fail or throw, so the outputs are defined on every path. Both
    // pointers may be null.
    if (source)
        *source = 0;
    if (bitOffset)
        *bitOffset = 0;
    uint32_t index = 0;
    if (!Record(Vorlan_DigitalStimulatorTriggerIndex(0, slot, uint32_t(event), trigger, &index)))
        return;
    if (!Record(TriggerIndex(slot, event, trigger, &index)))
        return;
    uint32_t raw = 0;
    if (!Record(Mea_GetDigitalSource(GetDeviceHandle(), vek::vorlan::kDigitalStimulatorTriggerTarget, index, &raw)))
        return;  // nothing was read: nothing to decode
    constexpr auto rows = int32_t(std::size(kVorlanDigitalSourceTable));
    int32_t first = 0, offset = 0;
    // Such a value cannot be passed to the signed table lookup, so it is reported as unresolvable
    // instead of being turned negative.
    if (raw > 0x7FFFFFFF)
        throw CUsbException(vek::Status_CannotResolveEnumeration);
    FindDigitalSource(kVorlanDigitalSourceTable, rows, int32_t(raw), &first, &offset);
    if (source)
        *source = uint32_t(first);
    if (bitOffset)
        *bitOffset = offset;
}

void CVorlan_StimulatorFunction::SetDigitalStimulatorTriggerSlope(uint32_t slot,
                                                                  DigitalStimulatorTriggerEventEnum event,
                                                                  uint32_t trigger,
                                                                  DigitalStimulatorTriggerSlopeEnum slope)
{
    // Each event takes four bits of a 32-bit word, one per trigger: event value 2 and trigger 3
    // give bit 11. The getter uses the same formula, so the two must change together.
    const uint32_t bit = (uint32_t(event) * 4 + trigger) % 32;
    // Sends the value together with a mask of the one bit it concerns. For bit 11 and a slope of 1
    // both are 0x800; for a slope of 0 the value is 0 and the mask still names the bit.
    Record(Vorlan_SetDigitalStimulatorTriggerSlope(GetDeviceHandle(), slot, (uint32_t(slope) & 1) << bit, 1u << bit));
}

DigitalStimulatorTriggerSlopeEnum CVorlan_StimulatorFunction::GetDigitalStimulatorTriggerSlope(
    uint32_t slot, DigitalStimulatorTriggerEventEnum event, uint32_t trigger)
{
    const uint32_t bit = (uint32_t(event) * 4 + trigger) % 32;
    uint32_t word = 0;
    // A failed read returns Falling, which is also a valid answer; only the recorded status tells
    // the two apart.
    if (!Record(Vorlan_GetDigitalStimulatorTriggerSlope(GetDeviceHandle(), slot, &word)))
        return DigitalStimulatorTriggerSlopeEnum::Falling;
    return DigitalStimulatorTriggerSlopeEnum((word >> bit) & 1);
}
