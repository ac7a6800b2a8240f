/*
 * Drives stimulus output through the native CStimulusFunction: triggers, channel data, multiplexed
 * streaming, range queries and status polling. Stimulus points go through PrepareData, which fills
 * native buffers held by a move-only result object, and then through
 * ClearChannel_SendPreparedData, either in one call or in two steps by the caller. The result
 * objects free their buffers on Dispose() or destruction and hand out lazily made vector copies.
 * Poll records arrive through a callback registered at construction, which has to be withdrawn
 * before the wrapper goes away.
 */
#include "api/stimulation/StimulusFunctionNet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/Status.h"

namespace Vek::Usb {

namespace {

constexpr const char* kLengthsDiffer = "Array Lengths do not match";
constexpr const char* kUnequalSizes = "Unequal array sizes";

// Converts by number, so both destination enumerations must keep the same values.
PVG_DestinationEnum ToNative(PVG_DestinationEnumNet d) { return static_cast<PVG_DestinationEnum>(d); }

template <class T>
std::vector<T> CopyOf(const T* data, int32_t count)
{
    // A null buffer or a count of 0 or less gives an empty vector, so results of a native call
    // that delivered nothing need no special case.
    return data && count > 0 ? std::vector<T>(data, data + count) : std::vector<T>{};
}

}  // namespace

// ---- StimulusDeviceDataAndUnrolledData ----

using Prepared = CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData;

Prepared::~StimulusDeviceDataAndUnrolledData() { Dispose(); }

Prepared::StimulusDeviceDataAndUnrolledData(StimulusDeviceDataAndUnrolledData&& other) noexcept { Take(other); }

Prepared& Prepared::operator=(StimulusDeviceDataAndUnrolledData&& other) noexcept
{
    // Without this test, assigning an object to itself would free its buffers and then take over
    // the freed state.
    if (this != &other) {
        // The old buffers must be freed before Take() overwrites their pointers, or they would
        // leak.
        Dispose();
        Take(other);
    }
    return *this;
}

// Hands the native buffers over, so that exactly one object frees them. The disposed flag travels
// along: moving from a disposed object gives a disposed one.
void Prepared::Take(StimulusDeviceDataAndUnrolledData& other)
{
    m_disposed = other.m_disposed;
    m_data = other.m_data;
    m_length = other.m_length;
    m_bytes = other.m_bytes;
    m_unrolledAmplitude = other.m_unrolledAmplitude;
    m_unrolledDuration = other.m_unrolledDuration;
    m_unrolledCount = other.m_unrolledCount;
    m_amplitudeCopy = std::move(other.m_amplitudeCopy);
    m_syncCopy = std::move(other.m_syncCopy);
    m_durationCopy = std::move(other.m_durationCopy);
    // The source gives up its pointers, so its destructor has nothing left to free. Its counts
    // stay as they were, but the disposed flag makes Check() throw before they are used.
    other.m_data = nullptr;
    other.m_unrolledAmplitude = nullptr;
    other.m_unrolledDuration = nullptr;
    other.m_disposed = true;
}

void Prepared::Dispose()
{
    // The null argument stands for a sync buffer, which this object does not hold; UnrolledSync()
    // makes its values itself. The cached vector copies are left alone, so references obtained
    // earlier stay readable, although new calls throw.
    CStimulusFunction::FreePrepareData(&m_data, &m_unrolledAmplitude, nullptr, &m_unrolledDuration);
    m_disposed = true;
}

void Prepared::Check() const
{
    if (m_disposed)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
}

std::vector<uint8_t> Prepared::DeviceData() const
{
    Check();
    // The copy is sized by m_bytes, the byte count, and not by m_length, which DeviceDataLength()
    // returns and the send call expects. Keep the two apart.
    return m_data ? std::vector<uint8_t>(m_data, m_data + m_bytes) : std::vector<uint8_t>{};
}

int32_t Prepared::DeviceDataLength() const
{
    Check();
    return m_length;
}

const std::vector<int32_t>& Prepared::UnrolledAmplitude()
{
    Check();
    // The copy is made on the first call and then reused. The returned reference lasts until this
    // object is destroyed, assigned to or moved from.
    if (!m_amplitudeCopy)
        m_amplitudeCopy = CopyOf(m_unrolledAmplitude, m_unrolledCount);
    return *m_amplitudeCopy;
}

const std::vector<uint32_t>& Prepared::UnrolledSync()
{
    Check();
    // The sync values are all zero, one per unrolled point: a count of 3 gives 0, 0, 0. The lower
    // bound of 0 matters because a negative count cast to size_t would ask for a huge vector.
    if (!m_syncCopy)
        m_syncCopy = std::vector<uint32_t>(static_cast<size_t>(std::max(m_unrolledCount, 0)), 0u);
    return *m_syncCopy;
}

const std::vector<uint64_t>& Prepared::UnrolledDuration()
{
    Check();
    if (!m_durationCopy)
        m_durationCopy = CopyOf(m_unrolledDuration, m_unrolledCount);
    return *m_durationCopy;
}

// ---- SidebandData ----

using SidebandResult = CStimulusFunctionNet::SidebandData;

SidebandResult::~SidebandData() { Dispose(); }

SidebandResult::SidebandData(SidebandData&& other) noexcept { Take(other); }

SidebandResult& SidebandResult::operator=(SidebandData&& other) noexcept
{
    if (this != &other) {
        // Frees the buffers held so far; Take() only overwrites the pointers.
        Dispose();
        Take(other);
    }
    return *this;
}

// Follows the same ownership rule as the prepared data: the source loses its pointers and is
// marked disposed, so the buffers are freed once.
void SidebandResult::Take(SidebandData& other)
{
    m_disposed = other.m_disposed;
    m_sideband = other.m_sideband;
    m_duration = other.m_duration;
    m_count = other.m_count;
    m_sidebandCopy = std::move(other.m_sidebandCopy);
    m_durationCopy = std::move(other.m_durationCopy);
    other.m_sideband = nullptr;
    other.m_duration = nullptr;
    other.m_disposed = true;
}

void SidebandResult::Dispose()
{
    CStimulusFunction::FreeSideband(&m_sideband, &m_duration);
    m_disposed = true;
}

void SidebandResult::Check() const
{
    if (m_disposed)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
}

const std::vector<int32_t>& SidebandResult::Sideband()
{
    Check();
    // One count covers both arrays, so Sideband() and Duration() return vectors of equal length,
    // unless a buffer is null and its vector is empty.
    if (!m_sidebandCopy)
        m_sidebandCopy = CopyOf(m_sideband, m_count);
    return *m_sidebandCopy;
}

const std::vector<uint64_t>& SidebandResult::Duration()
{
    Check();
    if (!m_durationCopy)
        m_durationCopy = CopyOf(m_duration, m_count);
    return *m_durationCopy;
}

// ---- CStimulusFunctionNet ----

CStimulusFunctionNet::CStimulusFunctionNet(CVekUsbNet& device)
    : MeaFunctionNetBase(device),
      m_pollCallback([this](void*, uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values) {
          // The callback captures this, so the wrapper must stay at its address and outlive the
          // registration. The context pointer is ignored.
          OnPollStatus(status, record, count, values);
      })
{
    // Belongs in the constructor body: m_pollCallback must be complete before its function pointer
    // is given to the native side.
    InitPoll();
}

CStimulusFunctionNet::CStimulusFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : MeaFunctionNetBase(device, container),
      m_pollCallback([this](void*, uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values) {
          OnPollStatus(status, record, count, values);
      })
{
    InitPoll();
}

// Has to run before the members are destroyed, because the callback registered with the native
// function lives in this object.
CStimulusFunctionNet::~CStimulusFunctionNet() { Dispose(); }

void CStimulusFunctionNet::Dispose()
{
    // No status callback may reach this wrapper once it lets go: an owned
    // function goes with its poll, a device's own function stays without the
    // callbacks (its poll stopped).
    if (m_bExternalCppFunction) {
        // There may be no native function any more, in which case nothing has to be withdrawn.
        if (CStimulusFunction* function = GetUnManagedPointer()) {
            function->StopPoll();
            function->InitStatusPoll(nullptr, nullptr, nullptr);
        }
    }
    // Comes last because the block above still needs the function pointer and the ownership flag.
    MeaFunctionNetBase::Dispose();
}

void CStimulusFunctionNet::InitPoll()
{
    // A missing native function is passed over silently here; later calls report it through
    // Native().
    if (CStimulusFunction* function = GetUnManagedPointer())
        function->InitStatusPoll(m_pollCallback.Get(), nullptr, nullptr);
}

void CStimulusFunctionNet::OnPollStatus(uint32_t status, const _pvgstatus_t* record, int32_t count,
                                        const int32_t* values)
{
    // Without subscribers the record and values are not copied at all.
    if (PollStatusEvent.Empty())
        return;
    // Limits the count to 0 up to kPvgMaxValues, so a count of -1 reads nothing and one beyond the
    // limit is cut. Null values give 0, which makes the range below empty.
    const int32_t n = values ? std::clamp(count, 0, int32_t(kPvgMaxValues)) : 0;
    // The values are copied into a vector, so handlers do not depend on how long the native buffer
    // lives.
    PollStatusEvent.Raise(status, PvgStatusNet::FromPtr(record), std::vector<int32_t>(values, values + n));
}

void CStimulusFunctionNet::StartPoll() { Native().StartPoll(); }
void CStimulusFunctionNet::StopPoll() { Native().StopPoll(); }
void CStimulusFunctionNet::ForceStatusEvent() { Native().ForceStatusEvent(); }

// Serves the methods that make a single native call. Methods with several steps fetch Native()
// once beforehand instead, since they also need the object to record a status of their own.
#define VEK_STIM(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

void CStimulusFunctionNet::SendStart(uint32_t triggermap) { VEK_STIM(SendStart(triggermap)); }
void CStimulusFunctionNet::SendStop(uint32_t triggermap, int32_t options) { VEK_STIM(SendStop(triggermap, options)); }
void CStimulusFunctionNet::SendStop(uint32_t triggermap) { SendStop(triggermap, 0); }

void CStimulusFunctionNet::SetupTrigger(uint32_t first_trigger, const std::vector<uint32_t>& channelmap,
                                        const std::vector<uint32_t>& syncoutmap, const std::vector<uint32_t>& repeat)
{
    // The three lists are parallel and share one count in the native call, so a shorter one would
    // be read past its end. The test comes before Native() and throws whatever the device's
    // exception setting.
    if (channelmap.size() != syncoutmap.size() || channelmap.size() != repeat.size())
        throw std::invalid_argument(kUnequalSizes);
    CStimulusFunction& function = Native();
    CallNative([&] {
        // 65535 entries still pass, 65536 do not. SetStatusAndThrow() comes back when the device's
        // exceptions are off, so the return is needed to keep the call from going out.
        if (channelmap.size() > 0xFFFF) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        function.SetupTrigger(first_trigger, uint32_t(channelmap.size()), channelmap.data(), syncoutmap.data(),
                              repeat.data());
    });
}

void CStimulusFunctionNet::SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap,
                                              uint32_t repeat)
{
    VEK_STIM(SetupTriggerSingle(trigger, channelmap, syncoutmap, repeat));
}

