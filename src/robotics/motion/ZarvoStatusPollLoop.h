// CZarvoStatusPollLoop: the decoder of a robot's status packets on interrupt
// IN endpoint 0x81. It runs a status poll loop (core/statuspoll) and keeps,
// for the movement side and for the table side, a busy flag, the result of
// the last end and a cancel request. Waiting commands (CZarvoDevice's moves,
// a robot acquisition unit's tables) set the busy flag, send their request and
// wait (Wait below) until a packet, a cancel or a stop clears it.
//
// Packets (all other bytes pass to the callback untouched):
//   byte 0      1: a movement has ended, with the code at bytes 2-3
//               (little-endian; 0 success, else the device's robot error n,
//               reported as 0xA0110000 | n). A packet shorter than 4 bytes
//               ends nothing.
//   byte 32     1: a measurement table has ended (always with status 0). A
//               packet of 32 bytes or fewer ends no table.
// Both ends may come in one packet (the move first). Every packet then goes
// to the callback, whole, when one is set.
//
// Idle ticks (after every wait of the poll loop, at most 10 ms apart): a
// cancel request completes the busy side (1: 0xA0111002 / 0xA0112002,
// 2: 0xA0111003 / 0xA0112003), also when nothing is busy (the result then
// keeps the cancel status). Cancels therefore complete only while the loop
// polls. Stop fails a busy side with 0xE0100600.
//
// Packets carry no movement id: after a time-out the busy flag stays set and
// a late end of the old movement may end the next wait (queued moves sent
// with time-out 0 rely on busy staying set). One movement wait per loop: two
// threads waiting at once share the busy flag and the result.
//
// Threads and memory order: the busy flags and cancel requests are atomics
// written by callers and by the loop's worker thread; a result is stored
// before its busy flag clears (release) and read after the flag was seen
// clear (acquire). The callback runs on the worker thread; SetCallback may
// change it while the loop runs (the pair is read under a lock). Start and
// the destructor belong to the owner's thread; Stop may also come from the
// callback (a handler that disconnects its robot): it then returns at once,
// fails the pending sides, and no callback follows. A waiting command called
// from the callback with a non-zero time-out would block the thread that
// decodes its end: Wait refuses it (0xA011000A, CheckWait).
//
// Lifetime: a robot owns its loop through shared ownership (a robot
// acquisition unit may share it); while a callback runs the worker holds
// the loop too, so a handler that disposes its robot frees nothing in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/hal/Hal.h"

class CBaseStatusPollLoop;

inline constexpr uint8_t kZarvoStatusEndpoint = 0x81;

// Statuses of the waits (the device's own codes are 0xA0110000 | code).
inline constexpr uint32_t kZarvoError_Base = 0xA0110000;
inline constexpr uint32_t kZarvoError_CommandAlreadyInProgress = 0xA011000A;
inline constexpr uint32_t kZarvoError_DLLMovementTimeout = 0xA0111001;
inline constexpr uint32_t kZarvoError_PollLoopCanceled = 0xA0111002;
inline constexpr uint32_t kZarvoError_PollLoopCanceledAndStopMovement = 0xA0111003;
inline constexpr uint32_t kZarvoError_DLLTableTimeout = 0xA0112001;
inline constexpr uint32_t kZarvoError_TableLoopCanceled = 0xA0112002;
inline constexpr uint32_t kZarvoError_TableLoopCanceledAndStopTable = 0xA0112003;
// A side failed because its loop stopped (or its worker ended).
inline constexpr uint32_t kZarvoLoopStopped = 0xE0100600;

class CZarvoStatusPollLoop : public std::enable_shared_from_this<CZarvoStatusPollLoop> {
public:
    using Callback = void (*)(void* context, uint32_t length, const uint8_t* data);

    // The two sides a waiting command tracks.
    enum class Side { Move, Table };
    static constexpr uint32_t kCancel = 1;
    static constexpr uint32_t kCancelAndStop = 2;
    static constexpr uint32_t kWaitStepMs = 10;

    CZarvoStatusPollLoop(void* context, Callback callback);
    // Stops a poll loop that still runs.
    virtual ~CZarvoStatusPollLoop();
    CZarvoStatusPollLoop(const CZarvoStatusPollLoop&) = delete;
    CZarvoStatusPollLoop& operator=(const CZarvoStatusPollLoop&) = delete;

    // Stores the callback and its context (context first, as the flat form).
    void SetCallback(void* context, Callback callback);

    // Starts polling endpoint 0x81 of the device (a running poll is stopped
    // first, pending sides untouched). The status of StartStatusPollLoop:
    // 0, 0xE01F0005 for a backend without status poll, 0xE0100013 for no
    // device, ...; a loop that failed to start is stopped again.
    uint32_t Start(vekusb_hal_device_t* device);
    // Stops the poll (0, or 0xE0100012 when none ran) and fails a busy move
    // and a busy table with 0xE0100600. Owner's thread or the callback.
    uint32_t Stop();
    // Whether a poll runs now (started, not stopped, its worker alive).
    bool IsPolling() const;

