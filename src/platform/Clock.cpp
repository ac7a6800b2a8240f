/*
 * Supplies real and virtual time through one replaceable clock pointer. Tick and deadline code
 * fetches the installed clock when it needs the time, so a swap takes effect at the next such
 * call. TestClock keeps its time under a mutex, and each change to it wakes the sleepers, which
 * then check their own end time again.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vek::platform {
namespace {

// A virtual clock lets a blocked primitive look again this often.
constexpr Millis kVirtualSliceMs = 2;

class SystemClock final : public Clock {
public:
    Millis Now() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void Sleep(Millis ms) override
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else
            std::this_thread::yield();
    }
    Millis RealSliceFor(Millis remaining) const override { return remaining; }
};

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock};
const Millis g_start = g_systemClock.Now();

}  // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in GetClock, so a thread that sees the new pointer
// also sees the clock fully constructed.
void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release); }

uint32_t GetTickCount()
{
    // Starts near zero for the real clock; virtual clocks report their own time.
    Clock& c = GetClock();
    Millis now = (&c == &g_systemClock) ? c.Now() - g_start : c.Now();
    // Keeps the low 32 bits: 4294967301 ms reads as 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(now));
}

Millis Deadline::Remaining() const
{
    if (m_infinite)
        return -1;
    Millis left = m_end - NowMs();
    return left > 0 ? left : 0;
}

Millis Deadline::RealSlice() const
{
    Clock& c = GetClock();
    if (m_infinite)
        return c.RealSliceFor(-1);
    return c.RealSliceFor(Remaining());
}

TestClock::TestClock(Millis start, bool autoAdvance) : m_now(start), m_autoAdvance(autoAdvance) {}

Millis TestClock::Now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void TestClock::Sleep(Millis ms)
{
    std::unique_lock lock(m_mutex);
    if (m_autoAdvance) {
        if (ms > 0) {
            m_now += ms;
            m_changed.notify_all();
        }
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    const Millis end = m_now + (ms > 0 ? ms : 0);
    // Switching auto-advance on also ends the wait, even before end is reached; otherwise a
    // sleeper could stay blocked with nobody advancing time by hand.
    m_changed.wait(lock, [&] { return m_now >= end || m_autoAdvance; });
}

Millis TestClock::RealSliceFor(Millis remaining) const
{
    // An infinite wait arrives as -1 and still gets the short slice; only an expired one gets 0.
    if (remaining == 0)
        return 0;
    return kVirtualSliceMs;
}

void TestClock::Advance(Millis ms)
{
    std::lock_guard lock(m_mutex);
    if (ms > 0)
        m_now += ms;
    m_changed.notify_all();
}

void TestClock::SetAutoAdvance(bool on)
{
    std::lock_guard lock(m_mutex);
    m_autoAdvance = on;
    m_changed.notify_all();
}

}  // namespace vek::platform
