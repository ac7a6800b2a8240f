// Firmware framework: dispatch by key, scripted answers (values, short
// answers, stalls with the last error, delays, fail N times), wLength, the
// cannot-stall mode, the byte-exact request log and the overlap counter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "emulator/Firmware.h"

namespace vek::emulator {
namespace {

using platform::ScopedTestClock;

std::vector<uint8_t> Bytes(std::initializer_list<int> b)
{
    std::vector<uint8_t> out;
    for (int v : b)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

ControlResult In(Firmware& fw, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    return fw.Control(SetupPacket::VendorIn(request, value, index, length));
}

ControlResult Out(Firmware& fw, uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& data)
{
    return fw.Control(SetupPacket::VendorOut(request, value, index, static_cast<uint16_t>(data.size())), data);
}

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The answer depends on wValue, so a test can tell from the bytes that this handler ran:
        // value 7 gives 0x1007, sent as 07 10 00 00.
        fw.On(RequestKey::In(0x41), [](const SetupPacket& s, std::span<const uint8_t>) {
            return ControlReply::Value(0x1000u + s.value);
        });
        // The same request narrowed to wValue 2. It overlaps the handler above, which lets the
        // tests see which of the two is chosen.
        fw.On(RequestKey::In(0x41, 2), [](const SetupPacket&, std::span<const uint8_t>) {
            return ControlReply::Ack(Bytes({'F', 'P', 'G', 'A', 0}));
        });
        // Keeps a copy because the span only refers to the caller's bytes.
        fw.On(RequestKey::Out(0x50), [this](const SetupPacket&, std::span<const uint8_t> data) {
            written.assign(data.begin(), data.end());
            return ControlReply::Ack();
        });
    }

    ScopedTestClock clock;
    Firmware fw;
    std::vector<uint8_t> written;
};

TEST_F(FirmwareTest, MostSpecificHandlerAnswersAndUnknownRequestsStall)
{
    EXPECT_EQ(In(fw, 0x41, 7, 0, 4).data, Bytes({0x07, 0x10, 0, 0}));
    // The key names no index, so index 9 matches as well. The answer is 5 bytes although 16 were
    // asked for.
    EXPECT_EQ(In(fw, 0x41, 2, 9, 16).data, Bytes({'F', 'P', 'G', 'A', 0}));
    // A recognisable value set beforehand, so that the check after the stall can tell an untouched
    // error from one reset to zero.
    fw.SetLastUsbError(0x1234);
    const ControlResult unknown = In(fw, 0x42, 0, 0, 4);
    EXPECT_EQ(unknown.handshake, Handshake::Stall);
    EXPECT_EQ(unknown.transferred, 0u);
    EXPECT_EQ(fw.LastUsbError(), 0x1234u);  // a plain stall names no error
    EXPECT_EQ(Out(fw, 0x41, 0, 0, {}).handshake, Handshake::Stall);  // direction is part of the key

    fw.On(RequestKey::In(0x41, 2), nullptr);  // removed: the wider handler answers again
    EXPECT_EQ(In(fw, 0x41, 2, 0, 4).data, Bytes({0x02, 0x10, 0, 0}));
}

TEST_F(FirmwareTest, ScriptedStallSetsTheLastUsbError)
{
    // The script is limited to one use, so the second identical request falls through to the
    // handler from SetUp.
    fw.Script(RequestKey::In(0x41, 0, 0), {Answer::Stall(0xA0110015).Times(1)});
    const ControlResult r = In(fw, 0x41, 0, 0, 4);
    EXPECT_EQ(r.handshake, Handshake::Stall);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(fw.LastUsbError(), 0xA0110015u);
    EXPECT_TRUE(In(fw, 0x41, 0, 0, 4).Ok());  // the step was used up
    EXPECT_EQ(fw.LastUsbError(), 0xA0110015u);  // answering does not clear it
}

TEST_F(FirmwareTest, FailTimesThenTheHandlerAnswers)
{
    // The key leaves wValue open, so the requests with value 1 below use up the three failures.
    // Afterwards no step is left and the handler answers 0x1001.
    fw.FailTimes(RequestKey::In(0x41), 3, 0xA0230007);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(In(fw, 0x41, 1, 0, 4).handshake, Handshake::Stall) << i;
    EXPECT_EQ(In(fw, 0x41, 1, 0, 4).data, Bytes({0x01, 0x10, 0, 0}));
    EXPECT_EQ(fw.ScriptedSteps(RequestKey::In(0x41)), 0u);
}

TEST_F(FirmwareTest, StepsRunInOrderAndTheMostSpecificScriptWins)
{
    // The first step serves requests 1 and 2, the second serves request 3, and the last has no
    // count and serves every later one.
    fw.Script(RequestKey::In(0x43), {Answer::Value(1).Times(2), Answer::NoResponse().Times(1), Answer::Value(3)});
    // This script is narrower because it names index 5. The loop below uses index 0 and so never
    // touches it.
    fw.Script(RequestKey::In(0x43, std::nullopt, 5), {Answer::Value(50)});
    std::vector<uint32_t> seen;
    for (int i = 0; i < 5; ++i) {
        const ControlResult r = In(fw, 0x43, 0, 0, 4);
        // A request without a response has no data to index, so a marker value stands in for it in
        // the sequence.
        seen.push_back(r.handshake == Handshake::NoResponse ? 0xFFFFFFFF : r.data[0]);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 1, 0xFFFFFFFF, 3, 3}));  // a step without Times() stays
    EXPECT_EQ(In(fw, 0x43, 0, 5, 4).data[0], 50);
    // No handler was installed for 0x43, so once the scripts are gone the request is unknown and
    // stalls.
    fw.ClearScripts();
    EXPECT_EQ(In(fw, 0x43, 0, 0, 4).handshake, Handshake::Stall);
}

