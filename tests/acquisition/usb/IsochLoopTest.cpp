// The kernel backend's isochronous loop through the handle API with callbacks
// of the test's own: the final notification, refused packets offered again
// without loss or duplication, and start refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/usb/MeaRig.h"
#include "core/request/VendorRequest.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace {

using vek::testing::MeaRig;
using vek::testing::WaitUntil;

// Context of both callbacks, which run on the loop's threads. The counters are atomic so that a
// test can poll them without the lock; the bytes need the mutex.
struct Sink {
    std::atomic<int> finals{0}, notifies{0};
    std::atomic<int> refuseNext{0};
    std::atomic<bool> stopInNotify{false};
    vekusb_hal_isoch_loop_t* loop = nullptr;
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    std::atomic<uint32_t> packets{0};
    std::atomic<uint32_t> offered{0};

    // A nonzero return refuses the packet. A refused one is counted in offered but leaves no
    // bytes, so offered equals packets plus the refusals, which the refusal test relies on.
    static uint32_t Channel(void* context, const uint8_t* data, uint32_t length)
    {
        auto* s = static_cast<Sink*>(context);
        ++s->offered;
        if (s->refuseNext > 0) {
            --s->refuseNext;
            return 1;
        }
        std::lock_guard lock(s->mutex);
        s->bytes.insert(s->bytes.end(), data, data + length);
        ++s->packets;
        return 0;
    }
    // The final notification is counted and returns at once, so it cannot reach the stop below.
    static void Notify(void* context, bool final)
    {
        auto* s = static_cast<Sink*>(context);
        if (final) {
            ++s->finals;
            return;
        }
        ++s->notifies;
        // The exchange lets a single notification make the stop, even if more follow. The stop is
        // made on the loop's own thread and takes the address of the pointer, which it sets to
        // null.
        if (s->stopInNotify.exchange(false))
            VekUsb_hal_StopIsochReadPipe(&s->loop);
    }
};

// Each step runs only if the one before gave 0, and the first nonzero status is returned. The unit
// is started last, when reads are already waiting for its stream.
uint32_t Start(MeaRig& rig, Sink& sink, uint32_t packets = 4)
{
    // The unit streams once started; its endpoint's pipe needs the setting.
    uint32_t s = VekUsb_hal_SetAlternateSetting(rig.device, 1, 1, 0);
    if (s == 0)
        s = VekUsb_hal_StartIsochReadPipe(rig.device, 0x82, &sink.loop, 2, 6, packets, 2000, 1, nullptr, Sink::Channel,
                                          nullptr, Sink::Notify, &sink);
    if (s == 0)
        s = VekUsb_SendStart(rig.device, 1, false, 0);
    return s;
}

TEST(IsochLoop, StopFromOutsideGivesOneFinalNotificationAndFromInsideNone)
{
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "inside" : "outside");
        MeaRig rig({16, 1, 2, 25000});
        Sink sink;
        // Set before the start, so the very first notification already sees it.
        sink.stopInNotify = inside;
        ASSERT_EQ(Start(rig, sink), 0u);
        rig.Mea().Engine(0).Step(1);
        ASSERT_TRUE(WaitUntil([&] { return sink.notifies.load() > 0; }));
        if (!inside) {
            EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&sink.loop), 0u);
        }
        // A stop from inside returns while the loop's thread is still in the callback, so the end
        // of the loop has to be waited for. The pointer and the final count are read after that,
        // when no thread of the loop can change them.
        ASSERT_TRUE(WaitUntil([] { return vek::zun::isoch::LiveLoops() == 0; }));
        EXPECT_EQ(sink.loop, nullptr);
        EXPECT_EQ(sink.finals.load(), inside ? 0 : 1);
        // The pointer is null by now; the stop accepts that and returns 0.
        EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&sink.loop), 0u) << "a second stop does nothing";
    }
}

