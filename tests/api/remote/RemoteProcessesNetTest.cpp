// Remote streams when a process dies or stops: clients in processes of their
// own (vekusb_remote_client) and the server harness, killed (SIGKILL),
// stopped (SIGSTOP) and continued (SIGCONT). A client that stalls or dies
// costs the other clients nothing, and the server ends its streams and
// frees the device; a server that dies or stops ends the client's stream
// with error 512. Waits are bounded in real time (other processes work).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/remote/RemoteMea.h"
#include "core/request/VendorRequest.h"
#include "remote/Protocol.h"
#include "remote/RemoteStream.h"
#include "remote/suite/Sides.h"

using namespace Vek::Usb;
using namespace Vek::Usb::test;
using vek::remote::test::HarnessProcess;
using vek::remote::test::HarnessSide;
using vek::remote::test::RemoteSide;
using vek::remote::test::ScenarioTag;

namespace {

const std::string kLost = "Dacq thread stoped with status: 0xA0100103";

// The server's sessions ("sessions <n> <kind>...").
std::string Sessions(HarnessProcess& h) { return h.Ask("sessions", "sessions "); }

bool SessionsBecome(HarnessProcess& h, const std::string& expected, std::chrono::milliseconds bound)
{
    return WaitUntil([&] { return Sessions(h) == expected; }, bound);
}

struct StreamStats {
    uint64_t kind = 0, fill = 0, peak = 0, capacity = 0, queued = 0, sent = 0, overflowed = 0;
};

std::vector<StreamStats> Streams(HarnessProcess& h)
{
    h.Send("streams");
    std::vector<StreamStats> out;
    for (;;) {
        const std::string line = h.Expect("");
        if (line.empty() || line == "end")
            return out;
        std::istringstream in(line);
        std::string tag;
        StreamStats s;
        if (in >> tag >> s.kind >> s.fill >> s.peak >> s.capacity >> s.queued >> s.sent >> s.overflowed &&
            tag == "stream")
            out.push_back(s);
    }
}

// A client process of the harness (acquire: 256 channels, or `analog` set
// on both ends); Ready() once its stream runs.
struct Client {
    explicit Client(HarnessProcess& server, const std::string& mode = "acquire", uint32_t analog = 256)
        : process(Arguments(server, mode, analog), false,
                  mode == "acquire" ? "streaming" : mode == "poll" ? "polling" : "subscribed")
    {
    }
    static std::vector<std::string> Arguments(HarnessProcess& server, const std::string& mode, uint32_t analog)
    {
        std::vector<std::string> args = {VEK_REMOTE_CLIENT, "--port", std::to_string(server.Port()), "--tag",
                                         ScenarioTag(), mode};
        if (mode == "acquire" && analog != 256) {
            server.Ask("mea layout " + std::to_string(analog) + " 1 2 25000", "ok");
            args.insert(args.end(), {std::to_string(analog), "1"});
        }
        return args;
    }
    HarnessProcess process;
};

// Vendor request round trips of another client, in microseconds, sorted.
std::vector<int64_t> RequestTimes(vekusb_hal_device_t* device, int n)
{
    std::vector<int64_t> times;
    uint8_t buffer[4];
    uint32_t transferred = 0;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(VekUsb_VendorRequestIn(device, 0xA0, 0x100, 0, buffer, sizeof buffer, &transferred), 0u);
        times.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times;
}

vekusb_hal_device_t* OpenGeneric(Side& side)
{
    vekusb_hal_devinfo_t* info = side.InfoOf(vek::remote::test::GenericSerial(0));
    if (!info)
        return nullptr;
    uint32_t status = 0;
    vekusb_hal_device_t* device = VekUsb_OpenDevice(info, &status, 1);
    VekUsb_hal_FreeDeviceInfo(info);
    return device;
}

const MeaLayout kLayout{256, 1, 2, 25000};

TEST(RemoteProcessesNet, AKilledStreamingClientFreesItsSessionsAndTheDevice)
{
    HarnessProcess harness;
    ASSERT_NE(harness.Port(), 0u);
    const std::string baseline = Sessions(harness);
    {
        Client client(harness, "acquire", 8);
        ASSERT_TRUE(client.process.Ready());
        EXPECT_NE(Sessions(harness), baseline);
        client.process.Kill(SIGKILL);
        EXPECT_EQ(client.process.Wait(10000), -SIGKILL);
        // Within a streaming cycle of the server (500 ms), and some slack.
        EXPECT_TRUE(SessionsBecome(harness, baseline, std::chrono::milliseconds(1500))) << Sessions(harness);
    }
    // The server's loop let go of the pipe: the device streams to the next client.
    Client next(harness, "acquire", 8);
    ASSERT_TRUE(next.process.Ready());
    // (The killed client left the unit running: the first frames may be of
    // its run, before the start restarts the count.)
    EXPECT_EQ(next.process.Ask("frames", "frames ").substr(0, 7), "frames ");
    EXPECT_EQ(next.process.Ask("stop", "stopped "), "stopped 0");
    EXPECT_TRUE(SessionsBecome(harness, baseline, std::chrono::seconds(2)));
}

TEST(RemoteProcessesNet, AKilledServerEndsTheStreamWithError512AndTheStopReturnsAtOnce)
{
    RemoteSide side;
    ASSERT_TRUE(side.Ready());
    Mea mea(side);
    ASSERT_TRUE(mea.Connect());
    mea.Layout(kLayout);
    ASSERT_EQ(mea.device->StartDacq(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 1000; }));
    side.Harness().Kill(SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !mea.received.Errors().empty(); }, std::chrono::seconds(3)));
    EXPECT_EQ(mea.received.Errors().front(), std::make_pair(kLost, 512));
    // The stop's own request meets the closed connection; the loop's stop
    // does not wait for a reply that cannot come (the 200 ms are the
    // device class's pause between its stop request and the loop's stop).
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mea.device->StopDacq(), Status_RemoteShortReceive);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, vek::test::Scaled(std::chrono::milliseconds(800)));
    EXPECT_EQ(vek::remote::LiveStreams(), 0u);
    std::lock_guard lock(mea.received.mutex);
    ASSERT_NO_FATAL_FAILURE(CheckFrames(mea.received.words, kLayout));
}