TEST_F(FirmwareTest, ShortAnswersAreShort)
{
    // Pass lets the handler produce its four bytes 09 10 00 00 and Short keeps the first two;
    // Bytes replaces the handler's answer altogether.
    fw.Script(RequestKey::In(0x41, 9), {Answer::Pass().Short(2).Times(1), Answer::Bytes(Bytes({1})).Times(1)});
    const ControlResult cut = In(fw, 0x41, 9, 0, 4);
    EXPECT_EQ(cut.data, Bytes({0x09, 0x10}));
    EXPECT_EQ(cut.transferred, 2u);
    const ControlResult one = In(fw, 0x41, 9, 0, 4);
    EXPECT_EQ(one.data, Bytes({1}));
    EXPECT_EQ(one.transferred, 1u);
}

TEST_F(FirmwareTest, NeverMoreThanWLength)
{
    struct Case {
        size_t answer;
        uint16_t wLength;
        uint32_t delivered;
    };
    // The delivered count is the smaller of answer and wLength. A wLength of 0 and an empty answer
    // both count as success, not as a stall.
    const Case cases[] = {{8, 4, 4}, {8, 8, 8}, {8, 0, 0}, {3, 4, 3}, {300, 256, 256}, {0, 4, 0}};
    for (const Case& c : cases) {
        fw.Script(RequestKey::In(0x44), {Answer::Bytes(std::vector<uint8_t>(c.answer, 0x5A)).Times(1)});
        const ControlResult r = In(fw, 0x44, 0, 0, c.wLength);
        EXPECT_TRUE(r.Ok());
        EXPECT_EQ(r.transferred, c.delivered) << c.answer << " for " << c.wLength;
        EXPECT_EQ(r.data.size(), c.delivered);
    }
}

TEST_F(FirmwareTest, RequestLogHoldsTheExactBytes)
{
    // Only a request with value 0 and index 3 meets this stall, so of the three requests below it
    // hits just the last one.
    fw.Script(RequestKey::In(0x41, 0, 3), {Answer::Stall(0xA0110002).Times(1)});
    In(fw, 0x41, 0x0102, 0x0304, 4);
    Out(fw, 0x50, 0x0001, 0x0002, Bytes({0x34, 0x12, 0xAA, 0xBB}));
    In(fw, 0x41, 0, 3, 4);
    EXPECT_EQ(written, Bytes({0x34, 0x12, 0xAA, 0xBB}));

    // For an IN request the log holds the bytes answered, here 0x1000 + 0x0102 = 0x1102, for an
    // OUT request the bytes sent, and for the stalled one no bytes at all. The fifth field is
    // wLength, which stays 4 even then.
    const std::vector<LoggedRequest> expected{
        {Direction::In, 0x41, 0x0102, 0x0304, 4, Bytes({0x02, 0x11, 0, 0}), Handshake::Ack},
        {Direction::Out, 0x50, 0x0001, 0x0002, 4, Bytes({0x34, 0x12, 0xAA, 0xBB}), Handshake::Ack},
        {Direction::In, 0x41, 0, 3, 4, {}, Handshake::Stall},
    };
    EXPECT_EQ(fw.Log().Entries(), expected);
    EXPECT_EQ(fw.Log().Count(RequestKey::In(0x41)), 2u);
    EXPECT_EQ(fw.Log().Count(RequestKey::In(0x41, 0, 3)), 1u);

    // Lowering the capacity below the current size discards the oldest entries at once and counts
    // them: of three entries one is dropped, and the OUT request becomes the front.
    fw.Log().SetCapacity(2);
    EXPECT_EQ(fw.Log().Size(), 2u);
    EXPECT_EQ(fw.Log().Dropped(), 1u);
    EXPECT_EQ(fw.Log().Entries().front().request, 0x50);
    fw.Log().Clear();
    EXPECT_EQ(fw.Log().Size(), 0u);
}

