/*
 * Forwards a stimulus generator's download calls to its native device, turning vectors into
 * pointers and counts and the Net enums into native ones. CTavricDownloadBasicNet handles
 * triggers, sweep counts, raw channel and sync data and retrigger rules; CTavricDownloadNet adds
 * prepared data, segments, the output map and the status events. Calls run inside CallNative, and
 * size checks come before a count is narrowed or a pointer handed over. Status events take the
 * opposite path: native callbacks, installed once per wrapper, copy the data and raise the events.
 * Teardown must end the poll while the callback objects still exist.
 */
#include "api/stimulation/TavricDownloadNet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/Status.h"

namespace Vek::Usb {
namespace {

constexpr const char* kUnequalSizes = "Unequal array sizes";
// Upper limit in bytes for the size TriggerRecords computes: 3276 records of 20 bytes (65520)
// pass, 3277 (65540) do not; with 8-byte records the last count that passes is 8191.
constexpr uint64_t kMaxAnswer = 0xFFFF;
constexpr uint32_t kTriggerRecordBytes = 20;
constexpr uint32_t kSweepRecordBytes = 8;
// The native SetOutputMap gets a pointer without a count, so this length has to be enforced before
// the call.
constexpr size_t kOutputMapWords = 8;

// Converts by number alone, so both enums must keep equal values for equal meanings. Only
// SendBytes needs it; the PrepareAnd... methods hand the Net enum on to the stimulus function.
PVG_DestinationEnum ToNative(PVG_DestinationEnumNet d) { return static_cast<PVG_DestinationEnum>(d); }

}  // namespace

// ---- CTavricDownloadBasicNet ----

#define VEK_DOWNLOAD(expression) CallNative([&]() -> decltype(auto) { return DownloadBasic().expression; })

// The base is built first and has taken the container by the time *this is passed to the stimulus
// function.
CTavricDownloadBasicNet::CTavricDownloadBasicNet(CVekUsbPointerContainer container)
    : CTavricBasicNet(container), m_stimulus(std::make_unique<CStimulusFunctionNet>(*this))
{
}

// For a CTavricDownloadNet this is a repeated call, as that class's destructor has already run
// Dispose. Dispose and whatever it calls must therefore tolerate being run twice; m_stimulus is
// still non-null the second time.
CTavricDownloadBasicNet::~CTavricDownloadBasicNet() { Dispose(); }

void CTavricDownloadBasicNet::Dispose()
{
    // The stimulus function goes first (its poll with it); the wrapper stays
    // until this object goes, as a handler of its event may run this.
    if (m_stimulus)
        m_stimulus->Dispose();
    // Comes last so that the stimulus function is disposed while the base still has its native
    // device.
    CTavricBasicNet::Dispose();
}

// Throws directly, without recording a status or looking at the exception setting, because there
// is no suitable device to keep a status on.
CTavricDownloadBasic& CTavricDownloadBasicNet::DownloadBasic() const
{
    CTavricDownloadBasic* device = GetDownloadBasic();
    if (!device)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *device;
}

// Number of triggers to make room for, or 0 when the count fails or the records would exceed
// kMaxAnswer. Callers size their buffers with it and treat 0 as nothing to fetch.
uint32_t CTavricDownloadBasicNet::TriggerRecords(uint32_t recordBytes)
{
    CTavricDownloadBasic& device = DownloadBasic();
    const uint32_t n = CallNative([&] { return device.GetNumberOfTriggerInputs(); });
    // Widened before multiplying: 0x20000000 triggers of 8 bytes would wrap to 0 in 32 bits and
    // pass the check.
    if (uint64_t(n) * recordBytes > kMaxAnswer) {
        // With exceptions enabled this leaves the method; otherwise the status is kept and the 0
        // below tells the caller to stop.
        CallNative([&] { device.SetStatusAndThrow(vek::Status_ParameterOutOfRange); });
        return 0;
    }
    return n;
}

// The three vectors are parallel: entry i of each belongs to the same trigger, counted from
// first_trigger.
void CTavricDownloadBasicNet::SetupTrigger(uint32_t first_trigger, const std::vector<uint32_t>& channelmap,
                                           const std::vector<uint32_t>& syncoutmap,
                                           const std::vector<uint32_t>& repeat)
{
    // Checked before the device is looked up, so sizes such as 3, 3 and 2 give
    // std::invalid_argument even without a device, and no status is recorded. The native call gets
    // one count for all three pointers and would read past the shorter vector.
    if (channelmap.size() != syncoutmap.size() || channelmap.size() != repeat.size())
        throw std::invalid_argument(kUnequalSizes);
    CTavricDownloadBasic& device = DownloadBasic();
    CallNative([&] {
        // 65535 entries pass, 65536 fail. The return matters when exceptions are off:
        // SetStatusAndThrow then comes back, and without it the request would still go out.
        if (channelmap.size() > 0xFFFF) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        device.SetupTrigger(first_trigger, uint32_t(channelmap.size()), channelmap.data(), syncoutmap.data(),
                            repeat.data());
    });
}

void CTavricDownloadBasicNet::SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap,
                                                 uint32_t repeat)
{
    // The macro looks up the device inside the lambda, so a missing device is also noticed within
    // CallNative.
    VEK_DOWNLOAD(SetupTriggerSingle(trigger, channelmap, syncoutmap, repeat));
}

