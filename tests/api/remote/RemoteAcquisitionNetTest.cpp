// Acquisition from a device server as a program does it: CMeaUSBDeviceNet
// connected through CVekUsbListNet on "127.0.0.1" to the MEA device of the
// server harness (its own process), frames read in the channel-data event.
// The same rows run on the local kernel-driver backend against the same
// emulated machine in this process, and both must give the device's frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <atomic>
#include <functional>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "remote/Protocol.h"
#include "remote/RemoteStream.h"
#include "remote/suite/Sides.h"
#include "api/remote/RemoteMea.h"

using namespace Vek::Usb;
using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;
using vek::remote::test::HarnessProcess;
using vek::remote::test::LocalSide;
using vek::remote::test::MeaSerial;
using vek::remote::test::RemoteSide;
using vek::remote::test::Side;
using namespace Vek::Usb::test;

namespace {

struct Row {
    const char* name;
    MeaLayout layout;
    size_t frames;  // at least this many before the stop
};

struct RunResult {
    std::vector<int16_t> words;
    std::vector<std::pair<std::string, int32_t>> errors;
    uint64_t framesSent = 0;
};

void Acquire(Side& side, const Row& row, RunResult& out)
{
    ASSERT_TRUE(side.Ready());
    Mea mea(side);
    ASSERT_TRUE(mea.Connect());
    mea.Layout(row.layout);
    ASSERT_EQ(mea.device->StartDacq(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= row.frames; }));
    ASSERT_EQ(mea.device->StopDacq(), 0u);
    out.framesSent = mea.FramesSent();
    std::lock_guard lock(mea.received.mutex);
    out.words = mea.received.words;
    out.errors = mea.received.errors;
}

const Row kRows[] = {
    {"256 channels, 2-word trailer", {256, 1, 2, 25000}, 4000},
    {"256 channels, 4-word trailer", {256, 1, 4, 25000}, 4000},
    {"1 channel, 2-word trailer", {1, 1, 2, 25000}, 4000},
    {"1 channel, 4-word trailer", {1, 1, 4, 25000}, 4000},
};

TEST(RemoteAcquisitionNet, FramesFromTheServerAreTheDevicesAndTheLocalBackendsFrames)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        RunResult remote, local;
        {
            RemoteSide side;
            ASSERT_NO_FATAL_FAILURE(Acquire(side, row, remote));
        }
        {
            LocalSide side;
            ASSERT_NO_FATAL_FAILURE(Acquire(side, row, local));
        }
        for (const RunResult* run : {&remote, &local}) {
            SCOPED_TRACE(run == &remote ? "remote" : "local");
            EXPECT_TRUE(run->errors.empty()) << run->errors.front().first << " " << run->errors.front().second;
            ASSERT_NO_FATAL_FAILURE(CheckFrames(run->words, row.layout));
            // Every frame the device sent before the stop was read, the last
            // ones through the final notification.
            const size_t frameWords = row.layout.analog + row.layout.digital + row.layout.trailerWords;
            EXPECT_EQ(run->words.size() / frameWords, run->framesSent);
        }
    }
}

// Until the remote streams of this process have all let go (a stop from a
// callback leaves the release to the stream's thread).
bool StreamsReleased()
{
    return WaitUntil([] { return vek::remote::LiveStreams() == 0; });
}

bool HasCode(const std::vector<std::pair<std::string, int32_t>>& errors, int32_t code)
{
    for (const auto& e : errors)
        if (e.second == code)
            return true;
    return false;
}

// Starts and stops as a program makes them, each row on a fresh harness.
struct StartStopRow {
    const char* name;
    std::function<void(RemoteSide& side, Mea& mea)> run;
};

const MeaLayout kSmall{8, 1, 2, 25000};

