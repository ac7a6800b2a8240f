// CTavricStreamingNet: the object API of a stimulus generator in streaming
// mode (native CTavricStreaming, stimulation/TavricStreaming.h). The device
// connects in streaming mode (configuration 2, command 98); the caller binds
// channels and sync outputs to triggers, fills the sample queues, starts the
// loop and refills the queues from OnTavricDataHandlerEvent; disconnecting
// stops the loop and leaves the device in download mode (command 97).
//
// Failures: SetupTrigger, GetTrigger, SetCapacity, GetCapacity and the
// continuous-mode methods record their status in the device and throw
// CUsbExceptionNet while exceptions are enabled (EnableExceptions). Array
// arguments of SetupTrigger are checked before any request:
// std::invalid_argument "Unequal array sizes". StartLoop and StopLoop answer
// 1 / 0 and record nothing; the queue and report methods answer 0 for a
// channel or trigger of 8 or more. A wrapper without its native device
// answers 0xE0100013 (CVekUsbNet's rules).
//
// Threads: OnTavricDataHandlerEvent is raised on the engine's callback
// thread, OnTavricErrorHandlerEvent on its loopback thread, while the loop
// runs; a handler may call StopLoop, disconnect or dispose the device. The
// queues take samples from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "api/core/Event.h"
#include "api/core/NativeCallback.h"
#include "api/stimulation/TavricBasicNet.h"
#include "stimulation/TavricStreaming.h"

namespace Vek::Usb {

/// A handler of OnTavricDataHandlerEvent: the trigger whose queues fell
/// below its callback threshold.
using OnTavricDataHandler = std::function<void(uint32_t trigger)>;
/// A handler of OnTavricErrorHandlerEvent: the loop ended on a failed
/// transfer submission (call StopLoop to release its pipes).
using OnTavricErrorHandler = std::function<void()>;
/// The native data callback (context, trigger).
using OnTavricDataHandlerCallback = void (*)(void* pThis, uint32_t trigger);
/// The native error callback (context).
using OnTavricErrorHandlerCallback = void (*)(void* pThis);

/// A stimulus generator in streaming mode: samples from the caller's queues
/// streamed to the device while it plays them.
class CTavricStreamingNet : public CTavricBasicNet {
public:
    /// A new native streaming device with queues of ringbuffer_size samples
    /// (they hold one less), the handlers subscribed to the two events (an
    /// empty handler is not subscribed). ringbuffer_size 0 or above 2^30
    /// throws std::bad_alloc.
    CTavricStreamingNet(uint32_t ringbuffer_size, OnTavricDataHandler dataHandler,
                        OnTavricErrorHandler errorHandler);
    /// The same without handlers.
    explicit CTavricStreamingNet(uint32_t ringbuffer_size);
    /// Disposes (the loop stops and the device disconnects before the
    /// callbacks go).
    ~CTavricStreamingNet() override;

    /// A trigger's queues (those of its channels and sync outputs) fell
    /// below its callback threshold, or ran short: raised on the engine's
    /// callback thread with the trigger number (0-7).
    Event<uint32_t> OnTavricDataHandlerEvent;
    /// A transfer could not be submitted and the loop ended: raised once on
    /// the engine's loopback thread.
    Event<> OnTavricErrorHandlerEvent;

    /// The device repeats what it holds when the host sends nothing (100).
    void EnableContinousMode();
    /// The device plays each sample once (99).
    void DisableContinousMode();
    /// 50 per completed transfer pair since the start.
    uint32_t GetFramesDone();
    /// Frames the device holds for the trigger (as last reported).
    uint32_t GetFramesBuffered(uint32_t trigger);
    /// Samples the trigger consumes per (micro)frame x 2^14, as last
    /// reported (nominal 0xDC000 at full speed, 0x1B800 at high speed).
    uint32_t GetCurrentRate(uint32_t trigger);
    /// One record per array entry (at most 8 are used): the analog channels
    /// (bit n = channel n), sync outputs and digital outputs each trigger
    /// plays, whether it starts by itself, and the queue fill in percent
    /// below which OnTavricDataHandlerEvent asks for more. A channel in
    /// several maps belongs to the highest of those triggers. Arrays of
    /// equal length (std::invalid_argument "Unequal array sizes"); while the
    /// loop runs 0xA0250001.
    void SetupTrigger(const std::vector<uint32_t>& channelmap, const std::vector<uint32_t>& syncoutmap,
                      const std::vector<uint32_t>& digoutmap, const std::vector<uint32_t>& autostart,
                      const std::vector<uint32_t>& callback_threshold);
    /// The trigger records, one entry per trigger input
    /// (GetNumberOfTriggerInputs); fields the device did not send are 0.
    void GetTrigger(std::vector<uint32_t>& channelmap, std::vector<uint32_t>& syncoutmap,
                    std::vector<uint32_t>& digoutmap, std::vector<uint32_t>& autostart);
    /// The device's frames per trigger (at most 8 entries, else 0xA010000D).
    void SetCapacity(const std::vector<uint32_t>& dwTriggerCapacity);
    /// The capacities, one entry per trigger input.
    void GetCapacity(std::vector<uint32_t>& dwTriggerCapacity);
    /// Takes samples into the channel's queue; bytes taken (2 per sample,
    /// fewer when it is nearly full).
    uint32_t EnqueueData(uint32_t channel, const std::vector<int16_t>& data);
    /// Free samples of the channel's queue.
    uint32_t GetDataQueueSpace(uint32_t channel);
    /// Takes sync samples (bit 0 used) into the sync output's queue; bytes taken.
    uint32_t EnqueueSyncout(uint32_t channel, const std::vector<uint16_t>& data);
    /// Free samples of the sync output's queue.
    uint32_t GetSyncoutQueueSpace(uint32_t channel);
    /// Starts the loop: 1, or 0 when it fails (traced; nothing left open) or
    /// runs already.
    uint32_t StartLoop();
    /// Stops the loop (bounded; also from a handler): 1, or 0 when it was not
    /// running.
    uint32_t StopLoop();

    /// Internal: the native device (null without one).
    CTavricStreaming* GetStreaming() const { return dynamic_cast<CTavricStreaming*>(GetTavric()); }

private:
    CTavricStreaming& Streaming() const;
    uint32_t TriggerInputs();

    NativeCallback<void(void*, uint32_t)> m_dataCallback;
    NativeCallback<void(void*)> m_errorCallback;
};

}  // namespace Vek::Usb
