// CTavricStreaming: a stimulus generator in streaming mode. It owns a
// streaming engine (TavricStreamingEngine.h): the caller fills eight sample
// queues and eight sync-out queues, starts the loop, and the engine streams
// the samples to the device over isochronous OUT while the device reports
// its rates and levels over isochronous IN.
//
// Failures: SetupTrigger, GetTrigger, SetCapacity, GetCapacity and the
// continuous-mode commands record their status (SetStatusAndThrow: a
// CUsbException when exceptions are enabled). StartLoop and StopLoop answer
// 1 / 0 and record nothing; the queue and report getters answer 0 for a
// channel or trigger of 8 or more.
//
// Connect hook: configuration 2 (streaming), then command 98 (streaming
// mode), both recorded; returns 0. Disconnect hook: a running loop is
// stopped first, then the download configuration (configuration 1 below
// product 0xC280) and command 97, so that a disconnected device is left in
// download mode (their failures are traced, not recorded). Destroying a
// connected device disconnects it the same way; the engine goes with it.
//
// Threads: the data callback (context, trigger) comes on the engine's
// callback thread, the error callback (context) on its loopback thread;
// either may call StopLoop. The rest as CVekUsb's contract; Enqueue calls
// come from one thread at a time.
#pragma once

#include <cstdint>

#include "stimulation/TavricBasic.h"
#include "stimulation/TavricStreamingEngine.h"

class CTavricStreaming : public CTavricBasic {
public:
    // ringbuffer_size: samples per queue (the queues hold one less); 0 or
    // above 2^30 throws std::bad_alloc, as a failed allocation does.
    CTavricStreaming(uint32_t ringbuffer_size, uint32_t monitorLength, TavricDataCallback data,
                     TavricErrorCallback error, void* context);
    // Disconnects a connected device (stopping its loop), then frees the engine.
    ~CTavricStreaming() override;

    uint32_t OnConnect() override;
    void OnDisconnect() override;

    // Replaces the callbacks and their context.
    void Init(TavricDataCallback data, TavricErrorCallback error, void* context);

    // n trigger records (at most 8 are used): the channels, sync outputs and
    // digital outputs each trigger plays, whether it starts by itself, and the
    // queue fill (percent) below which the data callback asks for more. A
    // channel in several maps belongs to the highest of those triggers. Any
    // array may be null. While the loop runs: 0xA0250001, nothing sent.
    void SetupTrigger(uint32_t n, const uint32_t* channelmap, const uint32_t* syncoutmap, const uint32_t* digoutmap,
                      const uint32_t* autostart, const uint32_t* callback_threshold);
    // The first n trigger records as the device reports them (command 69).
    void GetTrigger(uint32_t n, uint32_t* channelmap, uint32_t* syncoutmap, uint32_t* digoutmap, uint32_t* autostart);
    // Device frames per trigger (command 22; n above 8: 0xA010000D).
    void SetCapacity(uint32_t n, const uint32_t* dwTriggerCapacity);
    // The device's capacities (command 71), n entries (zeros beyond its count).
    void GetCapacity(uint32_t n, uint32_t* dwTriggerCapacity);
    void EnableContinousMode();   // command 100
    void DisableContinousMode();  // command 99

    // Bytes taken into the channel's queue (2 x the samples; fewer when it
    // is nearly full).
    uint32_t EnqueueData(uint32_t channel, const int16_t* data, uint32_t count);
    uint32_t EnqueueSyncout(uint32_t channel, const uint16_t* data, uint32_t count);
    // Free samples of the queue.
    uint32_t GetDataQueueSpace(uint32_t channel);
    uint32_t GetSyncoutQueueSpace(uint32_t channel);
    // Samples per (micro)frame x 2^14, as the device last reported.
    uint32_t GetCurrentRate(uint32_t trigger);
    // Frames the device holds for the trigger.
    uint32_t GetFramesBuffered(uint32_t trigger);
    // 50 per completed transfer pair since the start (50 once it began).
    uint32_t GetFramesDone();

    // 1 started; 0 failed (traced, nothing left open) or running already.
    uint32_t StartLoop();
    // 1 stopped; 0 when not running.
    uint32_t StopLoop();

    // The engine (never null).
    TavricStreamingEngine* GetEngine() const { return m_engine; }

private:
    TavricStreamingEngine* m_engine;
};
