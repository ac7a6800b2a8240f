// The library clock: virtual time for tests, deadlines, the 32-bit tick.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"

namespace vek::platform {
namespace {

TEST(TestClock, AutoAdvanceMakesSleepsFree)
{
    ScopedTestClock clock;
    const Millis start = NowMs();
    SleepMs(5000);
    EXPECT_EQ(NowMs() - start, 5000);
    EXPECT_EQ(&GetClock(), &*clock);
}

TEST(TestClock, ManualModeSleepWaitsForAdvance)
{
    ScopedTestClock clock(false);
    std::atomic<Millis> slept{-1};
    std::thread sleeper([&] {
        const Millis start = NowMs();
        SleepMs(100);
        slept = NowMs() - start;
    });
    // The sleeper may start before or after any step: it must wake only once
    // 100 ms have passed since it started, and it must wake.
    for (int i = 0; i < 1000 && slept.load() < 0; ++i) {
        clock->Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sleeper.join();
    EXPECT_GE(slept.load(), 100);
}

TEST(Deadline, ExpiresOnVirtualTime)
{
    ScopedTestClock clock;
    const Deadline d(5000);
    EXPECT_FALSE(d.Expired());
    EXPECT_EQ(d.Remaining(), 5000);
    EXPECT_GT(d.RealSlice(), 0);
    EXPECT_LT(d.RealSlice(), 100);  // a virtual clock may jump: look again soon
    clock->Advance(4999);
    EXPECT_FALSE(d.Expired());
    clock->Advance(1);
    EXPECT_TRUE(d.Expired());
    EXPECT_EQ(d.Remaining(), 0);

    const Deadline forever(-1);
    clock->Advance(1'000'000);
    EXPECT_FALSE(forever.Expired());
    EXPECT_EQ(forever.Remaining(), -1);
}

TEST(Clock, SystemClockIsRestoredAndMonotonic)
{
    {
        ScopedTestClock clock;
    }
    const Millis a = NowMs();
    SleepMs(2);
    EXPECT_GE(NowMs(), a + 2);
    const Deadline d(10'000);
    EXPECT_GT(d.RealSlice(), 9'000);  // the real clock blocks for the whole remainder
}

TEST(Clock, TickWrapsAt32Bits)
{
    ScopedTestClock clock;
    clock->Advance((Millis{1} << 32) - 1000 + 5);  // starts at 1000
    EXPECT_EQ(GetTickCount(), 5u);
}

}  // namespace
}  // namespace vek::platform
