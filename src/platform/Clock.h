// The library's clock. Every sleep, tick and time-out of the library goes
// through it, so that tests can replace it with a virtual clock and run waits
// of seconds (request locks, thread stops, device polls) in no real time.
//
// Contract:
// - Now() is monotonic milliseconds; any thread may call it; never blocks.
// - Sleep(ms) blocks the calling thread for ms on this clock. On the system
//   clock that is real time. On a TestClock in auto-advance mode (the default)
//   it moves virtual time forward by ms and returns at once; in manual mode it
//   blocks until another thread has advanced virtual time far enough.
// - RealSliceFor(remaining) tells a blocking primitive how long it may block
//   in real time before it must look at Now() again: the whole remaining time
//   on the system clock, a short slice on a virtual clock (whose time may jump
//   while the primitive waits).
// - SetClock() is for tests only: install before starting library threads and
//   remove after they have stopped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vek::platform {

using Millis = int64_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Millis Now() const = 0;
    virtual void Sleep(Millis ms) = 0;
    virtual Millis RealSliceFor(Millis remaining) const = 0;
};

// The clock the library uses now: the system clock unless a test installed one.
Clock& GetClock();
// Installs a clock (nullptr restores the system clock). Tests only.
void SetClock(Clock* clock);

// Shorthands over GetClock().
inline Millis NowMs() { return GetClock().Now(); }
inline void SleepMs(Millis ms) { GetClock().Sleep(ms); }
// Milliseconds since start as 32 bits, wrapping like the system tick counter.
uint32_t GetTickCount();

// A deadline on the library clock. timeoutMs < 0 never expires.
class Deadline {
public:
    explicit Deadline(Millis timeoutMs)
        : m_infinite(timeoutMs < 0), m_end(timeoutMs < 0 ? 0 : NowMs() + timeoutMs) {}
    bool Infinite() const { return m_infinite; }
    bool Expired() const { return !m_infinite && NowMs() >= m_end; }
    // Remaining milliseconds (0 when expired, -1 when infinite).
    Millis Remaining() const;
    // How long a primitive may block in real time before looking again
    // (-1: without limit, only on the system clock with an infinite deadline).
    Millis RealSlice() const;

private:
    bool m_infinite;
    Millis m_end;
};

// Virtual time for tests. Any thread may call any operation.
class TestClock : public Clock {
public:
    explicit TestClock(Millis start = 1000, bool autoAdvance = true);
    Millis Now() const override;
    void Sleep(Millis ms) override;
    Millis RealSliceFor(Millis remaining) const override;

    void Advance(Millis ms);
    void SetAutoAdvance(bool on);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Millis m_now;
    bool m_autoAdvance;
};

// Installs a TestClock for the lifetime of the object (tests only).
class ScopedTestClock {
public:
    explicit ScopedTestClock(bool autoAdvance = true) : m_clock(1000, autoAdvance) { SetClock(&m_clock); }
    ~ScopedTestClock() { SetClock(nullptr); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
    TestClock& operator*() { return m_clock; }
    TestClock* operator->() { return &m_clock; }

private:
    TestClock m_clock;
};

}  // namespace vek::platform