TEST(IsochLoop, RefusedPacketIsOfferedAgainWithoutLossOrDuplicate)
{
    MeaRig rig({16, 1, 2, 25000});
    Sink sink;
    ASSERT_EQ(Start(rig, sink), 0u);
    auto& engine = rig.Mea().Engine(0);
    // The engine is stepped, so no packet arrives before the first Step below. Setting the count
    // after the start therefore still catches the first packet.
    sink.refuseNext = 3;  // the first packet is refused three times
    for (int i = 0; i < 3; ++i) {
        // Two is the number of requests Start asks for. Waiting until both are pending gives every
        // step a read to complete.
        ASSERT_TRUE(WaitUntil([&] { return engine.PendingReads() >= 2; }));
        engine.Step(1);
    }
    const uint64_t sent = engine.BytesServed();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(sink.mutex);
        // The wait ends at "at least" so that a surplus cannot hang it. The exact comparison after
        // the stop then catches duplicates as well as losses.
        return sink.bytes.size() >= sent;
    }));
    EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&sink.loop), 0u);
    std::lock_guard lock(sink.mutex);
    ASSERT_EQ(sink.bytes.size(), sent);
    // The bytes are the model's stream from its first frame on.
    const auto frame0 = vek::emulator::mea::MeaDeviceModel::Frame({16, 1, 2, 25000}, false, 0);
    EXPECT_TRUE(std::equal(frame0.begin(), frame0.end(), sink.bytes.begin()));
    const auto frame1 = vek::emulator::mea::MeaDeviceModel::Frame({16, 1, 2, 25000}, false, 1);
    // Frame 1 must follow frame 0 without a gap. With 16 + 1 + 2 words of 2 bytes it begins at
    // byte 38.
    EXPECT_TRUE(std::equal(frame1.begin(), frame1.end(), sink.bytes.begin() + long(frame0.size())));
    // Three more offers than accepted packets means that each refusal led to exactly one further
    // offer.
    EXPECT_EQ(sink.offered.load(), sink.packets.load() + 3);
}

// A system that refuses the raised priorities: the start tells the error
// callback at once, on the starting thread, channel thread first; the loop
// runs on at normal priority.
TEST(IsochLoop, RefusedPriorityRaisesAreReportedAndAcquisitionGoesOn)
{
    // Keeps the messages in order, and the thread of the first one, to show which thread the
    // report came from.
    struct Errors {
        std::mutex mutex;
        std::vector<std::pair<std::string, uint32_t>> seen;
        uint32_t thread = 0;
        static void Error(void* context, const char* text, uint32_t code)
        {
            auto* e = static_cast<Errors*>(context);
            std::lock_guard lock(e->mutex);
            if (e->seen.empty())
                e->thread = vek::platform::CurrentThreadId();
            e->seen.emplace_back(text, code);
        }
    };
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        MeaRig rig({16, 1, 2, 25000});
        Errors errors;
        vek::platform::RefusePriorityRaisesForTesting(refused);
        vekusb_hal_isoch_loop_t* loop = nullptr;
        // The unit gets no start command in this test, so no packets flow and the messages seen
        // come from starting the loop alone.
        ASSERT_EQ(VekUsb_hal_SetAlternateSetting(rig.device, 1, 1, 0), 0u);
        auto consume = [](void*, const uint8_t*, uint32_t) -> uint32_t { return 0; };
        const uint32_t started = VekUsb_hal_StartIsochReadPipe(rig.device, 0x82, &loop, 2, 6, 4, 2000, 1, nullptr,
                                                               consume, Errors::Error, nullptr, &errors);
        // The refusal is switched off before the status is asserted, so a failed start cannot
        // leave it on for later tests.
        vek::platform::RefusePriorityRaisesForTesting(false);
        ASSERT_EQ(started, 0u);
        {
            // The loop is still running here, so its threads could call Error while the list is
            // compared.
            std::lock_guard lock(errors.mutex);
            if (refused) {
                const std::vector<std::pair<std::string, uint32_t>> expected = {
                    {"ChannelThread: SetThreadPriority failed", 1}, {"SetThreadPriority failed", 1}};
                EXPECT_EQ(errors.seen, expected);
                EXPECT_EQ(errors.thread, vek::platform::CurrentThreadId());
            } else {
                EXPECT_TRUE(errors.seen.empty());
            }
        }
        EXPECT_NE(loop, nullptr) << "the loop runs on";
        EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&loop), 0u);
    }
}

