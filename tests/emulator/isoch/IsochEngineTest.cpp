// The emulated isochronous engine behind a pipe file: reads filled in the
// caller's own transfer buffer (records, gaps and error count as the layout
// asks), nothing of the stream taken for a read whose caller let go, and the
// free-running worker filling queued reads in their order while the caller
// cancels and drops records under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/Scenario.h"
#include "emulator/isoch/IsochEngine.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::isoch {
namespace {

constexpr uint32_t kHeader = 14;
constexpr uint32_t kRecord = 12;

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A transfer buffer of `rooms.size()` packets at the given offsets, its data
// area filled with 0xCC so that what the engine leaves unwritten shows.
std::vector<uint8_t> Layout(const std::vector<std::pair<uint32_t, uint32_t>>& rooms, uint32_t size)
{
    std::vector<uint8_t> b(size, 0xCC);
    std::memset(b.data(), 0, kHeader);
    Put32(b, 10, static_cast<uint32_t>(rooms.size()));
    for (size_t p = 0; p < rooms.size(); ++p) {
        Put32(b, kHeader + kRecord * p, rooms[p].first);
        Put32(b, kHeader + kRecord * p + 4, rooms[p].second);
        Put32(b, kHeader + kRecord * p + 8, 0xFFFFFFFF);
    }
    return b;
}

class IsochEngineTest : public ::testing::Test {
protected:
    void Open(Pacing pacing)
    {
        engine = std::make_shared<IsochEngine>(8, 125, pacing);
        engine->SetSource([this](uint8_t* dst, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                dst[i] = static_cast<uint8_t>(next++);
            return n;
        });
        device->SetPlugged(true);
        registration = ServePipe(path, device, engine);
        ASSERT_EQ(platform::OpenDeviceFile(path, platform::kOpenOverlapped, file), 0u);
    }
    void TearDown() override
    {
        platform::CloseDeviceFile(file);
        registration.Reset();
    }

    const std::string path = "\\\\?\\isoch-engine-test\\130";
    std::shared_ptr<EmulatedDevice> device = MakeDefaultDevice();
    std::shared_ptr<IsochEngine> engine;
    platform::DriverRegistration registration;
    platform::FileHandle file = platform::kInvalidFile;
    uint8_t next = 0;  // the stream: 0, 1, 2, ...
};

TEST_F(IsochEngineTest, FillsTheCallersBufferInPlace)
{
    ASSERT_NO_FATAL_FAILURE(Open(Pacing::Stepped));
    // Three packets: a full one, one with a gap before it and a room above
    // the packet size, one shorter than the packet size; bytes past the last
    // room, too.
    const uint32_t records = kHeader + 3 * kRecord;
    std::vector<uint8_t> b = Layout({{records, 8}, {records + 12, 10}, {records + 22, 4}}, records + 30);
    engine->InjectStatus(1, 0xC0000004);
    platform::Overlapped ov(platform::Event::Create(true, false));
    ASSERT_EQ(platform::ReadFile(file, b.data(), uint32_t(b.size()), nullptr, &ov), platform::kErrorIoPending);
    ASSERT_EQ(engine->Step(1), 1u);
    uint32_t read = 0;
    ASSERT_EQ(platform::GetOverlappedResult(file, ov, &read, false), 0u);
    EXPECT_EQ(read, b.size());

    EXPECT_EQ(Get32(b, 6), 1u);  // error count
    const uint32_t lengths[3] = {8, 8, 4};
    const uint32_t statuses[3] = {0, 0xC0000004, 0};
    for (uint32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(Get32(b, kHeader + kRecord * p + 4), lengths[p]) << p;
        EXPECT_EQ(Get32(b, kHeader + kRecord * p + 8), statuses[p]) << p;
    }
    std::vector<uint8_t> want(30, 0);
    for (uint8_t i = 0; i < 8; ++i)
        want[i] = i;  // packet 0
    for (uint8_t i = 0; i < 8; ++i)
        want[12 + i] = uint8_t(8 + i);  // packet 1 (its last 2 bytes of room zeroed)
    for (uint8_t i = 0; i < 4; ++i)
        want[22 + i] = uint8_t(16 + i);  // packet 2; then the 4 bytes past it zeroed
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + records, b.end()), want);
    EXPECT_EQ(engine->BytesServed(), 20u);
    EXPECT_EQ(engine->ReadsServed(), 1u);
}

