// The robot status decoder over a poll loop of a fake backend, whose worker
// the test plays: packets read only within their length (exact-size buffers,
// so the sanitizer run sees any read past the end), cancels at idle ticks,
// the stop and the start's failures, waits whose poll's worker ended on its
// own, and the flat functions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "platform/Clock.h"
#include "robotics/motion/ZarvoStatusPollLoop.h"

namespace {

// A poll loop without a thread: the test calls its callbacks.
class FakePoll : public CBaseStatusPollLoop {
public:
    // The instance started last, the test's way to the poll that the loop creates for itself. It
    // is not owned and dangles once the loop has freed it.
    static inline std::atomic<FakePoll*> last{nullptr};
    // What the next Start returns; nonzero makes it fail. Being static it outlives a test, so each
    // test that starts a loop sets it first.
    static inline uint32_t startStatus = 0;
    // Instances not yet destroyed, by which the tests see that the loop frees its polls.
    static inline std::atomic<int> alive{0};

    FakePoll() { ++alive; }
    ~FakePoll() override { --alive; }
    void SetCallbacks(DataCallback d, IdleCallback i, void* c) override
    {
        data = d;
        idle = i;
        context = c;
    }
    uint32_t Start(vekusb_hal_device_t*, uint8_t ep) override
    {
        endpoint = ep;
        running = startStatus == 0;
        // Set on a failed start as well.
        last = this;
        return startStatus;
    }
    // There is no thread to join, so clearing the flag is all it takes.
    void Stop() override { running = false; }
    bool IsRunning() const override { return running.load(); }

    // Hands the bytes to the data callback on the calling thread, so their effects are visible on
    // return. An empty packet arrives as a null pointer with length 0.
    void Packet(const std::vector<uint8_t>& bytes)
    {
        // Exactly the packet's bytes on the heap.
        std::unique_ptr<uint8_t[]> copy(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        data(context, copy.get(), static_cast<uint32_t>(bytes.size()));
    }
    void Tick() { idle(context); }

    DataCallback data = nullptr;
    IdleCallback idle = nullptr;
    void* context = nullptr;
    uint8_t endpoint = 0;
    // Atomic because a test clears it while another thread is inside Wait.
    std::atomic<bool> running{false};
};

// Installed as the device's factory; the caller takes ownership of the new object.
CBaseStatusPollLoop* MakeFake(vekusb_hal_device_t*) { return new FakePoll; }

// A device with just enough of an operations table to create a poll loop. Without withPoll the
// factory entry is null, which makes Start return Status_NotSupported. device.ops points into the
// same object, so a copy would still refer to the original's table.
struct FakeDevice {
    vekusb_hal_device_ops_t ops{};
    vekusb_hal_device_t device{};
    explicit FakeDevice(bool withPoll)
    {
        ops.CreateStatusPollLoop = withPoll ? &MakeFake : nullptr;
        device.ops = &ops;
    }
};

struct Calls {
    std::vector<std::vector<uint8_t>> packets;
    static void Callback(void* context, uint32_t length, const uint8_t* data)
    {
        auto* self = static_cast<Calls*>(context);
        // Copied, since the packet's buffer is gone when Packet returns.
        self->packets.emplace_back(data, data + length);
    }
};

class ZarvoStatusPollLoopTest : public ::testing::Test {
protected:
    // Every test of the fixture begins with a loop already polling and with poll pointing at its
    // fake.
    void SetUp() override
    {
        FakePoll::startStatus = 0;
        ASSERT_EQ(loop->Start(&fake.device), 0u);
        poll = FakePoll::last.load();
        ASSERT_NE(poll, nullptr);
    }
    void TearDown() override
    {
        // Drops the fixture's reference first, so that the destructor has run before the count is
        // checked.
        loop.reset();
        EXPECT_EQ(FakePoll::alive.load(), 0) << "every poll loop freed";
    }