const StartStopRow kStartStopRows[] = {
    {"a stop right after the start",
     [](RemoteSide&, Mea& mea) {
         ASSERT_EQ(mea.device->StartDacq(), 0u);
         EXPECT_EQ(mea.device->StopDacq(), 0u);
         EXPECT_EQ(mea.device->GetDacq()->GetContext()->loop, nullptr);
     }},
    {"start, stop, start: the second run begins at frame 0",
     [](RemoteSide&, Mea& mea) {
         for (int run = 0; run < 2; ++run) {
             {
                 std::lock_guard lock(mea.received.mutex);
                 mea.received.words.clear();
             }
             ASSERT_EQ(mea.device->StartDacq(), 0u);
             ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 500; }))
                 << mea.received.Frames(mea.frameWords) << " frames, " << mea.received.Errors().size() << " errors "
                 << (mea.received.Errors().empty() ? "" : mea.received.Errors()[0].first);
             ASSERT_EQ(mea.device->StopDacq(), 0u);
             std::lock_guard lock(mea.received.mutex);
             ASSERT_NO_FATAL_FAILURE(CheckFrames(mea.received.words, kSmall));
         }
     }},
    {"a stop from the channel-data handler",
     [](RemoteSide&, Mea& mea) {
         std::atomic<int> stops{0};
         std::atomic<uint32_t> status{1};
         mea.onData = [&](CVekUsbDacqNet* dacq, int32_t, int32_t) {
             if (stops++ == 0)
                 status = dacq->StopDacq(0);
             return true;
         };
         ASSERT_EQ(mea.device->StartDacq(), 0u);
         ASSERT_TRUE(WaitUntil([&] { return stops.load() > 0 && status.load() != 1; }));
         EXPECT_EQ(status.load(), 0u);
         ASSERT_TRUE(StreamsReleased());
         EXPECT_EQ(stops.load(), 1);  // no callback after the stop
         mea.onData = nullptr;
         // The device streams again.
         ASSERT_EQ(mea.device->StartDacq(), 0u);
         ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 200; }));
         EXPECT_EQ(mea.device->StopDacq(), 0u);
     }},
    {"a stop from the error handler",
     [](RemoteSide& side, Mea& mea) {
         std::atomic<int> errors{0};
         std::atomic<uint32_t> status{1};
         mea.onError = [&](const std::string&, int32_t) {
             if (errors++ == 0)
                 status = mea.device->StopDacq();
         };
         // A packet of the server's stream with a bad status: the server's
         // loop reports it (code 1), which reaches this handler.
         ASSERT_EQ(side.Ask("mea status 40 0xC0000001", "ok"), "ok");
         ASSERT_EQ(mea.device->StartDacq(), 0u);
         ASSERT_TRUE(WaitUntil([&] { return errors.load() > 0 && status.load() != 1; }));
         EXPECT_EQ(status.load(), 0u);
         ASSERT_TRUE(StreamsReleased());
         // The first report of the dropped packet stopped it: the server's
         // (code 1) or, when the data path saw the gap first, its frames lost
         // (code 4); either ends the stream.
         const auto seen = mea.received.Errors();
         ASSERT_FALSE(seen.empty());
         EXPECT_TRUE(seen[0].second == CVekUsbDacqNet::Error_Callback_Packet_Error ||
                     seen[0].second == CVekUsbDacqNet::Error_Callback_Frames_Lost)
             << seen[0].first;
     }},
    {"an unknown device session: its status and no thread",
     [](RemoteSide&, Mea& mea) {
         // Another server at the backend's port does not know this device's
         // session.
         HarnessProcess other;
         ASSERT_NE(other.Port(), 0u);
         EXPECT_EQ(mea.device->StartDacq(), Status_RemoteUnknownSession);
         EXPECT_EQ(mea.device->GetDacq()->GetContext()->loop, nullptr);
         EXPECT_EQ(vek::remote::LiveStreams(), 0u);
     }},
    {"a stalled server pipe ends the stream as the local loop reports it",
     [](RemoteSide& side, Mea& mea) {
         ASSERT_EQ(side.Ask("mea stall 1", "ok"), "ok");
         ASSERT_EQ(mea.device->StartDacq(300), 0u);
         ASSERT_TRUE(WaitUntil([&] { return HasCode(mea.received.Errors(), 512); }));
         EXPECT_EQ(mea.device->StopDacq(), 0u);
         // The local loop over the same stalled device, for the text.
         std::vector<std::pair<std::string, int32_t>> local;
         {
             LocalSide here;
             Mea localMea(here);
             ASSERT_TRUE(localMea.Connect());
             localMea.Layout(kSmall);
             ASSERT_EQ(here.Ask("mea stall 1", "ok"), "ok");
             ASSERT_EQ(localMea.device->StartDacq(300), 0u);
             ASSERT_TRUE(WaitUntil([&] { return HasCode(localMea.received.Errors(), 512); }));
             EXPECT_EQ(localMea.device->StopDacq(), 0u);
             local = localMea.received.Errors();
         }
         // The texts after their time stamps.
         auto body = [](const std::vector<std::pair<std::string, int32_t>>& errors) {
             for (const auto& [text, code] : errors)
                 if (code == 512 && text.find("WaitIO: ") != std::string::npos)
                     return text.substr(text.find("WaitIO: "));
             return std::string("none");
         };
         EXPECT_EQ(body(mea.received.Errors()), body(local));
         EXPECT_NE(body(local), "none");
     }},
};

