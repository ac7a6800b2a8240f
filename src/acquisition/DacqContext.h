// DacqContext: the acquisition context of one device. It holds the caller's
// channel-block layout (which channels of every frame go into which ring
// queue), assembles the packets that a backend delivers into frames, checks
// their trailers, scatters the samples into the ring queues, tells the caller
// when blocks hold enough frames, and starts and stops the backend loop.
//
// A frame is a fixed number of 16-bit words holding one sample of every
// channel, optionally ended by a trailer (marker 0xFEEF and a frame counter).
// A channel block is a handle the caller reads by; it has one or more queues,
// each with its own ring queue; a queue holds one or more runs of channels,
// stored row by row (one row per frame, one column per channel).
//
// Threads and locks:
// - Layout calls (Init, AddBlock, AddChannel, SetQueueSize*, UpdateQueueSize,
//   ClearBuffers, FreeBlocks, SetCheckChecksum, SetCommonThreshold) run on the
//   caller's thread and only while no loop runs; no lock protects them.
// - VekUsb_dacq_ChannelCallback is the producer of every ring queue: one
//   backend thread at a time. The frame state (carry buffer, trailer state,
//   frame position, lost bytes, overflow tick) belongs to that thread.
// - VekUsb_dacq_NotifyCallback and the caller's reads (AvailFrames,
//   ReadFrames) are the consumer side; one thread at a time.
// - Nothing on the data path allocates, blocks or throws; every length and
//   offset from a packet is checked before use.
//
// Statuses: 0 success; 0xE0100300 a missing handle, queue or run, or a sample
// size combination the data path cannot convert; 0xA010000D a value out of
// range (frame size, threshold, ring size, channel run outside the frame);
// 0xE0100100 out of memory; loop control as documented at each function.
#pragma once

#include <atomic>
#include <cstdint>

#include "acquisition/DacqHal.h"
#include "acquisition/RingQueue.h"
#include "core/Status.h"

// User callbacks.
using DacqUserErrorCallback = void (*)(void* user, const char* text, uint32_t code);
using DacqUserRawCallback = void (*)(void* user, const uint8_t* data, uint32_t length);
using DacqUserChannelCallback = void (*)(void* user, int32_t handle, int32_t frames, int32_t threshold);

// Queues of one block (AddChannel's queue index stays below it).
inline constexpr uint32_t kMaxQueuesPerBlock = 1u << 20;

// Sample size argument: low byte = bytes per sample in the frame, 0x100 = signed.
inline constexpr uint32_t kDacqSignedFlag = 0x100;

// Codes of the data path's messages.
inline constexpr uint32_t kDacqCode_Trailer = 0;
inline constexpr uint32_t kDacqCode_RingQueueFull = 3;
inline constexpr uint32_t kDacqCode_FramesLost = 4;
inline constexpr uint32_t kDacqCode_DataLost = 5;

// How the demultiplexer moves samples (the bytes in the rings are the same).
enum class DacqDemuxMode : uint8_t {
    Rows,       // whole runs of channels per frame row, partial frames included
    PerChannel  // one strided pass per channel with per-channel sample counters
};

struct DacqBlock;

struct DacqChannelRun {
    uint32_t byteOffset = 0;
    uint32_t firstChannel = 0;
    uint32_t channelCount = 0;
    uint32_t* counters = nullptr;  // samples written beyond the committed row, per channel
    DacqChannelRun* next = nullptr;
};

// A stretch of a queue's row whose samples stand back to back in the frame.
struct DacqSegment {
    uint32_t frameOffset;  // byte of the first sample in the frame
    uint32_t column;       // its column in the row
    uint32_t count;        // samples
};

struct DacqQueue {
    RingQueue* ring = nullptr;
    DacqChannelRun* firstRun = nullptr;
    uint32_t channelCount = 0;
    DacqQueue* next = nullptr;
    DacqBlock* block = nullptr;
    // Derived from the runs by AddChannel.
    DacqSegment* segments = nullptr;
    uint32_t segmentCount = 0;
    uint32_t rowEnd = 0;  // frame byte after the last sample of the row
};

