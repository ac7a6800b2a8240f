// The streaming engine of the stimulus generators in streaming mode: eight
// sample queues for the analog outputs and eight for the sync outputs, filled
// by the caller; an isochronous OUT pipe that carries frames of samples to
// the device and an isochronous IN pipe on which the device reports, per
// trigger, the rate at which it consumes samples and how many frames it
// holds; a loopback thread that keeps 10 transfers in flight in each
// direction over 20 transfer slots and sizes every OUT packet from the
// reported rates; a callback thread that tells the caller which trigger's
// queues need more data. It drives the kernel driver's pipes and
// isochronous buffers directly (core/hal/zun/UsbIo.h): devices of another
// backend do not stream.
//
// OUT frames:
// - full speed, 16 bytes: word k carries analog channel k as 13-bit
//   sign-magnitude, most significant byte first (m = |sample| >> 3, at most
//   4095, | 0x1000 when negative); trigger flags 0-3 in bits 6 and 7 of bytes
//   0 and 2, sync outputs 0-3 in bits 6 and 7 of bytes 4 and 6. Triggers and
//   sync outputs 4-7 have no place there: a loop that would need them does
//   not start.
// - high speed, 32 bytes: 0x7612 at 0, the eight i16 samples at 4, the
//   trigger flags at 20 (bit t), the sync-out bits at 22 (bit k = bit 0 of
//   the sync sample), 0xCA7D at 30.
// A packet carries F frames, F the most frames any trigger takes: trigger t
// takes (its accumulator & 0x3FFF) + rate[t] >> 14 frames, at most what fits
// the OUT packet size and the 1024-sample staging buffers, at most the
// fewest samples its queues hold ("not enouth samples" traced otherwise). A
// trigger fills only the channels and sync outputs it owns: a channel in
// several maps belongs to the highest of those triggers.
//
// IN reports (their form chosen by the IN pipe's packet size): 4 bytes, one
// big-endian word (bits 28-30 the trigger; bit 31 set: the level, clear: the
// rate, in bits 0-23); 28 bytes, rates 0-3 as 24-bit little-endian values
// at 0, 3, 6, 9 and levels 0-3 as u32 at 12-27; 80 bytes, the tag
// 0x6A31DE9A, then rates 0-7 and levels 0-7 as u32 (another tag changes
// nothing and traces "magic number mismatch"). A packet whose status is not
// 0 or whose length is not the packet size is skipped. Rates are samples per
// (micro)frame x 2^14 (nominal 0xDC000 at full speed, 0x1B800 at high speed:
// 55,000 samples per second); levels are frames x 16.
//
// Lifetime: Create -> SetupTrigger -> StartLoop -> StopLoop -> (start
// again) -> Destroy. A start while started returns 0 and changes nothing; a
// failed start leaves nothing open. The stop sets the stop flag, cancels the
// I/O of both pipes, wakes the callback thread and joins both threads (each
// bounded by kStopBoundMs on the library clock; a stop from a callback does
// not join its own thread), then closes the pipes, frees the transfer
// buffers, empties every queue, waits 100 ms and stops trigger 0 on the
// device. A thread that misses its bound is traced and left to end on its
// own with what it uses kept alive (never killed); no start succeeds until
// it has ended. A failing transfer submission ends the loopback thread after
// the error callback (once); the pipes stay open until the stop.
//
// Threads: the loopback thread ("TavricStreaming_LoopbackThread", priority
// 15, normal when the system refuses) calls the error callback; the callback
// thread ("TavricStreaming_CallbackThread", only when a data callback is set
// at the start) calls the data callback with the trigger whose queue is
// below its threshold, after the loopback thread signalled it or every
// 100 ms. Both callbacks may call StopLoop. Each queue has one writer (the
// caller's thread: Enqueue) and one reader (the loopback thread). Rates,
// levels and frames done are atomics, readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "acquisition/RingQueue.h"
#include "core/hal/Hal.h"

using TavricErrorCallback = void (*)(void* context);
using TavricDataCallback = void (*)(void* context, uint32_t trigger);

