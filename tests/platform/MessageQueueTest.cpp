// Thread message queues and message-only windows: delivery only while the
// owner pumps, filters, quit, window destruction, device-change broadcasts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/VirtualTime.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/SystemErrorText.h"
#include "platform/Thread.h"

namespace vek::platform {
namespace {

using namespace std::chrono_literals;

// Exercises per-thread queues whose window procedures run on the owning thread. Recorder registers
// a class whose procedure logs calls under a mutex; tests create windows of it, post from this or
// another thread, pump with PumpAll or PeekMessage, and compare a copy of the log. The procedure
// captures the Recorder, so windows are destroyed before it leaves scope. Messages for the thread
// itself carry hwnd 0 and come back as values instead of reaching the log. A second thread that is
// to receive posts first calls ThreadQueueEvent, which makes its queue.
struct Call {
    Hwnd hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t thread;
    std::string path;  // of a device-change broadcast
};

// A window class whose procedure records every call.
class Recorder {
public:
    // A class name can be registered only once, so each Recorder asks for a unique one.
    Recorder() : m_class(test::UniqueName("USBNotifyWnd"))
    {
        EXPECT_EQ(RegisterWindowClass(m_class,
                                      [this](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
                                          // lParam is just a pointer, and the tests look at the
                                          // log after the procedure has returned, so the text
                                          // itself is copied.
                                          std::string path;
                                          if (m == kWmDeviceChange && l)
                                              path = reinterpret_cast<const DeviceInterfaceBroadcast*>(l)->name;
                                          std::lock_guard lock(m_mutex);
                                          m_calls.push_back({h, m, w, l, CurrentThreadId(), path});
                                          // A recognisable result: 42 from DispatchMessage proves
                                          // that this procedure ran, while a dead window gives 0.
                                          return intptr_t{42};
                                      }),
                  kErrorSuccess);
    }
    ~Recorder() { UnregisterWindowClass(m_class); }
    const std::string& Class() const { return m_class; }
    // Returns a snapshot, so callers can inspect it without the lock but must call again after
    // further pumping.
    std::vector<Call> Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::string m_class;
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Pumps the calling thread's queue until it is empty; returns the thread
// messages it met (window messages are dispatched).
std::vector<Msg> PumpAll()
{
    std::vector<Msg> threadMessages;
    Msg m;
    // The default PeekMessage removes what it returns; without that the loop would not end.
    while (PeekMessage(&m)) {
        if (m.hwnd == 0)
            threadMessages.push_back(m);
        // Also called for thread messages, which have no window and so leave no entry in a
        // Recorder.
        DispatchMessage(m);
    }
    return threadMessages;
}

TEST(MessageQueue, PostedFromAnotherThreadArriveOnlyWhenTheOwnerPumps)
{
    Recorder rec;
    const Hwnd wnd = CreateMessageWindow(rec.Class());
    ASSERT_NE(wnd, 0u);
    EXPECT_EQ(GetWindowThreadId(wnd), CurrentThreadId());
    // Taken outside the lambda, where CurrentThreadId would name the poster instead.
    const uint32_t owner = CurrentThreadId();
    std::thread poster([&] {
        // wParam runs 0, 1, 2 and lParam 0, -1, -2, so both the order and the sign have to survive
        // the queue.
        for (uintptr_t i = 0; i < 3; ++i)
            EXPECT_EQ(PostMessage(wnd, kWmUser + 1, i, -static_cast<intptr_t>(i)), kErrorSuccess);
        EXPECT_EQ(PostThreadMessage(owner, kWmApp, 7, 8), kErrorSuccess);
    });
    // After the join all four posts are queued; the sleep then gives a delivery without pumping
    // time to show.
    poster.join();
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(rec.Calls().empty());  // nobody pumped yet

    const auto threadMessages = PumpAll();
    const auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (uintptr_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].hwnd, wnd);
        EXPECT_EQ(calls[i].message, kWmUser + 1);
        EXPECT_EQ(calls[i].wParam, i);
        EXPECT_EQ(calls[i].lParam, -static_cast<intptr_t>(i));
        EXPECT_EQ(calls[i].thread, owner);
    }
    ASSERT_EQ(threadMessages.size(), 1u);
    EXPECT_EQ(threadMessages[0].message, kWmApp);
    EXPECT_EQ(threadMessages[0].wParam, 7u);
    DestroyWindow(wnd);
}

TEST(MessageQueue, GetMessageWaitsForAPostAndEndsOnQuit)
{
    auto ready = Event::Create(true, false);
    std::atomic<uint32_t> tid{0};
    std::vector<Msg> got;
    int quitResult = -5;
    uintptr_t exitCode = 0;
    Thread pump;
    ASSERT_TRUE(pump.Start("pump", kThreadPriorityNormal, [&](std::stop_token) {
        // The id and the queue must both exist before ready is set, because the main thread posts
        // as soon as it wakes.
        tid = CurrentThreadId();
        ThreadQueueEvent();  // makes the queue
        ready->Set();
        Msg m;
        int r;
        // Comparing with 0 ends the loop on a negative result as well as on quit; a plain truth
        // test would keep going on a negative one.
        while ((r = GetMessage(&m)) > 0)
            got.push_back(m);
        // The quit message makes GetMessage return 0 but is still copied to m, so its wParam
        // supplies the exit code 3.
        quitResult = r;
        exitCode = m.wParam;
    }));
    ASSERT_EQ(ready->Wait(5000), kWaitObject0);
    EXPECT_EQ(PostThreadMessage(tid, kWmUser, 1, 0), kErrorSuccess);
    EXPECT_EQ(PostThreadMessage(tid, kWmUser, 2, 0), kErrorSuccess);
    EXPECT_EQ(PostThreadMessage(tid, kWmQuit, 3, 0), kErrorSuccess);
    // got, quitResult and exitCode are plain variables; they may be read only once the pump thread
    // has been joined.
    ASSERT_TRUE(pump.Join(5000));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(got[1].wParam, 2u);
    EXPECT_EQ(quitResult, 0);
    EXPECT_EQ(exitCode, 3u);
    // The thread has ended: its queue is gone.
    EXPECT_EQ(PostThreadMessage(tid, kWmUser, 0, 0), kErrorInvalidThreadId);
}

TEST(MessageQueue, FiltersByWindowAndRangeAndPeekCanLeaveIt)
{
    Recorder rec;
    const Hwnd a = CreateMessageWindow(rec.Class());
    const Hwnd b = CreateMessageWindow(rec.Class());
    ASSERT_EQ(PostMessage(a, kWmUser + 1, 1, 0), kErrorSuccess);
    ASSERT_EQ(PostMessage(b, kWmUser + 2, 2, 0), kErrorSuccess);
    ASSERT_EQ(PostMessage(0, kWmUser + 3, 3, 0), kErrorSuccess);  // to the own thread
    Msg m;
    // Skips the older message for a and takes the one for b.
    ASSERT_TRUE(PeekMessage(&m, b));
    EXPECT_EQ(m.wParam, 2u);
    // This filter selects messages without a window, whereas the plain 0 in the calls below means
    // no window filter at all.
    ASSERT_TRUE(PeekMessage(&m, kHwndThreadMessages));
    EXPECT_EQ(m.wParam, 3u);
    // Messages 2 and 3 have been taken, and the remaining kWmUser + 1 lies just below the range.
    EXPECT_FALSE(PeekMessage(&m, 0, kWmUser + 2, kWmUser + 3));
    // Both ends of the range are inclusive, so equal bounds select one message. kPmNoRemove leaves
    // it queued, which is why the queue event stays set and the next peek returns it again.
    ASSERT_TRUE(PeekMessage(&m, 0, kWmUser + 1, kWmUser + 1, kPmNoRemove));
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_TRUE(ThreadQueueEvent()->IsSet());
    ASSERT_TRUE(PeekMessage(&m));
    EXPECT_EQ(m.hwnd, a);
    EXPECT_FALSE(PeekMessage(&m));
    EXPECT_FALSE(ThreadQueueEvent()->IsSet());
    // A hand-made Msg bypasses the queue and goes straight to the window's procedure.
    EXPECT_EQ(DispatchMessage(Msg{a, kWmUser, 0, 0, 0}), 42);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(MessageQueue, DestroyingAWindowDropsWhatIsQueuedForIt)
{
    Recorder rec;
    const Hwnd gone = CreateMessageWindow(rec.Class());
    const Hwnd kept = CreateMessageWindow(rec.Class());
    ASSERT_EQ(PostMessage(gone, kWmUser, 1, 0), kErrorSuccess);
    ASSERT_EQ(PostMessage(kept, kWmUser, 2, 0), kErrorSuccess);
    uint32_t other = 0;
    std::thread([&] { other = DestroyWindow(gone); }).join();
    EXPECT_EQ(other, kErrorAccessDenied);  // only its own thread may
    EXPECT_EQ(DestroyWindow(gone), kErrorSuccess);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(PostMessage(gone, kWmUser, 3, 0), kErrorInvalidWindowHandle);
    EXPECT_EQ(DestroyWindow(gone), kErrorInvalidWindowHandle);
    PumpAll();
    const auto calls = rec.Calls();
    // Of the posts, 1 was dropped with its window and 3 was refused. That leaves kWmDestroy, which
    // comes ahead of message 2 although 2 was queued before the destruction.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].hwnd, gone);
    EXPECT_EQ(calls[0].message, kWmDestroy);
    EXPECT_EQ(calls[1].hwnd, kept);
    EXPECT_EQ(calls[1].wParam, 2u);
    EXPECT_EQ(DispatchMessage(Msg{gone, kWmUser, 0, 0, 0}), 0);
    DestroyWindow(kept);
}

TEST(MessageQueue, WindowsOfAnEndedThreadAreGone)
{
    Recorder rec;
    Hwnd wnd = 0;
    std::thread([&] { wnd = CreateMessageWindow(rec.Class()); }).join();
    ASSERT_NE(wnd, 0u);
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_EQ(PostMessage(wnd, kWmUser, 0, 0), kErrorInvalidWindowHandle);
    EXPECT_EQ(CreateMessageWindow("no such class"), 0u);
}

TEST(MessageQueue, DeviceChangeReachesRegisteredWindowsInsideTheirPump)
{
    const std::string usbClass = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
    Recorder rec;
    const Hwnd usb = CreateMessageWindow(rec.Class());
    const Hwnd other = CreateMessageWindow(rec.Class());
    const DeviceNotifyHandle n = RegisterDeviceNotification(usb, usbClass);
    ASSERT_NE(n, 0u);
    // Registered for a different class, so this window must not add to the number reached.
    ASSERT_NE(RegisterDeviceNotification(other, "{00000000-0000-0000-0000-000000000001}"), 0u);
    uint32_t error = 0;
    EXPECT_EQ(RegisterDeviceNotification(0x7777, usbClass, &error), 0u);
    EXPECT_EQ(error, kErrorInvalidWindowHandle);

    size_t reached = 0;
    std::thread([&] {  // the emulator plugs a device on its own thread
        // The broadcast uses the lower-case spelling of the registered class, so matching has to
        // ignore case.
        std::string lower = usbClass;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reached = BroadcastDeviceChange(lower, kDbtDeviceArrival, "\\\\?\\usb#vid_1234&pid_0001#1");
    }).join();
    // Counts windows the broadcast was queued for, not procedures that have run: the log is still
    // empty.
    EXPECT_EQ(reached, 1u);
    EXPECT_TRUE(rec.Calls().empty());
    Msg m;
    EXPECT_FALSE(PeekMessage(&m));  // delivered inside the pump, never returned
    auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].hwnd, usb);
    EXPECT_EQ(calls[0].message, kWmDeviceChange);
    EXPECT_EQ(calls[0].wParam, kDbtDeviceArrival);
    EXPECT_EQ(calls[0].path, "\\\\?\\usb#vid_1234&pid_0001#1");

