/*
 * Turns calls on a connected device into StimGen_ requests: a request method takes the parent's
 * device handle, calls the matching function and hands the resulting status to Record, which
 * stores it and may throw. Getters start from a zero value, so after a failure that does not throw
 * the caller has to read GetStatusOfLastCommand to tell a real 0 from an error. Array setters
 * first convert their input to 32-bit words, and a refused array is recorded without any request
 * being sent. RangeList and ModeOnAllChannels build on the single requests: they ask for a count,
 * bound it, then go through the indexes and stop at the first failure. The program info pair packs
 * and unpacks one fixed byte record, so the offsets below must stay the same for both directions.
 */
#include "stimulation/TavricBasic.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenIdentity.h"

using namespace vek::le;
using vek::Status_NoMemory;
using vek::Status_ParameterOutOfRange;

namespace {

// Fills bytes 0-7 of the program record, exactly up to kTimestampOffset; SetPvgProgramInfo copies
// all eight, the two trailing zeros included.
constexpr uint8_t kProgramIdentity[8] = {'V', 'E', 'K', 'P', 'V', 'G', 0, 0};
// The fields follow each other without gaps: 8 bytes of timestamp at 8-15, the file name from 16,
// and the GUID at 276, which is 16 plus the 260 characters of the name buffer. Changing one size
// moves every field behind it.
constexpr uint32_t kTimestampOffset = 8;
constexpr uint32_t kFileNameOffset = 16;
constexpr uint32_t kGuidOffset = 276;
// Range indexes travel in one byte of wIndex; channels in all 16 bits.
constexpr uint32_t kMaxRangeIndexes = 256;
// A count, not a channel number: 0x10000 channels are numbered 0-65535, so the highest still fits
// in 16 bits.
constexpr uint32_t kMaxChannels = 0x10000;

// n enum or u32 values as the u32 words of an array setter; false for a
// negative count or no room.
template <typename T>
bool Words(const T* values, int32_t n, std::vector<uint32_t>& out, uint32_t& status)
{
    // Has to come before the size_t conversion below, where -1 would turn into an enormous element
    // count.
    if (n < 0) {
        status = Status_ParameterOutOfRange;
        return false;
    }
    // A null array is accepted when n is 0: the result is an empty vector, and the setter's
    // request is still made with a count of 0.
    if (!values && n > 0) {
        status = vek::Status_InvalidParameter;
        return false;
    }
    // A failed allocation becomes a status here, so it reaches the caller through Record like any
    // other failure instead of as std::bad_alloc.
    try {
        out.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        status = Status_NoMemory;
        return false;
    }
    // Copies element by element because an enum array cannot simply be passed as uint32_t words.
    // Negative enumerators wrap modulo 2^32, so -1 is sent as 0xFFFFFFFF.
    for (int32_t i = 0; i < n; ++i)
        out[size_t(i)] = uint32_t(values[i]);
    return true;
}

}  // namespace

// Common end of the requests. A true result means status 0; false is seen only when
// SetStatusAndThrow returned normally, so code behind a failed Record must work both when it is
// reached and when an exception skips it.
bool CTavricBasic::Record(uint32_t status)
{
    SetStatusAndThrow(status);
    return status == 0;
}

// Runs an array setter over the converted values.
#define VEK_ARRAY_SET(values, n, call)                \
    do {                                              \
        std::vector<uint32_t> words;                  \
        uint32_t refused = 0;                         \
        if (!Words(values, n, words, refused)) {      \
            Record(refused);                          \
            return;                                   \
        }                                             \
        const uint32_t* w = words.data();             \
        const uint32_t count = uint32_t(words.size()); \
        Record(call);                                 \
    } while (0)

// The call argument is expanded inside the block, where it must write through &value, a local of
// the given type. The type therefore has to match the pointer the StimGen_ function takes, and a
// method using the macro cannot pass a parameter of its own named value, because the local would
// hide it. The braces zero the result before the request.
#define VEK_GET(type, call)      \
    do {                         \
        type value{};            \
        Record(call);            \
        return value;            \
    } while (0)

// ---- triggers and raw values ----

void CTavricBasic::SendStart(uint32_t map) { Record(StimGen_SendStart(GetDeviceHandle(), map)); }
void CTavricBasic::SendStop(uint32_t map, int32_t options) { Record(StimGen_SendStop(GetDeviceHandle(), map, options)); }
void CTavricBasic::SendValuePair38(uint32_t a, uint32_t b) { Record(StimGen_SendValuePair38(GetDeviceHandle(), a, b)); }
void CTavricBasic::SendValue37(uint32_t value) { Record(StimGen_SendValue37(GetDeviceHandle(), value)); }