void CTavricDownloadBasicNet::GetTrigger(std::vector<uint32_t>& channelmap, std::vector<uint32_t>& syncoutmap,
                                         std::vector<uint32_t>& repeat)
{
    // Emptied first, so a caller's old contents never pass for an answer when the count is 0 or
    // something below throws.
    channelmap.clear();
    syncoutmap.clear();
    repeat.clear();
    const uint32_t n = TriggerRecords(kTriggerRecordBytes);
    if (n == 0)
        return;
    // Filled as locals and moved out after the request; if that throws, the caller's vectors stay
    // empty.
    std::vector<uint32_t> c(n), s(n), r(n);
    VEK_DOWNLOAD(GetTrigger(n, c.data(), s.data(), r.data()));
    channelmap = std::move(c);
    syncoutmap = std::move(s);
    repeat = std::move(r);
}

// Works as GetTrigger does, but with 8-byte records, so more triggers fit under the same limit.
void CTavricDownloadBasicNet::GetSweepCount(std::vector<uint32_t>& sweeps, std::vector<uint32_t>& triggers)
{
    sweeps.clear();
    triggers.clear();
    const uint32_t n = TriggerRecords(kSweepRecordBytes);
    if (n == 0)
        return;
    std::vector<uint32_t> s(n), t(n);
    VEK_DOWNLOAD(GetSweepCount(n, s.data(), t.data()));
    sweeps = std::move(s);
    triggers = std::move(t);
}

void CTavricDownloadBasicNet::ForceStatusEvent() { VEK_DOWNLOAD(ForceStatusEvent()); }
void CTavricDownloadBasicNet::ResetStatus(uint32_t triggermap) { VEK_DOWNLOAD(ResetStatus(triggermap)); }
// decltype(auto) in the macro's lambda hands the native return value through CallNative unchanged.
uint32_t CTavricDownloadBasicNet::GetMemoryUsageDAC(uint32_t Channel) { return VEK_DOWNLOAD(GetMemoryUsageDAC(Channel)); }
uint32_t CTavricDownloadBasicNet::GetMemoryUsageSyncout(uint32_t Channel)
{
    return VEK_DOWNLOAD(GetMemoryUsageSyncout(Channel));
}
void CTavricDownloadBasicNet::ClearChannelData(uint32_t channel) { VEK_DOWNLOAD(ClearChannelData(channel)); }
void CTavricDownloadBasicNet::ClearSyncData(uint32_t channel) { VEK_DOWNLOAD(ClearSyncData(channel)); }