TEST(RemoteProcessesNet, AStoppedClientCostsTheOthersNothingAndIsCleanedUpAfterwards)
{
    for (const int end : {SIGCONT, SIGKILL}) {
        SCOPED_TRACE(end == SIGCONT ? "continued" : "killed");
        HarnessProcess harness({VEK_REMOTE_HARNESS, "--tag", ScenarioTag(), "--queue", "1048576"});
        ASSERT_NE(harness.Port(), 0u);
        HarnessSide side(harness);
        const std::string baseline = Sessions(harness);
        vekusb_hal_device_t* other = OpenGeneric(side);
        ASSERT_NE(other, nullptr);
        const std::string withOther = Sessions(harness);
        const std::vector<int64_t> before = RequestTimes(other, 200);
        {
            Client client(harness);
            ASSERT_TRUE(client.process.Ready());
            client.process.Kill(SIGSTOP);
            // The stopped client's queue overflows within its bound; the
            // server's memory for it stays there.
            ASSERT_TRUE(WaitUntil([&] {
                for (const StreamStats& st : Streams(harness))
                    if (st.kind == VekUsbRemoteSession_Dacq && st.overflowed == 1)
                        return true;
                return false;
            }));
            for (const StreamStats& s : Streams(harness))
                EXPECT_LE(s.peak, s.capacity + 64 * 1024);
            // Meanwhile the other client's requests keep their pace.
            const std::vector<int64_t> during = RequestTimes(other, 200);
            EXPECT_LT(during[100], std::max<int64_t>(before[100] * 3, 2000)) << before[100];
            EXPECT_LT(during[198], std::max<int64_t>(before[198] * 3, 20000)) << before[198];
            client.process.Kill(end);
            if (end == SIGCONT) {
                // The client reads what was queued, then the stream's end.
                EXPECT_NE(client.process.Expect("error 512 Send Queue Overflow!"), "");
                const std::string frames = client.process.Ask("frames", "frames ");
                EXPECT_EQ(frames.substr(0, 7), "frames ");
                EXPECT_EQ(frames.find("bad"), std::string::npos) << frames;  // nothing shifted or lost
                EXPECT_EQ(client.process.Ask("stop", "stopped "), "stopped 0");
            }
            client.process.Wait(10000);
        }
        EXPECT_TRUE(SessionsBecome(harness, withOther, std::chrono::seconds(3))) << Sessions(harness);
        VekUsb_CloseDevice(other);
        EXPECT_TRUE(SessionsBecome(harness, baseline, std::chrono::seconds(3))) << Sessions(harness);
    }
}

TEST(RemoteProcessesNet, AStoppedServerEndsTheStreamAfterFiveSilentSeconds)
{
    RemoteSide side;
    ASSERT_TRUE(side.Ready());
    Mea mea(side);
    ASSERT_TRUE(mea.Connect());
    mea.Layout(kLayout);
    ASSERT_EQ(mea.device->StartDacq(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return mea.received.Frames(mea.frameWords) >= 1000; }));
    side.Harness().Kill(SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !mea.received.Errors().empty(); }, std::chrono::seconds(10)));
    const auto silent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(silent, std::chrono::milliseconds(4500));  // what was in flight still came first
    EXPECT_EQ(mea.received.Errors().front(), std::make_pair(kLost, 512));
    side.Harness().Kill(SIGCONT);
    mea.device->StopDacq();
    EXPECT_EQ(vek::remote::LiveStreams(), 0u);
}

TEST(RemoteProcessesNet, AServerStopWithStreamingClientsReturnsWithinItsBound)
{
    HarnessProcess harness;
    ASSERT_NE(harness.Port(), 0u);
    Client acquiring(harness, "acquire", 8);
    ASSERT_TRUE(acquiring.process.Ready());
    Client polling(harness, "poll");
    ASSERT_TRUE(polling.process.Ready());
    Client subscribed(harness, "subscribe");
    ASSERT_TRUE(subscribed.process.Ready());
    const auto t0 = std::chrono::steady_clock::now();
    harness.Send("quit");
    EXPECT_EQ(harness.Expect("stopped ", 6000), "stopped 0");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, vek::test::Scaled(std::chrono::seconds(3)));
    EXPECT_EQ(harness.Wait(5000), 0);
    // The acquiring client learns of the end.
    EXPECT_NE(acquiring.process.Expect("error 512 " + kLost), "");
}

}  // namespace