// ---- resolution and ranges ----

uint32_t CTavricBasic::GetDACResolution() { VEK_GET(uint32_t, StimGen_GetDACResolution(GetDeviceHandle(), &value)); }
uint32_t CTavricBasic::GetTimeResolutionInNanoSeconds()
{
    VEK_GET(uint32_t, StimGen_GetTimeResolutionInNanoSeconds(GetDeviceHandle(), &value));
}
// Written out instead of using VEK_GET because the request delivers a 32-bit word while the method
// answers a bool; any nonzero word counts as true.
bool CTavricBasic::GetOutputIsUnipolar(uint32_t channel)
{
    uint32_t value = 0;
    Record(StimGen_GetOutputIsUnipolar(GetDeviceHandle(), channel, &value));
    return value != 0;
}
int32_t CTavricBasic::GetVoltageRangeInMicroVolt(uint32_t ch)
{
    VEK_GET(int32_t, StimGen_GetVoltageRangeInMicroVolt(GetDeviceHandle(), ch, &value));
}
int32_t CTavricBasic::GetVoltageResolutionInMicroVolt(uint32_t ch)
{
    VEK_GET(int32_t, StimGen_GetVoltageResolutionInMicroVolt(GetDeviceHandle(), ch, &value));
}
int32_t CTavricBasic::GetCurrentRangeInNanoAmp(uint32_t ch)
{
    VEK_GET(int32_t, StimGen_GetCurrentRangeInNanoAmp(GetDeviceHandle(), ch, &value));
}
int32_t CTavricBasic::GetCurrentResolutionInNanoAmp(uint32_t ch)
{
    VEK_GET(int32_t, StimGen_GetCurrentResolutionInNanoAmp(GetDeviceHandle(), ch, &value));
}
// A request of its own, not the nanoampere result times 1000: that result is an integer, so a step
// of 500 pA could not be recovered from it.
int32_t CTavricBasic::GetCurrentResolutionInPicoAmp(uint32_t ch)
{
    VEK_GET(int32_t, StimGen_GetCurrentResolutionInPicoAmp(GetDeviceHandle(), ch, &value));
}

// ---- channel settings ----

uint32_t CTavricBasic::GetCanDisableCalibration(uint32_t ch)
{
    VEK_GET(uint32_t, StimGen_GetCanDisableCalibration(GetDeviceHandle(), ch, &value));
}
uint32_t CTavricBasic::GetCanDisableCurrentswitch(uint32_t ch)
{
    VEK_GET(uint32_t, StimGen_GetCanDisableCurrentswitch(GetDeviceHandle(), ch, &value));
}
uint32_t CTavricBasic::GetHasLowCurrentswitchLatency(uint32_t ch)
{
    VEK_GET(uint32_t, StimGen_GetHasLowCurrentswitchLatency(GetDeviceHandle(), ch, &value));
}
void CTavricBasic::SetChannelValue57(uint32_t ch, uint32_t v) { Record(StimGen_SetChannelValue57(GetDeviceHandle(), ch, v)); }
void CTavricBasic::SetChannelValue59(uint32_t ch, uint32_t v) { Record(StimGen_SetChannelValue59(GetDeviceHandle(), ch, v)); }
void CTavricBasic::SetChannelValue56(uint32_t ch, uint32_t v) { Record(StimGen_SetChannelValue56(GetDeviceHandle(), ch, v)); }
void CTavricBasic::SetChannelValue58(uint32_t ch, uint32_t v) { Record(StimGen_SetChannelValue58(GetDeviceHandle(), ch, v)); }
void CTavricBasic::SetCanDisableCalibration(uint32_t ch, uint32_t v)
{
    Record(StimGen_SetCanDisableCalibration(GetDeviceHandle(), ch, v));
}
void CTavricBasic::SetCanDisableCurrentswitch(uint32_t ch, uint32_t v)
{
    Record(StimGen_SetCanDisableCurrentswitch(GetDeviceHandle(), ch, v));
}
void CTavricBasic::SetHasLowCurrentswitchLatency(uint32_t ch, uint32_t v)
{
    Record(StimGen_SetHasLowCurrentswitchLatency(GetDeviceHandle(), ch, v));
}
void CTavricBasic::SendChannelCommand60(uint32_t ch) { Record(StimGen_SendChannelCommand60(GetDeviceHandle(), ch)); }