void CStimulusFunctionNet::ClearChannelData(int32_t channel) { VEK_STIM(ClearChannelData(channel)); }
void CStimulusFunctionNet::ClearSyncData(int32_t channel) { VEK_STIM(ClearSyncData(channel)); }

void CStimulusFunctionNet::PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points,
                                              PVG_DestinationEnumNet destType)
{
    // The last argument decides between replacing and appending: true clears the channel before
    // sending, and the PrepareAndAppendData overloads pass false.
    ClearChannel_PrepareAndSendData(channel, points, destType, true);
}

void CStimulusFunctionNet::PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                              const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType)
{
    ClearChannel_PrepareAndSendData(channel, amplitude, duration, destType, true);
}

void CStimulusFunctionNet::PrepareAndAppendData(uint32_t channel, StimulusDataPointsNet& points,
                                                PVG_DestinationEnumNet destType)
{
    ClearChannel_PrepareAndSendData(channel, points, destType, false);
}

void CStimulusFunctionNet::PrepareAndAppendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                                const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType)
{
    ClearChannel_PrepareAndSendData(channel, amplitude, duration, destType, false);
}

void CStimulusFunctionNet::ClearChannel_PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points,
                                                           PVG_DestinationEnumNet destType, bool doClear)
{
    const StimulusDataPoints* list = points.GetStimulusDataPoints();
    // GetStimulusDataPoints() returns null for a disposed list instead of throwing, so the test
    // has to be made here.
    if (!list)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    CStimulusFunction& function = Native();
    // Declared outside the lambda so that its destructor frees the native buffers on every way
    // out, including a send that throws.
    Prepared result;
    CallNative([&] {
        // Tested before the cast to int32_t, where a channel such as 0x80000000 would turn
        // negative.
        if (channel > 0xFFFF) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        // Only a return of 0 means the buffers are ready to send. After a failure with exceptions
        // off, the send is skipped and the channel keeps its data even if doClear is set.
        if (function.PrepareData(int32_t(channel), list, ToNative(destType), &result.m_data, &result.m_length,
                                 &result.m_unrolledAmplitude, &result.m_unrolledDuration, &result.m_unrolledCount,
                                 &result.m_bytes) == 0)
            function.ClearChannel_SendPreparedData(int32_t(channel), result.m_data, result.m_length, ToNative(destType),
                                                   doClear);
    });
}