TEST_F(IsochEngineTest, BadLayoutOrALetGoReadTakesNothingOfTheStream)
{
    ASSERT_NO_FATAL_FAILURE(Open(Pacing::Stepped));
    const uint32_t records = kHeader + kRecord;
    {
        // A record beyond the buffer.
        std::vector<uint8_t> b = Layout({{records, 9}}, records + 8);
        platform::Overlapped ov;
        ASSERT_EQ(platform::ReadFile(file, b.data(), uint32_t(b.size()), nullptr, &ov), platform::kErrorIoPending);
        engine->Step(1);
        EXPECT_EQ(ov.Status(), kLayoutError);
    }
    {
        // A packet count the buffer cannot hold fails at once.
        std::vector<uint8_t> b = Layout({{records, 8}}, records + 8);
        Put32(b, 10, 2);
        platform::Overlapped ov;
        EXPECT_EQ(platform::ReadFile(file, b.data(), uint32_t(b.size()), nullptr, &ov), kLayoutError);
    }
    {
        // The caller drops its record and buffer before the read is served.
        auto b = std::make_unique<std::vector<uint8_t>>(Layout({{records, 8}}, records + 8));
        auto ov = std::make_unique<platform::Overlapped>();
        ASSERT_EQ(platform::ReadFile(file, b->data(), uint32_t(b->size()), nullptr, ov.get()),
                  platform::kErrorIoPending);
        ov.reset();
        b.reset();
        engine->Step(1);
    }
    EXPECT_EQ(engine->BytesServed(), 0u);
    EXPECT_EQ(engine->PacketsServed(), 0u);
    EXPECT_EQ(engine->ReadsServed(), 0u);

    // The next read starts the stream at its first byte.
    std::vector<uint8_t> b = Layout({{records, 8}}, records + 8);
    platform::Overlapped ov;
    ASSERT_EQ(platform::ReadFile(file, b.data(), uint32_t(b.size()), nullptr, &ov), platform::kErrorIoPending);
    engine->Step(1);
    EXPECT_EQ(ov.Status(), 0u);
    EXPECT_EQ(b[records], 0);
    EXPECT_EQ(b[records + 7], 7);
}

