/*
 * Runs a stimulus generator over the parent's device handle: it polls status, encodes and
 * downloads patterns, sets triggers, answers queries and feeds a multiplexed stream. Most methods
 * check their arguments, make one StimGen call and pass its status to Record. Two resources
 * outlive a call, the poll object and the stream pipe, and both are tied to the connection. A
 * wanted poll comes back on reconnect, while the pipe has to be opened again. Patterns are
 * prepared first, then sent, and the prepared arrays freed by the caller.
 */
#include "stimulation/StimulusFunction.h"

#include <limits>
#include <new>
#include <vector>

#include "core/Status.h"
#include "core/device/VekUsb.h"
#include "stimulation/transport/StimBuffer.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenDownload.h"
#include "stimulation/transport/StimGenEncodings.h"

CStimulusFunction::CStimulusFunction(CVekUsb* device) : CVekUsbFunction(device), m_poll(StimGen_CreateStatusPoll())
{
    // A failed creation has to end here, because the other methods use m_poll without a null test.
    // The destructor does not run after this throw, but no pipe is open yet either.
    if (!m_poll)
        throw std::bad_alloc();
}

CStimulusFunction::~CStimulusFunction()
{
    // The poll goes first, then a stream that is still open. A null m_pipe means that no stream is
    // open.
    StimGen_DestroyStatusPoll(m_poll);
    m_poll = nullptr;
    if (m_pipe)
        StimGen_CloseMultiplexedStream(&m_pipe);
}

uint32_t CStimulusFunction::OnConnect()
{
    // Resumes a poll that was running before the disconnect, or was asked for since, now on the
    // new handle. The stream is not restored: OpenMultiplexedStream has to be called again.
    if (m_pollWanted)
        StimGen_StartPoll(m_poll, GetDeviceHandle());
    return 0;
}

// Leaves m_pollWanted as it is, which is how OnConnect knows whether to start the poll again.
void CStimulusFunction::OnDisconnect()
{
    // The poll and the pipe read and write the device that goes now.
    StimGen_StopPoll(m_poll);
    if (m_pipe)
        StimGen_CloseMultiplexedStream(&m_pipe);
}

// Hands the status to the parent and answers true only for status 0, so callers can record and
// branch in one expression.
bool CStimulusFunction::Record(uint32_t status)
{
    SetStatusAndThrow(status);
    return status == 0;
}

// Guards the signed channel numbers before they are cast to unsigned: 0 to 65535 pass, while -1,
// which would become 4294967295, and 65536 record an out-of-range status. On false the caller
// sends nothing, since the failure is already recorded.
bool CStimulusFunction::Channel(int32_t channel)
{
    if (channel >= 0 && channel <= 0xFFFF)
        return true;
    Record(vek::Status_ParameterOutOfRange);
    return false;
}

// ---- status poll ----

void CStimulusFunction::InitStatusPoll(CPvgStatusPollLoop::StatusCallback status,
                                       CPvgStatusPollLoop::ValuesCallback values, void* context)
{
    StimGen_InitStatusPoll(m_poll, 0, status, values, context);
}

void CStimulusFunction::StartPoll()
{
    // Remembers the wish beyond this connection, so that OnConnect can repeat the start.
    m_pollWanted = true;
    StimGen_StartPoll(m_poll, GetDeviceHandle());
}

void CStimulusFunction::StopPoll()
{
    // Without this the next OnConnect would start the poll again.
    m_pollWanted = false;
    StimGen_StopPoll(m_poll);
}

void CStimulusFunction::ForceStatusEvent() { StimGen_ForceStatusEvent(m_poll); }

// ---- stimulus data ----

void CStimulusFunction::SendPreparedData(int32_t channel, const uint8_t* data, int32_t length,
                                         PVG_DestinationEnum destination)
{
    // Replaces what the channel holds; to send without the clear, call
    // ClearChannel_SendPreparedData with doClear false.
    ClearChannel_SendPreparedData(channel, data, length, destination, true);
}

void CStimulusFunction::ClearChannel_SendPreparedData(int32_t channel, const uint8_t* data, int32_t length,
                                                      PVG_DestinationEnum destination, bool doClear)
{
    if (Channel(channel))
        Record(StimGen_ClearChannel_SendPreparedData(GetDeviceHandle(), uint32_t(channel), data, length, destination,
                                                     doClear ? 1 : 0));
}

// Takes the size as 64 bits, the type of PrepareData's dataBytes, where the variant above takes
// the 32-bit length. The channel test and the optional clear are the same.
void CStimulusFunction::ClearChannel_SendPreparedBytes(int32_t channel, const uint8_t* data, uint64_t bytes,
                                                       PVG_DestinationEnum destination, bool doClear)
{
    if (Channel(channel))
        Record(StimGen_ClearChannel_SendPreparedBytes(GetDeviceHandle(), uint32_t(channel), data, bytes, destination,
                                                      doClear ? 1 : 0));
}

void CStimulusFunction::ClearChannelData(int32_t channel)
{
    if (Channel(channel))
        Record(StimGen_ClearChannelData(GetDeviceHandle(), uint32_t(channel)));
}

