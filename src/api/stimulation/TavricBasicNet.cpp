/*
 * Forwards the calls of the object API to the native CTavricBasic and translates the values that
 * differ between the two sides. The methods that talk to the device go through VEK_TAVRIC, which
 * fetches the device through Tavric() and runs the native call inside CallNative; short overloads
 * reach it through their longer form. Enumerations are cast by number, flags travel as 32-bit
 * words, and arrays are first copied into native element types and then passed as pointer and
 * count. Program timestamps are range-checked between the native seconds and the caller's time
 * type. The methods here cache no device data, so each query asks the native object again.
 */
#include "api/stimulation/TavricBasicNet.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/Status.h"

namespace Vek::Usb {
namespace {

using FileTimeTicks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
// File time of 1970-01-01 (100 ns units since 1601-01-01).
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

// A count the native array setters take.
int32_t CountOf(size_t n)
{
    // The comparison is made in size_t, before narrowing, because a cast first could turn a huge
    // size into a negative or small count. 2147483647 entries pass; 2147483648 throws
    // Status_InvalidParameter.
    if (n > size_t(std::numeric_limits<int32_t>::max()))
        throw CUsbExceptionNet(vek::Status_InvalidParameter);
    return int32_t(n);
}

// Widens flags to the 32-bit words the native array setters read. The copy is needed because
// std::vector<bool> packs its bits and has no data() pointer to hand over. Order is kept: {true,
// false, true} becomes {1, 0, 1}, and an empty input gives an empty result.
std::vector<uint32_t> Flags(const std::vector<bool>& values)
{
    std::vector<uint32_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = values[i] ? 1 : 0;
    return out;
}

// Copies an array of API enumerators into native ones, entry by entry and in order. The cast
// carries the number over without a lookup table, so both enumerations must give the same number
// to the same meaning; a change to one has to be made in the other. TNative comes first because
// callers name it, while TNet is deduced from the argument.
template <typename TNative, typename TNet>
std::vector<TNative> Natives(const std::vector<TNet>& values)
{
    std::vector<TNative> out(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<TNative>(values[i]);
    return out;
}

// Seconds since 1970 that a file time holds (1601 up to about 60,000 years on).
constexpr int64_t kFirstFileTimeSecond = -kUnixEpochAsFileTime / 10000000;
// The subtraction is unsigned because the largest file time does not fit int64_t; only after the
// division is the result small enough to be signed. It comes to 1833029933770, the fraction of a
// second being dropped, while kFirstFileTimeSecond is exactly -11644473600, which corresponds to
// file time 0.
constexpr int64_t kLastFileTimeSecond = int64_t((std::numeric_limits<uint64_t>::max() - uint64_t(kUnixEpochAsFileTime)) / 10000000);
// Seconds since 1970 that system_clock holds (about +-292 years in ns).
constexpr int64_t kClockSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();

// Turns a clock instant into 100 ns units since 1601 by shifting the origin: 1970-01-01 gives
// 116444736000000000. Throws std::out_of_range for an instant before 1601, which has no unsigned
// file time.
uint64_t ToFileTime(std::chrono::system_clock::time_point t)
{
    // floor rounds towards the past on both sides of 1970, where duration_cast would round towards
    // zero. An instant 1 ns before 1970 becomes tick -1, not tick 0, so it stays before the epoch.
    const int64_t ticks = std::chrono::floor<FileTimeTicks>(t.time_since_epoch()).count();
    // Must come before the cast to uint64_t, where a negative sum would wrap to a huge file time.
    // Exactly -kUnixEpochAsFileTime is accepted and gives 0. A system_clock with nanosecond ticks
    // cannot reach back that far, so the test matters for coarser clocks.
    if (ticks < -kUnixEpochAsFileTime)
        throw std::out_of_range("program timestamp before 1601");
    return uint64_t(ticks + kUnixEpochAsFileTime);
}

}  // namespace

// Wraps one native member call in a lambda for CallNative. Tavric() and the arguments are
// evaluated inside the lambda, so their exceptions start there too. decltype(auto) keeps the
// native return type exactly, void included, which lets setters and getters share the macro. The
// lambda captures by reference: output arguments write straight into the caller's variables, and
// the macro works only inside member functions, since it needs this.
#define VEK_TAVRIC(expression) CallNative([&]() -> decltype(auto) { return Tavric().expression; })

// Hands the container to the base class and makes no test here for a Tavric device; that test is
// in Tavric() and is repeated on each call.
CTavricBasicNet::CTavricBasicNet(CVekUsbPointerContainer container) : CVekUsbNet(container) {}

// Gives the native device as a reference, so callers need no null test of their own. A null from
// GetTavric() becomes a CUsbExceptionNet with Status_InvalidDeviceHandle. The reference is for the
// current call only: the pointer is fetched anew each time and is not stored here.
CTavricBasic& CTavricBasicNet::Tavric() const
{
    CTavricBasic* device = GetTavric();
    if (!device)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *device;
}

// ---- output rate, triggers, versions ----

void CTavricBasicNet::SetOutputRate(uint32_t rate) { VEK_TAVRIC(SetOutputRate(rate)); }
uint32_t CTavricBasicNet::GetOutputRate() { return VEK_TAVRIC(GetOutputRate()); }
void CTavricBasicNet::SendStart(uint32_t map) { VEK_TAVRIC(SendStart(map)); }
void CTavricBasicNet::SendStop(uint32_t map, int32_t options) { VEK_TAVRIC(SendStop(map, options)); }
// Goes through the two-argument form, so a change to how stops are sent has to be made only there.
void CTavricBasicNet::SendStop(uint32_t map) { SendStop(map, 0); }
void CTavricBasicNet::GetPvgVersionInfo(std::string& sw, std::string& hw) { VEK_TAVRIC(GetPvgVersionInfo(sw, hw)); }

// ---- resolution and ranges ----

uint32_t CTavricBasicNet::GetDACResolution() { return VEK_TAVRIC(GetDACResolution()); }
uint32_t CTavricBasicNet::GetTimeResolutionInNanoSeconds() { return VEK_TAVRIC(GetTimeResolutionInNanoSeconds()); }
bool CTavricBasicNet::GetOutputIsUnipolar(uint32_t ch) { return VEK_TAVRIC(GetOutputIsUnipolar(ch)); }
int32_t CTavricBasicNet::GetVoltageRangeInMicroVolt(uint32_t ch) { return VEK_TAVRIC(GetVoltageRangeInMicroVolt(ch)); }
int32_t CTavricBasicNet::GetVoltageResolutionInMicroVolt(uint32_t ch)
{
    return VEK_TAVRIC(GetVoltageResolutionInMicroVolt(ch));
}
int32_t CTavricBasicNet::GetCurrentRangeInNanoAmp(uint32_t ch) { return VEK_TAVRIC(GetCurrentRangeInNanoAmp(ch)); }
int32_t CTavricBasicNet::GetCurrentResolutionInNanoAmp(uint32_t ch)
{
    return VEK_TAVRIC(GetCurrentResolutionInNanoAmp(ch));
}
int32_t CTavricBasicNet::GetCurrentResolutionInPicoAmp(uint32_t ch)
{
    return VEK_TAVRIC(GetCurrentResolutionInPicoAmp(ch));
}
std::vector<int32_t> CTavricBasicNet::GetVoltageRangeListInMicroVolt(uint32_t ch)
{
    return VEK_TAVRIC(GetVoltageRangeListInMicroVolt(ch));
}
uint32_t CTavricBasicNet::GetNumberOfVoltageRangeIndexes() { return VEK_TAVRIC(GetNumberOfVoltageRangeIndexes()); }
// The index is passed on as given; it is not compared here with GetNumberOfVoltageRangeIndexes().
// The result is unsigned, whereas GetVoltageRangeListInMicroVolt() returns signed entries, so take
// care when comparing the two.
uint32_t CTavricBasicNet::GetVoltageRangeInMicroVoltByIndex(uint32_t ch, uint32_t i)
{
    return VEK_TAVRIC(GetVoltageRangeInMicroVoltByIndex(ch, i));
}
uint32_t CTavricBasicNet::GetVoltageRangeSelectedIndex(uint32_t ch) { return VEK_TAVRIC(GetVoltageRangeSelectedIndex(ch)); }
void CTavricBasicNet::SetVoltageRangeSelectedIndex(uint32_t ch, uint32_t i) { VEK_TAVRIC(SetVoltageRangeSelectedIndex(ch, i)); }
std::vector<int32_t> CTavricBasicNet::GetCurrentRangeListInNanoAmp(uint32_t ch)
{
    return VEK_TAVRIC(GetCurrentRangeListInNanoAmp(ch));
}
uint32_t CTavricBasicNet::GetNumberOfCurrentRangeIndexes() { return VEK_TAVRIC(GetNumberOfCurrentRangeIndexes()); }
uint32_t CTavricBasicNet::GetCurrentRangeInNanoAmpByIndex(uint32_t ch, uint32_t i)
{
    return VEK_TAVRIC(GetCurrentRangeInNanoAmpByIndex(ch, i));
}
uint32_t CTavricBasicNet::GetCurrentRangeSelectedIndex(uint32_t ch) { return VEK_TAVRIC(GetCurrentRangeSelectedIndex(ch)); }
void CTavricBasicNet::SetCurrentRangeSelectedIndex(uint32_t ch, uint32_t i) { VEK_TAVRIC(SetCurrentRangeSelectedIndex(ch, i)); }

// ---- program information ----

void CTavricBasicNet::GetPvgProgramInfo(bool& isProgrammed, uint64_t& fileTime, std::string& filename, GuidNet& guid)
{
    // The native call reports seconds since 1970, so they land in a local first and reach fileTime
    // only after the range test. When that test throws, fileTime, filename and guid keep their old
    // values, but isProgrammed has already been written, because it is passed to the native call
    // directly.
    int64_t timestamp = 0;
    char name[CTavricBasic::kFileNameSize];
    vekusb_uuid_t id;
    VEK_TAVRIC(GetPvgProgramInfo(isProgrammed, timestamp, name, id));
    // Both limits are inclusive. The test has to precede the conversion, as seconds outside them
    // have no 64-bit file time: -11644473600 is accepted and -11644473601 throws.
    if (timestamp < kFirstFileTimeSecond || timestamp > kLastFileTimeSecond)
        throw std::out_of_range("program timestamp beyond the range of a file time");
    fileTime = TimetToFileTime(timestamp);
    filename = name;
    // Copies the identifier's bytes in their stored order, with no swapping of fields;
    // SetPvgProgramInfo copies them back the same way, so an identifier survives a round trip
    // through this layer.
    std::memcpy(guid.data(), id.bytes, guid.size());
}

// Makes the same native request as the file time overload but converts to a system_clock instant,
// whose range can be much narrower. With nanosecond ticks, a program dated after the year 2262 can
// be read through the other overload and throws here.
void CTavricBasicNet::GetPvgProgramInfo(bool& isProgrammed, std::chrono::system_clock::time_point& timestamp,
                                        std::string& filename, GuidNet& guid)
{
    int64_t seconds = 0;
    char name[CTavricBasic::kFileNameSize];
    vekusb_uuid_t id;
    VEK_TAVRIC(GetPvgProgramInfo(isProgrammed, seconds, name, id));
    // Guards the conversion below, which multiplies the seconds up to clock ticks and would
    // overflow a signed integer. With nanosecond ticks the limit is 9223372036 seconds either way:
    // that value still fits, 9223372037 throws. As in the other overload, isProgrammed is already
    // set by then.
    if (seconds < -kClockSeconds || seconds > kClockSeconds)
        throw std::out_of_range("program timestamp beyond the range of system_clock");
    // The same instant as the file time's (whole seconds either way).
    timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    filename = name;
    std::memcpy(guid.data(), id.bytes, guid.size());
}

// Takes the instant through a file time to the seconds the native call expects, so a timestamp
// before 1601 throws std::out_of_range before anything is sent. The name goes over as a plain
// character pointer without a length, so a zero character inside it ends the name for a reader of
// C strings.
void CTavricBasicNet::SetPvgProgramInfo(std::chrono::system_clock::time_point timestamp, const std::string& filename,
                                        const GuidNet& guid)
{
    const int64_t t = FileTimeToTimet(ToFileTime(timestamp));
    vekusb_uuid_t id;
    std::memcpy(id.bytes, guid.data(), guid.size());
    VEK_TAVRIC(SetPvgProgramInfo(t, filename.c_str(), id));
}

// ---- memory and counts ----

uint32_t CTavricBasicNet::GetAvailableMemory() { return VEK_TAVRIC(GetAvailableMemory()); }
uint32_t CTavricBasicNet::GetTotalMemory() { return VEK_TAVRIC(GetTotalMemory()); }
uint32_t CTavricBasicNet::GetNumberOfAnalogChannels() { return VEK_TAVRIC(GetNumberOfAnalogChannels()); }
uint32_t CTavricBasicNet::GetNumberOfSyncoutChannels() { return VEK_TAVRIC(GetNumberOfSyncoutChannels()); }
uint32_t CTavricBasicNet::GetNumberOfTriggerInputs() { return VEK_TAVRIC(GetNumberOfTriggerInputs()); }
uint32_t CTavricBasicNet::GetNumberOfHWDACPaths() { return VEK_TAVRIC(GetNumberOfHWDACPaths()); }
uint32_t CTavricBasicNet::GetNumberOfStimulationSourcesPerElectrode()
{
    return VEK_TAVRIC(GetNumberOfStimulationSourcesPerElectrode());
}
uint32_t CTavricBasicNet::GetNumberOfStimulationElectrodes() { return VEK_TAVRIC(GetNumberOfStimulationElectrodes()); }

// ---- modes ----

bool CTavricBasicNet::HasVoltageMode(uint32_t ch) { return VEK_TAVRIC(HasVoltageMode(ch)); }
bool CTavricBasicNet::HasCurrentMode(uint32_t ch) { return VEK_TAVRIC(HasCurrentMode(ch)); }
// Calls the native form without a channel; there is no loop over the channels here. The overload
// with ch reaches a separate native overload, chosen by the arguments inside the macro.
void CTavricBasicNet::SetVoltageMode() { VEK_TAVRIC(SetVoltageMode()); }
void CTavricBasicNet::SetVoltageMode(uint32_t ch) { VEK_TAVRIC(SetVoltageMode(ch)); }
void CTavricBasicNet::SetCurrentMode() { VEK_TAVRIC(SetCurrentMode()); }
void CTavricBasicNet::SetCurrentMode(uint32_t ch) { VEK_TAVRIC(SetCurrentMode(ch)); }
void CTavricBasicNet::SetMeasurementMode(uint32_t ch) { VEK_TAVRIC(SetMeasurementMode(ch)); }
void CTavricBasicNet::SetFAAmplification(DunvarFilterAmpAmplificationEnumNet gain)
{
    VEK_TAVRIC(SetFAAmplification(static_cast<DunvarFilterAmpAmplificationEnum>(gain)));
}
DunvarFilterAmpAmplificationEnumNet CTavricBasicNet::GetFAAmplification()
{
    // The cast stands outside the macro, so it works on the native enumerator that CallNative has
    // returned.
    return static_cast<DunvarFilterAmpAmplificationEnumNet>(VEK_TAVRIC(GetFAAmplification()));
}
// The native answer is a number here, and any nonzero value counts as true. The electrode enable,
// blanking and protection switch getters below treat their answers the same way.
bool CTavricBasicNet::GetCanDisableCalibration(uint32_t ch) { return VEK_TAVRIC(GetCanDisableCalibration(ch)) != 0; }
bool CTavricBasicNet::GetCanDisableCurrentswitch(uint32_t ch) { return VEK_TAVRIC(GetCanDisableCurrentswitch(ch)) != 0; }
bool CTavricBasicNet::GetHasLowCurrentswitchLatency(uint32_t ch)
{
    return VEK_TAVRIC(GetHasLowCurrentswitchLatency(ch)) != 0;
}
void CTavricBasicNet::SetAutocalibrationDisabled(uint32_t ch, bool d) { VEK_TAVRIC(SetAutocalibrationDisabled(ch, d)); }
bool CTavricBasicNet::GetAutocalibrationDisabled(uint32_t ch) { return VEK_TAVRIC(GetAutocalibrationDisabled(ch)); }
bool CTavricBasicNet::GetDarkmode() { return VEK_TAVRIC(GetDarkmode()); }
void CTavricBasicNet::SetDarkmode(bool enable) { VEK_TAVRIC(SetDarkmode(enable)); }
void CTavricBasicNet::ResetOvercurrent() { VEK_TAVRIC(ResetOvercurrent()); }
uint32_t CTavricBasicNet::GetSupplyCurrent() { return VEK_TAVRIC(GetSupplyCurrent()); }

// ---- electrodes ----

void CTavricBasicNet::SetElectrodeModeHsOnIfb(uint32_t el, ElectrodeModeEnumNet mode)
{
    VEK_TAVRIC(SetElectrodeModeHsOnIfb(el, static_cast<ElectrodeModeEnum>(mode)));
}
void CTavricBasicNet::SetElectrodeModeHsOnIfb(uint32_t el, const std::vector<ElectrodeModeEnumNet>& modes)
{
    // The converted array is a named local so that it outlives the native call, which receives
    // only its pointer and count. The conversion runs before CallNative is entered, while CountOf
    // runs inside it, after Tavric() has found the device. An empty list is not filtered out: it
    // reaches the native setter with count 0 and a pointer that may be null.
    const auto v = Natives<ElectrodeModeEnum>(modes);
    VEK_TAVRIC(SetElectrodeModeHsOnIfb(el, v.data(), CountOf(v.size())));
}
void CTavricBasicNet::SetElectrodeModeHsOnKyu(uint32_t hs, uint32_t el, ElectrodeModeEnumNet mode)
{
    // The headstage comes before the electrode in the HsOnKyu calls, while the HsOnIfb calls start
    // with the electrode. Both are plain uint32_t, so swapped arguments compile without a
    // complaint.
    VEK_TAVRIC(SetElectrodeModeHsOnKyu(hs, el, static_cast<ElectrodeModeEnum>(mode)));
}
void CTavricBasicNet::SetElectrodeModeHsOnKyu(uint32_t hs, uint32_t el, const std::vector<ElectrodeModeEnumNet>& modes)
{
    const auto v = Natives<ElectrodeModeEnum>(modes);
    VEK_TAVRIC(SetElectrodeModeHsOnKyu(hs, el, v.data(), CountOf(v.size())));
}
ElectrodeModeEnumNet CTavricBasicNet::GetElectrodeModeHsOnIfb(uint32_t el)
{
    return static_cast<ElectrodeModeEnumNet>(VEK_TAVRIC(GetElectrodeModeHsOnIfb(el)));
}
ElectrodeModeEnumNet CTavricBasicNet::GetElectrodeModeHsOnKyu(uint32_t hs, uint32_t el)
{
    return static_cast<ElectrodeModeEnumNet>(VEK_TAVRIC(GetElectrodeModeHsOnKyu(hs, el)));
}
void CTavricBasicNet::SetElectrodeDacMuxHsOnIfb(uint32_t el, uint32_t i, ElectrodeDacMuxEnumNet value)
{
    VEK_TAVRIC(SetElectrodeDacMuxHsOnIfb(el, i, static_cast<ElectrodeDacMuxEnum>(value)));
}
void CTavricBasicNet::SetElectrodeDacMuxHsOnIfb(uint32_t el, uint32_t i, const std::vector<ElectrodeDacMuxEnumNet>& values)
{
    const auto v = Natives<ElectrodeDacMuxEnum>(values);
    VEK_TAVRIC(SetElectrodeDacMuxHsOnIfb(el, i, v.data(), CountOf(v.size())));
}
void CTavricBasicNet::SetElectrodeDacMuxHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, ElectrodeDacMuxEnumNet value)
{
    VEK_TAVRIC(SetElectrodeDacMuxHsOnKyu(hs, el, i, static_cast<ElectrodeDacMuxEnum>(value)));
}
void CTavricBasicNet::SetElectrodeDacMuxHsOnKyu(uint32_t hs, uint32_t el, uint32_t i,
                                                const std::vector<ElectrodeDacMuxEnumNet>& values)
{
    const auto v = Natives<ElectrodeDacMuxEnum>(values);
    VEK_TAVRIC(SetElectrodeDacMuxHsOnKyu(hs, el, i, v.data(), CountOf(v.size())));
}
ElectrodeDacMuxEnumNet CTavricBasicNet::GetElectrodeDacMuxHsOnIfb(uint32_t el, uint32_t i)
{
    return static_cast<ElectrodeDacMuxEnumNet>(VEK_TAVRIC(GetElectrodeDacMuxHsOnIfb(el, i)));
}
ElectrodeDacMuxEnumNet CTavricBasicNet::GetElectrodeDacMuxHsOnKyu(uint32_t hs, uint32_t el, uint32_t i)
{
    return static_cast<ElectrodeDacMuxEnumNet>(VEK_TAVRIC(GetElectrodeDacMuxHsOnKyu(hs, el, i)));
}
void CTavricBasicNet::SetElectrodeEnableHsOnIfb(uint32_t el, uint32_t i, bool enable)
{
    // A single flag is sent as the word 1 or 0, the same encoding Flags() gives to the entries of
    // the array overload.
    VEK_TAVRIC(SetElectrodeEnableHsOnIfb(el, i, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetElectrodeEnableHsOnIfb(uint32_t el, uint32_t i, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetElectrodeEnableHsOnIfb(el, i, v.data(), CountOf(v.size())));
}
void CTavricBasicNet::SetElectrodeEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, bool enable)
{
    VEK_TAVRIC(SetElectrodeEnableHsOnKyu(hs, el, i, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetElectrodeEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t i, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetElectrodeEnableHsOnKyu(hs, el, i, v.data(), CountOf(v.size())));
}
bool CTavricBasicNet::GetElectrodeEnableHsOnIfb(uint32_t el, uint32_t i)
{
    return VEK_TAVRIC(GetElectrodeEnableHsOnIfb(el, i)) != 0;
}
bool CTavricBasicNet::GetElectrodeEnableHsOnKyu(uint32_t hs, uint32_t el, uint32_t i)
{
    return VEK_TAVRIC(GetElectrodeEnableHsOnKyu(hs, el, i)) != 0;
}
void CTavricBasicNet::SetExternalElectrodeEnable(uint32_t ch, uint32_t i, bool enable)
{
    VEK_TAVRIC(SetExternalElectrodeEnable(ch, i, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetExternalElectrodeEnable(uint32_t ch, uint32_t i, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetExternalElectrodeEnable(ch, i, v.data(), CountOf(v.size())));
}
bool CTavricBasicNet::GetExternalElectrodeEnable(uint32_t ch, uint32_t i)
{
    return VEK_TAVRIC(GetExternalElectrodeEnable(ch, i)) != 0;
}
void CTavricBasicNet::SetBlankingEnableHsOnIfb(uint32_t el, bool enable)
{
    VEK_TAVRIC(SetBlankingEnableHsOnIfb(el, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetBlankingEnableHsOnIfb(uint32_t el, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetBlankingEnableHsOnIfb(el, v.data(), CountOf(v.size())));
}
void CTavricBasicNet::SetBlankingEnableHsOnKyu(uint32_t hs, uint32_t el, bool enable)
{
    VEK_TAVRIC(SetBlankingEnableHsOnKyu(hs, el, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetBlankingEnableHsOnKyu(uint32_t hs, uint32_t el, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetBlankingEnableHsOnKyu(hs, el, v.data(), CountOf(v.size())));
}
bool CTavricBasicNet::GetBlankingEnableHsOnIfb(uint32_t el) { return VEK_TAVRIC(GetBlankingEnableHsOnIfb(el)) != 0; }
bool CTavricBasicNet::GetBlankingEnableHsOnKyu(uint32_t hs, uint32_t el)
{
    return VEK_TAVRIC(GetBlankingEnableHsOnKyu(hs, el)) != 0;
}
void CTavricBasicNet::SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t el, bool enable)
{
    VEK_TAVRIC(SetEnableAmplifierProtectionSwitchHsOnIfb(el, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t el, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetEnableAmplifierProtectionSwitchHsOnIfb(el, v.data(), CountOf(v.size())));
}
void CTavricBasicNet::SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t hs, uint32_t el, bool enable)
{
    VEK_TAVRIC(SetEnableAmplifierProtectionSwitchHsOnKyu(hs, el, uint32_t(enable ? 1 : 0)));
}
void CTavricBasicNet::SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t hs, uint32_t el, const std::vector<bool>& enable)
{
    const auto v = Flags(enable);
    VEK_TAVRIC(SetEnableAmplifierProtectionSwitchHsOnKyu(hs, el, v.data(), CountOf(v.size())));
}
bool CTavricBasicNet::GetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t el)
{
    return VEK_TAVRIC(GetEnableAmplifierProtectionSwitchHsOnIfb(el)) != 0;
}
bool CTavricBasicNet::GetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t hs, uint32_t el)
{
    return VEK_TAVRIC(GetEnableAmplifierProtectionSwitchHsOnKyu(hs, el)) != 0;
}

// ---- trigger sources and list mode ----

void CTavricBasicNet::SetTriggerSource(uint32_t trigger, TriggerSourceEnumNet source) { SetTriggerSource(trigger, source, 0); }
// The offset is handed to the native call as its own argument and is not combined with the source
// here. The overload without it sends 0.
void CTavricBasicNet::SetTriggerSource(uint32_t trigger, TriggerSourceEnumNet source, int32_t offset)
{
    VEK_TAVRIC(SetTriggerSource(trigger, static_cast<TriggerSourceEnum>(source), offset));
}
TriggerSourceEnumNet CTavricBasicNet::GetTriggerSource(uint32_t trigger)
{
    return static_cast<TriggerSourceEnumNet>(VEK_TAVRIC(GetTriggerSource(trigger)));
}
void CTavricBasicNet::SetListmodeIndexRange(uint32_t group, uint32_t start, uint32_t end, uint32_t mode)
{
    VEK_TAVRIC(SetListmodeIndexRange(group, start, end, mode));
}
// The three results are written by the native call straight into the caller's variables, without
// locals in between, so they should not be relied on after an exception. Their order matches
// SetListmodeIndexRange, and as all three are uint32_t, only the order tells them apart.
void CTavricBasicNet::GetListmodeIndexRange(uint32_t group, uint32_t& start, uint32_t& end, uint32_t& mode)
{
    VEK_TAVRIC(GetListmodeIndexRange(group, start, end, mode));
}
void CTavricBasicNet::SetListmodeTriggerSource(uint32_t group, TriggerSourceEnumNet source)
{
    SetListmodeTriggerSource(group, source, 0);
}
// Mirrors SetTriggerSource for a list mode group, down to the separate offset that the shorter
// overload sets to 0.
void CTavricBasicNet::SetListmodeTriggerSource(uint32_t group, TriggerSourceEnumNet source, int32_t offset)
{
    VEK_TAVRIC(SetListmodeTriggerSource(group, static_cast<TriggerSourceEnum>(source), offset));
}
TriggerSourceEnumNet CTavricBasicNet::GetListmodeTriggerSource(uint32_t group)
{
    return static_cast<TriggerSourceEnumNet>(VEK_TAVRIC(GetListmodeTriggerSource(group)));
}
void CTavricBasicNet::ListModeSendStart(uint32_t mask) { VEK_TAVRIC(ListModeSendStart(mask)); }
// Takes the mask alone; unlike SendStop, there are no options to pass along.
void CTavricBasicNet::ListModeSendStop(uint32_t mask) { VEK_TAVRIC(ListModeSendStop(mask)); }
void CTavricBasicNet::SetHeadstage(uint32_t hs) { VEK_TAVRIC(SetHeadstage(hs)); }
uint32_t CTavricBasicNet::GetHeadstage() { return VEK_TAVRIC(GetHeadstage()); }
void CTavricBasicNet::SetDacAmplificationFactor(uint32_t dac, double f) { VEK_TAVRIC(SetDacAmplificationFactor(dac, f)); }
double CTavricBasicNet::GetDacAmplificationFactor(uint32_t dac) { return VEK_TAVRIC(GetDacAmplificationFactor(dac)); }

// ---- digital ports, sync outputs, identity ----

void CTavricBasicNet::SetDigoutMode(TavricDigoutModeEnumNet mode)
{
    VEK_TAVRIC(SetDigoutMode(static_cast<TavricDigoutModeEnum>(mode)));
}
TavricDigoutModeEnumNet CTavricBasicNet::GetDigoutMode()
{
    return static_cast<TavricDigoutModeEnumNet>(VEK_TAVRIC(GetDigoutMode()));
}
void CTavricBasicNet::SetDigoutValue(uint32_t v) { VEK_TAVRIC(SetDigoutValue(v)); }
uint32_t CTavricBasicNet::GetDigoutValue() { return VEK_TAVRIC(GetDigoutValue()); }
uint32_t CTavricBasicNet::GetDiginValue() { return VEK_TAVRIC(GetDiginValue()); }
// Channel first, then the map, both uint32_t; the map goes through as a raw word, with no test of
// its bits here.
void CTavricBasicNet::SetSyncoutMap(uint32_t ch, uint32_t map) { VEK_TAVRIC(SetSyncoutMap(ch, map)); }
uint32_t CTavricBasicNet::GetSyncoutMap(uint32_t ch) { return VEK_TAVRIC(GetSyncoutMap(ch)); }
bool CTavricBasicNet::HasDigitalPort() { return VEK_TAVRIC(HasDigitalPort()); }
bool CTavricBasicNet::HasFilterAmp() { return VEK_TAVRIC(HasFilterAmp()); }
bool CTavricBasicNet::LegacyHasOutputMap() { return VEK_TAVRIC(LegacyHasOutputMap()); }

}  // namespace Vek::Usb