namespace vek::stimgen::streaming {

inline constexpr uint32_t kTriggers = 8;
inline constexpr uint32_t kChannels = 8;
inline constexpr uint32_t kSlots = 20;
inline constexpr uint32_t kInFlight = 10;
inline constexpr uint32_t kStagingBytes = 2048;
inline constexpr uint32_t kStagingSamples = kStagingBytes / 2;
inline constexpr uint32_t kFullSpeedFrame = 16;
inline constexpr uint32_t kHighSpeedFrame = 32;
inline constexpr uint32_t kNominalFullSpeed = 0xDC000;
inline constexpr uint32_t kNominalHighSpeed = 0x1B800;
inline constexpr uint32_t kRateShift = 14;
inline constexpr uint32_t kFractionMask = (1u << kRateShift) - 1;
inline constexpr uint32_t kFramesPerTransfer = 50;
inline constexpr uint16_t kStartMarker = 0x7612;
inline constexpr uint16_t kEndMarker = 0xCA7D;
inline constexpr uint32_t kReportTag = 0x6A31DE9A;
inline constexpr uint32_t kOutPacketsHighSpeed = 64;
inline constexpr uint32_t kOutPacketsFullSpeed = 8;
// Bounds of the stop on the library clock: each thread's join, each
// cancelled transfer's completion.
inline constexpr int64_t kStopBoundMs = 5000;
inline constexpr int64_t kCancelBoundMs = 2000;
// The wait of the loopback thread for a transfer, in slices of this length
// so that it sees the stop.
inline constexpr int64_t kWaitSliceMs = 100;
inline constexpr int64_t kCallbackWaitMs = 100;
inline constexpr int64_t kStopToSendStopMs = 100;

struct Run;

}  // namespace vek::stimgen::streaming

// The engine record. Fields read by the loopback thread only (maps, owners,
// staging) are set while no loop runs.
struct TavricStreamingEngine {
    // Callbacks and their context (Init replaces them; guarded by callbackLock).
    std::mutex callbackLock;
    TavricErrorCallback errorCallback = nullptr;
    TavricDataCallback dataCallback = nullptr;
    void* context = nullptr;

    std::atomic<uint32_t> framesDone{0};
    std::atomic<uint32_t> level[8] = {};
    uint32_t monitorLength = 0;

    uint32_t outMaxPacketSize = 0;
    uint32_t inMaxPacketSize = 0;
    uint32_t inPacketsPerTransfer = 0;
    uint32_t outPacketsPerTransfer = 0;
    uint32_t highSpeed = 0;

    // 0 idle, 1 starting, 2 started, 3 stopping.
    std::atomic<uint32_t> state{0};

    uint32_t nominalRate = 0;
    std::atomic<uint32_t> rate[8] = {};
    uint32_t accumulator[8] = {};

