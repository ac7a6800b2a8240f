/*
 * Puts a stimulus generator into download mode on connect and turns calls for triggers, channel
 * data, segments, status and DAC offsets into commands. A command operation fetches the current
 * device handle, calls one library function and hands the status to Record, which may throw.
 * Arguments that travel in 8 or 16 bits are range-checked first, so a bad one sends nothing. The
 * status poll lives as long as the object: it is created in the constructor, started at connect or
 * by InitStatusPoll, stopped at disconnect and destroyed first in the destructor.
 */
#include "stimulation/TavricDownload.h"

#include <new>

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "functions/potentiostat/PotentiostatCommands.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenDownload.h"
#include "stimulation/transport/StimGenIdentity.h"

using vek::Status_ParameterOutOfRange;

namespace {

// Upper limit in bytes for one answer, which GetSweepCount checks before it sends a request.
constexpr uint64_t kMaxAnswer = 0xFFFF;
// With 8 bytes a record, 8191 records (65528 bytes) still fit in one answer and 8192 (65536 bytes)
// do not.
constexpr uint32_t kSweepRecordBytes = 8;

}  // namespace

CTavricDownload::CTavricDownload(uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                                 CPvgStatusPollLoop::ValuesCallback values, void* context)
    : m_poll(StimGen_CreateStatusPoll())
{
    // A throw here skips the destructor, which is fine because there is no poll to release yet.
    // Past this check the other methods use m_poll without testing it.
    if (!m_poll)
        throw std::bad_alloc();
    // A context alone does not initialize the poll. The start status is dropped here; without a
    // connection only the callbacks are stored, and OnConnect starts the poll later.
    if (window || status || values)
        InitStatusPoll(window, status, values, context);
}

CTavricDownload::~CTavricDownload()
{
    // Before the device's own teardown: no status callback runs once it goes.
    StimGen_DestroyStatusPoll(m_poll);
}

// With exceptions off, a failed step does not end the hook: the remaining steps still run and 0 is
// returned, so the caller has to look at the recorded status. With exceptions on, a failure leaves
// before the poll is started.
uint32_t CTavricDownload::OnConnect()
{
    vekusb_hal_device_t* device = GetDeviceHandle();
    Record(StimGen_EnsureDownloadConfiguration(device));
    Record(StimGen_SelectDownloadMode(device));
    StimGen_StartPoll(m_poll, device);
    return 0;
}

// Only stops the poll. The object is kept, so the next OnConnect can start it again.
void CTavricDownload::OnDisconnect() { StimGen_StopPoll(m_poll); }

uint32_t CTavricDownload::InitStatusPoll(uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                                         CPvgStatusPollLoop::ValuesCallback values, void* context)
{
    // The callbacks must be in place before the start, because the worker thread may report as
    // soon as it runs.
    StimGen_InitStatusPoll(m_poll, window, status, values, context);
    return StimGen_StartPoll(m_poll, GetDeviceHandle());
}

// ---- the operations of download mode ----

void CTavricDownload::SetupTrigger(uint32_t first_trigger, uint32_t n, const uint32_t* channelmap,
                                   const uint32_t* syncoutmap, const uint32_t* repeat)
{
    // The two null arrays leave their record fields at 0; download mode offers no parameters for
    // them.
    Record(StimGen_SetupTrigger(GetDeviceHandle(), first_trigger, n, channelmap, syncoutmap, nullptr, nullptr, repeat));
}

void CTavricDownload::SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat)
{
    // The addresses of the by-value parameters serve as arrays of one element, so they are valid
    // only during this call. None is null, so all three fields are set.
    SetupTrigger(trigger, 1, &channelmap, &syncoutmap, &repeat);
}

void CTavricDownload::GetTrigger(uint32_t n, uint32_t* channelmap, uint32_t* syncoutmap, uint32_t* repeat)
{
    // The null outputs skip the two fields that the streaming class reads as digoutmap and
    // autostart.
    Record(StimGen_GetTrigger(GetDeviceHandle(), n, channelmap, syncoutmap, nullptr, nullptr, repeat));
}