void CStimulusFunction::ClearSyncData(int32_t channel)
{
    if (Channel(channel))
        Record(StimGen_ClearSyncData(GetDeviceHandle(), uint32_t(channel)));
}

// ---- triggers and queries ----

void CStimulusFunction::SendStart(uint32_t triggermap) { Record(StimGen_SendStart(GetDeviceHandle(), triggermap)); }

void CStimulusFunction::SendStop(uint32_t triggermap, int32_t options)
{
    Record(StimGen_SendStop(GetDeviceHandle(), triggermap, options));
}

// The three arrays run in parallel, with n entries each, for the triggers from first_trigger on.
void CStimulusFunction::SetupTrigger(uint32_t first_trigger, uint32_t n, const uint32_t* channelmap,
                                     const uint32_t* syncoutmap, const uint32_t* repeat)
{
    Record(StimGen_SetupTrigger(GetDeviceHandle(), first_trigger, n, channelmap, syncoutmap, nullptr, nullptr, repeat));
}

void CStimulusFunction::SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat)
{
    // The parameters' addresses serve as arrays of one entry, which is why n is 1. They are valid
    // only until this call returns.
    SetupTrigger(trigger, 1, &channelmap, &syncoutmap, &repeat);
}

// Forms the whole body of a getter: it declares value, which the call expression must fill by that
// name, and returns from the enclosing function. After a failure it returns type{}, that is 0,
// even if the call had already written something to value. The do/while makes it one statement
// that takes the usual semicolon.
#define VEK_STIM_GET(type, call)               \
    do {                                       \
        type value{};                          \
        return Record(call) ? value : type{};  \
    } while (0)

uint32_t CStimulusFunction::GetDACResolution() { VEK_STIM_GET(uint32_t, StimGen_GetDACResolution(GetDeviceHandle(), &value)); }

bool CStimulusFunction::GetOutputIsUnipolar(uint32_t channel)
{
    uint32_t value = 0;
    // The status is tested first, so value counts only after a success. Any non-zero answer is
    // true; a failed query reads as false.
    return Record(StimGen_GetOutputIsUnipolar(GetDeviceHandle(), channel, &value)) && value != 0;
}

// This and the other range and resolution getters pass the unsigned channel on unchanged, without
// the Channel test.
int32_t CStimulusFunction::GetVoltageRangeInMicroVolt(uint32_t channel)
{
    VEK_STIM_GET(int32_t, StimGen_GetVoltageRangeInMicroVolt(GetDeviceHandle(), channel, &value));
}
int32_t CStimulusFunction::GetVoltageResolutionInMicroVolt(uint32_t channel)
{
    VEK_STIM_GET(int32_t, StimGen_GetVoltageResolutionInMicroVolt(GetDeviceHandle(), channel, &value));
}
int32_t CStimulusFunction::GetCurrentRangeInNanoAmp(uint32_t channel)
{
    VEK_STIM_GET(int32_t, StimGen_GetCurrentRangeInNanoAmp(GetDeviceHandle(), channel, &value));
}
int32_t CStimulusFunction::GetCurrentResolutionInNanoAmp(uint32_t channel)
{
    VEK_STIM_GET(int32_t, StimGen_GetCurrentResolutionInNanoAmp(GetDeviceHandle(), channel, &value));
}
int32_t CStimulusFunction::GetCurrentResolutionInPicoAmp(uint32_t channel)
{
    VEK_STIM_GET(int32_t, StimGen_GetCurrentResolutionInPicoAmp(GetDeviceHandle(), channel, &value));
}
uint32_t CStimulusFunction::GetTotalMemory() { VEK_STIM_GET(uint32_t, StimGen_GetTotalMemory(GetDeviceHandle(), &value)); }
uint32_t CStimulusFunction::GetAvailableMemory()
{
    VEK_STIM_GET(uint32_t, StimGen_GetAvailableMemory(GetDeviceHandle(), &value));
}
uint32_t CStimulusFunction::GetNumberOfAnalogChannels()
{
    VEK_STIM_GET(uint32_t, StimGen_GetNumberOfAnalogChannels(GetDeviceHandle(), &value));
}

// ---- the multiplexed stream ----

uint32_t CStimulusFunction::OpenMultiplexedStream()
{
    // An open stream is closed first, because the call below overwrites m_pipe and the old pipe
    // could then no longer be closed.
    if (m_pipe)
        StimGen_CloseMultiplexedStream(&m_pipe);
    // This status is returned but not recorded through the parent, so the caller has to look at
    // it.
    return StimGen_OpenMultiplexedStream(GetDeviceHandle(), &m_pipe);
}

void CStimulusFunction::SendMultiplexedData(const uint16_t* data, int32_t count)
{
    // Cast to unsigned, a count of -1 would ask for 4294967295 words.
    if (count < 0) {
        Record(vek::Status_ParameterOutOfRange);
        return;
    }
    Record(StimGen_SendMultiplexedData(m_pipe, data, uint32_t(count)));
}