// One queue as the data path walks it. ClearBuffers lists every queue that
// has a ring, in block and queue order, so that a packet runs over one compact
// array instead of the linked blocks and queues; any other layout call drops
// the list (the data path then walks the links, with the same result).
struct DacqPlanEntry {
    RingQueue* ring;
    DacqQueue* queue;
    RingSampleFormat format;
    uint32_t rowBytes;     // ring bytes per frame: Q x channels
    uint32_t frameOffset;  // single-channel queue: byte of its sample in the frame
    int32_t handle;
    uint32_t kind;  // single-channel queue: its conversion (S x 100 + Q x 10 + signed); 0: several channels
    // First of a group of single-channel queues with 16-bit samples side by
    // side in the frame (each 2 bytes after the one before, from an even
    // byte) and rings of one size: their count; 0 elsewhere.
    uint32_t group;
    // Group head: where its rings stood after the data path's last walk of
    // them, the current frame's row and the frame position it is valid at.
    // It holds while nothing else has moved the rings since: the same
    // demuxSerial (+ 1; 0: no note) and RingQueue_OutsideMoves.
    uint64_t stepSerial;
    uint64_t stepMoves;
    uint32_t stepRow;
    uint32_t stepPosition;
};

// A listed queue's ring and its storage, kept apart from the entries so that
// the walks over many queues read a small array.
struct DacqPlanSlot {
    RingQueue* ring;
    uint8_t* buffer;
};

struct DacqBlock {
    uint32_t threshold = 0;
    DacqQueue* firstQueue = nullptr;
    uint32_t inUse = 0;
    uint32_t queueCount = 0;
    uint32_t queueSize = 0;
    uint32_t streamSampleSize = 0;
    uint32_t queueSampleSize = 0;
    uint32_t signedFlag = 0;
};

struct DacqContext {
    void* user = nullptr;
    DacqUserErrorCallback errorCallback = nullptr;
    DacqUserRawCallback rawCallback = nullptr;
    DacqUserChannelCallback channelCallback = nullptr;
    uint8_t endpoint = 0;
    DacqBlock** blocks = nullptr;
    int32_t blockCount = 0;
    uint64_t overflowTick = 0;  // 0: none pending; else (1 << 32) | 32-bit tick
    int32_t frameBytes = 0;
    uint64_t frameDivisor = 0;  // ceil(2^64 / frame bytes): whole frames in n bytes without a division
    uint32_t framePosition = 0;
    uint32_t commonThreshold = 0;
    uint32_t trailerWords = 0;
    uint32_t trailerOffset = 0;
    uint32_t trailerPosition = 0;
    uint32_t expectedCounter = 0xFFFFFFFF;
    uint8_t* carryBuffer = nullptr;
    uint32_t carryCapacity = 0;
    uint32_t carryBytes = 0;
    int32_t lostBytes = 0;
    uint32_t drainTime = 0;
    vekusb_hal_isoch_loop_t* loop = nullptr;
    DacqDemuxMode demuxMode = DacqDemuxMode::Rows;
    DacqPlanEntry* plan = nullptr;  // storage for one entry per queue, made by ClearBuffers
    DacqPlanSlot* planSlots = nullptr;  // each entry's ring and storage, side by side (in the plan's allocation)
    uint32_t planCapacity = 0;
    uint32_t planCount = 0;
    bool planValid = false;  // plan lists the layout as it stands
    // The overflow check's bound: at its last full pass every listed ring had
    // room for planRowsFree rows; the data path has committed at most
    // planRowsUsed rows to each since (the consumer only adds room).
    uint64_t planRowsFree = 0;
    uint64_t planRowsUsed = 0;
    uint64_t planRowsMoves = 0;  // RingQueue_OutsideMoves at that pass (an outside write voids the bound)
    uint64_t demuxSerial = 0;  // counts the walks that move rings other than by the plan (per channel)
    // Frames the trailer counters showed missing since the loop started
    // (written by the producer, read by anyone).
    std::atomic<uint64_t> lostFrames{0};
};

// Layout and reading.
DacqContext* VekUsb_dacq_Create();
void VekUsb_dacq_Destroy(DacqContext* ctx);
void VekUsb_dacq_SetCallbacks(DacqContext* ctx, void* user, DacqUserChannelCallback channel,
                              DacqUserRawCallback raw, DacqUserErrorCallback error);
vek::Status VekUsb_dacq_Init(DacqContext* ctx, int32_t wordsPerFrame);
vek::Status VekUsb_dacq_AddBlock(DacqContext* ctx, int32_t* handle, uint32_t queueSize, uint32_t threshold,
                                 uint32_t sampleSize, uint32_t queueSampleSize);
vek::Status VekUsb_dacq_AddChannel(DacqContext* ctx, int32_t handle, uint32_t queue, uint32_t byteOffset,
                                   uint32_t firstChannel, uint32_t channels);
vek::Status VekUsb_dacq_GetChannel(DacqContext* ctx, int32_t handle, uint32_t queue, uint32_t run,
                                   uint32_t* totalChannels, uint32_t* byteOffset, uint32_t* firstChannel,
                                   uint32_t* channels);