// tData is optional: empty means no times are given, otherwise it needs one entry per value in
// pData. Four values with no times are accepted, four values with three times throw
// std::invalid_argument.
void CTavricDownloadBasicNet::SendChannelData(uint32_t channel, const std::vector<uint16_t>& pData,
                                              const std::vector<uint64_t>& tData)
{
    if (!tData.empty() && tData.size() != pData.size())
        throw std::invalid_argument(kUnequalSizes);
    CTavricDownloadBasic& device = DownloadBasic();
    CallNative([&] {
        // The native count has 32 bits; 2^32 values would otherwise be narrowed to a count of 0.
        if (pData.size() > std::numeric_limits<uint32_t>::max()) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        // An empty tData is passed explicitly as nullptr, since data() of an empty vector need not
        // be null.
        device.SendChannelData(channel, pData.data(), tData.empty() ? nullptr : tData.data(), uint32_t(pData.size()));
    });
}

// Follows the same rules as SendChannelData for sizes, optional times and the 32-bit count; keep
// the two in step.
void CTavricDownloadBasicNet::SendSyncData(uint32_t channel, const std::vector<uint16_t>& pData,
                                           const std::vector<uint64_t>& tData)
{
    if (!tData.empty() && tData.size() != pData.size())
        throw std::invalid_argument(kUnequalSizes);
    CTavricDownloadBasic& device = DownloadBasic();
    CallNative([&] {
        if (pData.size() > std::numeric_limits<uint32_t>::max()) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        device.SendSyncData(channel, pData.data(), tData.empty() ? nullptr : tData.data(), uint32_t(pData.size()));
    });
}

void CTavricDownloadBasicNet::EnableAutoReset() { VEK_DOWNLOAD(EnableAutoReset()); }
void CTavricDownloadBasicNet::DisableAutoReset() { VEK_DOWNLOAD(DisableAutoReset()); }

void CTavricDownloadBasicNet::SetupRetriggerMode(RetriggerActionEnumNet same_trigger,
                                                 RetriggerActionEnumNet other_trigger)
{
    // Both actions are cast by number, so RetriggerActionEnumNet has to match the native enum
    // value for value.
    VEK_DOWNLOAD(SetupRetriggerMode(static_cast<RetriggerActionEnum>(same_trigger),
                                    static_cast<RetriggerActionEnum>(other_trigger)));
}

// The trigger is already narrowed to 8 signed bits on entry: a caller's 200 arrives as -56.
void CTavricDownloadBasicNet::SetupRetriggerMode(int8_t trigger, RetriggerActionEnumNet same_trigger,
                                                 RetriggerActionEnumNet other_trigger)
{
    VEK_DOWNLOAD(SetupRetriggerMode(trigger, static_cast<RetriggerActionEnum>(same_trigger),
                                    static_cast<RetriggerActionEnum>(other_trigger)));
}

// ---- CTavricDownloadNet ----

#define VEK_DL(expression) CallNative([&]() -> decltype(auto) { return Download().expression; })

// The new native device goes straight into the container, and the wrapper owns it from there.
CTavricDownloadNet::CTavricDownloadNet() : CTavricDownloadNet(CVekUsbPointerContainer{new CTavricDownload}) {}

CTavricDownloadNet::CTavricDownloadNet(OnPvgPollStatus handler) : CTavricDownloadNet()
{
    // The delegated constructor has finished by now, so the events and both callback objects exist
    // should adding the handler run InstallCallbacks.
    TavricPollStatusEvent.Add(std::move(handler));
}