    // ---- the movement side ----
    void SetMoveBusy(bool busy) { m_moveBusy.store(busy, std::memory_order_release); }
    bool GetMoveBusy() const { return m_moveBusy.load(std::memory_order_acquire); }
    uint32_t GetMoveResult() const { return m_moveResult.load(std::memory_order_acquire); }
    // 1 cancel, 2 cancel and stop; consumed at the next idle tick.
    void RequestMoveCancel(uint32_t request) { m_moveCancel.store(request, std::memory_order_release); }

    // ---- the table side ----
    void SetTableBusy(bool busy) { m_tableBusy.store(busy, std::memory_order_release); }
    bool GetTableBusy() const { return m_tableBusy.load(std::memory_order_acquire); }
    uint32_t GetTableResult() const { return m_tableResult.load(std::memory_order_acquire); }
    void RequestTableCancel(uint32_t request) { m_tableCancel.store(request, std::memory_order_release); }

    // The refusals of a waiting command before it sends anything: 0xA011000A
    // with a non-zero time-out from this loop's own callback; 0xE0100600 with
    // a negative time-out while no poll runs (no end could come, nor a
    // cancel complete). 0 otherwise.
    uint32_t CheckWait(int32_t timeoutMs) const;
    // Steps 3 to 5 of a waiting command after its request went out: 0 at
    // once for time-out 0; else polls the side's busy flag every 10 ms on the
    // library clock (VekUsb_hal_GetTickCount / VekUsb_hal_Sleep) until it
    // clears or a non-negative time-out passed (timeoutStatus, the busy flag
    // left set). A side still busy while its poll's worker has ended is
    // failed with 0xE0100600. Otherwise the side's result.
    uint32_t Wait(Side side, int32_t timeoutMs, uint32_t timeoutStatus);

    // Whether the calling thread runs a callback of this loop now.
    bool InCallback() const;

    // ---- the poll loop's callbacks (its worker thread) ----
    static void StatusDataCallback(void* context, const uint8_t* data, uint32_t length);
    static void IdleCallback(void* context);
    void OnStatusData(const uint8_t* data, uint32_t length);
    void OnIdle();

    // Observers for tests and traces (any thread): idle ticks and packets
    // seen, threads inside Wait now.
    uint64_t IdleTicks() const { return m_idleTicks.load(); }
    uint64_t Packets() const { return m_packets.load(); }
    uint32_t Waiters() const { return m_waiters.load(); }

private:
    // Ends a busy side with status (result first, then the flag).
    static void EndSide(std::atomic<bool>& busy, std::atomic<uint32_t>& result, uint32_t status);
    static void EndIfBusy(std::atomic<bool>& busy, std::atomic<uint32_t>& result, uint32_t status);
    static void TakeCancel(std::atomic<uint32_t>& request, std::atomic<bool>& busy, std::atomic<uint32_t>& result,
                           uint32_t cancelStatus, uint32_t cancelAndStopStatus);
    // The poll exists and its worker has ended on its own.
    bool PollEnded() const;

    std::atomic<bool> m_moveBusy{false};
    std::atomic<uint32_t> m_moveResult{0};
    std::atomic<uint32_t> m_moveCancel{0};
    std::atomic<bool> m_tableBusy{false};
    std::atomic<uint32_t> m_tableResult{0};
    std::atomic<uint32_t> m_tableCancel{0};

    mutable std::mutex m_callbackMutex;  // m_callback, m_context
    Callback m_callback = nullptr;
    void* m_context = nullptr;

    mutable std::mutex m_pollerMutex;  // m_poller (never held across a stop)
    CBaseStatusPollLoop* m_poller = nullptr;

    std::atomic<uint64_t> m_idleTicks{0};
    std::atomic<uint64_t> m_packets{0};
    std::atomic<uint32_t> m_waiters{0};
};

// ---- the flat motion layer ----
// A new loop (null for memory); the caller destroys it with
// Motion_DestroyStatusPoll.
CZarvoStatusPollLoop* Motion_CreateStatusPoll(void* context, CZarvoStatusPollLoop::Callback callback);
// Stops, then deletes; null is accepted.
void Motion_DestroyStatusPoll(CZarvoStatusPollLoop* loop);
// 0, or 0xE0100012 for a null loop (as for every function below).
uint32_t Motion_InitStatusPoll(CZarvoStatusPollLoop* loop, void* context, CZarvoStatusPollLoop::Callback callback);
uint32_t Motion_StartPoll(CZarvoStatusPollLoop* loop, vekusb_hal_device_t* device);
uint32_t Motion_StopPoll(CZarvoStatusPollLoop* loop);
uint32_t Motion_CancelPoolLoop(CZarvoStatusPollLoop* loop);
uint32_t Motion_CancelPoolLoopAndStopMovement(CZarvoStatusPollLoop* loop);
uint32_t Motion_CancelTableLoop(CZarvoStatusPollLoop* loop);
uint32_t Motion_CancelTableLoopAndStopTable(CZarvoStatusPollLoop* loop);