// A notification that does not return misses the stop's bound: the stop
// reports it and returns; the thread is left to end on its own with the
// loop record alive under it, and ends it once the notification returns.
TEST(IsochLoop, ThreadThatMissesItsStopBoundIsReportedAndLeftAlive)
{
    // Notify holds the loop's thread until release is set. The final notification returns before
    // that wait, so it can be counted without blocking again.
    struct Blocking {
        std::atomic<bool> blocked{false}, release{false};
        std::atomic<int> finals{0};
        std::mutex mutex;
        std::vector<std::pair<std::string, uint32_t>> errors;
        static uint32_t Channel(void*, const uint8_t*, uint32_t) { return 0; }
        static void Notify(void* context, bool final)
        {
            auto* b = static_cast<Blocking*>(context);
            if (final) {
                ++b->finals;
                return;
            }
            // Set before the waiting begins, which tells the test that the thread is inside the
            // callback and that a stop will find it there.
            b->blocked = true;
            while (!b->release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        static void Error(void* context, const char* text, uint32_t code)
        {
            auto* b = static_cast<Blocking*>(context);
            std::lock_guard lock(b->mutex);
            b->errors.emplace_back(text, code);
        }
    };
    vek::platform::ScopedTestClock clock(false);
    // Virtual time runs about as fast as real time, and 200 times as fast
    // while the stop waits out its bounds.
    std::atomic<vek::platform::Millis> step{1};
    std::atomic<bool> done{false};
    // The stop blocks the test thread, so another thread has to move the clock. At 200 ms a round,
    // the 6300 ms bound passes after 32 rounds, a small fraction of a second in real time.
    std::thread driver([&] {
        while (!done.load()) {
            clock->Advance(step.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        // The rig lives in an inner scope because its destructor waits on platform deadlines and
        // sleeps. Those need the driver thread still moving the clock.
        MeaRig rig({16, 1, 2, 25000});
        Blocking b;
        vekusb_hal_isoch_loop_t* loop = nullptr;
        ASSERT_EQ(VekUsb_hal_SetAlternateSetting(rig.device, 1, 1, 0), 0u);
        ASSERT_EQ(VekUsb_hal_StartIsochReadPipe(rig.device, 0x82, &loop, 2, 6, 4, 60000, 1, nullptr, Blocking::Channel,
                                                Blocking::Error, Blocking::Notify, &b),
                  0u);
        ASSERT_EQ(VekUsb_SendStart(rig.device, 1, false, 0), 0u);
        ASSERT_TRUE(WaitUntil([&] {
            // Completes whatever reads are pending and tries again, since it is not known which
            // completion leads to the notification that blocks.
            rig.Mea().Engine(0).Step(rig.Mea().Engine(0).PendingReads());
            return b.blocked.load();
        }));
        step = 200;
        // The missed bound shows in the error callback and not in the status: the stop still
        // returns 0 and clears the pointer.
        EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&loop), 0u);
        step = 1;
        EXPECT_EQ(loop, nullptr);
        EXPECT_EQ(vek::zun::isoch::LiveLoops(), 1u) << "left alive, with what it uses";
        {
            std::lock_guard lock(b.mutex);
            ASSERT_FALSE(b.errors.empty());
            EXPECT_EQ(b.errors.front().first,
                      "_VekUsb_hal_BufferThread did not end within 6300 ms; left to end on its own");
            EXPECT_EQ(b.errors.front().second, vek::zun::isoch::kCodeAcquisitionStopped);
        }
        // The thread left behind still uses b and the loop record. The wait for zero live loops
        // must end before b leaves its scope.
        b.release = true;
        EXPECT_TRUE(WaitUntil([] { return vek::zun::isoch::LiveLoops() == 0; }));
        EXPECT_EQ(b.finals.load(), 1) << "the stop came from outside: the final notification, once it ends";
    }
    done = true;
    driver.join();
}

TEST(IsochLoop, StartRefusesBadCountsAndLeavesNoLoop)
{
    MeaRig rig({16, 1, 2, 25000});
    // Each row breaks one rule around the accepted 2, 6, 4: no requests, no buffer beyond the
    // requests (4 of 4), no packets, too many packets, too many buffers.
    const struct {
        uint32_t requests, buffers, packets;
    } cases[] = {{0, 4, 4}, {4, 4, 4}, {2, 6, 0}, {2, 6, 2000}, {2, 5000, 4}};
    for (const auto& c : cases) {
        Sink sink;
        EXPECT_EQ(VekUsb_hal_StartIsochReadPipe(rig.device, 0x82, &sink.loop, c.requests, c.buffers, c.packets, 100, 1,
                                                nullptr, Sink::Channel, nullptr, nullptr, &sink),
                  vek::Status_InvalidParameter);
        EXPECT_EQ(sink.loop, nullptr);
    }
    Sink sink;
    // The counts are the accepted ones, so the null channel callback alone explains the refusal.
    EXPECT_EQ(VekUsb_hal_StartIsochReadPipe(rig.device, 0x82, &sink.loop, 2, 6, 4, 100, 1, nullptr, nullptr, nullptr,
                                            nullptr, &sink),
              vek::Status_InvalidParameter)
        << "no channel callback";
    EXPECT_EQ(vek::zun::isoch::LiveLoops(), 0u);
}

}  // namespace