void CStimulusFunctionNet::ClearChannel_PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                                           const std::vector<uint64_t>& duration,
                                                           PVG_DestinationEnumNet destType, bool doClear)
{
    // Amplitude and duration at the same index form one point, and the native call gets a single
    // count for both.
    if (amplitude.size() != duration.size())
        throw std::invalid_argument(kLengthsDiffer);
    CStimulusFunction& function = Native();
    Prepared result;
    CallNative([&] {
        // The size is limited before it is narrowed: 2147483648 points would become a count of
        // -2147483648.
        if (channel > 0xFFFF || amplitude.size() > size_t(std::numeric_limits<int32_t>::max())) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        if (function.PrepareData(int32_t(channel), amplitude.data(), duration.data(), int32_t(amplitude.size()),
                                 ToNative(destType), &result.m_data, &result.m_length, &result.m_unrolledAmplitude,
                                 &result.m_unrolledDuration, &result.m_unrolledCount, &result.m_bytes) == 0)
            function.ClearChannel_SendPreparedData(int32_t(channel), result.m_data, result.m_length, ToNative(destType),
                                                   doClear);
    });
}

void CStimulusFunctionNet::SendPreparedData(int32_t channel, const StimulusDeviceDataAndUnrolledData& data,
                                            PVG_DestinationEnumNet destType)
{
    // A disposed object still carries its old length, so it must be refused before its pointer and
    // length reach the native call.
    data.Check();
    // Clears the channel first; this path cannot append. The destination is not stored in the
    // prepared data, so the caller has to pass it again.
    VEK_STIM(ClearChannel_SendPreparedData(channel, data.m_data, data.m_length, ToNative(destType), true));
}