// The answer arrives as a 32-bit word and is reduced to a bool afterwards. A failed request leaves
// the initial 0 to be read as false, so the status decides whether false is an answer.
bool CTavricBasic::GetDarkmode()
{
    uint32_t value = 0;
    Record(StimGen_GetDarkmode(GetDeviceHandle(), &value));
    return value != 0;
}
void CTavricBasic::SetDarkmode(bool enable) { Record(StimGen_SetDarkmode(GetDeviceHandle(), enable ? 1 : 0)); }
void CTavricBasic::ResetOvercurrent() { Record(StimGen_ResetOvercurrent(GetDeviceHandle())); }
uint32_t CTavricBasic::GetSupplyCurrent() { VEK_GET(uint32_t, StimGen_GetSupplyCurrent(GetDeviceHandle(), &value)); }

// ---- range lists ----

std::vector<int32_t> CTavricBasic::RangeList(bool voltage, uint32_t channel)
{
    // The number of indexes is asked without a channel, so one count applies whichever channel the
    // list is for.
    const uint32_t n = voltage ? GetNumberOfVoltageRangeIndexes() : GetNumberOfCurrentRangeIndexes();
    // The getter's return value cannot show a failure, since 0 is also a valid count. A successful
    // count of 0 passes on and gives an empty list with status 0.
    if (GetStatusOfLastCommand() != 0)
        return {};
    // With 256 entries the last index is 255, the largest that fits in one byte; 257 is refused.
    // Checking before reserve also keeps a wild count from deciding how much memory is requested.
    if (n > kMaxRangeIndexes) {
        Record(Status_ParameterOutOfRange);
        return {};
    }
    std::vector<int32_t> ranges;
    ranges.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r =
            voltage ? GetVoltageRangeInMicroVoltByIndex(channel, i) : GetCurrentRangeInNanoAmpByIndex(channel, i);
        // A failure part way ends the loop but keeps what was read: if index 2 fails, the list
        // holds the ranges of indexes 0 and 1 and the recorded status is that of index 2. Callers
        // must check the status before treating the list as complete.
        if (GetStatusOfLastCommand() != 0)
            break;
        // The by-index getters answer unsigned words, while the list is signed like the plain
        // range getters.
        ranges.push_back(int32_t(r));
    }
    return ranges;
}

// An empty or short list can come from a failure as well as from the device's count, see
// RangeList; GetStatusOfLastCommand separates the two.
std::vector<int32_t> CTavricBasic::GetVoltageRangeListInMicroVolt(uint32_t ch) { return RangeList(true, ch); }
uint32_t CTavricBasic::GetNumberOfVoltageRangeIndexes()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfVoltageRangeIndexes(GetDeviceHandle(), &value));
}
uint32_t CTavricBasic::GetVoltageRangeInMicroVoltByIndex(uint32_t ch, uint32_t index)
{
    VEK_GET(uint32_t, StimGen_GetVoltageRangeInMicroVoltByIndex(GetDeviceHandle(), ch, index, &value));
}
uint32_t CTavricBasic::GetVoltageRangeSelectedIndex(uint32_t ch)
{
    VEK_GET(uint32_t, StimGen_GetVoltageRangeSelectedIndex(GetDeviceHandle(), ch, &value));
}
void CTavricBasic::SetVoltageRangeSelectedIndex(uint32_t ch, uint32_t index)
{
    Record(StimGen_SetVoltageRangeSelectedIndex(GetDeviceHandle(), ch, index));
}
std::vector<int32_t> CTavricBasic::GetCurrentRangeListInNanoAmp(uint32_t ch) { return RangeList(false, ch); }
uint32_t CTavricBasic::GetNumberOfCurrentRangeIndexes()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfCurrentRangeIndexes(GetDeviceHandle(), &value));
}
uint32_t CTavricBasic::GetCurrentRangeInNanoAmpByIndex(uint32_t ch, uint32_t index)
{
    VEK_GET(uint32_t, StimGen_GetCurrentRangeInNanoAmpByIndex(GetDeviceHandle(), ch, index, &value));
}
uint32_t CTavricBasic::GetCurrentRangeSelectedIndex(uint32_t ch)
{
    VEK_GET(uint32_t, StimGen_GetCurrentRangeSelectedIndex(GetDeviceHandle(), ch, &value));
}
void CTavricBasic::SetCurrentRangeSelectedIndex(uint32_t ch, uint32_t index)
{
    Record(StimGen_SetCurrentRangeSelectedIndex(GetDeviceHandle(), ch, index));
}

// ---- digital ports and sync outputs ----

