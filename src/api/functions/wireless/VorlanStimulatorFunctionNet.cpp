/*
 * Wraps a native wireless stimulator function: calls are forwarded through CallNative, with enums
 * and integers converted on the way in and results on the way out. Stimulus data takes two steps:
 * PrepareData or PrepareDataSync builds a result holding device data, which SendPreparedData then
 * downloads to a channel. Status travels the other way, from the native poll through OnPollStatus
 * to PollStatusEvent. StartPoll creates the callback object for that path, and StopPoll and
 * Dispose both take it down through Unbind, so m_pollCallback is set only while the native side
 * may hold it.
 */
#include "api/functions/wireless/VorlanStimulatorFunctionNet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/Status.h"
#include "stimulation/transport/StimGenEncodings.h"

namespace Vek::Usb {

namespace {

constexpr const char* kLengthsDiffer = "Array Lengths do not match";

PVG_DestinationEnum ToNative(PVG_DestinationEnumNet d) { return static_cast<PVG_DestinationEnum>(d); }
// The cast keeps the meaning because the wrapper enum defines Start and Stop from the native
// enumerators themselves.
DigitalStimulatorTriggerEventEnum ToNative(DigitalStimulatorTriggerEventEnumNet e)
{
    return static_cast<DigitalStimulatorTriggerEventEnum>(e);
}

}  // namespace

// Pastes one member call behind Native() and runs it inside CallNative, so the lookup of the
// native function and the conversion of the arguments also happen there. For example,
// VEK_STIM(SendStop(3)) runs Native().SendStop(3). decltype(auto) lets the same macro serve void
// calls and calls that return a value.
#define VEK_STIM(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

CVorlan_StimulatorFunctionNet::CVorlan_StimulatorFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}

// A virtual call made in a destructor resolves to this class's own Dispose, so the poll is unbound
// here before the base class is destroyed.
CVorlan_StimulatorFunctionNet::~CVorlan_StimulatorFunctionNet() { Dispose(); }

void CVorlan_StimulatorFunctionNet::Dispose()
{
    // Must come before the base Dispose, which deletes the native function that Unbind still has
    // to call.
    Unbind();
    MeaFunctionNetBase::Dispose();
}

// Uses GetUnManagedPointer and a null test instead of Native(), so it can also run on a wrapper
// that has no native function, as on a second Dispose.
void CVorlan_StimulatorFunctionNet::Unbind()
{
    // No status callback reaches this wrapper once the callback goes: the
    // poll is stopped and handed no callback first.
    if (CVorlan_StimulatorFunction* function = GetUnManagedPointer()) {
        function->StopPoll();
        function->InitStatusPoll(0, nullptr, nullptr, nullptr);
    }
    // Stands outside the test so that the callback entry is given back even when no native
    // function is left.
    m_pollCallback.reset();
}

void CVorlan_StimulatorFunctionNet::OnPollStatus(uint32_t status, const _pvgstatus_t* record, int32_t count,
                                                 const int32_t* values)
{
    // Without a handler the record is not decoded and the values are not copied.
    if (PollStatusEvent.Empty())
        return;
    // Limits the count to 0 through kPvgMaxValues before it is used as a pointer range. A count of
    // -1 becomes 0, and null values also give 0, so the vector below is then built empty.
    const int32_t n = values ? std::clamp(count, 0, int32_t(kPvgMaxValues)) : 0;
    PollStatusEvent.Raise(status, PvgStatusNet::FromPtr(record), std::vector<int32_t>(values, values + n));
}

void CVorlan_StimulatorFunctionNet::StartPoll()
{
    // Fetched first, so a wrapper without its native function throws before a callback entry is
    // taken.
    CVorlan_StimulatorFunction& function = Native();
    // A repeated StartPoll keeps the existing callback object, so one wrapper takes no more than
    // one entry.
    if (!m_pollCallback) {
        m_pollCallback = std::make_unique<PollCallback>(
            [this](void*, uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values) {
                OnPollStatus(status, record, count, values);
            });
    }
    // The callback has to be registered before the poll starts, or early status packets would have
    // no receiver.
    function.InitStatusPoll(0, m_pollCallback->Get(), nullptr, nullptr);
    function.StartPoll();
}

void CVorlan_StimulatorFunctionNet::StopPoll()
{
    // Called only for its check: Unbind would silently accept a missing native function, whereas
    // StopPoll reports it by throwing.
    Native();
    Unbind();
}

void CVorlan_StimulatorFunctionNet::SendStart(uint32_t triggerMask) { VEK_STIM(SendStart(triggerMask)); }
void CVorlan_StimulatorFunctionNet::SendStop(uint32_t triggerMask) { VEK_STIM(SendStop(triggerMask)); }