void CTavricDownload::GetSweepCount(uint32_t n, uint32_t* sweeps, uint32_t* triggers)
{
    // The product is formed in 64 bits. In 32 bits, n = 0x20000000 would wrap to 0 and pass the
    // check.
    if (uint64_t(n) * kSweepRecordBytes > kMaxAnswer) {
        Record(Status_ParameterOutOfRange);
        return;
    }
    Record(StimGen_GetSweepCount(GetDeviceHandle(), n, sweeps, triggers));
}

void CTavricDownload::ForceStatusEvent() { StimGen_ForceStatusEvent(m_poll); }

void CTavricDownload::ResetStatus(uint32_t triggermap)
{
    // The map is cut to one byte below. Without the check 0x100 would become 0 and the call would
    // act on a different set of triggers than asked for.
    if (triggermap > 0xFF) {
        Record(Status_ParameterOutOfRange);
        return;
    }
    Record(StimGen_ResetStatus(GetDeviceHandle(), uint8_t(triggermap)));
}

uint32_t CTavricDownload::GetMemoryUsageDAC(uint32_t channel)
{
    uint32_t value = 0;
    // Record is evaluated before value is read, so the result is the filled-in one. With
    // exceptions off, a returned 0 can be a real reading or a failure; the recorded status tells
    // them apart. The other getters here work the same way.
    return Record(StimGen_GetMemoryUsageDAC(GetDeviceHandle(), channel, &value)) ? value : 0;
}

uint32_t CTavricDownload::GetMemoryUsageSyncout(uint32_t channel)
{
    uint32_t value = 0;
    return Record(StimGen_GetMemoryUsageSyncout(GetDeviceHandle(), channel, &value)) ? value : 0;
}

void CTavricDownload::ClearChannelData(uint32_t channel) { Record(StimGen_ClearChannelData(GetDeviceHandle(), channel)); }
void CTavricDownload::ClearSyncData(uint32_t channel) { Record(StimGen_ClearSyncData(GetDeviceHandle(), channel)); }

void CTavricDownload::SendSyncData(uint32_t channel, const uint16_t* pData, const uint64_t* tData, uint32_t n)
{
    Record(StimGen_SendSyncData(GetDeviceHandle(), channel, pData, tData, n));
}

void CTavricDownload::SendChannelData(uint32_t channel, const uint16_t* pData, const uint64_t* tData, uint32_t n)
{
    Record(StimGen_SendChannelData(GetDeviceHandle(), channel, pData, tData, n));
}

void CTavricDownload::EnableAutoReset() { Record(StimGen_EnableAutoReset(GetDeviceHandle())); }
void CTavricDownload::DisableAutoReset() { Record(StimGen_DisableAutoReset(GetDeviceHandle())); }

void CTavricDownload::SetupRetriggerMode(RetriggerActionEnum same_trigger, RetriggerActionEnum other_trigger)
{
    // Any negative trigger number means all triggers, so both forms end in the same command.
    SetupRetriggerMode(int8_t(-1), same_trigger, other_trigger);
}

void CTavricDownload::SetupRetriggerMode(int8_t trigger, RetriggerActionEnum same_trigger,
                                         RetriggerActionEnum other_trigger)
{
    Record(StimGen_SetupRetriggerMode(GetDeviceHandle(), trigger, uint32_t(same_trigger), uint32_t(other_trigger)));
}

// ---- non-virtual ----

void CTavricDownload::SendPreparedData(uint32_t channel, const void* data, int32_t length,
                                       PVG_DestinationEnum destination)
{
    Record(StimGen_SendPreparedData(GetDeviceHandle(), channel, data, length, destination));
}

void CTavricDownload::AppendPreparedData(uint32_t channel, const void* data, int32_t length,
                                         PVG_DestinationEnum destination)
{
    Record(StimGen_AppendPreparedData(GetDeviceHandle(), channel, data, length, destination));
}

void CTavricDownload::SendPreparedBytes(uint32_t channel, const void* data, uint64_t bytes,
                                        PVG_DestinationEnum destination, bool clear)
{
    // clear chooses between replacing the channel's data (1) and extending it (0). Here the length
    // is in bytes for every destination, unlike the two methods above.
    Record(StimGen_ClearChannel_SendPreparedBytes(GetDeviceHandle(), channel, data, bytes, destination, clear ? 1 : 0));
}