void CTavricBasic::SetDigoutMode(TavricDigoutModeEnum mode)
{
    Record(StimGen_SetDigoutMode(GetDeviceHandle(), uint32_t(mode)));
}
// The word is cast to the enum without a check, so a value outside the named enumerators reaches
// the caller as it is. Code that switches over the result needs a default case.
TavricDigoutModeEnum CTavricBasic::GetDigoutMode()
{
    uint32_t value = 0;
    Record(StimGen_GetDigoutMode(GetDeviceHandle(), &value));
    return TavricDigoutModeEnum(value);
}
void CTavricBasic::SetDigoutValue(uint32_t v) { Record(StimGen_SetDigoutValue(GetDeviceHandle(), v)); }
uint32_t CTavricBasic::GetDigoutValue() { VEK_GET(uint32_t, StimGen_GetDigoutValue(GetDeviceHandle(), &value)); }
uint32_t CTavricBasic::GetDiginValue() { VEK_GET(uint32_t, StimGen_GetDiginValue(GetDeviceHandle(), &value)); }
void CTavricBasic::SetSyncoutMap(uint32_t ch, uint32_t map) { Record(StimGen_SetSyncoutMap(GetDeviceHandle(), ch, map)); }
uint32_t CTavricBasic::GetSyncoutMap(uint32_t ch) { VEK_GET(uint32_t, StimGen_GetSyncoutMap(GetDeviceHandle(), ch, &value)); }

// ---- program and versions ----

void CTavricBasic::GetPvgProgramInfo(bool& isProgrammed, int64_t& timestamp, char fileName[260], vekusb_uuid_t& guid)
{
    // All outputs are cleared before the request, so they are defined even when Record throws or
    // the method returns early.
    isProgrammed = false;
    timestamp = 0;
    guid = {};
    // A null fileName is allowed and means that the caller does not want the name; a non-null one
    // must have room for kFileNameSize characters.
    if (fileName)
        std::memset(fileName, 0, kFileNameSize);
    // Left uninitialised on purpose of use: its bytes are read only after Record has returned
    // true.
    uint8_t record[vek::stimgen::kProgramInfoSize];
    if (!Record(StimGen_GetPvgProgramInfo(GetDeviceHandle(), record, nullptr)))
        return;
    uint64_t t = 0;
    // Assembles the little-endian timestamp from its highest byte down, independent of the host's
    // byte order. Bytes 01 02 followed by six zeros end as 0x0201, which is 513.
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | record[kTimestampOffset + uint32_t(i)];
    timestamp = int64_t(t);
    // The timestamp alone decides whether the device counts as programmed. A record stored with
    // timestamp 0 reads back as not programmed, although its file name and GUID are still handed
    // out.
    isProgrammed = timestamp != 0;
    if (fileName) {
        std::memcpy(fileName, record + kFileNameOffset, kFileNameSize);
        // The field is copied at full length whatever it contains, so the last byte is overwritten
        // to guarantee a terminated string. A name that filled the whole field would lose its
        // final character.
        fileName[kFileNameSize - 1] = '\0';
    }
    // The GUID bytes are copied in stored order, as SetPvgProgramInfo wrote them, with no swapping
    // of its parts.
    std::memcpy(guid.bytes, record + kGuidOffset, sizeof guid.bytes);
}

void CTavricBasic::SetPvgProgramInfo(int64_t timestamp, const char* fileName, const vekusb_uuid_t& guid)
{
    // Zeroing the whole record first matters: the unused rest of the name field and any bytes no
    // field covers go out as zeros, and the name gets its terminator this way.
    uint8_t record[vek::stimgen::kProgramInfoSize] = {};
    std::memcpy(record, kProgramIdentity, sizeof kProgramIdentity);
    // The shifts work on the unsigned bit pattern, so negative timestamps survive the round trip:
    // -1 is stored as eight 0xFF bytes and read back as -1.
    const auto t = uint64_t(timestamp);
    for (uint32_t i = 0; i < 8; ++i)
        record[kTimestampOffset + i] = uint8_t(t >> (8 * i));
    if (fileName) {
        // Longer names are cut to kFileNameSize - 1 characters, which leaves the field's last byte
        // zero. strnlen also stops reading there, so the source need not be terminated within a
        // longer buffer. A null name leaves the field all zero.
        const size_t n = strnlen(fileName, kFileNameSize - 1);
        std::memcpy(record + kFileNameOffset, fileName, n);
    }
    std::memcpy(record + kGuidOffset, guid.bytes, sizeof guid.bytes);
    Record(StimGen_SetPvgProgramInfo(GetDeviceHandle(), record));
}