CVorlan_StimulatorFunctionNet::StimulusDeviceDataAndUnrolledData CVorlan_StimulatorFunctionNet::PrepareData(
    int32_t channel, const std::vector<int32_t>& amplitude, const std::vector<uint64_t>& duration,
    PVG_DestinationEnumNet destType, uint32_t repeat)
{
    // Only one count is passed to the native call, so a shorter duration array would be read past
    // its end.
    if (amplitude.size() != duration.size())
        throw std::invalid_argument(kLengthsDiffer);
    CVorlan_StimulatorFunction& function = Native();
    StimulusDeviceDataAndUnrolledData result;
    CallNative([&] {
        // The native count is an int32_t, and a size above 2147483647 would not survive the cast.
        // The return is needed because SetStatusAndThrow throws only while the device's exceptions
        // are enabled; otherwise the still empty result is handed back.
        if (amplitude.size() > size_t(std::numeric_limits<int32_t>::max())) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        function.PrepareData(channel, amplitude.data(), duration.data(), int32_t(amplitude.size()),
                             ToNative(destType), repeat, &result.m_data, &result.m_length,
                             &result.m_unrolledAmplitude, &result.m_unrolledDuration, &result.m_unrolledCount,
                             &result.m_bytes);
    });
    return result;
}

CVorlan_StimulatorFunctionNet::StimulusDeviceDataAndUnrolledData CVorlan_StimulatorFunctionNet::PrepareDataSync(
    int32_t channel, const std::vector<int32_t>& amplitude, const std::vector<uint32_t>& Sync,
    const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType, uint32_t repeat)
{
    // A sync array shorter than the points would be read past its end.
    if (amplitude.size() != duration.size() || Sync.size() != amplitude.size())
        throw std::invalid_argument(kLengthsDiffer);
    CVorlan_StimulatorFunction& function = Native();
    StimulusDeviceDataAndUnrolledData result;
    // A native buffer that result does not own, unlike the other outputs, which are written
    // straight into its members. This method therefore has to release it itself.
    uint32_t* unrolledSync = nullptr;
    try {
        CallNative([&] {
            if (amplitude.size() > size_t(std::numeric_limits<int32_t>::max())) {
                function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
                return;
            }
            function.PrepareDataSync(channel, amplitude.data(), Sync.data(), duration.data(),
                                     int32_t(amplitude.size()), ToNative(destType), repeat, &result.m_data,
                                     &result.m_length, &result.m_unrolledAmplitude, &unrolledSync,
                                     &result.m_unrolledDuration, &result.m_unrolledCount, &result.m_bytes);
        });
    } catch (...) {
        // Only the sync buffer is passed; the null arguments leave out the buffers held by result.
        StimGen_FreePreparedData(nullptr, nullptr, &unrolledSync, nullptr);
        throw;
    }
    // Copies one sync word per unrolled point, so the length is m_unrolledCount and not the input
    // size, which repeats can make different.
    if (unrolledSync && result.m_unrolledCount > 0)
        result.m_syncCopy = std::vector<uint32_t>(unrolledSync, unrolledSync + result.m_unrolledCount);
    // Must follow the copy above, which still reads the buffer.
    StimGen_FreePreparedData(nullptr, nullptr, &unrolledSync, nullptr);
    return result;
}

void CVorlan_StimulatorFunctionNet::SendPreparedData(int32_t channel, const StimulusDeviceDataAndUnrolledData& data,
                                                     PVG_DestinationEnumNet destType)
{
    // Runs ahead of the native call and outside CallNative, so if it throws, the exception goes
    // straight to the caller and nothing is sent.
    data.Check();
    VEK_STIM(SendPreparedData(channel, data.m_data, data.m_length, ToNative(destType)));
}

void CVorlan_StimulatorFunctionNet::ClearChannelData(int32_t channel) { VEK_STIM(ClearChannelData(channel)); }