    vek::platform::ScopedTestClock clock;
    FakeDevice fake{true};
    Calls calls;
    // Declared after calls and fake, which it points to, so it is destroyed before them.
    std::shared_ptr<CZarvoStatusPollLoop> loop = std::make_shared<CZarvoStatusPollLoop>(&calls, &Calls::Callback);
    FakePoll* poll = nullptr;
};

TEST_F(ZarvoStatusPollLoopTest, ShortPacketsAreReadOnlyWithinTheirLength)
{
    // Bit 7 marks an IN endpoint: this is endpoint 1, device to host.
    EXPECT_EQ(poll->endpoint, 0x81);
    // All but the empty one begin with the move end's mark 1, but a move end needs 4 bytes, as its
    // code follows in the third.
    const std::vector<std::vector<uint8_t>> shorts = {{}, {1}, {1, 0}, {1, 0, 0}};
    for (const auto& p : shorts) {
        loop->SetMoveBusy(true);
        poll->Packet(p);
        EXPECT_TRUE(loop->GetMoveBusy()) << p.size() << " bytes end nothing";
    }
    EXPECT_EQ(calls.packets, shorts) << "every packet reaches the callback, whole";
    poll->Packet({1, 0, 0, 0});
    EXPECT_FALSE(loop->GetMoveBusy());
    EXPECT_EQ(loop->GetMoveResult(), 0u);

    loop->SetTableBusy(true);
    // The table end is marked in byte 32, so 33 bytes are the least that can carry it. Byte 0
    // stays 0 and the packet is no move end.
    std::vector<uint8_t> table(33, 0);
    table[32] = 1;
    poll->Packet(std::vector<uint8_t>(table.begin(), table.end() - 1));
    EXPECT_TRUE(loop->GetTableBusy()) << "32 bytes";
    poll->Packet(table);
    EXPECT_FALSE(loop->GetTableBusy());

    // A null packet from a backend is read as empty.
    poll->data(poll->context, nullptr, 40);
    // The claimed length of 40 is dropped along with the null pointer, and the callback still gets
    // its call.
    EXPECT_EQ(calls.packets.back(), std::vector<uint8_t>{});
}

TEST_F(ZarvoStatusPollLoopTest, CancelsCompleteAtTheNextIdleTick)
{
    struct Case {
        uint32_t request;
        uint32_t moveResult;
        uint32_t tableResult;
    };
    // A move end with a nonzero code gives 0xA0110000 plus the code, here 7; code 0 gives plain 0.
    const uint32_t kBefore = 0xA0110007;
    // An unknown request clears the busy flag and leaves the result.
    for (const Case& c : {Case{1, 0xA0111002, 0xA0112002}, Case{2, 0xA0111003, 0xA0112003},
                          Case{3, kBefore, 0}}) {
        SCOPED_TRACE(c.request);
        // A result known before: a move end with code 7.
        loop->SetMoveBusy(true);
        poll->Packet({1, 0, 7, 0});
        const uint32_t tableBefore = loop->GetTableResult();
        // Setting the flag again keeps the earlier result, which is why request 3 can still find
        // kBefore afterwards.
        loop->SetMoveBusy(true);
        loop->SetTableBusy(true);
        // Stores the request; the idle callback carries it out, so flag and result change at the
        // tick.
        loop->RequestMoveCancel(c.request);
        loop->RequestTableCancel(c.request);
        EXPECT_TRUE(loop->GetMoveBusy()) << "nothing before the tick";
        poll->Tick();
        EXPECT_FALSE(loop->GetMoveBusy());
        EXPECT_FALSE(loop->GetTableBusy());
        EXPECT_EQ(loop->GetMoveResult(), c.moveResult);
        // For request 3 the row's table value is a filler, and the result read before the request
        // is what must remain.
        EXPECT_EQ(loop->GetTableResult(), c.request == 3 ? tableBefore : c.tableResult);
        // Taken once.
        loop->SetMoveBusy(true);
        // The first tick used the request up, so a move begun afterwards is not cancelled by it.
        poll->Tick();
        EXPECT_TRUE(loop->GetMoveBusy());
    }
}

TEST_F(ZarvoStatusPollLoopTest, StopFailsWhatIsPendingAndAStoppedLoopRefusesEndlessWaits)
{
    loop->SetMoveBusy(true);
    loop->SetTableBusy(true);
    // Stop frees the poll as well, so the fixture's poll pointer must not be used from here on.
    EXPECT_EQ(loop->Stop(), 0u);
    EXPECT_EQ(FakePoll::alive.load(), 0);
    EXPECT_FALSE(loop->GetMoveBusy());
    EXPECT_FALSE(loop->GetTableBusy());
    EXPECT_EQ(loop->GetMoveResult(), 0xE0100600u);
    EXPECT_EQ(loop->GetTableResult(), 0xE0100600u);

    loop->SetMoveBusy(true);
    // The status tells that nothing was polling, yet the busy flag is cleared all the same, so no
    // waiter is left with a move that cannot end.
    EXPECT_EQ(loop->Stop(), vek::Status_InvalidHandle) << "no poll ran";
    EXPECT_FALSE(loop->GetMoveBusy()) << "pending still failed";
    // -1 waits without a limit. With no poll to end it such a wait would hang, so it is refused,
    // while 0 and 100 pass.
    EXPECT_EQ(loop->CheckWait(-1), 0xE0100600u);
    EXPECT_EQ(loop->CheckWait(0), 0u);
    EXPECT_EQ(loop->CheckWait(100), 0u) << "a bounded wait runs out on its own";
}

TEST_F(ZarvoStatusPollLoopTest, AWaitEndsWhenThePollsWorkerHasEnded)
{
    loop->SetMoveBusy(true);
    // Starts at a value that the wait is not expected to return, and is read after the join.
    uint32_t result = 1;
    std::thread waiter([&] { result = loop->Wait(CZarvoStatusPollLoop::Side::Move, -1, 0xA0111001); });
    // The flag below may fall only once the waiter is inside Wait; otherwise the test would cover
    // a wait begun on an ended poll.
    while (loop->Waiters() == 0)
        std::this_thread::yield();
    poll->running = false;  // the worker left on its own
    waiter.join();
    EXPECT_EQ(result, 0xE0100600u);
    // The wait also fails the pending move, instead of leaving it busy.
    EXPECT_FALSE(loop->GetMoveBusy());
    EXPECT_FALSE(loop->IsPolling());
    EXPECT_EQ(loop->CheckWait(-1), 0xE0100600u);

    // A bounded wait on the table side ends the same way, before its time-out.
    loop->SetTableBusy(true);
    const vek::platform::Millis start = vek::platform::NowMs();
    // The worker is still marked as ended from above, so this wait returns the stopped status and
    // not the 0xA0112001 passed in.
    EXPECT_EQ(loop->Wait(CZarvoStatusPollLoop::Side::Table, 5000, 0xA0112001), 0xE0100600u);
    EXPECT_LT(vek::platform::NowMs() - start, 5000);
}

TEST_F(ZarvoStatusPollLoopTest, AFailedStartLeavesNoPoll)
{
    FakePoll::startStatus = 0xE0100013;
    // The loop is already polling from SetUp. A second Start gives up that poll before the new one
    // has succeeded, so a failure leaves none at all.
    EXPECT_EQ(loop->Start(&fake.device), 0xE0100013u);
    EXPECT_FALSE(loop->IsPolling());
    EXPECT_EQ(FakePoll::alive.load(), 0) << "the old and the failed loop are both freed";
    FakeDevice winusb(false);
    EXPECT_EQ(loop->Start(&winusb.device), vek::Status_NotSupported);
    EXPECT_EQ(loop->Start(nullptr), vek::Status_InvalidDeviceHandle);
    EXPECT_FALSE(loop->IsPolling());
}

TEST(ZarvoMotionFlat, NullLoopsAndTheCallbackContext)
{
    EXPECT_EQ(Motion_InitStatusPoll(nullptr, nullptr, nullptr), vek::Status_InvalidHandle);
    EXPECT_EQ(Motion_StartPoll(nullptr, nullptr), vek::Status_InvalidHandle);
    EXPECT_EQ(Motion_StopPoll(nullptr), vek::Status_InvalidHandle);
    EXPECT_EQ(Motion_CancelPoolLoop(nullptr), vek::Status_InvalidHandle);
    EXPECT_EQ(Motion_CancelPoolLoopAndStopMovement(nullptr), vek::Status_InvalidHandle);
    EXPECT_EQ(Motion_CancelTableLoop(nullptr), vek::Status_InvalidHandle);
    EXPECT_EQ(Motion_CancelTableLoopAndStopTable(nullptr), vek::Status_InvalidHandle);
    // Returns nothing to check; the call just has to survive a null loop.
    Motion_DestroyStatusPoll(nullptr);

    FakePoll::startStatus = 0;
    FakeDevice fake(true);
    Calls first;
    Calls second;
    // A raw pointer owned by the test, to be released with Motion_DestroyStatusPoll.
    CZarvoStatusPollLoop* loop = Motion_CreateStatusPoll(&first, &Calls::Callback);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(Motion_StartPoll(loop, &fake.device), 0u);
    FakePoll* poll = FakePoll::last.load();
    poll->Packet({2});
    // Swaps the callback's context while the poll runs: the packet before goes to first, the one
    // after to second.
    EXPECT_EQ(Motion_InitStatusPoll(loop, &second, &Calls::Callback), 0u);
    poll->Packet({3});
    EXPECT_EQ(first.packets, (std::vector<std::vector<uint8_t>>{{2}}));
    EXPECT_EQ(second.packets, (std::vector<std::vector<uint8_t>>{{3}}));

    loop->SetMoveBusy(true);
    loop->SetTableBusy(true);
    // The flat calls map to the two requests: a plain cancel ends in ...2002 for the table, a
    // cancel with stop in ...1003 for the move. Both report 0 at once and take effect at the tick.
    EXPECT_EQ(Motion_CancelPoolLoopAndStopMovement(loop), 0u);
    EXPECT_EQ(Motion_CancelTableLoop(loop), 0u);
    poll->Tick();
    EXPECT_EQ(loop->GetMoveResult(), 0xA0111003u);
    EXPECT_EQ(loop->GetTableResult(), 0xA0112002u);
    Motion_DestroyStatusPoll(loop);
    // Destroying the loop while it still polls frees the poll too; no Motion_StopPoll is needed
    // first.
    EXPECT_EQ(FakePoll::alive.load(), 0);
}

}  // namespace