    uint32_t channelMap[8] = {};
    uint32_t syncoutMap[8] = {};
    uint32_t digoutMap[8] = {};
    uint32_t callbackThreshold[8] = {};  // percent
    uint32_t combinedMap[8] = {};
    int32_t channelTrigger[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t syncoutTrigger[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

    RingQueue* dataQueue[8] = {};
    RingQueue* syncoutQueue[8] = {};
    uint8_t dataStaging[8][vek::stimgen::streaming::kStagingBytes] = {};
    uint8_t syncoutStaging[8][vek::stimgen::streaming::kStagingBytes] = {};

    // The pipes, transfer slots, events and threads of the loop that runs
    // (or of the last one, while one of its threads has not ended).
    std::shared_ptr<vek::stimgen::streaming::Run> run;
    // Keeps the record alive for threads that outlive a stop (Destroy drops it).
    std::shared_ptr<TavricStreamingEngine> self;
};

// ---- endpoints ----
// The first isochronous IN (OUT) endpoint of the current configuration;
// 0xA0100011 when there is none.
uint32_t StimGen_FindIsochInEndpoint(vekusb_hal_device_t* device, uint8_t* endpoint);
uint32_t StimGen_FindIsochOutEndpoint(vekusb_hal_device_t* device, uint8_t* endpoint);

// ---- the engine ----
// Queues of ringbufferSize x 2 bytes each (ringbufferSize - 1 samples);
// null when ringbufferSize is 0, above 2^30, or memory is short.
TavricStreamingEngine* TavricStreaming_Create(uint32_t ringbufferSize, uint32_t monitorLength,
                                              TavricDataCallback data, TavricErrorCallback error, void* context);
// Replaces the callbacks and the context (a running loop calls the new ones;
// its callback thread exists only when a data callback was set at the start).
void TavricStreaming_Init(TavricStreamingEngine* engine, TavricDataCallback data, TavricErrorCallback error,
                          void* context);
// Stops a running loop as StopLoop does, then frees the engine (a thread
// that missed its stop bound frees it as it leaves). Null does nothing.
void TavricStreaming_Destroy(vekusb_hal_device_t* device, TavricStreamingEngine* engine);

// Binds channels and sync outputs to triggers 0 .. min(n, 8) - 1 (each to
// the highest trigger whose map has it), stores the maps and thresholds
// (percent), clears those of the other triggers, and sends the n' trigger
// records (command 17, wIndex 0). Any array may be null (its field 0). While
// a loop runs (or a thread of the last one): 0xA0250001, nothing changed.
uint32_t TavricStreaming_SetupTrigger(vekusb_hal_device_t* device, TavricStreamingEngine* engine, uint32_t n,
                                      const uint32_t* channelmap, const uint32_t* syncoutmap,
                                      const uint32_t* digoutmap, const uint32_t* autostart,
                                      const uint32_t* callbackThreshold);

// 1 started, 0 failed (traced; nothing left open) or already started.
uint32_t TavricStreaming_StartLoop(vekusb_hal_device_t* device, TavricStreamingEngine* engine);
// 1 stopped, 0 not running (or a stop already under way).
uint32_t TavricStreaming_StopLoop(vekusb_hal_device_t* device, TavricStreamingEngine* engine);

// Whether a thread of the running or the last loop has not ended yet.
bool TavricStreaming_ThreadsRunning(const TavricStreamingEngine* engine);

// ---- queues (channel >= 8 or a null engine: 0) ----
// Whole samples only: bytes written (2 x the samples taken).
uint32_t TavricStreaming_EnqueueData(TavricStreamingEngine* engine, uint32_t channel, const int16_t* data,
                                     uint32_t count);
uint32_t TavricStreaming_EnqueueSyncout(TavricStreamingEngine* engine, uint32_t channel, const uint16_t* data,
                                        uint32_t count);
// Free bytes / 2.
uint32_t TavricStreaming_GetDataQueueSpace(TavricStreamingEngine* engine, uint32_t channel);
uint32_t TavricStreaming_GetSyncoutQueueSpace(TavricStreamingEngine* engine, uint32_t channel);

// ---- what the device reported (trigger >= 8: 0) ----
uint32_t TavricStreaming_GetCurrentRate(const TavricStreamingEngine* engine, uint32_t trigger);
// Frames: the level >> 4.
uint32_t TavricStreaming_GetFramesBuffered(const TavricStreamingEngine* engine, uint32_t trigger);
uint32_t TavricStreaming_GetFramesDone(const TavricStreamingEngine* engine);

// ---- the data path (the loopback thread's; open for tests) ----
// Builds one OUT packet into `packet` (room for the OUT packet size) from
// the frames each trigger asks (frames[] is lowered to what was taken) and
// returns its length; sets *wantCallback (may be null) when a queue is below
// its trigger's threshold, a trigger had fewer samples than it asked, or
// nothing was there to send.
uint32_t TavricStreaming_BuildOutPacket(TavricStreamingEngine* engine, uint32_t frames[8], uint8_t* packet,
                                        bool* wantCallback);
// Fills the `packets` records and packets of an OUT transfer buffer (the
// driver's isochronous layout) back to back, stepping each trigger's
// accumulator once per packet. False when the buffer's records do not fit it.
bool TavricStreaming_FillOutTransfer(TavricStreamingEngine* engine, uint8_t* buffer, uint32_t size,
                                     uint32_t packets, bool* wantCallback);
// Decodes one IN report packet of `length` bytes with its record's status.
void TavricStreaming_DecodeInPacket(TavricStreamingEngine* engine, const uint8_t* packet, uint32_t length,
                                    uint32_t status);
// Decodes every packet of a completed IN transfer buffer (records checked
// against the buffer; a record outside it is skipped).
void TavricStreaming_DecodeInTransfer(TavricStreamingEngine* engine, const uint8_t* buffer, uint32_t size,
                                      uint32_t packets);
