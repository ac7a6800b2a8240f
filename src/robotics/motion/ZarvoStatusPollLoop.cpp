/*
 * Turns a robot's status packets and idle ticks into the end of waiting commands, separately for
 * movement and table. StatusDataCallback and IdleCallback enter on the poll worker and lead to
 * OnStatusData and OnIdle, which write a side's result and clear the busy flag that Wait polls on
 * the command's thread. The busy flag must be set before the request goes out; set afterwards, it
 * could hide an end that has already come. The Motion_ functions offer the same operations to
 * callers that hold a plain pointer.
 */
#include "robotics/motion/ZarvoStatusPollLoop.h"

#include <new>

#include "core/Status.h"
#include "core/statuspoll/StatusPollLoop.h"

namespace {

constexpr uint32_t kMoveEndMinLength = 4;   // byte 0 and the code at bytes 2-3
constexpr uint32_t kTableEndByte = 32;
constexpr uint8_t kEnded = 1;

// The loop whose callback the calling thread runs now (null outside).
thread_local const CZarvoStatusPollLoop* t_callbackOf = nullptr;

// Marks the current thread as running this loop's callback, which is what InCallback compares
// against. The earlier value is put back rather than null, so a nested callback of another loop
// leaves the outer mark intact.
class CallbackScope {
public:
    explicit CallbackScope(const CZarvoStatusPollLoop* loop) : m_previous(t_callbackOf) { t_callbackOf = loop; }
    ~CallbackScope() { t_callbackOf = m_previous; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const CZarvoStatusPollLoop* m_previous;
};

// Counts a thread inside Wait; the destructor undoes the count on every way out, the time-out
// return included.
class WaiterScope {
public:
    explicit WaiterScope(std::atomic<uint32_t>& count) : m_count(count) { ++m_count; }
    ~WaiterScope() { --m_count; }
    WaiterScope(const WaiterScope&) = delete;
    WaiterScope& operator=(const WaiterScope&) = delete;

private:
    std::atomic<uint32_t>& m_count;
};

}  // namespace

CZarvoStatusPollLoop::CZarvoStatusPollLoop(void* context, Callback callback)
    : m_callback(callback), m_context(context)
{
}

// The mutex is released before Stop, which locks it again; std::mutex is not recursive, so calling
// Stop under the lock would deadlock.
CZarvoStatusPollLoop::~CZarvoStatusPollLoop()
{
    bool running = false;
    {
        std::lock_guard lock(m_pollerMutex);
        running = m_poller != nullptr;
    }
    if (running)
        Stop();
}

void CZarvoStatusPollLoop::SetCallback(void* context, Callback callback)
{
    std::lock_guard lock(m_callbackMutex);
    m_context = context;
    m_callback = callback;
}

uint32_t CZarvoStatusPollLoop::Start(vekusb_hal_device_t* device)
{
    // The old poller is detached here instead of through Stop, because Stop would also fail the
    // sides that are still busy.
    CBaseStatusPollLoop* old = nullptr;
    {
        std::lock_guard lock(m_pollerMutex);
        old = m_poller;
        m_poller = nullptr;
    }
    if (old)
        StopStatusPollLoop(&old);
    CBaseStatusPollLoop* fresh = nullptr;
    const uint32_t status = StartStatusPollLoop(&fresh, device, kZarvoStatusEndpoint, &StatusDataCallback,
                                                &IdleCallback, this);
    if (status != 0) {
        if (fresh)
            StopStatusPollLoop(&fresh);
        return status;
    }
    std::lock_guard lock(m_pollerMutex);
    // Until this store IsPolling answers false, so a wait without limit is refused while the start
    // is still under way.
    m_poller = fresh;
    return 0;
}

uint32_t CZarvoStatusPollLoop::Stop()
{
    CBaseStatusPollLoop* poller = nullptr;
    {
        std::lock_guard lock(m_pollerMutex);
        poller = m_poller;
        m_poller = nullptr;
    }
    // Outside the lock: a stop waits for the worker, whose callbacks may ask
    // whether the poll runs.
    const uint32_t status = StopStatusPollLoop(&poller);
    // Runs after the poller has stopped, so an end decoded in the meantime keeps its own result
    // and only a side still busy is failed.
    EndIfBusy(m_moveBusy, m_moveResult, kZarvoLoopStopped);
    EndIfBusy(m_tableBusy, m_tableResult, kZarvoLoopStopped);
    return status;
}

bool CZarvoStatusPollLoop::IsPolling() const
{
    std::lock_guard lock(m_pollerMutex);
    return m_poller != nullptr && m_poller->IsRunning();
}

// Not the opposite of IsPolling: with no poller at all both answer false. A wait with a limit
// therefore goes on to its time-out when no poll was started, but ends early when the worker died.
bool CZarvoStatusPollLoop::PollEnded() const
{
    std::lock_guard lock(m_pollerMutex);
    return m_poller != nullptr && !m_poller->IsRunning();
}

bool CZarvoStatusPollLoop::InCallback() const { return t_callbackOf == this; }

// Time-out 0 passes both checks, since such a command does not wait. A positive time-out passes
// even without a poll, because the limit itself ends the wait.
uint32_t CZarvoStatusPollLoop::CheckWait(int32_t timeoutMs) const
{
    if (timeoutMs != 0 && InCallback())
        return kZarvoError_CommandAlreadyInProgress;
    if (timeoutMs < 0 && !IsPolling())
        return kZarvoLoopStopped;
    return 0;
}

uint32_t CZarvoStatusPollLoop::Wait(Side side, int32_t timeoutMs, uint32_t timeoutStatus)
{
    if (timeoutMs == 0)
        return 0;
    std::atomic<bool>& busy = side == Side::Move ? m_moveBusy : m_tableBusy;
    std::atomic<uint32_t>& result = side == Side::Move ? m_moveResult : m_tableResult;
    const WaiterScope waiter(m_waiters);
    const uint64_t start = VekUsb_hal_GetTickCount();
    while (busy.load(std::memory_order_acquire)) {
        // The flag is read before the clock, so an end that came during the last sleep wins over
        // the time-out. The limit is checked once per step: with 25 ms and exact 10 ms sleeps the
        // checks fall at 0, 10, 20 and 30, and the last one returns.
        if (timeoutMs > 0 && VekUsb_hal_GetTickCount() - start >= static_cast<uint64_t>(timeoutMs))
            return timeoutStatus;
        // No end can come any more: a wait without limit on a loop that no
        // longer polls, or any wait whose poll's worker has ended.
        if (timeoutMs < 0 ? !IsPolling() : PollEnded()) {
            // An end may have come since the loop condition was read; EndIfBusy then leaves its
            // result alone, and the load below returns it.
            EndIfBusy(busy, result, kZarvoLoopStopped);
            break;
        }
        VekUsb_hal_Sleep(kWaitStepMs);
    }
    return result.load(std::memory_order_acquire);
}

void CZarvoStatusPollLoop::EndSide(std::atomic<bool>& busy, std::atomic<uint32_t>& result, uint32_t status)
{
    result.store(status, std::memory_order_relaxed);
    busy.store(false, std::memory_order_release);
}

void CZarvoStatusPollLoop::EndIfBusy(std::atomic<bool>& busy, std::atomic<uint32_t>& result, uint32_t status)
{
    if (busy.load(std::memory_order_acquire))
        EndSide(busy, result, status);
}

void CZarvoStatusPollLoop::TakeCancel(std::atomic<uint32_t>& request, std::atomic<bool>& busy,
                                      std::atomic<uint32_t>& result, uint32_t cancelStatus,
                                      uint32_t cancelAndStopStatus)
{
    // Reading and clearing in one step means a request stored by another thread at this moment is
    // either taken now or kept for the next tick, not wiped out. Two requests before one tick
    // leave only the later one.
    const uint32_t r = request.exchange(0, std::memory_order_acq_rel);
    if (r == 0)
        return;
    if (r == kCancel)
        result.store(cancelStatus, std::memory_order_relaxed);
    else if (r == kCancelAndStop)
        result.store(cancelAndStopStatus, std::memory_order_relaxed);
    busy.store(false, std::memory_order_release);
}

// The lock gives a null pointer for a loop that no shared_ptr owns, such as one from
// Motion_CreateStatusPoll; keep then holds nothing and the lifetime rests with the caller.
void CZarvoStatusPollLoop::StatusDataCallback(void* context, const uint8_t* data, uint32_t length)
{
    auto* loop = static_cast<CZarvoStatusPollLoop*>(context);
    // A handler may dispose the robot: the loop lives until this returns.
    const std::shared_ptr<CZarvoStatusPollLoop> keep = loop->weak_from_this().lock();
    const CallbackScope scope(loop);
    loop->OnStatusData(data, length);
}

void CZarvoStatusPollLoop::IdleCallback(void* context)
{
    auto* loop = static_cast<CZarvoStatusPollLoop*>(context);
    const std::shared_ptr<CZarvoStatusPollLoop> keep = loop->weak_from_this().lock();
    const CallbackScope scope(loop);
    loop->OnIdle();
}

void CZarvoStatusPollLoop::OnStatusData(const uint8_t* data, uint32_t length)
{
    // With length 0 both end checks fail before any byte is read; the packet is still counted and
    // passed on.
    if (!data)
        length = 0;
    ++m_packets;
    if (length >= kMoveEndMinLength && data[0] == kEnded) {
        // Bytes 05 01 give 0x0105, reported as 0xA0110105; bytes 00 00 give plain 0, without the
        // base.
        const uint32_t code = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8;
        EndSide(m_moveBusy, m_moveResult, code == 0 ? 0 : kZarvoError_Base | code);
    }
    if (length > kTableEndByte && data[kTableEndByte] == kEnded)
        EndSide(m_tableBusy, m_tableResult, 0);
    Callback callback = nullptr;
    void* context = nullptr;
    {
        // The pair is copied together and the lock dropped before the call, so a handler may
        // itself call SetCallback. A call already copied can still run with the old context after
        // SetCallback has returned.
        std::lock_guard lock(m_callbackMutex);
        callback = m_callback;
        context = m_context;
    }
    // Last: the handler may stop the loop or free its owner.
    if (callback)
        callback(context, length, data);
}

void CZarvoStatusPollLoop::OnIdle()
{
    TakeCancel(m_moveCancel, m_moveBusy, m_moveResult, kZarvoError_PollLoopCanceled,
               kZarvoError_PollLoopCanceledAndStopMovement);
    TakeCancel(m_tableCancel, m_tableBusy, m_tableResult, kZarvoError_TableLoopCanceled,
               kZarvoError_TableLoopCanceledAndStopTable);
    // Counted last, so whoever sees the new count knows this tick has already handled the cancels
    // it found.
    ++m_idleTicks;
}

// ---- the flat motion layer ----

CZarvoStatusPollLoop* Motion_CreateStatusPoll(void* context, CZarvoStatusPollLoop::Callback callback)
{
    return new (std::nothrow) CZarvoStatusPollLoop(context, callback);
}

// Only for loops created by Motion_CreateStatusPoll; deleting one that a shared_ptr owns would
// free it twice.
void Motion_DestroyStatusPoll(CZarvoStatusPollLoop* loop)
{
    if (!loop)
        return;
    loop->Stop();
    delete loop;
}

uint32_t Motion_InitStatusPoll(CZarvoStatusPollLoop* loop, void* context, CZarvoStatusPollLoop::Callback callback)
{
    if (!loop)
        return vek::Status_InvalidHandle;
    loop->SetCallback(context, callback);
    return 0;
}

uint32_t Motion_StartPoll(CZarvoStatusPollLoop* loop, vekusb_hal_device_t* device)
{
    return loop ? loop->Start(device) : vek::Status_InvalidHandle;
}

uint32_t Motion_StopPoll(CZarvoStatusPollLoop* loop) { return loop ? loop->Stop() : vek::Status_InvalidHandle; }

namespace {

// Returns 0 once the request is stored, not when the wait has ended. A request made while no poll
// runs stays stored until the first idle tick after a later start.
uint32_t Cancel(CZarvoStatusPollLoop* loop, CZarvoStatusPollLoop::Side side, uint32_t request)
{
    if (!loop)
        return vek::Status_InvalidHandle;
    if (side == CZarvoStatusPollLoop::Side::Move)
        loop->RequestMoveCancel(request);
    else
        loop->RequestTableCancel(request);
    return 0;
}

}  // namespace

uint32_t Motion_CancelPoolLoop(CZarvoStatusPollLoop* loop)
{
    return Cancel(loop, CZarvoStatusPollLoop::Side::Move, CZarvoStatusPollLoop::kCancel);
}

uint32_t Motion_CancelPoolLoopAndStopMovement(CZarvoStatusPollLoop* loop)
{
    return Cancel(loop, CZarvoStatusPollLoop::Side::Move, CZarvoStatusPollLoop::kCancelAndStop);
}

uint32_t Motion_CancelTableLoop(CZarvoStatusPollLoop* loop)
{
    return Cancel(loop, CZarvoStatusPollLoop::Side::Table, CZarvoStatusPollLoop::kCancel);
}

uint32_t Motion_CancelTableLoopAndStopTable(CZarvoStatusPollLoop* loop)
{
    return Cancel(loop, CZarvoStatusPollLoop::Side::Table, CZarvoStatusPollLoop::kCancelAndStop);
}
