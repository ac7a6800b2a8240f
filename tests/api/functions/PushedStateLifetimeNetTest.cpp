// The pushed-state events while the objects come and go: a disconnect while
// a follow-up read is in flight, disposing the wrappers while records stream
// in (also from a handler), and handlers added and removed from several
// threads while records stream in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/PushRig.h"
#include "api/functions/kyu/KYUFunctionNet.h"
#include "api/functions/multiwell/MultiwellDeviceNet.h"
#include "core/Status.h"

namespace vek::testing::amppush {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::mea::SignalCollectorModel;
using N = SignalCollectorModel;

// Most tests drive an emulated device through rig.collector, let the wrappers turn the pushed
// records into events, and then disconnect, dispose or unsubscribe midway. Each follows one order:
// connect the rig, build a function wrapper on its device, subscribe, see rig.Reading() succeed,
// and only then push records. Handlers run beside the test thread, so what they share with it is
// atomic or guarded by a mutex. Where the order of two happenings matters, both draw a number from
// one counter. Silence is checked only after a short real sleep, since an event that is merely
// slow would otherwise pass as absent.
constexpr uint8_t kProperty = 0x2E;

class CollectorLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the test body, so no test runs with kyu still null.
        ASSERT_TRUE(rig.Connect());
        kyu = std::make_unique<CKYUFunctionNet>(rig.device);
    }
    // Does nothing when a test has already reset kyu.
    void TearDown() override { kyu.reset(); }

    // Declared before kyu so that it is destroyed after it; kyu is built on rig.device.
    PushRig<CMeaUSBDeviceNet> rig;
    std::unique_ptr<CKYUFunctionNet> kyu;
};

TEST_F(CollectorLifetime, ADisconnectWaitsForTheFollowUpInFlightAndNoEventComesAfterIt)
{
    // Each side stores ++order when it happens, so 0 means not yet, and 1 for the event with 2 for
    // the disconnect proves which came first.
    std::atomic<int> order{0}, eventAt{0}, disconnectedAt{0};
    std::atomic<int> events{0};
    kyu->GetAvailableHeadstagesEvent += [&](uint32_t) {
        ++events;
        // Only the first event takes a number; the ones raised after the reconnect leave it alone.
        if (eventAt == 0)
            eventAt = ++order;
    };
    ASSERT_TRUE(rig.Reading());
    // The device answers the follow-up 3 s of library time late; the test
    // holds that time.
    rig.Firmware().Script(RequestKey::In(kProperty, 144, 0), {Answer::Pass().Delay(3000).Times(1)});
    // With the pump held and automatic advance off, the delay can't run out before Advance(3000)
    // below.
    rig.pump.Hold(true);
    rig.clock->SetAutoAdvance(false);
    RequestWatch watch(rig.Firmware());
    ASSERT_TRUE(rig.collector->PushRecords({N::Notice(144, 0)}));
    // The disconnect must not start earlier: if it won the race, there would be no follow-up in
    // flight to wait for.
    ASSERT_TRUE(RealWaitUntil([&] { return rig.Firmware().InService() == 1; })) << "the follow-up is in flight";

    // Disconnect blocks until the follow-up is done, so it needs its own thread; called from here
    // it would never let the test reach the Advance that releases it.
    std::thread disconnecting([&] {
        rig.device.Disconnect();
        disconnectedAt = ++order;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(disconnectedAt.load(), 0) << "Disconnect waits for the follow-up";
    EXPECT_EQ(eventAt.load(), 0);
    rig.clock->Advance(3000);
    rig.clock->SetAutoAdvance(true);
    rig.pump.Hold(false);
    disconnecting.join();
    EXPECT_EQ(eventAt.load(), 1) << "the follow-up completed and raised its event first";
    EXPECT_EQ(disconnectedAt.load(), 2);
    EXPECT_FALSE(rig.device.IsConnected());
    // The follow-up met an open handle; nothing was sent after it.
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 144, 0, 4)}));

    // Pushed while disconnected: nothing reads them, nothing is raised.
    ASSERT_TRUE(rig.collector->Arrive(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.load(), 1);
    EXPECT_EQ(rig.model->Device().PendingReads(0x81), 0u);

    // Connected again, the events resume (the records the device kept first).
    ASSERT_TRUE(rig.Connect());
    // The arrival pushed while disconnected brings the count from 1 to at least 2, and the Leave
    // after it to at least 3.
    ASSERT_TRUE(RealWaitUntil([&] { return events.load() >= 2; }));
    ASSERT_TRUE(rig.collector->Leave(1));
    EXPECT_TRUE(RealWaitUntil([&] { return events.load() >= 3; }));
}