int32_t CStimulusFunctionNet::GetDACResolution() { return int32_t(VEK_STIM(GetDACResolution())); }
bool CStimulusFunctionNet::GetOutputIsUnipolar(uint32_t channel) { return VEK_STIM(GetOutputIsUnipolar(channel)); }
int32_t CStimulusFunctionNet::GetVoltageRangeInMicroVolt(uint32_t channel)
{
    return VEK_STIM(GetVoltageRangeInMicroVolt(channel));
}
int32_t CStimulusFunctionNet::GetVoltageResolutionInMicroVolt(uint32_t channel)
{
    return VEK_STIM(GetVoltageResolutionInMicroVolt(channel));
}
int32_t CStimulusFunctionNet::GetCurrentRangeInNanoAmp(uint32_t channel)
{
    return VEK_STIM(GetCurrentRangeInNanoAmp(channel));
}
int32_t CStimulusFunctionNet::GetCurrentResolutionInNanoAmp(uint32_t channel)
{
    return VEK_STIM(GetCurrentResolutionInNanoAmp(channel));
}
int32_t CStimulusFunctionNet::GetCurrentResolutionInPicoAmp(uint32_t channel)
{
    return VEK_STIM(GetCurrentResolutionInPicoAmp(channel));
}
uint32_t CStimulusFunctionNet::GetTotalMemory() { return VEK_STIM(GetTotalMemory()); }
uint32_t CStimulusFunctionNet::GetAvailableMemory() { return VEK_STIM(GetAvailableMemory()); }
int32_t CStimulusFunctionNet::GetNumberOfAnalogChannels() { return int32_t(VEK_STIM(GetNumberOfAnalogChannels())); }

void CStimulusFunctionNet::ClearMultiplexedData() { VEK_STIM(ClearMultiplexedData()); }

