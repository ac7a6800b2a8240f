// Events: reset kinds, waits for any or all, time-outs on virtual time, and
// polling an event beside other file descriptors.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/VirtualTime.h"
#include "platform/Event.h"

namespace vek::platform {
namespace {

using namespace std::chrono_literals;

// Checks the event primitive purely through its results: a test drives an Event with Set and
// Reset, then compares wait codes with IsSet. Create supplies the shared pointers that
// WaitForMultiple takes. A wait of 0 probes the state without blocking, but on an auto-reset event
// a successful probe also takes the signal, so the order of the assertions matters. Threaded tests
// sleep briefly to let their waiters block before Set, and two tests swap in a test clock.
TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Event e(false, false);
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
    e.Set();
    e.Set();  // no count: still one signal
    EXPECT_TRUE(e.IsSet());
    EXPECT_EQ(e.Wait(0), kWaitObject0);
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.Wait(0), kWaitTimeout);

    e.Set();
    e.Reset();
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    // Manual reset, signalled from the start. Neither wait takes the signal, and TryAcquire
    // succeeds without clearing it either.
    Event e(true, true);
    EXPECT_EQ(e.Wait(0), kWaitObject0);
    EXPECT_EQ(e.Wait(0), kWaitObject0);
    EXPECT_TRUE(e.TryAcquire());
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
}

TEST(Event, AutoResetWakesExactlyOneOfSeveralWaiters)
{
    auto e = Event::Create(false, false);
    ASSERT_TRUE(e);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // The limit turns a lost wake-up into a wrong count instead of a join that hangs.
            if (e->Wait(3000) == kWaitObject0)
                ++woke;
        });
    std::this_thread::sleep_for(20ms);
    e->Set();
    // Gives a wrongly woken second waiter time to show in the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(woke.load(), 1);
    // The Sets are spaced out because two of them before a waiter runs would merge into one signal
    // and leave a thread to time out. One Set plus these three match the four waiters, so no
    // signal is left over.
    for (int i = 0; i < 3; ++i)
        e->Set(), std::this_thread::sleep_for(20ms);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woke.load(), 4);
    EXPECT_FALSE(e->IsSet());
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    auto e = Event::Create(true, false);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e->Wait(-1) == kWaitObject0)
                ++woke;
        });
    std::this_thread::sleep_for(20ms);
    e->Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woke.load(), 4);
}

TEST(WaitForMultiple, AnyReturnsLowestSignalledIndexAndTakesOnlyIt)
{
    auto a = Event::Create(false, false);
    auto b = Event::Create(false, true);
    auto c = Event::Create(false, true);
    const std::vector events{a, b, c};
    // b and c are both signalled: this call takes index 1, the next finds index 2, and the third
    // finds nothing because both are auto-reset.
    EXPECT_EQ(WaitForMultiple(events, false, 0), kWaitObject0 + 1);
    EXPECT_FALSE(b->IsSet());
    EXPECT_TRUE(c->IsSet());
    EXPECT_EQ(WaitForMultiple(events, false, 0), kWaitObject0 + 2);
    EXPECT_EQ(WaitForMultiple(events, false, 0), kWaitTimeout);
}

TEST(WaitForMultiple, AllTakesNothingUntilEveryEventIsSignalled)
{
    auto a = Event::Create(false, true);
    auto b = Event::Create(false, false);
    auto m = Event::Create(true, true);
    const std::vector events{a, b, m};
    // Only b is missing. A wait that acquired events one by one would already have taken a.
    EXPECT_EQ(WaitForMultiple(events, true, 0), kWaitTimeout);
    EXPECT_TRUE(a->IsSet());  // not consumed by the failed wait

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        b->Set();
    });
    EXPECT_EQ(WaitForMultiple(events, true, 3000), kWaitObject0);
    setter.join();
    EXPECT_FALSE(a->IsSet());
    EXPECT_FALSE(b->IsSet());
    EXPECT_TRUE(m->IsSet());  // manual reset stays signalled
}

TEST(WaitForMultiple, RejectsBadLists)
{
    auto a = Event::Create(false, true);
    EXPECT_EQ(WaitForMultiple(std::vector<std::shared_ptr<Event>>{}, false, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultiple(std::vector<std::shared_ptr<Event>>{a, nullptr}, false, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultiple(std::vector{a, a}, true, 0), kWaitFailed);
    EXPECT_TRUE(a->IsSet());
    EXPECT_EQ(WaitForMultiple(std::vector{a, a}, false, 0), kWaitObject0);  // "any" allows repeats
}

TEST(WaitForMultiple, TimesOutOnVirtualTime)
{
    ScopedTestClock clock;
    auto a = Event::Create(false, false);
    auto b = Event::Create(true, false);
    for (bool all : {false, true}) {
        // Starts as a code the test does not expect, so a wait that never ran cannot pass.
        uint32_t result = kWaitFailed;
        const Millis took = test::VirtualDuration(*clock, [&] { result = WaitForMultiple(std::vector{a, b}, all, 5000); });
        EXPECT_EQ(result, kWaitTimeout);
        EXPECT_GE(took, 5000);  // never before its time
    }
}

TEST(WaitForMultiple, InfiniteWaitIgnoresVirtualTime)
{
    ScopedTestClock clock;
    auto e = Event::Create(false, false);
    // Doubles as the "not returned yet" mark, since a wait on a valid event should not end with
    // it.
    std::atomic<uint32_t> result{kWaitFailed};
    std::thread waiter([&] { result = e->Wait(-1); });
    clock->Advance(1'000'000'000);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), kWaitFailed);  // still waiting
    e->Set();
    waiter.join();
    EXPECT_EQ(result.load(), kWaitObject0);
}

TEST(Event, FdIsPollableBesideASocket)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Event e(false, false);
    pollfd fds[2] = {{e.Fd(), POLLIN, 0}, {sv[0], POLLIN, 0}};
    EXPECT_EQ(poll(fds, 2, 0), 0);

    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(poll(fds, 2, 0), 1);
    EXPECT_TRUE(fds[1].revents & POLLIN);
    EXPECT_FALSE(fds[0].revents & POLLIN);

    e.Set();
    // Polls the first entry only: the socket's unread byte would keep a poll of both from
    // returning 0 below.
    EXPECT_EQ(poll(fds, 1, 0), 1);
    EXPECT_TRUE(e.TryAcquire());
    EXPECT_EQ(poll(fds, 1, 0), 0);  // taken: no longer readable
    EXPECT_FALSE(e.TryAcquire());
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
}  // namespace vek::platform