// How the function wrapper goes while records stream in.
enum class Ending { Dispose, Destroy, DisposeFromHandler };

// Runs the fixture's rig and kyu once for each Ending.
class CollectorEnding : public CollectorLifetime, public ::testing::WithParamInterface<Ending> {};

TEST_P(CollectorEnding, NoEventOnceTheFunctionIsGoneThenTheDeviceGoesToo)
{
    std::atomic<uint64_t> events{0};
    std::atomic<bool> gone{false}, lateEvent{false}, disposedInHandler{false};
    kyu->GetAvailableHeadstagesEvent += [&](uint32_t) {
        // gone is set only after the ending call has returned, so events delivered during that
        // call don't count as late.
        if (gone)
            lateEvent = true;
        ++events;
    };
    kyu->IsHeadstageAvailableEvent += [&](uint32_t, bool) {
        if (gone)
            lateEvent = true;
        // The increment stands first so that every event is counted in all three cases. The
        // exchange lets just one call dispose, though later events also satisfy the count of 50.
        if (++events >= 50 && GetParam() == Ending::DisposeFromHandler && !disposedInHandler.exchange(true)) {
            kyu->Dispose();
            gone = true;
        }
    };
    ASSERT_TRUE(rig.Reading());
    rig.collector->SetLongForm(true);
    // Keeps a few packets queued at all times.
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        uint16_t i = 0;
        while (!stop) {
            // Refills only below 4 queued packets, so the queue stays short; the 152 records cycle
            // through headstages 0, 1, 2, 3 and 0 again.
            if (rig.model->Device().QueuedPackets(0x81) < 4)
                rig.collector->PushRecords({N::Notice(144, 0), N::Notice(152, uint16_t(i++ % 4)), N::Notice(153, 0)});
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Kept in a variable and checked after the join, because leaving the scope with pusher still
    // joinable would end the process through std::terminate.
    const bool flowing = RealWaitUntil([&] { return events.load() >= 50; });
    switch (GetParam()) {
    case Ending::Dispose: kyu->Dispose(); break;
    case Ending::Destroy: kyu.reset(); break;
    // Here the handler makes the Dispose call, so this thread only waits for it to return.
    case Ending::DisposeFromHandler: ASSERT_TRUE(RealWaitUntil([&] { return gone.load(); })); break;
    }
    gone = true;
    // The pusher keeps feeding records until stop is set, so an unchanged count at the end means
    // they were no longer delivered, not that none came.
    const uint64_t atEnd = events.load();
    EXPECT_TRUE(RealWaitUntil([&] { return rig.model->Device().PendingReads(0x81) == 0; })) << "the push ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rig.device.Dispose();
    stop = true;
    pusher.join();

    EXPECT_TRUE(flowing);
    EXPECT_FALSE(lateEvent.load());
    EXPECT_EQ(events.load(), atEnd);
    // Null after Destroy; in the other two cases the disposed wrapper still exists and has to
    // refuse new handlers and reads.
    if (kyu) {
        EXPECT_EQ(kyu->GetUnManagedPointer(), nullptr);
        EXPECT_THROW(kyu->GetAvailableHeadstagesEvent += [](uint32_t) {}, CUsbExceptionNet);
        EXPECT_THROW(kyu->GetAvailableHeadstages(), CUsbExceptionNet);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, CollectorEnding,
                         ::testing::Values(Ending::Dispose, Ending::Destroy, Ending::DisposeFromHandler),
                         [](const auto& p) {
                             switch (p.param) {
                             case Ending::Dispose: return std::string("Dispose");
                             case Ending::Destroy: return std::string("Destroy");
                             // Covers DisposeFromHandler and gives every path a return value.
                             default: return std::string("DisposeFromHandler");
                             }
                         });

TEST_F(CollectorLifetime, ADispatchInItsReadEndsBeforeDisposeReturns)
{
    std::mutex gateMutex;
    std::condition_variable gate;
    bool reading = false, answer = false;
    // Holds back the device's answer until the test allows it. The wait releases gateMutex, so the
    // test can take it to set answer, and the 10 s limit keeps a failed test from hanging.
    rig.Firmware().On(RequestKey::In(kProperty, 152, 5), [&](const auto&, auto) {
        std::unique_lock lock(gateMutex);
        reading = true;
        gate.notify_all();
        gate.wait_for(lock, std::chrono::seconds(10), [&] { return answer; });
        return emulator::ControlReply::Value(1);
    });
    std::atomic<int> order{0}, eventAt{0}, goneAt{0};
    kyu->IsHeadstageAvailableEvent += [&](uint32_t, bool) { eventAt = ++order; };
    ASSERT_TRUE(rig.Reading());
    ASSERT_TRUE(rig.collector->PushRecords({N::Notice(152, 5)}));
    {
        std::unique_lock lock(gateMutex);
        // Makes sure the dispatch is inside its read before Dispose starts.
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    std::thread ender([&] {
        kyu->Dispose();
        goneAt = ++order;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // Dispose runs while the dispatch reads
    EXPECT_EQ(goneAt.load(), 0);
    {
        // Changed under the mutex so that the waiting side can't miss it between checking the
        // condition and going to sleep.
        std::lock_guard lock(gateMutex);
        answer = true;
    }
    gate.notify_all();
    ender.join();
    EXPECT_EQ(eventAt.load(), 1) << "the running dispatch ended first";
    EXPECT_EQ(goneAt.load(), 2);
}

TEST_F(CollectorLifetime, AnAdoptedFunctionOfTheDeviceNoLongerCallsItsWrapperOnceTheWrapperIsGone)
{
    // With the fixture's wrapper gone, the one pending read expected below belongs to native.
    kyu.reset();
    // Owned by the test, which deletes it at the end; the adopting wrapper only borrows it.
    auto* native = new CKYUFunction(rig.device.GetUnManagedPointer());
    {
        CKYUFunctionNet adopted(rig.device, CVekUsbFunctionPointerContainer{native, true});
        Seen seen;
        adopted.GetAvailableHeadstagesEvent += [&](uint32_t mask) { seen.Add(std::to_string(mask)); };
        ASSERT_TRUE(rig.Reading());
        ASSERT_TRUE(rig.collector->Arrive(0));
        ASSERT_TRUE(seen.WaitFor(1));
    }
    // The function is its owner's: its push goes on, calling nobody - not
    // even a wrapper made since (on a device that is never connected, so
    // nothing of its own reaches it).
    EXPECT_EQ(rig.model->Device().PendingReads(0x81), 1u);
    CMeaUSBDeviceNet idle;
    CKYUFunctionNet later(idle);
    Seen foreign;
    // Would catch a call from native that ended up at the wrong wrapper.
    later.VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { foreign.Add(std::to_string(p.wValue)); };
    RequestWatch watch(rig.Firmware());
    ASSERT_TRUE(rig.collector->PushRecords({N::Notice(144, 0), N::Notice(152, 0), N::Notice(144, 0)}));
    // An empty queue shows that the records were really read, so the silence checked next isn't
    // due to records left waiting.
    EXPECT_TRUE(RealWaitUntil([&] { return rig.model->Device().QueuedPackets(0x81) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(watch.Requests().empty()) << "no follow-up without a wrapper";
    EXPECT_EQ(foreign.Size(), 0u);
    delete native;
    EXPECT_EQ(rig.model->Device().PendingReads(0x81), 0u);
}

// A sequence of numbers one handler saw (poll thread writes).
struct Sequence {
    std::mutex mutex;
    std::vector<uint32_t> values;
    void Add(uint32_t v)
    {
        std::lock_guard lock(mutex);
        values.push_back(v);
    }
    // Returns a copy made under the lock, so callers can walk or compare it while a handler
    // appends.
    std::vector<uint32_t> Values()
    {
        std::lock_guard lock(mutex);
        return values;
    }
    size_t Size()
    {
        std::lock_guard lock(mutex);
        return values.size();
    }
    // Gives 0 both for an empty sequence and for a last value of 0; callers that care must check
    // Size() too.
    uint32_t Last()
    {
        std::lock_guard lock(mutex);
        return values.empty() ? 0 : values.back();
    }
};

TEST(PushedStateSubscriptions, HandlersComeAndGoOnEveryThreadWhileRecordsStreamIn)
{
    constexpr uint16_t kClamps = 64;
    constexpr uint32_t kSteps = 300;
    PushRig<CMeaUSBDeviceNet> rig{RigParts{true, true, 4, kClamps, 10}};
    ASSERT_TRUE(rig.Connect());
    auto kyu = std::make_unique<CKYUFunctionNet>(rig.device);
    auto clamp = std::make_unique<CMultiwellCallbackFunctionNet>(rig.device);

    // Present throughout, each added first by a thread of its own, at once.
    Sequence headstages, availables, clamps;
    std::atomic<int> added{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> churned{0};
    std::mutex lateMutex;
    std::vector<std::string> late;  // removed handlers that got a record after the next one
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        kyu->IsHeadstageAvailableEvent += [&](uint32_t h, bool) { headstages.Add(h); };
        ++added;
        while (!stop) {
            // A handler that comes and goes; after Remove it may see at most
            // the record being delivered.
            auto seen = std::make_shared<Sequence>();
            // The handler shares ownership of seen because a delivery may still be running after
            // the removal, when this round's own pointer may be gone.
            const auto token = kyu->IsHeadstageAvailableEvent += [seen](uint32_t h, bool) { seen->Add(h); };
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            kyu->IsHeadstageAvailableEvent -= token;
            const uint32_t delivered = headstages.Last();
            const size_t count = headstages.Size();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            for (uint32_t h : seen->Values()) {
                // With 41 delivered at the removal, 42 may be the record in progress and is
                // allowed, while 43 is late. With a count of 0 there is nothing to compare
                // against.
                if (count > 0 && h > delivered + 1) {
                    std::lock_guard lock(lateMutex);
                    late.push_back(std::to_string(h) + " after " + std::to_string(delivered));
                }
            }
            ++churned;
        }
    });
    threads.emplace_back([&] {
        kyu->GetAvailableHeadstagesEvent += [&](uint32_t m) { availables.Add(m); };
        ++added;
        while (!stop) {
            const auto token = kyu->GetAvailableHeadstagesEvent += [](uint32_t) {};
            std::this_thread::yield();
            kyu->GetAvailableHeadstagesEvent -= token;
            ++churned;
        }
    });
    threads.emplace_back([&] {
        clamp->GetPlateClampStateByHeadstageEvent += [&](uint32_t h, PlateClampEnumNet) { clamps.Add(h); };
        ++added;
        while (!stop) {
            const auto token = clamp->GetPlateClampStateByHeadstageEvent += [](uint32_t, PlateClampEnumNet) {};
            std::this_thread::yield();
            clamp->GetPlateClampStateByHeadstageEvent -= token;
            ++churned;
        }
    });
    // Records start only once the three lasting handlers are in place; otherwise their sequences
    // would lack the first values.
    ASSERT_TRUE(RealWaitUntil([&] { return added.load() == 3; }));
    ASSERT_TRUE(rig.Reading());
    // Both pushes get the records (the second through status sharing).
    std::vector<std::shared_ptr<Sequence>> probe = {std::make_shared<Sequence>(), std::make_shared<Sequence>()};
    const auto t1 = kyu->VekUsbDeviceStateEvent += [p = probe[0]](usbSetupPacket_t) { p->Add(0); };
    const auto t2 = clamp->VekUsbDeviceStateEvent += [p = probe[1]](usbSetupPacket_t) { p->Add(0); };
    // Pushes again on each try, since a record sent before both wrappers listen would reach only
    // one. The 153 notice must not raise the three counted events, whose sequences are compared
    // from their first value.
    ASSERT_TRUE(RealWaitUntil([&] {
        rig.collector->PushRecords({N::Notice(153, 0)});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return probe[0]->Size() > 0 && probe[1]->Size() > 0;
    }));
    kyu->VekUsbDeviceStateEvent -= t1;
    clamp->VekUsbDeviceStateEvent -= t2;

    rig.collector->SetLongForm(true);
    for (uint32_t i = 0; i < kSteps; ++i) {
        while (rig.model->Device().QueuedPackets(0x81) > 16)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Step 70, for example, sends headstage 70 and clamp 6, so clamp numbers repeat after 64
        // steps while headstage numbers keep rising.
        ASSERT_TRUE(rig.collector->PushRecords(
            {N::Notice(152, uint16_t(i)), N::Notice(144, 0), N::Notice(96, uint16_t(i % kClamps))}));
    }
    const bool all = RealWaitUntil(
        [&] { return headstages.Size() >= kSteps && availables.Size() >= kSteps && clamps.Size() >= kSteps; }, 20000);
    stop = true;
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(all);
    // The wait above accepts more than kSteps values, so this gives surplus events time to appear
    // before the exact comparisons.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::vector<uint32_t> expectedHeadstages, expectedClamps;
    for (uint32_t i = 0; i < kSteps; ++i) {
        expectedHeadstages.push_back(i);
        expectedClamps.push_back(i % kClamps);
    }
    EXPECT_EQ(headstages.Values(), expectedHeadstages) << "every record once, in order";
    EXPECT_EQ(clamps.Values(), expectedClamps);
    EXPECT_EQ(availables.Size(), kSteps);
    // Without a single completed add and remove, the test would have shown nothing about changing
    // handlers.
    EXPECT_GT(churned.load(), 0u);
    // The message is evaluated only on failure, when late has a first element; the threads are
    // joined, so no lock is needed.
    EXPECT_TRUE(late.empty()) << late.front();
    // Both wrappers go here because their handlers write to the sequences above, which were
    // declared later and would otherwise be destroyed first.
    clamp.reset();
    kyu.reset();
}

}  // namespace
}  // namespace vek::testing::amppush