    // A broadcast queued for a window destroyed before the pump goes nowhere.
    EXPECT_EQ(BroadcastDeviceChange(usbClass, kDbtDeviceRemoveComplete, "p"), 1u);
    DestroyWindow(usb);
    PumpAll();
    // The earlier arrival plus this destroy make two; the removal broadcast left no entry.
    EXPECT_EQ(rec.Calls().size(), 2u);  // only the kWmDestroy
    EXPECT_EQ(BroadcastDeviceChange(usbClass, kDbtDeviceArrival, "p"), 0u);  // its registration went with it
    // The handle became invalid with its window, not through an explicit unregister.
    EXPECT_EQ(UnregisterDeviceNotification(n), kErrorInvalidHandle);
    DestroyWindow(other);
}

TEST(MessageQueue, FullQueueRefusesFurtherPosts)
{
    Recorder rec;
    const Hwnd wnd = CreateMessageWindow(rec.Class());
    for (size_t i = 0; i < kMaxPostedMessages; ++i)
        ASSERT_EQ(PostMessage(wnd, kWmUser, i, 0), kErrorSuccess);
    EXPECT_EQ(PostMessage(wnd, kWmUser, 0, 0), kErrorNotEnoughQuota);
    PostQuitMessage(0);  // a quit request still gets through (and counts)
    Msg m;
    // The quit request brings the queue to one above the limit. Removing the first message only
    // brings it back to full, so a second must go before a post fits again.
    for (uintptr_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(PeekMessage(&m));
        EXPECT_EQ(m.wParam, i);
    }
    EXPECT_EQ(PostMessage(wnd, kWmUser, 1, 0), kErrorSuccess);
    // Drops the window's remaining messages, but quit belongs to the thread and is next in line.
    // Taking it also keeps it from reaching later tests on this thread.
    DestroyWindow(wnd);
    ASSERT_TRUE(PeekMessage(&m));
    EXPECT_EQ(m.message, kWmQuit);
}

