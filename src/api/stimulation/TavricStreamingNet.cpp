/*
 * Lets callers drive a native streaming generator with vectors, events and exceptions in place of
 * pointers and callbacks. Calls run through CallNative on the device that Streaming() looks up
 * afresh, and native callbacks come back through two members that raise the events. The setters
 * check lengths or counts before they pass the vectors' raw pointers on. The callbacks are
 * connected last in construction, and the destructor disposes the device before they are
 * destroyed.
 */
#include "api/stimulation/TavricStreamingNet.h"

#include <algorithm>
#include <stdexcept>

#include "core/Status.h"

namespace Vek::Usb {
namespace {

constexpr const char* kUnequalSizes = "Unequal array sizes";
constexpr uint64_t kMaxAnswer = 0xFFFF;
constexpr uint32_t kTriggerRecordBytes = 20;

}  // namespace

// The lambda looks the device up inside CallNative, so the exception for a missing device is
// raised there too. decltype(auto) keeps the native return type, which lets one macro serve void
// methods and those that return a count.
#define VEK_STREAM(expression) CallNative([&]() -> decltype(auto) { return Streaming().expression; })

// The native device starts with null callbacks because the base is constructed before
// m_dataCallback and m_errorCallback exist; Init supplies them at the end of the body. Both
// lambdas hold this, so they must not outlive the wrapper.
CTavricStreamingNet::CTavricStreamingNet(uint32_t ringbuffer_size, OnTavricDataHandler dataHandler,
                                         OnTavricErrorHandler errorHandler)
    : CTavricBasicNet(CVekUsbPointerContainer{new CTavricStreaming(ringbuffer_size, 0, nullptr, nullptr, nullptr)}),
      m_dataCallback([this](void*, uint32_t trigger) {
          if (!OnTavricDataHandlerEvent.Empty())
              OnTavricDataHandlerEvent.Raise(trigger);
      }),
      m_errorCallback([this](void*) {
          if (!OnTavricErrorHandlerEvent.Empty())
              OnTavricErrorHandlerEvent.Raise();
      })
{
    // Handlers are added before Init, so a callback cannot arrive ahead of its subscription.
    if (dataHandler)
        OnTavricDataHandlerEvent.Add(std::move(dataHandler));
    if (errorHandler)
        OnTavricErrorHandlerEvent.Add(std::move(errorHandler));
    Streaming().Init(m_dataCallback.Get(), m_errorCallback.Get(), nullptr);
}

CTavricStreamingNet::CTavricStreamingNet(uint32_t ringbuffer_size)
    : CTavricStreamingNet(ringbuffer_size, nullptr, nullptr)
{
}

CTavricStreamingNet::~CTavricStreamingNet()
{
    // The loop and the device go before the callbacks.
    Dispose();
}

CTavricStreaming& CTavricStreamingNet::Streaming() const
{
    // The cast gives null for a missing device and also for one that is not a CTavricStreaming, so
    // both cases end in the same exception.
    CTavricStreaming* device = GetStreaming();
    if (!device)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *device;
}

uint32_t CTavricStreamingNet::TriggerInputs()
{
    CTavricStreaming& device = Streaming();
    const uint32_t n = CallNative([&] { return device.GetNumberOfTriggerInputs(); });
    // Widened to 64 bits so that the product cannot wrap: 214748365 inputs times 20 would become 4
    // in 32 bits and pass. The largest accepted count is 3276, whose records take 65520 bytes.
    if (uint64_t(n) * kTriggerRecordBytes > kMaxAnswer) {
        CallNative([&] { device.SetStatusAndThrow(vek::Status_ParameterOutOfRange); });
        // Reached when the status is recorded without an exception; GetTrigger then treats 0 as
        // nothing to read.
        return 0;
    }
    return n;
}

void CTavricStreamingNet::EnableContinousMode() { VEK_STREAM(EnableContinousMode()); }
void CTavricStreamingNet::DisableContinousMode() { VEK_STREAM(DisableContinousMode()); }
uint32_t CTavricStreamingNet::GetFramesDone() { return VEK_STREAM(GetFramesDone()); }
uint32_t CTavricStreamingNet::GetFramesBuffered(uint32_t trigger) { return VEK_STREAM(GetFramesBuffered(trigger)); }
// The result is fixed point with 14 fraction bits: 0xDC000 is 901120, and divided by 16384 that is
// 55 samples per frame; 0x1B800 gives 6.875 per microframe.
uint32_t CTavricStreamingNet::GetCurrentRate(uint32_t trigger) { return VEK_STREAM(GetCurrentRate(trigger)); }

void CTavricStreamingNet::SetupTrigger(const std::vector<uint32_t>& channelmap,
                                       const std::vector<uint32_t>& syncoutmap,
                                       const std::vector<uint32_t>& digoutmap,
                                       const std::vector<uint32_t>& autostart,
                                       const std::vector<uint32_t>& callback_threshold)
{
    // Lengths are compared before the device lookup, so unequal arrays give std::invalid_argument
    // even on a wrapper without a device. Five empty arrays pass with n = 0.
    const size_t n = channelmap.size();
    if (syncoutmap.size() != n || digoutmap.size() != n || autostart.size() != n || callback_threshold.size() != n)
        throw std::invalid_argument(kUnequalSizes);
    CTavricStreaming& device = Streaming();
    CallNative([&] {
        // Tested as size_t before the cast to 32 bits, where 2^32 + 1 entries would turn into 1.
        if (n > 0xFFFF) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        device.SetupTrigger(uint32_t(n), channelmap.data(), syncoutmap.data(), digoutmap.data(), autostart.data(),
                            callback_threshold.data());
    });
}

void CTavricStreamingNet::GetTrigger(std::vector<uint32_t>& channelmap, std::vector<uint32_t>& syncoutmap,
                                     std::vector<uint32_t>& digoutmap, std::vector<uint32_t>& autostart)
{
    // Cleared before anything can throw, so a failed read does not leave the caller's old values
    // looking like an answer.
    channelmap.clear();
    syncoutmap.clear();
    digoutmap.clear();
    autostart.clear();
    const uint32_t n = TriggerInputs();
    if (n == 0)
        return;
    // The zero-filled locals reach the caller only after the native call has returned, so an
    // exception leaves all four outputs empty and not half filled.
    std::vector<uint32_t> c(n), s(n), d(n), a(n);
    VEK_STREAM(GetTrigger(n, c.data(), s.data(), d.data(), a.data()));
    channelmap = std::move(c);
    syncoutmap = std::move(s);
    digoutmap = std::move(d);
    autostart = std::move(a);
}

void CTavricStreamingNet::SetCapacity(const std::vector<uint32_t>& dwTriggerCapacity)
{
    CTavricStreaming& device = Streaming();
    CallNative([&] {
        if (dwTriggerCapacity.size() > 0xFFFF) {
            device.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        device.SetCapacity(uint32_t(dwTriggerCapacity.size()), dwTriggerCapacity.data());
    });
}

void CTavricStreamingNet::GetCapacity(std::vector<uint32_t>& dwTriggerCapacity)
{
    dwTriggerCapacity.clear();
    CTavricStreaming& device = Streaming();
    const uint32_t n = CallNative([&] { return device.GetNumberOfTriggerInputs(); });
    if (n == 0)
        return;
    // The answer holds at most 8 capacities; more entries read 0.
    std::vector<uint32_t> c(n);
    VEK_STREAM(GetCapacity(n, c.data()));
    dwTriggerCapacity = std::move(c);
}

uint32_t CTavricStreamingNet::EnqueueData(uint32_t channel, const std::vector<int16_t>& data)
{
    const uint32_t count = uint32_t(std::min<size_t>(data.size(), UINT32_MAX));
    // The count passed is in samples but the answer is in bytes: if 60 of 100 samples are taken it
    // is 120, so a caller halves it before moving on in data.
    return VEK_STREAM(EnqueueData(channel, data.data(), count));
}

uint32_t CTavricStreamingNet::GetDataQueueSpace(uint32_t channel) { return VEK_STREAM(GetDataQueueSpace(channel)); }

uint32_t CTavricStreamingNet::EnqueueSyncout(uint32_t channel, const std::vector<uint16_t>& data)
{
    const uint32_t count = uint32_t(std::min<size_t>(data.size(), UINT32_MAX));
    return VEK_STREAM(EnqueueSyncout(channel, data.data(), count));
}

uint32_t CTavricStreamingNet::GetSyncoutQueueSpace(uint32_t channel)
{
    return VEK_STREAM(GetSyncoutQueueSpace(channel));
}

uint32_t CTavricStreamingNet::StartLoop() { return VEK_STREAM(StartLoop()); }
uint32_t CTavricStreamingNet::StopLoop() { return VEK_STREAM(StopLoop()); }

}  // namespace Vek::Usb