// Both events share InstallCallbacks, which registers both native callbacks together. A callback
// can therefore arrive for an event nobody listens to, which is why each checks for handlers
// before raising. The lambdas capture this, so the object must outlive the poll.
CTavricDownloadNet::CTavricDownloadNet(CVekUsbPointerContainer container)
    : CTavricDownloadBasicNet(container),
      TavricPollStatusEvent([this] { InstallCallbacks(); }),
      MwPollStatusEvent([this] { InstallCallbacks(); }),
      m_statusCallback([this](void*, uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values) {
          OnStatus(status, record, count, values);
      }),
      m_valuesCallback([this](void*, uint32_t temperature, uint32_t plate, uint32_t switchState) {
          if (!MwPollStatusEvent.Empty())
              MwPollStatusEvent.Raise(temperature, plate, switchState);
      })
{
}

CTavricDownloadNet::CTavricDownloadNet(CVekUsbPointerContainer container, OnPvgPollStatus handler)
    : CTavricDownloadNet(container)
{
    TavricPollStatusEvent.Add(std::move(handler));
}

// The base destructor's own Dispose would be too late: this class's events and callback objects
// are destroyed before it runs.
CTavricDownloadNet::~CTavricDownloadNet()
{
    // The poll ends with the native device, before the delegates go.
    Dispose();
}

CTavricDownload& CTavricDownloadNet::Download() const
{
    CTavricDownload* device = GetDownload();
    if (!device)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *device;
}

// Registers the callbacks at most once, whichever event asks first. The lock is held through
// InitStatusPoll, so a second thread returns only when the callbacks are in place.
void CTavricDownloadNet::InstallCallbacks()
{
    std::lock_guard lock(m_installMutex);
    if (m_installed)
        return;
    // If this throws for want of a device, m_installed stays false and a later call tries again.
    CTavricDownload& device = Download();
    // Starts the poll too when the device is connected; its status is not
    // the caller's (a backend without a status poll gives no events).
    device.InitStatusPoll(0, m_statusCallback.Get(), m_valuesCallback.Get(), nullptr);
    m_installed = true;
}

// Receives the native status callback; record and values are converted here, before any handler
// sees them.
void CTavricDownloadNet::OnStatus(uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values)
{
    if (TavricPollStatusEvent.Empty())
        return;
    // Bounds the count before it is used as a length: -1 becomes 0, anything above kPvgMaxValues
    // is cut to it, and null values give an empty vector.
    const int32_t n = values ? std::clamp(count, 0, int32_t(kPvgMaxValues)) : 0;
    TavricPollStatusEvent.Raise(status, PvgStatusNet::FromPtr(record), std::vector<int32_t>(values, values + n));
}

void CTavricDownloadNet::PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points,
                                            PVG_DestinationEnumNet destType)
{
    // Preparation and sending are left to the stimulus function created in the base constructor;
    // the five methods after this one delegate in the same way.
    Stimulus().PrepareAndSendData(channel, points, destType);
}

void CTavricDownloadNet::PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                            const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType)
{
    Stimulus().PrepareAndSendData(channel, amplitude, duration, destType);
}

void CTavricDownloadNet::PrepareAndAppendData(uint32_t channel, StimulusDataPointsNet& points,
                                              PVG_DestinationEnumNet destType)
{
    Stimulus().PrepareAndAppendData(channel, points, destType);
}

void CTavricDownloadNet::PrepareAndAppendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                              const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType)
{
    Stimulus().PrepareAndAppendData(channel, amplitude, duration, destType);
}

void CTavricDownloadNet::ClearChannel_PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points,
                                                         PVG_DestinationEnumNet destType, bool doClear)
{
    Stimulus().ClearChannel_PrepareAndSendData(channel, points, destType, doClear);
}

void CTavricDownloadNet::ClearChannel_PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                                         const std::vector<uint64_t>& duration,
                                                         PVG_DestinationEnumNet destType, bool doClear)
{
    Stimulus().ClearChannel_PrepareAndSendData(channel, amplitude, duration, destType, doClear);
}

// Common path of SendPreparedData and AppendPreparedData, which differ only in the clear flag. The
// bytes are passed on as they are, with no conversion or look at their content.
void CTavricDownloadNet::SendBytes(uint32_t channel, const std::vector<uint8_t>& pData,
                                   PVG_DestinationEnumNet destType, bool clear)
{
    VEK_DL(SendPreparedBytes(channel, pData.data(), pData.size(), ToNative(destType), clear));
}