TEST_F(FirmwareTest, CannotStallModeAcknowledgesOutRequestsAndKeepsTheError)
{
    fw.SetCannotStallOut(true);
    // Neither stall has a count, so both stay in force. The last check relies on this: the same
    // script stalls visibly once the mode is off.
    fw.Script(RequestKey::Out(0x51), {Answer::Stall(0xA0230007)});
    fw.Script(RequestKey::In(0x45), {Answer::Stall(0xA0230008)});
    const ControlResult out = Out(fw, 0x51, 0, 0, Bytes({1, 2}));
    EXPECT_EQ(out.handshake, Handshake::Ack);
    EXPECT_EQ(out.transferred, 2u);
    // With the handshake reading Ack, the last error is the only trace of the failure left to the
    // host.
    EXPECT_EQ(fw.LastUsbError(), 0xA0230007u);
    EXPECT_EQ(fw.Log().Entries().back().handshake, Handshake::Ack);  // what the host saw
    EXPECT_EQ(In(fw, 0x45, 0, 0, 4).handshake, Handshake::Stall);    // IN requests still stall
    EXPECT_EQ(fw.LastUsbError(), 0xA0230008u);

    fw.SetCannotStallOut(false);
    EXPECT_EQ(Out(fw, 0x51, 0, 0, {}).handshake, Handshake::Stall);
}

TEST_F(FirmwareTest, DelaysAndServiceTimeRunOnTheLibraryClock)
{
    // The service time is added to every request, the scripted delay only to the first: 3 + 2000 =
    // 2003 ms, then 3 more make 2006. The test never advances the clock itself; the waiting does.
    fw.SetServiceTime(3);
    fw.Script(RequestKey::In(0x41, 1), {Answer::Pass().Delay(2000).Times(1)});
    const platform::Millis start = platform::NowMs();
    EXPECT_TRUE(In(fw, 0x41, 1, 0, 4).Ok());
    EXPECT_EQ(platform::NowMs() - start, 2003);
    In(fw, 0x41, 1, 0, 4);
    EXPECT_EQ(platform::NowMs() - start, 2006);
}

TEST_F(FirmwareTest, OutDataMustMatchWLength)
{
    const std::vector<uint8_t> two{1, 2};
    // Two bytes against a wLength of 3 is a mistake of the caller, so it throws instead of
    // stalling. The request must not remain counted as in service afterwards.
    EXPECT_THROW(fw.Control(SetupPacket::VendorOut(0x50, 0, 0, 3), two), std::invalid_argument);
    EXPECT_EQ(fw.InService(), 0u);
}

// Waits (bounded, in real time) for another thread to get somewhere; true as
// soon as one evaluation holds.
template <class Pred>
bool Eventually(Pred pred)
{
    // At least 5000 sleeps of 1 ms each, so a condition that never comes true ends the wait after
    // some seconds instead of hanging the test.
    for (int spins = 0; spins < 5000; ++spins) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Two threads each send one request whose service lasts 10 ms of virtual
// time; the clock stands still until the test has seen who is in service,
// then advances until both have finished.
void RunTwo(Firmware& fw, platform::TestClock& clock, std::mutex* serialise)
{
    std::atomic<int> done{0};
    // The log may already hold entries from an earlier run, so progress is measured relative to
    // its size at the start.
    const size_t base = fw.Log().Size();
    const auto send = [&] {
        // Without a mutex the lock stays empty. With one it is held until the lambda returns, so
        // it covers the whole request.
        std::unique_lock<std::mutex> lock;
        if (serialise)
            lock = std::unique_lock(*serialise);
        fw.Control(SetupPacket::VendorIn(0x41, 0, 0, 4));
        ++done;
    };
    std::thread a(send), b(send);
    const auto advanceUntil = [&](auto pred) {
        // Advancing once might not be enough, since a thread may begin its wait only after the
        // clock has moved. Each round therefore advances by a full service time and gives the
        // threads real time to run.
        for (int spins = 0; spins < 5000 && !pred(); ++spins) {
            clock.Advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Without the mutex both requests must be in service before any time passes. With it the
    // second can enter only after the first has finished and been logged, so the clock has to move
    // in between.
    if (!serialise) {
        EXPECT_TRUE(Eventually([&] { return fw.InService() == 2; }));
    } else {
        EXPECT_TRUE(Eventually([&] { return fw.InService() == 1; }));
        advanceUntil([&] { return fw.Log().Size() == base + 1; });
        EXPECT_TRUE(Eventually([&] { return fw.InService() == 1; }));
    }
    advanceUntil([&] { return done == 2; });
    a.join();
    b.join();
}

TEST(FirmwareOverlap, CountsRequestsInServiceAtOnce)
{
    // This clock moves only when the test advances it. If waiting moved it, the first request
    // could finish before the second one arrived, and the overlap would depend on thread
    // scheduling.
    ScopedTestClock clock(false);
    Firmware fw;
    fw.SetServiceTime(10);

    RunTwo(fw, *clock, nullptr);
    EXPECT_EQ(fw.MaxInService(), 2u);
    // Two requests in service together make one overlap: only the later one found another already
    // there.
    EXPECT_EQ(fw.Overlaps(), 1u);
    EXPECT_EQ(fw.InService(), 0u);
    EXPECT_EQ(fw.Log().Size(), 2u);

    // The maximum would otherwise remain at 2 from the first run and hide the result of the
    // second.
    fw.ResetOverlapCounter();
    std::mutex lock;
    RunTwo(fw, *clock, &lock);
    EXPECT_EQ(fw.MaxInService(), 1u);
    EXPECT_EQ(fw.Overlaps(), 0u);
}

}  // namespace
}  // namespace vek::emulator