void CTavricDownload::SegmentDefine(uint32_t n, const uint32_t* segment_list)
{
    Record(StimGen_SegmentDefine(GetDeviceHandle(), n, segment_list));
}

void CTavricDownload::SegmentSelect(uint32_t segment, TavricSegmentFlagsEnum segmentflags)
{
    const auto flags = uint32_t(segmentflags);
    // The flags travel in 16 bits: 0x10001 would arrive as 1. A negative enum value becomes a
    // large unsigned number and is rejected too.
    if (flags > 0xFFFF) {
        Record(Status_ParameterOutOfRange);
        return;
    }
    Record(StimGen_SegmentSelect(GetDeviceHandle(), segment, uint16_t(flags)));
}

void CTavricDownload::SegmentStart(uint32_t triggermap, uint32_t segment, TavricSegmentFlagsEnum segmentflags)
{
    const auto flags = uint32_t(segmentflags);
    // Both arguments are checked before the request, so one bad value starts nothing. The segment
    // number goes on in full width, unchecked here.
    if (triggermap > 0xFF || flags > 0xFFFF) {
        Record(Status_ParameterOutOfRange);
        return;
    }
    Record(StimGen_SegmentStart(GetDeviceHandle(), uint8_t(triggermap), segment, uint16_t(flags)));
}

void CTavricDownload::EnableMultiFileMode(TavricMultiFileSubmodeEnum submode)
{
    const auto value = uint32_t(submode);
    if (value > 0xFFFF) {
        Record(Status_ParameterOutOfRange);
        return;
    }
    Record(StimGen_EnableMultiFileMode(GetDeviceHandle(), uint16_t(value)));
}

void CTavricDownload::DisableMultiFileMode() { Record(StimGen_DisableMultiFileMode(GetDeviceHandle())); }

void CTavricDownload::QueryTriggerstatus(_pvgstatus_t& result)
{
    uint8_t reply[vek::stimgen::kTriggerStatusBytes] = {};
    uint32_t received = 0;
    // The status is held back instead of being recorded at once, because Record may throw and
    // result would then stay unfilled.
    const uint32_t status = StimGen_QueryTriggerstatus(GetDeviceHandle(), reply, &received);
    // After a failure the length is given as 0, so bytes of a partial answer are not decoded.
    StimGen_DecodeTriggerStatus(reply, status == 0 ? received : 0, &result);
    Record(status);
}

void CTavricDownload::SetOutputMap(const uint32_t ChannelLayout[8])
{
    // The parameter is really a pointer: the compiler does not enforce the eight words, so the
    // caller must supply them.
    Record(StimGen_SetOutputMap(GetDeviceHandle(), ChannelLayout));
}

int32_t CTavricDownload::GetModuleTemp(uint32_t channel)
{
    int32_t value = 0;
    return Record(StimGen_GetModuleTemp(GetDeviceHandle(), channel, &value)) ? value : 0;
}

uint32_t CTavricDownload::GetModuleCurrent(uint32_t channel)
{
    uint32_t value = 0;
    return Record(StimGen_GetModuleCurrent(GetDeviceHandle(), channel, &value)) ? value : 0;
}

void CTavricDownload::LegacySetDacOffset(uint32_t channel, int32_t offset)
{
    Record(Potentiostat_SetDacOffset(GetDeviceHandle(), channel, offset));
}

int32_t CTavricDownload::LegacyGetDacOffset(uint32_t channel)
{
    uint32_t value = 0;
    // The read command delivers an unsigned word, which the cast turns back into a signed offset:
    // 0xFFFFFFF6 gives -10.
    return Record(Mea_GetDacOffset(GetDeviceHandle(), channel, &value)) ? int32_t(value) : 0;
}

void CTavricDownload::LegacyResetDacOffset(uint32_t channel)
{
    Record(Potentiostat_ResetDacOffset(GetDeviceHandle(), channel));
}

void CTavricDownload::LegacyBurnDacOffset() { Record(Potentiostat_BurnDacOffset(GetDeviceHandle())); }