void CTavricDownloadNet::SendPreparedData(uint32_t channel, const std::vector<uint8_t>& pData,
                                          PVG_DestinationEnumNet destTypeNet)
{
    SendBytes(channel, pData, destTypeNet, true);
}

void CTavricDownloadNet::AppendPreparedData(uint32_t channel, const std::vector<uint8_t>& pData,
                                            PVG_DestinationEnumNet destTypeNet)
{
    SendBytes(channel, pData, destTypeNet, false);
}

void CTavricDownloadNet::SegmentDefine(const std::vector<uint32_t>& segment_list)
{
    CTavricDownload& device = Download();
    CallNative([&] {
        // Same 16-bit count limit as in SetupTrigger: a longer list fails as a whole instead of
        // being cut.
        if (segment_list.size() > 0xFFFF) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        device.SegmentDefine(uint32_t(segment_list.size()), segment_list.data());
    });
}

void CTavricDownloadNet::SegmentStart(uint32_t triggermap, uint32_t segment, TavricSegmentFlagsEnumNet segmentflags)
{
    VEK_DL(SegmentStart(triggermap, segment, static_cast<TavricSegmentFlagsEnum>(segmentflags)));
}

void CTavricDownloadNet::SegmentSelect(uint32_t segment, TavricSegmentFlagsEnumNet segmentflags)
{
    VEK_DL(SegmentSelect(segment, static_cast<TavricSegmentFlagsEnum>(segmentflags)));
}

void CTavricDownloadNet::EnableMultiFileMode(TavricMultiFileSubmodeEnumNet submode)
{
    VEK_DL(EnableMultiFileMode(static_cast<TavricMultiFileSubmodeEnum>(submode)));
}

void CTavricDownloadNet::DisableMultiFileMode() { VEK_DL(DisableMultiFileMode()); }

// A direct request on the caller's thread; it needs neither a handler nor the callbacks of
// InstallCallbacks.
PvgStatusNet CTavricDownloadNet::QueryTriggerstatus()
{
    _pvgstatus_t record;
    VEK_DL(QueryTriggerstatus(record));
    return PvgStatusNet::FromPtr(&record);
}

void CTavricDownloadNet::SetOutputMap(const std::vector<uint32_t>& ChannelLayout)
{
    CTavricDownload& device = Download();
    CallNative([&] {
        // Exactly eight words: with seven, the native side, knowing only the pointer, would read
        // past the vector's end. Longer lists are refused too, not truncated.
        if (ChannelLayout.size() != kOutputMapWords) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        device.SetOutputMap(ChannelLayout.data());
    });
}

void CTavricDownloadNet::LegacySetDacOffset(uint32_t channel, int32_t offset) { VEK_DL(LegacySetDacOffset(channel, offset)); }
int32_t CTavricDownloadNet::LegacyGetDacOffset(uint32_t channel) { return VEK_DL(LegacyGetDacOffset(channel)); }
void CTavricDownloadNet::LegacyResetDacOffset(uint32_t channel) { VEK_DL(LegacyResetDacOffset(channel)); }
// Separate from LegacySetDacOffset and LegacyResetDacOffset, neither of which calls it here; it
// takes no channel.
void CTavricDownloadNet::LegacyBurnDacOffset() { VEK_DL(LegacyBurnDacOffset()); }
// As with the other per-channel calls here, the channel is not checked in the wrapper but passed
// on unchanged.
int32_t CTavricDownloadNet::GetModuleTemp(uint32_t channel) { return VEK_DL(GetModuleTemp(channel)); }
uint32_t CTavricDownloadNet::GetModuleCurrent(uint32_t channel) { return VEK_DL(GetModuleCurrent(channel)); }

}  // namespace Vek::Usb