void CTavricBasic::GetPvgVersionInfo(std::string& software, std::string& hardware)
{
    // GetVersionInfo returns its status instead of recording it as the getters here do, so it is
    // passed through Record to give callers the same error behaviour.
    Record(GetVersionInfo(software, hardware));
}

// ---- memory and counts ----

uint32_t CTavricBasic::GetAvailableMemory() { VEK_GET(uint32_t, StimGen_GetAvailableMemory(GetDeviceHandle(), &value)); }
uint32_t CTavricBasic::GetNumberOfSegments() { VEK_GET(uint32_t, StimGen_GetNumberOfSegments(GetDeviceHandle(), &value)); }
uint32_t CTavricBasic::GetTotalMemory() { VEK_GET(uint32_t, StimGen_GetTotalMemory(GetDeviceHandle(), &value)); }
uint32_t CTavricBasic::GetNumberOfAnalogChannels()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfAnalogChannels(GetDeviceHandle(), &value));
}
uint32_t CTavricBasic::GetNumberOfSyncoutChannels()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfSyncoutChannels(GetDeviceHandle(), &value));
}
uint32_t CTavricBasic::GetNumberOfTriggerInputs()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfTriggerInputs(GetDeviceHandle(), &value));
}
uint32_t CTavricBasic::GetNumberOfHWDACPaths() { VEK_GET(uint32_t, StimGen_GetNumberOfHWDACPaths(GetDeviceHandle(), &value)); }
uint32_t CTavricBasic::GetNumberOfStimulationSourcesPerElectrode()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfStimulationSourcesPerElectrode(GetDeviceHandle(), &value));
}

// ---- modes ----

bool CTavricBasic::HasVoltageMode(uint32_t ch) { return GetVoltageRangeInMicroVolt(ch) != 0; }
// As with the voltage form above, a mode exists when the channel's range is not 0. A failed range
// request also yields 0 and so answers false; the recorded status tells it from a channel without
// the mode.
bool CTavricBasic::HasCurrentMode(uint32_t ch) { return GetCurrentRangeInNanoAmp(ch) != 0; }

// Backs the overloads without a channel. It asks the device for its analog channel count and then
// sends one mode request per channel, so the change is not a single step on the device.
void CTavricBasic::ModeOnAllChannels(bool voltage)
{
    const uint32_t n = GetNumberOfAnalogChannels();
    // Without this check a failed count would look like a device with 0 channels and the method
    // would end as if it had succeeded.
    if (GetStatusOfLastCommand() != 0)
        return;
    // Refused before the first mode request, so an implausible count changes no channel. 65536
    // passes, with 65535 as the last channel; 65537 does not.
    if (n > kMaxChannels) {
        Record(Status_ParameterOutOfRange);
        return;
    }
    vekusb_hal_device_t* handle = GetDeviceHandle();
    for (uint32_t ch = 0; ch < n; ++ch) {
        // Stops at the first failure without undoing anything: if channel 3 fails, channels 0-2
        // have already been switched and those from 4 on are not asked. The recorded status is
        // that of the failing channel.
        if (!Record(voltage ? StimGen_SetVoltageMode(handle, ch) : StimGen_SetCurrentMode(handle, ch)))
            return;
    }
}

void CTavricBasic::SetVoltageMode() { ModeOnAllChannels(true); }
void CTavricBasic::SetVoltageMode(uint32_t ch) { Record(StimGen_SetVoltageMode(GetDeviceHandle(), ch)); }
void CTavricBasic::SetCurrentMode() { ModeOnAllChannels(false); }
void CTavricBasic::SetCurrentMode(uint32_t ch) { Record(StimGen_SetCurrentMode(GetDeviceHandle(), ch)); }
void CTavricBasic::SetMeasurementMode(uint32_t ch) { Record(StimGen_SetMeasurementMode(GetDeviceHandle(), ch)); }

void CTavricBasic::SetFAAmplification(DunvarFilterAmpAmplificationEnum gain)
{
    Record(StimGen_SetFAAmplification(GetDeviceHandle(), uint32_t(gain)));
}
// Like GetDigoutMode, casts the word unchecked; after a failure the result is the enumerator value
// 0, which may not be told from a real setting without the status.
DunvarFilterAmpAmplificationEnum CTavricBasic::GetFAAmplification()
{
    uint32_t value = 0;
    Record(StimGen_GetFAAmplification(GetDeviceHandle(), &value));
    return DunvarFilterAmpAmplificationEnum(value);
}
void CTavricBasic::SetAutocalibrationDisabled(uint32_t ch, bool disable)
{
    Record(StimGen_SetAutocalibrationDisabled(GetDeviceHandle(), ch, disable ? 1 : 0));
}
bool CTavricBasic::GetAutocalibrationDisabled(uint32_t ch)
{
    uint32_t value = 0;
    Record(StimGen_GetAutocalibrationDisabled(GetDeviceHandle(), ch, &value));
    return value != 0;
}

