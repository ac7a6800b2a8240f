// The stimulus status of a generator: the status packets it sends on
// interrupt IN endpoint 0x81 (and the same layout in the 64-byte answer of
// command 160), decoded into a status word and a _pvgstatus_t record, and
// CPvgStatusPollLoop, the decoder that reads those packets through a status
// poll loop (core/statuspoll), detects changes and reports them.
//
// Packet layout: byte 0 the running mask, byte 1 the finished mask, byte 2
// the armed mask (bit n = trigger n, triggers 0-7), byte 3 unused, then
// records {u8 length counting its two header bytes, u8 type, data}:
//   1 values: up to 9 data bytes, each compared with the value stored for
//     its position;
//   2 u16 current temperature, 3 u8 plate state, 4 u8 switch state (a
//     multiwell plate);
//   5 trigger states from trigger 8 on, two per data byte (bits 0-2 running,
//     finished, armed of the first, bits 4-6 of the second), up to 12 bytes;
//   7 u8 overcurrent status (OrmelOvercurrentStatusEnum);
//   other types are skipped.
// A trigger's state is Finished when its finished bit is set, else Running,
// else Armed, else Idle.
//
// Bounds: every read stays within the bytes that arrived. A record whose
// length is below 2 (its own header) ends the walk, and so does the end of
// the packet; a record that claims more than arrived gives only its bytes
// that arrived (a value whose bytes did not all arrive is not taken). The
// record holds at most 32 trigger states (triggers 0-7 and 12 type-5 bytes:
// further type-5 bytes, of a longer or a second type-5 record, are dropped)
// and at most 32 changed triggers.
//
// Status word: bits 2n and 2n + 1 the state of trigger n (n = 0-7); bit
// 24 + n set when a running, finished or armed bit of trigger n differs from
// the previous packet.
//
// Contract: the decode functions are plain; CPvgStatusPollLoop's rules are
// at the class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/hal/Hal.h"

class CBaseStatusPollLoop;

inline constexpr uint32_t kPvgMaxTriggers = 32;
inline constexpr uint32_t kPvgMaxValues = 9;
inline constexpr uint32_t kPvgMaxTriggerBytes = 12;

// The decoded stimulus status (268 bytes).
struct _pvgstatus_t {
    uint32_t TriggerCount = 0;  // 8, plus 2 per type-5 data byte taken
    uint32_t ChangedCount = 0;
    uint32_t TiggerStatus[kPvgMaxTriggers] = {};            // TavricTriggerStatusEnum per trigger
    uint32_t ListOfChangedTriggers[kPvgMaxTriggers] = {};  // trigger numbers, in the order found
    uint32_t OvercurrentStatus = 0;                        // the type-7 value of this packet (0: none)
};
static_assert(sizeof(_pvgstatus_t) == 268);

// The 64-byte answer of command 160 as a record: trigger count 8 plus the
// type-5 triggers, changed count 0, overcurrent 0. received is how many of
// the reply's bytes arrived (at most 64 are read).
void StimGen_DecodeTriggerStatus(const uint8_t* reply, uint32_t received, _pvgstatus_t* result);

// The stimulus status decoder on interrupt IN endpoint 0x81.
//
// Each packet of at least 4 bytes (shorter ones change nothing) is decoded;
// the multiwell values (types 2-4) go to the values callback when the
// packet has any; the event is raised when this is the first packet since
// the start, the low 16 bits of the status word changed, a type-1 value
// changed, a type-5 trigger or the overcurrent status changed, or a forced
// event was asked for (ForceStatusEvent, consumed by that packet). Raising
// it: WM_USER + 20 is posted to the window (wParam the status word, lParam
// the context) and the status callback is called with the word, the record,
// the number of data bytes of the packet's last type-1 record and the nine
// stored values.
//
// Threads: the callbacks run on the poll loop's worker thread. SetCallbacks,
// Start and Stop come from the owner's thread (SetCallbacks may come while
// the loop runs: the next packet sees the new callbacks); Stop may also come
// from a callback of this loop (a handler that disconnects or disposes its
// device): it then returns at once and no further callback comes, not even
// the status callback of the packet whose values callback stopped it.
// ForceStatusEvent may come from any thread.
//
// Lifetime: StimGen_CreateStatusPoll makes a loop that
// StimGen_DestroyStatusPoll releases; a callback in progress keeps it alive
// until it returns, so a handler may destroy its owner.
class CPvgStatusPollLoop : public std::enable_shared_from_this<CPvgStatusPollLoop> {
public:
    using StatusCallback = void (*)(void* context, uint32_t status, const _pvgstatus_t* record, int32_t valueCount,
                                    const int32_t* values);
    using ValuesCallback = void (*)(void* context, uint32_t currentTemperature, uint32_t plateState,
                                    uint32_t switchState);

