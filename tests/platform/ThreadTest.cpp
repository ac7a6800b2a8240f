// Library threads: names, priority requests, cooperative stop, bounded joins,
// bodies that throw.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/VirtualTime.h"
#include "platform/DebugOutput.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::platform {
namespace {

using namespace std::chrono_literals;

// Collects debug output for as long as it lives. The hook keeps a pointer to this object, so the
// destructor unhooks it before the members go. The mutex is needed because library threads may
// trace while the test reads.
class TraceCapture {
public:
    TraceCapture()
    {
        SetDebugCapture([this](std::string_view t) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(t);
        });
    }
    ~TraceCapture() { SetDebugCapture(nullptr); }
    std::vector<std::string> Lines()
    {
        // Returns a copy made under the lock, so the caller can iterate while more lines arrive.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(Thread, KeepsTheFullNameAndGivesTheSystemItsFirst15Bytes)
{
    const std::string name = "_VekUsb_hal_ChannelThread";
    std::string seenFull, seenSystem;
    Thread t;
    // The body writes to the test's locals by reference; they may be read only after Join has
    // succeeded.
    ASSERT_TRUE(t.Start(name, kThreadPriorityNormal, [&](std::stop_token) {
        seenFull = CurrentThreadName();
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        seenSystem = buf;
    }));
    ASSERT_TRUE(t.Join(5000));
    EXPECT_EQ(t.Name(), name);
    EXPECT_EQ(seenFull, name);
    // Linux keeps 16 bytes per thread name including the terminating zero, so the 25-byte name is
    // cut after 15.
    EXPECT_EQ(seenSystem, "_VekUsb_hal_Cha");
    EXPECT_EQ(SystemThreadName("short"), "short");
    EXPECT_EQ(CurrentThreadName(), "");  // the test's own thread is no library thread
}

TEST(Thread, EveryPriorityRequestStarts)
{
    // Raising may be refused here; that must not stop the thread from starting.
    for (int priority : {kThreadPriorityIdle, kThreadPriorityLowest, kThreadPriorityBelowNormal,
                         kThreadPriorityNormal, kThreadPriorityAboveNormal, kThreadPriorityHighest,
                         kThreadPriorityTimeCritical}) {
        std::atomic<bool> ran{false};
        Thread t;
        ASSERT_TRUE(t.Start("prio", priority, [&](std::stop_token) { ran = true; })) << priority;
        ASSERT_TRUE(t.Join(5000));
        EXPECT_TRUE(ran.load()) << priority;
    }
}

TEST(Thread, StopIsCooperativeAndJoinIsBoundedOnVirtualTime)
{
    ScopedTestClock clock;
    auto release = Event::Create(true, false);
    Thread t;
    // The event is captured by value, so the body holds its own reference to it.
    ASSERT_TRUE(t.Start("worker", kThreadPriorityNormal, [release](std::stop_token stop) {
        // Ignores the stop until released: a body that is slow to notice.
        release->Wait(-1);
        // This polls in real time, since sleep_for does not follow the test clock.
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
    }));
    EXPECT_TRUE(t.Running());
    EXPECT_FALSE(t.Start("again", kThreadPriorityNormal, [](std::stop_token) {}));  // already running

    // A stop request only raises the flag. The body is still blocked on the event, so the
    // zero-time join below must fail.
    t.RequestStop();
    EXPECT_TRUE(t.StopRequested());
    EXPECT_FALSE(t.Join(0));
    // Starts as true so that the false checked below can only come from Join.
    bool joined = true;
    EXPECT_GE(test::VirtualDuration(*clock, [&] { joined = t.Join(6000); }), 6000);
    EXPECT_FALSE(joined);  // timed out: the body still runs
    EXPECT_TRUE(t.Running());

    // The stop was requested earlier, so once the event lets the body through, its loop ends at
    // the first check.
    release->Set();
    EXPECT_TRUE(t.Join(-1));
    EXPECT_FALSE(t.Running());
    // A finished thread may be started again.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(t.Start("again", kThreadPriorityNormal, [&](std::stop_token) { ran = true; }));
    EXPECT_TRUE(t.Join(-1));
    EXPECT_TRUE(ran.load());
}

TEST(Thread, ExceptionInTheBodyIsCaughtAndTraced)
{
    // Declared before the thread and therefore destroyed after it, so the hook stays in place for
    // the thread's whole life.
    TraceCapture trace;
    Thread t;
    ASSERT_TRUE(t.Start("thrower", kThreadPriorityNormal, [](std::stop_token) { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(t.Join(5000));
    bool found = false;
    // One line must carry both the thread's name and the exception's text.
    for (const auto& l : trace.Lines())
        found = found || (l.find("thrower") != std::string::npos && l.find("boom") != std::string::npos);
    EXPECT_TRUE(found);

    Thread u;
    // An int is not a std::exception, so this needs a catch-all; an exception leaving a thread's
    // function would end the process through std::terminate.
    ASSERT_TRUE(u.Start("thrower2", kThreadPriorityNormal, [](std::stop_token) { throw 42; }));
    EXPECT_TRUE(u.Join(5000));
}

TEST(Thread, JoinFromItselfReturnsAtOnceAndTheLastOwnerFrees)
{
    auto marker = std::make_shared<int>(7);
    // Shows whether the body's captures still exist without keeping them alive itself.
    std::weak_ptr<int> watch = marker;
    auto done = Event::Create(true, false);
    // Starts as true, so the final check proves that the self-join ran and returned false.
    std::atomic<bool> selfJoin{true};
    {
        auto t = std::make_shared<Thread>();
        // The body captures the shared pointer to its own Thread, so after the block ends the
        // running thread holds the last reference, and the Thread object is freed from there.
        ASSERT_TRUE(t->Start("self", kThreadPriorityNormal, [t, marker, done, &selfJoin](std::stop_token stop) {
            selfJoin = t->Join(1000);
            done->Wait(5000);
            (void)stop;
        }));
        // With the test's copy dropped, only the body's capture keeps the marker alive.
        marker.reset();
    }
    // The owner is gone; the body still holds what it captured.
    EXPECT_FALSE(watch.expired());
    done->Set();
    // No handle is left to join, so the end is polled for, up to 500 times 2 ms, about one second.
    // Expiry means the captures are destroyed, hence selfJoin has already been written.
    for (int i = 0; i < 500 && !watch.expired(); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(selfJoin.load());
}

}  // namespace
}  // namespace vek::platform