TEST(MessageQueue, WindowProcedureThatThrowsIsContained)
{
    const std::string cls = test::UniqueName("WinUSBNotifyWnd");
    ASSERT_EQ(RegisterWindowClass(cls, [](Hwnd, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
                  if (m == kWmUser)
                      throw std::runtime_error("bad");
                  return 1;
              }),
              kErrorSuccess);
    // A refused registration must not replace the procedure: the later dispatch still gives 1, not
    // this one's 0.
    EXPECT_EQ(RegisterWindowClass(cls, [](Hwnd, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; }),
              kErrorClassAlreadyExists);
    int data = 0;
    const Hwnd wnd = CreateMessageWindow(cls, &data);
    EXPECT_EQ(GetWindowUserData(wnd), &data);
    // 0 stands for the swallowed exception, since this procedure itself returns 1. The next
    // dispatch shows that the window still works.
    EXPECT_EQ(DispatchMessage(Msg{wnd, kWmUser, 0, 0, 0}), 0);
    EXPECT_EQ(DispatchMessage(Msg{wnd, kWmUser + 1, 0, 0, 0}), 1);
    DestroyWindow(wnd);
    EXPECT_EQ(UnregisterWindowClass(cls), kErrorSuccess);
    EXPECT_EQ(UnregisterWindowClass(cls), kErrorClassDoesNotExist);
}

TEST(MessageQueue, WaitMessageIsBoundedOnVirtualTime)
{
    ScopedTestClock clock;
    // Starts true so that false can only come from WaitMessage. This thread's queue must be empty
    // here, or the wait would end early.
    bool got = true;
    EXPECT_GE(test::VirtualDuration(*clock, [&] { got = WaitMessage(3000); }), 3000);
    EXPECT_FALSE(got);

    // A post wakes a wait without limit.
    std::atomic<uint32_t> tid{0};
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        // The queue comes before the id: the main thread spins until tid is nonzero and then posts
        // at once.
        ThreadQueueEvent();  // makes the queue
        tid = CurrentThreadId();
        woke = WaitMessage(-1);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    // The post may arrive before WaitMessage has begun, so a message that is already queued must
    // satisfy the wait too.
    EXPECT_EQ(PostThreadMessage(tid, kWmUser, 0, 0), kErrorSuccess);
    waiter.join();
    EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace vek::platform