// ---- electrodes ----

void CTavricBasic::SetElectrodeModeHsOnIfb(uint32_t el, const ElectrodeModeEnum* modes, int32_t n)
{
    // The names w and count are locals of VEK_ARRAY_SET: the converted words and their number. The
    // words live only until the macro's block ends, right after the call.
    VEK_ARRAY_SET(modes, n, StimGen_SetElectrodeModeHsOnIfb(GetDeviceHandle(), el, w, count));
}
// Goes through the array form as an array of one, so both share the conversion and error handling.
// The address of the by-value parameter is good for the whole call, and passing a pointer and a
// count selects the array overload.
void CTavricBasic::SetElectrodeModeHsOnIfb(uint32_t el, ElectrodeModeEnum mode) { SetElectrodeModeHsOnIfb(el, &mode, 1); }
void CTavricBasic::SetElectrodeModeHsOnKyu(uint32_t hs, uint32_t el, const ElectrodeModeEnum* modes, int32_t n)
{
    VEK_ARRAY_SET(modes, n, StimGen_SetElectrodeModeHsOnKyu(GetDeviceHandle(), hs, el, w, count));
}
void CTavricBasic::SetElectrodeModeHsOnKyu(uint32_t hs, uint32_t el, ElectrodeModeEnum mode)
{
    SetElectrodeModeHsOnKyu(hs, el, &mode, 1);
}
// Answers the raw word instead of an ElectrodeModeEnum, unlike the DAC mux getters, so callers
// comparing it with an enumerator have to convert.
uint32_t CTavricBasic::GetElectrodeModeHsOnIfb(uint32_t el)
{
    VEK_GET(uint32_t, StimGen_GetElectrodeModeHsOnIfb(GetDeviceHandle(), el, &value));
}
uint32_t CTavricBasic::GetElectrodeModeHsOnKyu(uint32_t hs, uint32_t el)
{
    VEK_GET(uint32_t, StimGen_GetElectrodeModeHsOnKyu(GetDeviceHandle(), hs, el, &value));
}
void CTavricBasic::SetElectrodeDacMuxHsOnIfb(uint32_t el, uint32_t i, const ElectrodeDacMuxEnum* values, int32_t n)
{
    VEK_ARRAY_SET(values, n, StimGen_SetElectrodeDacMuxHsOnIfb(GetDeviceHandle(), el, i, w, count));
}
void CTavricBasic::SetElectrodeDacMuxHsOnIfb(uint32_t el, uint32_t i, ElectrodeDacMuxEnum value)
{
    SetElectrodeDacMuxHsOnIfb(el, i, &value, 1);
}
void CTavricBasic::SetElectrodeDacMuxHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, const ElectrodeDacMuxEnum* values,
                                             int32_t n)
{
    VEK_ARRAY_SET(values, n, StimGen_SetElectrodeDacMuxHsOnKyu(GetDeviceHandle(), hs, el, i, w, count));
}
void CTavricBasic::SetElectrodeDacMuxHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, ElectrodeDacMuxEnum value)
{
    SetElectrodeDacMuxHsOnKyu(hs, el, i, &value, 1);
}
// Reads into a 32-bit word first, because the request writes a uint32_t and not the enum type; the
// conversion afterwards accepts any value.
ElectrodeDacMuxEnum CTavricBasic::GetElectrodeDacMuxHsOnIfb(uint32_t el, uint32_t i)
{
    uint32_t value = 0;
    Record(StimGen_GetElectrodeDacMuxHsOnIfb(GetDeviceHandle(), el, i, &value));
    return ElectrodeDacMuxEnum(value);
}
ElectrodeDacMuxEnum CTavricBasic::GetElectrodeDacMuxHsOnKyu(uint32_t hs, uint32_t el, uint32_t i)
{
    uint32_t value = 0;
    Record(StimGen_GetElectrodeDacMuxHsOnKyu(GetDeviceHandle(), hs, el, i, &value));
    return ElectrodeDacMuxEnum(value);
}
// The enable words are passed on as given and not reduced to 0 or 1: an entry of 5 is sent as 5.
// The same holds for the external electrode, blanking and protection switch setters below.
void CTavricBasic::SetElectrodeEnableHsOnIfb(uint32_t el, uint32_t i, const uint32_t* enable, int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetElectrodeEnableHsOnIfb(GetDeviceHandle(), el, i, w, count));
}
void CTavricBasic::SetElectrodeEnableHsOnIfb(uint32_t el, uint32_t i, uint32_t enable)
{
    SetElectrodeEnableHsOnIfb(el, i, &enable, 1);
}
void CTavricBasic::SetElectrodeEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, const uint32_t* enable, int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetElectrodeEnableHsOnKyu(GetDeviceHandle(), hs, el, i, w, count));
}
void CTavricBasic::SetElectrodeEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, uint32_t enable)
{
    SetElectrodeEnableHsOnKyu(hs, el, i, &enable, 1);
}
uint32_t CTavricBasic::GetElectrodeEnableHsOnIfb(uint32_t el, uint32_t i)
{
    VEK_GET(uint32_t, StimGen_GetElectrodeEnableHsOnIfb(GetDeviceHandle(), el, i, &value));
}
uint32_t CTavricBasic::GetElectrodeEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t i)
{
    VEK_GET(uint32_t, StimGen_GetElectrodeEnableHsOnKyu(GetDeviceHandle(), hs, el, i, &value));
}
// Follows the same array path, but is addressed by channel where the setters above take an
// electrode.
void CTavricBasic::SetExternalElectrodeEnable(uint32_t ch, uint32_t i, const uint32_t* enable, int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetExternalElectrodeEnable(GetDeviceHandle(), ch, i, w, count));
}
void CTavricBasic::SetExternalElectrodeEnable(uint32_t ch, uint32_t i, uint32_t enable)
{
    SetExternalElectrodeEnable(ch, i, &enable, 1);
}
uint32_t CTavricBasic::GetExternalElectrodeEnable(uint32_t ch, uint32_t i)
{
    VEK_GET(uint32_t, StimGen_GetExternalElectrodeEnable(GetDeviceHandle(), ch, i, &value));
}
void CTavricBasic::SetBlankingEnableHsOnIfb(uint32_t el, const uint32_t* enable, int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetBlankingEnableHsOnIfb(GetDeviceHandle(), el, w, count));
}
void CTavricBasic::SetBlankingEnableHsOnIfb(uint32_t el, uint32_t enable) { SetBlankingEnableHsOnIfb(el, &enable, 1); }
void CTavricBasic::SetBlankingEnableHsOnKyu(uint32_t hs, uint32_t el, const uint32_t* enable, int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetBlankingEnableHsOnKyu(GetDeviceHandle(), hs, el, w, count));
}
void CTavricBasic::SetBlankingEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t enable)
{
    SetBlankingEnableHsOnKyu(hs, el, &enable, 1);
}
uint32_t CTavricBasic::GetBlankingEnableHsOnIfb(uint32_t el)
{
    VEK_GET(uint32_t, StimGen_GetBlankingEnableHsOnIfb(GetDeviceHandle(), el, &value));
}
uint32_t CTavricBasic::GetBlankingEnableHsOnKyu(uint32_t hs, uint32_t el)
{
    VEK_GET(uint32_t, StimGen_GetBlankingEnableHsOnKyu(GetDeviceHandle(), hs, el, &value));
}
void CTavricBasic::SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t el, const uint32_t* enable, int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetEnableAmplifierProtectionSwitchHsOnIfb(GetDeviceHandle(), el, w, count));
}
void CTavricBasic::SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t el, uint32_t enable)
{
    SetEnableAmplifierProtectionSwitchHsOnIfb(el, &enable, 1);
}
void CTavricBasic::SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t hs, uint32_t el, const uint32_t* enable,
                                                             int32_t n)
{
    VEK_ARRAY_SET(enable, n, StimGen_SetEnableAmplifierProtectionSwitchHsOnKyu(GetDeviceHandle(), hs, el, w, count));
}
void CTavricBasic::SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t hs, uint32_t el, uint32_t enable)
{
    SetEnableAmplifierProtectionSwitchHsOnKyu(hs, el, &enable, 1);
}
uint32_t CTavricBasic::GetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t el)
{
    VEK_GET(uint32_t, StimGen_GetEnableAmplifierProtectionSwitchHsOnIfb(GetDeviceHandle(), el, &value));
}
uint32_t CTavricBasic::GetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t hs, uint32_t el)
{
    VEK_GET(uint32_t, StimGen_GetEnableAmplifierProtectionSwitchHsOnKyu(GetDeviceHandle(), hs, el, &value));
}
uint32_t CTavricBasic::GetNumberOfStimulationElectrodes()
{
    VEK_GET(uint32_t, StimGen_GetNumberOfStimulationElectrodes(GetDeviceHandle(), &value));
}