    static constexpr uint8_t kEndpoint = 0x81;
    // WM_USER + this offset is posted to the window.
    static constexpr uint32_t kMessageOffset = 20;
    static constexpr uint32_t kInitialStatusWord = 255;

    CPvgStatusPollLoop();
    // Stops a poll that still runs.
    virtual ~CPvgStatusPollLoop();
    CPvgStatusPollLoop(const CPvgStatusPollLoop&) = delete;
    CPvgStatusPollLoop& operator=(const CPvgStatusPollLoop&) = delete;

    // Stores the callbacks, window and context and marks the loop
    // initialized (each may be null / 0).
    void SetCallbacks(void* context, uintptr_t window, StatusCallback status, ValuesCallback values);
    // 0 without starting unless the loop is initialized and the device is
    // not null; otherwise resets the change detection (previous word 255,
    // first packet, values -1) and starts polling endpoint 0x81
    // (StartStatusPollLoop's status: 0xE01F0005 on a backend without status
    // poll, ...). A poll that runs already is replaced.
    uint32_t Start(vekusb_hal_device_t* device);
    // Stops the poll; 0, or 0xE0100012 when none runs.
    uint32_t Stop();
    void ForceStatusEvent() { m_force.store(true, std::memory_order_release); }

    bool IsInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    // Whether a poll runs now (started, not stopped, its worker alive).
    bool IsPolling() const;

    static uint32_t GetTriggerState(bool running, bool finished, bool armed);

    // The poll loop's data callback (context: the loop).
    static void StatusDataCallback(void* context, const uint8_t* data, uint32_t length);
    void OnStatusData(const uint8_t* data, uint32_t length);

    // Packets decoded so far (for tests and traces).
    uint64_t Packets() const { return m_packets.load(); }

private:
    friend CPvgStatusPollLoop* StimGen_CreateStatusPoll();
    friend void StimGen_DestroyStatusPoll(CPvgStatusPollLoop* loop);

    struct Callbacks {
        void* context = nullptr;
        uintptr_t window = 0;
        StatusCallback status = nullptr;
        ValuesCallback values = nullptr;
    };
    Callbacks CurrentCallbacks() const;

    std::atomic<bool> m_force{false};
    std::atomic<bool> m_initialized{false};
    // Set by Stop: a packet in progress raises nothing more.
    std::atomic<bool> m_stopped{false};

    mutable std::mutex m_callbackMutex;  // m_callbacks
    Callbacks m_callbacks;

    // Change detection; touched by the worker thread only (and by Start
    // before the worker runs).
    uint8_t m_previous[4] = {};
    uint8_t m_previousTriggerBytes[kPvgMaxTriggerBytes] = {};
    int32_t m_values[kPvgMaxValues] = {};
    bool m_firstPacket = true;
    uint32_t m_previousStatus = kInitialStatusWord;
    uint32_t m_overcurrent = 0;

    mutable std::mutex m_pollerMutex;  // m_poller (never held across a stop)
    CBaseStatusPollLoop* m_poller = nullptr;

    std::atomic<uint64_t> m_packets{0};
    // The owner's reference of a loop made by StimGen_CreateStatusPoll.
    std::shared_ptr<CPvgStatusPollLoop> m_self;
};

// ---- the flat form ----
// A new loop (null when memory is exhausted), released with
// StimGen_DestroyStatusPoll.
CPvgStatusPollLoop* StimGen_CreateStatusPoll();
// Stops the poll and releases the loop (null is accepted): a loop of
// StimGen_CreateStatusPoll goes now, or, from a callback of the loop, when
// that callback returns; one made with new is deleted; one that a
// shared_ptr owns is only stopped.
void StimGen_DestroyStatusPoll(CPvgStatusPollLoop* loop);
// SetCallbacks(context, window, status, values). 0, or 0xE0100012 for a null
// loop (as for each function below).
uint32_t StimGen_InitStatusPoll(CPvgStatusPollLoop* loop, uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                                CPvgStatusPollLoop::ValuesCallback values, void* context);
uint32_t StimGen_StartPoll(CPvgStatusPollLoop* loop, vekusb_hal_device_t* device);
uint32_t StimGen_StopPoll(CPvgStatusPollLoop* loop);
uint32_t StimGen_ForceStatusEvent(CPvgStatusPollLoop* loop);