// The cast does no range check: a slot of -1 reaches the native function as 4294967295.
void CVorlan_StimulatorFunctionNet::SelectTimeSlot(int32_t slot) { VEK_STIM(SelectTimeSlot(uint32_t(slot))); }
int32_t CVorlan_StimulatorFunctionNet::GetTimeSlot() { return int32_t(VEK_STIM(GetTimeSlot())); }
int32_t CVorlan_StimulatorFunctionNet::GetDACResolution() { return int32_t(VEK_STIM(GetDACResolution())); }
int32_t CVorlan_StimulatorFunctionNet::GetTimeResolutionInNanoSeconds()
{
    return int32_t(VEK_STIM(GetTimeResolutionInNanoSeconds()));
}
int32_t CVorlan_StimulatorFunctionNet::GetVoltageRangeInMicroVolt(int32_t channel)
{
    return VEK_STIM(GetVoltageRangeInMicroVolt(uint32_t(channel)));
}
int32_t CVorlan_StimulatorFunctionNet::GetVoltageResolutionInMicroVolt(int32_t channel)
{
    return VEK_STIM(GetVoltageResolutionInMicroVolt(uint32_t(channel)));
}
int32_t CVorlan_StimulatorFunctionNet::GetCurrentRangeInNanoAmp(int32_t channel)
{
    return VEK_STIM(GetCurrentRangeInNanoAmp(uint32_t(channel)));
}
int32_t CVorlan_StimulatorFunctionNet::GetCurrentResolutionInNanoAmp(int32_t channel)
{
    return VEK_STIM(GetCurrentResolutionInNanoAmp(uint32_t(channel)));
}
// Gives steps finer than 1 nA, such as 500 pA, which a whole number of nanoamperes cannot express.
int32_t CVorlan_StimulatorFunctionNet::GetCurrentResolutionInPicoAmp(int32_t channel)
{
    return VEK_STIM(GetCurrentResolutionInPicoAmp(uint32_t(channel)));
}
int32_t CVorlan_StimulatorFunctionNet::GetNumberOfAnalogChannels()
{
    return int32_t(VEK_STIM(GetNumberOfAnalogChannels()));
}
int32_t CVorlan_StimulatorFunctionNet::GetNumberOfSyncoutChannels()
{
    return int32_t(VEK_STIM(GetNumberOfSyncoutChannels()));
}
int32_t CVorlan_StimulatorFunctionNet::GetNumberOfTriggerInputs()
{
    return int32_t(VEK_STIM(GetNumberOfTriggerInputs()));
}
uint32_t CVorlan_StimulatorFunctionNet::GetStimulationPatternMemory() { return VEK_STIM(GetStimulationPatternMemory()); }
uint32_t CVorlan_StimulatorFunctionNet::GetBoostPreTime() { return VEK_STIM(GetBoostPreTime()); }
uint32_t CVorlan_StimulatorFunctionNet::GetBoostAlwaysOnMode() { return VEK_STIM(GetBoostAlwaysOnMode()); }

void CVorlan_StimulatorFunctionNet::SetDigitalStimulatorTrigger(int32_t slot,
                                                                DigitalStimulatorTriggerEventEnumNet event,
                                                                int32_t channel, VorlanDigitalSourceEnumNet source,
                                                                int32_t bitOffset)
{
    // The source goes through int32_t to uint32_t, which keeps its bit pattern;
    // GetDigitalStimulatorTrigger reverses the same two casts.
    VEK_STIM(SetDigitalStimulatorTrigger(uint32_t(slot), ToNative(event), uint32_t(channel),
                                         uint32_t(static_cast<int32_t>(source)), bitOffset));
}

void CVorlan_StimulatorFunctionNet::GetDigitalStimulatorTrigger(int32_t slot,
                                                                DigitalStimulatorTriggerEventEnumNet event,
                                                                int32_t channel, VorlanDigitalSourceEnumNet& source,
                                                                int32_t& bitOffset)
{
    uint32_t first = 0;
    int32_t offset = 0;
    // Both outputs are cleared before the native call, so if it throws, the caller finds zeros and
    // not values from an earlier read. The native call writes to locals, which reach the outputs
    // only once it has returned.
    source = VorlanDigitalSourceEnumNet{};
    bitOffset = 0;
    VEK_STIM(GetDigitalStimulatorTrigger(uint32_t(slot), ToNative(event), uint32_t(channel), &first, &offset));
    source = static_cast<VorlanDigitalSourceEnumNet>(int32_t(first));
    bitOffset = offset;
}

void CVorlan_StimulatorFunctionNet::SetDigitalStimulatorTriggerSlope(int32_t slot,
                                                                     DigitalStimulatorTriggerEventEnumNet event,
                                                                     int32_t channel,
                                                                     DigitalStimulatorTriggerSlopeEnumNet slope)
{
    VEK_STIM(SetDigitalStimulatorTriggerSlope(uint32_t(slot), ToNative(event), uint32_t(channel),
                                              static_cast<DigitalStimulatorTriggerSlopeEnum>(slope)));
}

DigitalStimulatorTriggerSlopeEnumNet CVorlan_StimulatorFunctionNet::GetDigitalStimulatorTriggerSlope(
    int32_t slot, DigitalStimulatorTriggerEventEnumNet event, int32_t channel)
{
    return static_cast<DigitalStimulatorTriggerSlopeEnumNet>(
        VEK_STIM(GetDigitalStimulatorTriggerSlope(uint32_t(slot), ToNative(event), uint32_t(channel))));
}

#undef VEK_STIM

}  // namespace Vek::Usb