// ---- triggers and list mode ----

void CTavricBasic::SetTriggerSource(uint32_t trigger, TriggerSourceEnum source, int32_t offset)
{
    // Source and offset are added as unsigned words, so a negative offset wraps to the right
    // result without signed overflow: source 10 with offset -1 gives 10 + 0xFFFFFFFF, which is 9
    // in 32 bits. The sum is not checked against the enumerators.
    Record(StimGen_SetTriggerSource(GetDeviceHandle(), trigger, uint32_t(int32_t(source)) + uint32_t(offset)));
}
// The word comes back undivided, since the setter sent only the sum: 12 may stand for source 12 or
// for source 10 with offset 2. Callers who used an offset must subtract it themselves, and the
// result need not be a named enumerator. The cast through int32_t restores negative values, so
// 0xFFFFFFFF becomes -1.
TriggerSourceEnum CTavricBasic::GetTriggerSource(uint32_t trigger)
{
    uint32_t value = 0;
    Record(StimGen_GetTriggerSource(GetDeviceHandle(), trigger, &value));
    return TriggerSourceEnum(int32_t(value));
}
void CTavricBasic::SetListmodeIndexRange(uint32_t group, uint32_t start, uint32_t end, uint32_t mode)
{
    Record(StimGen_SetListmodeIndexRange(GetDeviceHandle(), group, start, end, mode));
}
void CTavricBasic::GetListmodeIndexRange(uint32_t group, uint32_t& start, uint32_t& end, uint32_t& mode)
{
    // Cleared first so that the three references hold defined values even if the request fails
    // before writing them.
    start = end = mode = 0;
    Record(StimGen_GetListmodeIndexRange(GetDeviceHandle(), group, &start, &end, &mode));
}
void CTavricBasic::SetListmodeTriggerSource(uint32_t group, TriggerSourceEnum source, int32_t offset)
{
    // Uses the same wrapping sum as SetTriggerSource, here for a list mode group;
    // GetListmodeTriggerSource likewise returns the sum and not its parts.
    Record(StimGen_SetListmodeTriggerSource(GetDeviceHandle(), group, uint32_t(int32_t(source)) + uint32_t(offset)));
}
TriggerSourceEnum CTavricBasic::GetListmodeTriggerSource(uint32_t group)
{
    uint32_t value = 0;
    Record(StimGen_GetListmodeTriggerSource(GetDeviceHandle(), group, &value));
    return TriggerSourceEnum(int32_t(value));
}
void CTavricBasic::ListModeSendStart(uint32_t mask) { Record(StimGen_ListModeSendStart(GetDeviceHandle(), mask)); }
void CTavricBasic::ListModeSendStop(uint32_t mask) { Record(StimGen_ListModeSendStop(GetDeviceHandle(), mask)); }
void CTavricBasic::SetHeadstage(uint32_t hs) { Record(StimGen_SetHeadstage(GetDeviceHandle(), hs)); }
uint32_t CTavricBasic::GetHeadstage() { VEK_GET(uint32_t, StimGen_GetHeadstage(GetDeviceHandle(), &value)); }
void CTavricBasic::SetDacAmplificationFactor(uint32_t dac, double factor)
{
    Record(StimGen_SetDacAmplificationFactor(GetDeviceHandle(), dac, factor));
}
// A failed read answers 0.0 and not a neutral factor of 1.0, so check the status before
// multiplying or dividing by it.
double CTavricBasic::GetDacAmplificationFactor(uint32_t dac)
{
    VEK_GET(double, StimGen_GetDacAmplificationFactor(GetDeviceHandle(), dac, &value));
}

// ---- identity ----

bool CTavricBasic::HasDigitalPort() { VEK_GET(bool, StimGen_HasDigitalPort(GetDeviceHandle(), &value)); }
// The identity queries write a bool directly, which lets them use VEK_GET with bool, whereas
// GetDarkmode and similar getters have to go through a 32-bit word. After a failure the answer is
// false.
bool CTavricBasic::HasFilterAmp() { VEK_GET(bool, StimGen_HasFilterAmp(GetDeviceHandle(), &value)); }
bool CTavricBasic::LegacyHasOutputMap() { VEK_GET(bool, StimGen_LegacyHasOutputMap(GetDeviceHandle(), &value)); }

void CTavricBasic::SetOutputRate(uint32_t rate) { Record(StimGen_SetOutputRate(GetDeviceHandle(), rate)); }
uint32_t CTavricBasic::GetOutputRate() { VEK_GET(uint32_t, StimGen_GetOutputRate(GetDeviceHandle(), &value)); }