TEST(RemoteAcquisitionNet, StartsAndStops)
{
    for (const StartStopRow& row : kStartStopRows) {
        SCOPED_TRACE(row.name);
        RemoteSide side;
        ASSERT_TRUE(side.Ready());
        {
            Mea mea(side);
            ASSERT_TRUE(mea.Connect());
            mea.Layout(kSmall);
            row.run(side, mea);
        }
        EXPECT_TRUE(StreamsReleased());
    }
}

// A consumer that stops reading holds the stream where it stands: the
// refused piece is offered again, and once it reads again every frame
// follows in order. Held long enough, the server's queue overflows and the
// stream ends with error 512 after the last frame that fitted.
TEST(RemoteAcquisitionNet, AConsumerThatPausesLosesNothingAndOneThatStaysAwayEndsTheStream)
{
    const MeaLayout layout{256, 1, 2, 25000};
    {
        RemoteSide side;
        Mea mea(side);
        ASSERT_TRUE(mea.Connect());
        mea.Layout(layout, 1000, 64);  // 40 ms of frames
        std::atomic<bool> paused{false};
        std::atomic<int> skipped{0};
        mea.onData = [&](CVekUsbDacqNet*, int32_t, int32_t) {
            if (!paused.load())
                return true;
            ++skipped;
            return false;
        };
        ASSERT_EQ(mea.device->StartDacq(), 0u);
        ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 500; }));
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        paused = false;
        ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 20000; }));
        ASSERT_EQ(mea.device->StopDacq(), 0u);
        EXPECT_GT(skipped.load(), 1);  // called again while the piece was held
        // The full ring says so (code 3); nothing was lost.
        for (const auto& [text, code] : mea.received.Errors())
            EXPECT_EQ(code, CVekUsbDacqNet::Error_Callback_RingQueue_Full) << text;
        std::lock_guard lock(mea.received.mutex);
        ASSERT_NO_FATAL_FAILURE(CheckFrames(mea.received.words, layout));
        EXPECT_EQ(mea.received.words.size() / mea.frameWords, mea.FramesSent());
    }
    {
        HarnessProcess harness({VEK_REMOTE_HARNESS, "--tag", vek::remote::test::ScenarioTag(), "--queue", "262144"});
        ASSERT_NE(harness.Port(), 0u);
        vek::remote::test::HarnessSide side(harness);
        Mea mea(side);
        ASSERT_TRUE(mea.Connect());
        mea.Layout(layout, 1000, 64);
        std::atomic<bool> paused{false};
        mea.onData = [&](CVekUsbDacqNet*, int32_t, int32_t) { return !paused.load(); };
        ASSERT_EQ(mea.device->StartDacq(), 0u);
        ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 500; }));
        paused = true;
        // The server's queue overflows: its loop stops, the queue stays within its bound.
        bool overflowed = false;
        ASSERT_TRUE(WaitUntil([&] {
            harness.Send("streams");
            for (;;) {
                const std::string line = harness.Expect("");
                if (line.empty() || line == "end")
                    return overflowed;
                std::istringstream in(line);
                std::string tag;
                uint64_t kind = 0, fill = 0, peak = 0, capacity = 0, queued = 0, sent = 0, over = 0;
                if (in >> tag >> kind >> fill >> peak >> capacity >> queued >> sent >> over && tag == "stream" &&
                    kind == VekUsbRemoteSession_Dacq) {
                    EXPECT_LE(peak, capacity + 64 * 1024);
                    overflowed = overflowed || over == 1;
                }
            }
        }));
        paused = false;
        ASSERT_TRUE(WaitUntil([&] { return HasCode(mea.received.Errors(), 512); }));
        EXPECT_EQ(mea.device->StopDacq(), 0u);
        // The full ring (code 3), then the end of the stream.
        const auto errors = mea.received.Errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), std::make_pair(std::string("Send Queue Overflow!"), 512));
        for (size_t i = 0; i + 1 < errors.size(); ++i)
            EXPECT_EQ(errors[i].second, CVekUsbDacqNet::Error_Callback_RingQueue_Full) << errors[i].first;
        std::lock_guard lock(mea.received.mutex);
        ASSERT_NO_FATAL_FAILURE(CheckFrames(mea.received.words, layout));
        EXPECT_GT(mea.received.words.size() / mea.frameWords, 1000u);
    }
}

}  // namespace