uint32_t VekUsb_dacq_GetNumberOfQueues(DacqContext* ctx, int32_t handle);
vek::Status VekUsb_dacq_SetQueueSize(DacqContext* ctx, int32_t handle, uint32_t queueSize, uint32_t threshold);
vek::Status VekUsb_dacq_SetQueueSizeAll(DacqContext* ctx, uint32_t queueSize, uint32_t threshold);
vek::Status VekUsb_dacq_UpdateQueueSize(DacqContext* ctx, int32_t handle);
vek::Status VekUsb_dacq_SetCommonThreshold(DacqContext* ctx, uint32_t threshold);
vek::Status VekUsb_dacq_SetCheckChecksum(DacqContext* ctx, uint32_t trailerWords, uint32_t trailerOffset);
uint32_t VekUsb_dacq_GetCheckChecksum(DacqContext* ctx);
int32_t VekUsb_dacq_AvailFrames(DacqContext* ctx, int32_t handle, int32_t queue);
int32_t VekUsb_dacq_AvailFramesOfBlock(DacqContext* ctx, int32_t handle, int32_t queue);
vek::Status VekUsb_dacq_ReadFrames(DacqContext* ctx, int32_t handle, int32_t queue, uint8_t* buffer,
                                   uint32_t sampleBytes, uint32_t frames, uint32_t* framesRead);
vek::Status VekUsb_dacq_ClearBuffers(DacqContext* ctx);
void VekUsb_dacq_FreeBlocks(DacqContext* ctx);
// Whether some block in use has a queue with channels (somewhere to put samples).
bool VekUsb_dacq_HasChannels(const DacqContext* ctx);
// Frames lost since the last StartLoop, by the frame trailers' counters (any thread).
uint64_t VekUsb_dacq_GetLostFrames(const DacqContext* ctx);

// Loop control (caller's thread).
// StartLoop: -1 (as unsigned: 0xFFFFFFFF) takes the default of an argument.
// 0xA010000B a loop runs already (nothing changes); 0xA010000C speed unknown;
// 0xE0100300 argument limits; 0xA010000D a trailer that does not fit the
// frame; the endpoint list's status when it lists nothing (0xE0110002: the
// device is not configured); 0xE01F0005 no endpoint for the virtual device
// (or no backend); else the status of the interface query, the alternate
// setting or the backend start.
vek::Status VekUsb_dacq_StartLoop(vekusb_hal_device_t* device, DacqContext* ctx, uint32_t timeoutMs,
                                  uint32_t requests, uint32_t buffers, int32_t packets, uint32_t virtualDevice);
vek::Status VekUsb_dacq_StopLoop(vekusb_hal_device_t* device, DacqContext* ctx);
vek::Status VekUsb_dacq_GetErrorMessage(DacqContext* ctx, char* text, int32_t size, uint32_t* code);
vek::Status VekUsb_dacq_SelectAlternateSetting(vekusb_hal_device_t* device, uint8_t endpoint, uint32_t virtualDevice);
vek::Status VekUsb_dacq_RestoreAlternateSetting(vekusb_hal_device_t* device, uint8_t endpoint);
// Names the thread with that kernel id for debuggers (first 15 characters);
// any thread; failures are ignored.
void VekUsb_dacq_SetThreadName(uint32_t threadId, const char* name);

// Entry points for the backends; the first argument is the context.
// Raw: per good packet, in order; length 0 ignored; calls the user raw callback.
uint32_t VekUsb_dacq_RawCallback(void* ctx, const uint8_t* data, uint32_t length);
// Channel: per non-empty packet, in order; 0 consumed, 1 refused because a
// ring queue lacks room (nothing of it was consumed: offer it again later).
uint32_t VekUsb_dacq_ChannelCallback(void* ctx, const uint8_t* packet, uint32_t length);
void VekUsb_dacq_ErrorCallback(void* ctx, const char* text, uint32_t code);
// After consumed packets (final = false) and once at the end (final = true).
void VekUsb_dacq_NotifyCallback(void* ctx, bool final);

// Internal steps of the channel callback, visible for tests.
bool VekUsb_dacq_CheckQueueSpace(DacqContext* ctx, uint32_t length);
void VekUsb_dacq_AssembleFrames(DacqContext* ctx, const uint8_t* data, uint32_t length);
uint32_t VekUsb_dacq_Demultiplex(DacqContext* ctx, const uint8_t* data, uint32_t length);
// Pushes a data-path message to the running loop (dropped without one).
void VekUsb_dacq_PushMessage(DacqContext* ctx, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