// Free-running: queued reads are filled oldest first by the engine's thread;
// reads cancelled or dropped under it never see a byte written after the
// caller let go (the sanitizer run shows a write into freed memory), and the
// stream stays whole across the reads that completed.
TEST_F(IsochEngineTest, FreeRunningFillsInOrderWhileReadsAreCancelledAndDropped)
{
    ASSERT_NO_FATAL_FAILURE(Open(Pacing::FreeRunning));
    constexpr uint32_t kPackets = 64;
    const uint32_t records = kHeader + kRecord * kPackets;
    std::vector<std::pair<uint32_t, uint32_t>> rooms;
    for (uint32_t p = 0; p < kPackets; ++p)
        rooms.push_back({records + 8 * p, 8});
    uint64_t expected = 0;  // stream bytes the completed reads must start at, in order
    for (int round = 0; round < 100; ++round) {
        constexpr int kReads = 4;
        std::unique_ptr<std::vector<uint8_t>> b[kReads];
        std::unique_ptr<platform::Overlapped> ov[kReads];
        for (int i = 0; i < kReads; ++i) {
            b[i] = std::make_unique<std::vector<uint8_t>>(Layout(rooms, records + 8 * kPackets));
            ov[i] = std::make_unique<platform::Overlapped>(platform::Event::Create(true, false));
            // The engine's thread may fill a read before ReadFile returns:
            // then it completes at once, its event set all the same.
            const uint32_t issued =
                platform::ReadFile(file, b[i]->data(), uint32_t(b[i]->size()), nullptr, ov[i].get());
            ASSERT_TRUE(issued == platform::kErrorIoPending || issued == platform::kErrorSuccess) << issued;
        }
        if (round % 2 == 0) {
            ov[kReads - 1].reset();  // the newest: dropped with its buffer
            b[kReads - 1].reset();
        } else {
            platform::CancelIo(file);  // whatever is still queued or being filled
        }
        for (int i = 0; i < kReads; ++i) {
            if (!ov[i])
                continue;
            ASSERT_EQ(ov[i]->GetEvent()->Wait(5000), platform::kWaitObject0);
            if (ov[i]->Status() != 0) {
                EXPECT_EQ(ov[i]->Status(), platform::kErrorOperationAborted);
                continue;
            }
            EXPECT_EQ((*b[i])[records], static_cast<uint8_t>(expected)) << round << " " << i;
            expected += 8 * kPackets;
        }
        // A dropped read may still have been filled before it was let go.
        expected = engine->BytesServed();
    }
}

// A paced device streams in real time: reads cancelled before their turn
// (a stopped acquisition) give their intervals back, so the reads of the
// next start complete after their own packets' time, not after the ones
// nobody took.
TEST_F(IsochEngineTest, PacedReadsAfterCancelledOnesAreDueAtOnce)
{
    // Virtual time stands still but where the test moves it on.
    platform::ScopedTestClock clock(false);
    Open(Pacing::Paced);
    constexpr uint32_t kPackets = 64;  // 8 ms of intervals
    const uint32_t records = kHeader + kRecord * kPackets;
    std::vector<std::pair<uint32_t, uint32_t>> rooms;
    for (uint32_t p = 0; p < kPackets; ++p)
        rooms.push_back({records + 8 * p, 8});
    auto submit = [&](std::vector<uint8_t>& b, platform::Overlapped& ov) {
        b = Layout(rooms, records + 8 * kPackets);
        return platform::ReadFile(file, b.data(), uint32_t(b.size()), nullptr, &ov);
    };
    std::vector<std::vector<uint8_t>> buffers(30);
    std::vector<std::unique_ptr<platform::Overlapped>> overlapped;
    for (auto& b : buffers) {
        overlapped.push_back(std::make_unique<platform::Overlapped>(platform::Event::Create(true, false)));
        ASSERT_EQ(submit(b, *overlapped.back()), platform::kErrorIoPending);
    }
    // Waits in real time.
    auto done = [](platform::Overlapped& o) {
        for (int i = 0; i < 5000 && !o.GetEvent()->IsSet(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return o.GetEvent()->IsSet();
    };
    platform::CancelIo(file);  // 240 ms of reads nobody takes
    for (auto& o : overlapped) {
        ASSERT_TRUE(done(*o));
        EXPECT_EQ(o->Status(), platform::kErrorOperationAborted);
    }
    std::vector<uint8_t> b;
    platform::Overlapped ov(platform::Event::Create(true, false));
    ASSERT_EQ(submit(b, ov), platform::kErrorIoPending);
    clock->Advance(9);  // its own 8 ms, not 240 more
    EXPECT_TRUE(done(ov));
    EXPECT_EQ(ov.Status(), 0u);
    EXPECT_EQ(b[records], 0u);  // the cancelled reads took nothing of the stream
    clock->SetAutoAdvance(true);
    clock->Advance(1);  // the worker's wait ends, so it can stop
    platform::CloseDeviceFile(file);
    registration.Reset();
    engine.reset();  // its worker ends while the test clock is still there
}

}  // namespace
}  // namespace vek::emulator::isoch