void CStimulusFunction::CloseMultiplexedStream() { Record(StimGen_CloseMultiplexedStream(&m_pipe)); }

void CStimulusFunction::ClearMultiplexedData() { Record(StimGen_ClearMultiplexedData(GetDeviceHandle())); }

uint32_t CStimulusFunction::GetMultiplexedDataChannelsInBlock()
{
    VEK_STIM_GET(uint32_t, StimGen_GetMultiplexedDataChannelsInBlock(GetDeviceHandle(), &value));
}

// Unpacks the point list into plain arrays and encodes them for the destination. The status is
// both recorded and returned. The output arrays belong to the caller and go back through
// FreePrepareData.
uint32_t CStimulusFunction::PrepareData(int32_t channel, const StimulusDataPoints* points,
                                        PVG_DestinationEnum destination, uint8_t** data, int32_t* length,
                                        int32_t** unrolledAmplitude, uint64_t** unrolledDuration, int32_t* unrolledCount,
                                        uint64_t* dataBytes)
{
    uint32_t status = 0;
    if (!points) {
        status = vek::Status_InvalidParameter;
    } else if (points->GetCount() > uint64_t(std::numeric_limits<int32_t>::max())) {
        // The encoder takes a signed 32-bit count: 2147483647 points pass, one more is refused
        // before anything is copied.
        status = vek::Status_ParameterOutOfRange;
    } else {
        // Copying the points can run out of memory; that becomes a status like the other failures
        // instead of an exception of its own.
        try {
            const std::vector<int32_t> amplitudes = points->GetAmplitudes();
            const std::vector<uint64_t> durations = points->GetDurations();
            // Both vectors must live until this call returns, as the encoder reads through their
            // pointers. The count comes from the amplitudes, so there must be as many durations.
            // The two null arguments stand for the sync input and its unrolled output, which this
            // class does not use here.
            status = StimGen_PrepareData(GetDeviceHandle(), channel, amplitudes.data(), nullptr, durations.data(),
                                         static_cast<int32_t>(amplitudes.size()), destination, 0, data, length,
                                         unrolledAmplitude, nullptr, unrolledDuration, unrolledCount, dataBytes);
        } catch (const std::bad_alloc&) {
            status = vek::Status_NoMemory;
        }
    }
    SetStatusAndThrow(status);
    return status;
}

uint32_t CStimulusFunction::PrepareData(int32_t channel, const int32_t* amplitude, const uint64_t* duration,
                                        int32_t count, PVG_DestinationEnum destination, uint8_t** data,
                                        int32_t* length, int32_t** unrolledAmplitude, uint64_t** unrolledDuration,
                                        int32_t* unrolledCount, uint64_t* dataBytes)
{
    // The arrays and count go to the encoder unchecked; unlike the overload above, nothing is
    // copied first.
    const uint32_t status =
        StimGen_PrepareData(GetDeviceHandle(), channel, amplitude, nullptr, duration, count, destination, 0, data,
                            length, unrolledAmplitude, nullptr, unrolledDuration, unrolledCount, dataBytes);
    SetStatusAndThrow(status);
    return status;
}

void CStimulusFunction::FreePrepareData(uint8_t** data, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                                        uint64_t** unrolledDuration)
{
    StimGen_FreePreparedData(data, unrolledAmplitude, unrolledSync, unrolledDuration);
}

void CStimulusFunction::FreeSideband(int32_t** sideband, uint64_t** duration)
{
    if (sideband) {
        // Freed here because StimGen_FreeSideband expects an unsigned array. The pointer is
        // cleared afterwards so that the caller keeps no stale address.
        vek::stimgen::StimGen_FreeBuffer(*sideband);
        *sideband = nullptr;
    }
    // The sideband is already dealt with, so the null leaves only the durations to free.
    uint32_t** none = nullptr;
    StimGen_FreeSideband(none, duration);
}

// Builds the sideband words and their durations; both arrays are released with FreeSideband. The
// status is only returned, not recorded.
uint32_t CStimulusFunction::CreateSideband(const int32_t* StimulusActive, const int32_t* Syncout,
                                           const uint64_t* Duration, int32_t count, int32_t** sideband,
                                           uint64_t** duration, int32_t* sidebandCount, uint32_t Bit0Time,
                                           uint32_t Bit3Time, uint32_t Bit4Time)
{
    // Tested here because *sideband is written after the call, whatever its status.
    if (!sideband)
        return vek::Status_InvalidParameter;
    // Receives the unsigned array the encoder makes, which is then handed out as signed with the
    // same bits. It starts null, so a failure that makes no array gives the caller null.
    uint32_t* values = nullptr;
    const uint32_t status = StimGen_CreateSideband(
        GetDeviceHandle(), reinterpret_cast<const uint32_t*>(StimulusActive),
        reinterpret_cast<const uint32_t*>(Syncout), Duration, count, &values, duration, sidebandCount, Bit0Time,
        Bit3Time, Bit4Time);
    *sideband = reinterpret_cast<int32_t*>(values);
    return status;
}