uint32_t CStimulusFunctionNet::OpenMultiplexedStream()
{
    const uint32_t status = Native().OpenMultiplexedStream();
    // Throws only while the device's exceptions are enabled; otherwise the caller gets the status
    // as the return value and has to test it.
    ThrowCUsbExceptionNetOnError(status);
    return status;
}

void CStimulusFunctionNet::CloseMultiplexedStream() { VEK_STIM(CloseMultiplexedStream()); }

void CStimulusFunctionNet::SendMultiplexedData(const std::vector<uint16_t>& data)
{
    CStimulusFunction& function = Native();
    CallNative([&] {
        // The native count is an int32_t, so longer data is refused before the cast could wrap.
        if (data.size() > size_t(std::numeric_limits<int32_t>::max())) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        function.SendMultiplexedData(data.data(), int32_t(data.size()));
    });
}

int32_t CStimulusFunctionNet::GetMultiplexedDataChannelsInBlock()
{
    return int32_t(VEK_STIM(GetMultiplexedDataChannelsInBlock()));
}

Prepared CStimulusFunctionNet::PrepareData(int32_t channel, StimulusDataPointsNet& points,
                                           PVG_DestinationEnumNet destType)
{
    const StimulusDataPoints* list = points.GetStimulusDataPoints();
    if (!list)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    CStimulusFunction& function = Native();
    // The native call fills this object directly and the caller becomes the owner of its buffers.
    // With exceptions off, a failed preparation still returns an object, so the caller must look
    // at the device's status.
    Prepared result;
    CallNative([&] {
        function.PrepareData(channel, list, ToNative(destType), &result.m_data, &result.m_length,
                             &result.m_unrolledAmplitude, &result.m_unrolledDuration, &result.m_unrolledCount,
                             &result.m_bytes);
    });
    return result;
}

Prepared CStimulusFunctionNet::PrepareData(int32_t channel, const std::vector<int32_t>& amplitude,
                                           const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType)
{
    if (amplitude.size() != duration.size())
        throw std::invalid_argument(kLengthsDiffer);
    CStimulusFunction& function = Native();
    Prepared result;
    CallNative([&] {
        // Unlike the combined send methods, only the size is tested here; the channel goes to the
        // native call as given.
        if (amplitude.size() > size_t(std::numeric_limits<int32_t>::max())) {
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        function.PrepareData(channel, amplitude.data(), duration.data(), static_cast<int32_t>(amplitude.size()),
                             ToNative(destType), &result.m_data, &result.m_length, &result.m_unrolledAmplitude,
                             &result.m_unrolledDuration, &result.m_unrolledCount, &result.m_bytes);
    });
    return result;
}

SidebandResult CStimulusFunctionNet::CreateSideband(const std::vector<int32_t>& StimulusActive,
                                              const std::vector<int32_t>& Syncout,
                                              const std::vector<uint64_t>& Duration, uint32_t Bit0Time,
                                              uint32_t Bit3Time, uint32_t Bit4Time)
{
    // An empty Syncout is allowed: sizes 3, 0 and 3 pass, while 3, 2 and 3 throw.
    if (StimulusActive.size() != Duration.size() || (!Syncout.empty() && Syncout.size() != Duration.size()))
        throw std::invalid_argument(kLengthsDiffer);
    CStimulusFunction& function = Native();
    SidebandResult result;
    // This value stands if the lists are too long for an int32_t count, because the native call is
    // then skipped.
    uint32_t status = vek::Status_ParameterOutOfRange;
    if (Duration.size() <= size_t(std::numeric_limits<int32_t>::max()))
        status = function.CreateSideband(StimulusActive.data(), Syncout.empty() ? nullptr : Syncout.data(),
                                         Duration.data(), static_cast<int32_t>(Duration.size()), &result.m_sideband,
                                         &result.m_duration, &result.m_count, Bit0Time, Bit3Time, Bit4Time);
    // With a native device, its exception setting decides whether a failure throws. Without one
    // there is no setting to ask and no place to keep the status, so every nonzero status throws.
    if (GetDevice().GetUnManagedPointer())
        ThrowCUsbExceptionNetOnError(status);
    else if (status != 0)
        throw CUsbExceptionNet(status);
    return result;
}

}  // namespace Vek::Usb
