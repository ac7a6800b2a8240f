// Start and stop of the backend loop against a recording fake of the handle
// API: argument defaults and limits, endpoint per virtual device, alternate
// setting, FIFO reset, the callbacks handed to the backend, the stop and its
// restore, and the error queue behind GetErrorMessage.
#include <gtest/gtest.h>

#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "acquisition/DacqContext.h"
#include "acquisition/FakeHal.h"
#include "platform/Clock.h"

namespace vek::test {
namespace {

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;
// Asks for the built-in default of the unsigned arguments. The signed packet count uses -1 for the
// same purpose.
constexpr uint32_t kDefault = 0xFFFFFFFF;

// The handle is the address of a static int, distinct and not null. It may be passed on and
// compared, but must never be dereferenced as a device.
vekusb_hal_device_t* Device()
{
    static int token;
    return reinterpret_cast<vekusb_hal_device_t*>(&token);
}

// These three do nothing: the tests only look at whether a callback is set, not at what it does.
void UserChannel(void*, int32_t, int32_t, int32_t) {}
void UserRaw(void*, const uint8_t*, uint32_t) {}
void UserError(void*, const char*, uint32_t) {}

class LoopControl : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 8)); }

    // The arguments are ordered by how often tests change them, so timeout stands last here but
    // third in the call itself.
    vek::Status Start(uint32_t requests = kDefault, uint32_t buffers = kDefault, int32_t packets = -1,
                      uint32_t vd = 0, uint32_t timeout = kDefault)
    {
        return VekUsb_dacq_StartLoop(Device(), ctx.get(), timeout, requests, buffers, packets, vd);
    }

    // Refers to the latest start the fake recorded. At least one start must have succeeded in
    // reaching the fake, since back() on an empty list is undefined.
    const DacqLoopStart& Started() { return hal.starts.back().second; }

    // The order of these members matters. scoped is built from hal and so follows it, and ctx
    // comes last so that it is destroyed first, while the clock and the fake still exist.
    platform::ScopedTestClock clock;
    FakeHal hal;
    FakeHal::Scoped scoped{hal};
    ContextPtr ctx{VekUsb_dacq_Create(), VekUsb_dacq_Destroy};
};

TEST_F(LoopControl, DefaultsAtHighSpeed)
{
    ASSERT_EQ(0u, Start());
    ASSERT_EQ(1u, hal.starts.size());
    // Bit 7 of a USB endpoint address marks the IN direction, so 0x82 is endpoint 2 towards the
    // host.
    EXPECT_EQ(0x82, hal.starts[0].first);
    EXPECT_EQ(30u, Started().requestsInFlight);
    EXPECT_EQ(60u, Started().buffers);
    EXPECT_EQ(128u, Started().packetsPerBuffer);
    EXPECT_EQ(150u, Started().timeoutMs);
    // Twice the time one buffer covers: 128 packets at one per 125 microsecond microframe take 16
    // ms.
    EXPECT_EQ(32u, ctx->drainTime);
    EXPECT_EQ(hal.LoopHandle(), ctx->loop);
    EXPECT_EQ(ctx.get(), Started().context);
    // The FIFO reset takes the endpoint number without the direction bit.
    EXPECT_EQ((std::vector<uint32_t>{0x02}), hal.fifoResets);
}

TEST_F(LoopControl, FullSpeedDividesPacketsByEight)
{
    hal.speed = 1;
    ASSERT_EQ(0u, Start(kDefault, kDefault, 64, 0, 500));
    // Full speed has one packet per 1 ms frame instead of eight microframes, so 64 / 8 = 8 packets
    // still cover 8 ms. The drain time is again twice that, 16.
    EXPECT_EQ(8u, Started().packetsPerBuffer);
    EXPECT_EQ(16u, ctx->drainTime);
    EXPECT_EQ(500u, Started().timeoutMs);
}

struct Limits {
    uint32_t requests, buffers;
    int32_t packets;
    uint8_t speed;
    vek::Status status;
};

class StartLimits : public LoopControl, public testing::WithParamInterface<Limits> {};

// Runs accepted and refused argument sets alike. For a refused one neither a start nor an
// alternate setting may have been recorded, which pins the checks ahead of the device calls.
TEST_P(StartLimits, RefusesBeforeTouchingTheDevice)
{
    const Limits& l = GetParam();
    hal.speed = l.speed;
    EXPECT_EQ(l.status, Start(l.requests, l.buffers, l.packets));
    if (l.status != 0) {
        EXPECT_TRUE(hal.starts.empty());
        EXPECT_TRUE(hal.altCalls.empty());
    }
}

// With 32 buffers 29 requests pass and 30 do not, so a surplus of three buffers is enough and two
// is too few. Seven packets at full speed become 7 / 8 = 0 and fail like a given 0. Speed 255 is
// not a known speed and has its own status.
INSTANTIATE_TEST_SUITE_P(Arguments, StartLimits,
                         testing::Values(Limits{30, 32, -1, 2, 0xE0100300}, Limits{29, 32, -1, 2, 0},
                                         Limits{0, 10, -1, 2, 0xE0100300}, Limits{kDefault, 0, -1, 2, 0xE0100300},
                                         Limits{1, 4, 0, 2, 0xE0100300}, Limits{1, 4, 7, 1, 0xE0100300},
                                         Limits{0x80000000u, kDefault, -1, 2, 0xE0100300},
                                         Limits{kDefault, kDefault, -1, 255, 0xA010000C}));

struct Endpoint {
    std::vector<uint8_t> listed;
    uint32_t vd;
    vek::Status status;
    uint8_t chosen;
};

class EndpointChoice : public LoopControl, public testing::WithParamInterface<Endpoint> {};

// The virtual device number is mapped to a fixed endpoint first. If that endpoint is not listed,
// it serves as an index into the list.
TEST_P(EndpointChoice, ByVirtualDevice)
{
    const Endpoint& e = GetParam();
    hal.endpoints = e.listed;
    ASSERT_EQ(e.status, Start(kDefault, kDefault, -1, e.vd));
    if (e.status == 0) {
        EXPECT_EQ(e.chosen, hal.starts.back().first);
        EXPECT_EQ(e.chosen & 0x7Fu, hal.fifoResets.back());
    } else {
        EXPECT_TRUE(hal.starts.empty());
    }
}

// In the full list virtual device 1 gets 0x86 and 2 gets 0x84, although the entries at those
// indexes are 0x84 and 0x86. With one endpoint listed, index 1 is past the end and the start
// fails.
INSTANTIATE_TEST_SUITE_P(Table, EndpointChoice,
                         testing::Values(Endpoint{{0x82, 0x84, 0x86, 0x88}, 1, 0, 0x86},
                                         Endpoint{{0x82, 0x84, 0x86, 0x88}, 2, 0, 0x84},
                                         Endpoint{{0x82, 0x84, 0x86, 0x88}, 3, 0, 0x88},
                                         Endpoint{{0x81, 0x83}, 1, 0, 0x83},   // the list entry at vd
                                         Endpoint{{0x81}, 1, 0xE01F0005, 0}, Endpoint{{}, 0, 0xE01F0005, 0}));

TEST_F(LoopControl, PreferredAlternateSettingIsSelectedWithoutForce)
{
    hal.interfaceIndex = 3;
    hal.preferredAlternate = 2;
    ASSERT_EQ(0u, Start());
    ASSERT_EQ(1u, hal.altCalls.size());
    EXPECT_EQ(3, hal.altCalls[0].iface);
    EXPECT_EQ(2, hal.altCalls[0].alternate);
    EXPECT_EQ(0u, hal.altCalls[0].force);
}

// A preferred setting is binding: its status is returned unchanged and the backend is not started.
TEST_F(LoopControl, RefusedPreferredSettingFailsTheStart)
{
    hal.preferredAlternate = 5;
    hal.setAlternateStatus = 0xE0100700;
    EXPECT_EQ(0xE0100700u, Start());
    EXPECT_TRUE(hal.starts.empty());
}

TEST_F(LoopControl, WithoutPreferenceSettingZeroIsForcedAndItsFailureIgnored)
{
    // Both 0 and the out-of-range 20 count as no preference.
    for (uint32_t preferred : {0u, 20u}) {
        hal.altCalls.clear();
        hal.preferredAlternate = preferred;
        hal.setAlternateStatus = 0xE0100004;
        ASSERT_EQ(0u, Start());
        ASSERT_EQ(1u, hal.altCalls.size());
        EXPECT_EQ(0, hal.altCalls[0].alternate);
        EXPECT_EQ(1u, hal.altCalls[0].force);
        // The second pass needs a context without a running loop. Alternate settings selected by
        // this stop are dropped by the clear at the top of the pass.
        ASSERT_EQ(0u, VekUsb_dacq_StopLoop(Device(), ctx.get()));
    }
    hal.altCalls.clear();
    // When the query itself fails, the 3 it would have delivered must not be used.
    hal.preferredStatus = 0xE0100004;
    hal.preferredAlternate = 3;
    ASSERT_EQ(0u, Start());
    EXPECT_EQ(0, hal.altCalls.at(0).alternate);
}

TEST_F(LoopControl, UnknownInterfaceFailsTheStart)
{
    hal.interfaceStatus = 0xA010000D;
    EXPECT_EQ(0xA010000Du, Start());
    EXPECT_TRUE(hal.starts.empty());
}

// The backend gets the library's own wrappers, not the user's functions, and only for callbacks
// that are set. The channel callback is handed over in either case, and channelMode tells whether
// channel data is wanted.
TEST_F(LoopControl, CallbacksAreHandedOnOnlyWhenTheUserSetThem)
{
    ASSERT_EQ(0u, Start());
    EXPECT_EQ(nullptr, Started().raw);
    EXPECT_EQ(nullptr, Started().error);
    EXPECT_EQ(nullptr, Started().notify);
    EXPECT_EQ(&VekUsb_dacq_ChannelCallback, Started().channel);
    EXPECT_EQ(0u, Started().channelMode);
    ASSERT_EQ(0u, VekUsb_dacq_StopLoop(Device(), ctx.get()));

    int32_t h = -1;
    ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 8));
    VekUsb_dacq_SetCallbacks(ctx.get(), nullptr, UserChannel, UserRaw, UserError);
    ASSERT_EQ(0u, Start());
    EXPECT_EQ(&VekUsb_dacq_RawCallback, Started().raw);
    EXPECT_EQ(&VekUsb_dacq_ErrorCallback, Started().error);
    EXPECT_EQ(&VekUsb_dacq_NotifyCallback, Started().notify);
    EXPECT_EQ(1u, Started().channelMode);
    // The start made the rings and the carry buffer.
    EXPECT_NE(nullptr, ctx->blocks[h]->firstQueue->ring);
    EXPECT_EQ(16u, ctx->carryCapacity);
}

TEST_F(LoopControl, TrailerThatDoesNotFitTheFrameIsRefused)
{
    VekUsb_dacq_SetCheckChecksum(ctx.get(), 4, 5);  // 9 words in frames of 8
    EXPECT_EQ(0xA010000Du, Start());
    VekUsb_dacq_SetCheckChecksum(ctx.get(), 4, 4);
    EXPECT_EQ(0u, Start());
    // A trailer of 4 words with 4 words after it fills the 8-word frame, so it starts at word 0: 8
    // - 4 - 4. That is still allowed.
    EXPECT_EQ(0u, ctx->trailerPosition);
}

TEST_F(LoopControl, FailedBackendStartLeavesNoLoop)
{
    hal.startStatus = 0xE01F0005;
    EXPECT_EQ(0xE01F0005u, Start());
    EXPECT_EQ(nullptr, ctx->loop);
    char text[64];
    uint32_t code = 0;
    // The message queue belongs to the loop, so without one the call reports an error rather than
    // an empty queue.
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_GetErrorMessage(ctx.get(), text, sizeof text, &code));
}

TEST_F(LoopControl, WithoutHalEverythingIsUnsupported)
{
    VekUsb_dacq_SetHalOps(nullptr);
    EXPECT_EQ(0xA010000Cu, Start());  // the speed is unknown
    // With no loop running there is nothing to ask of the backend, so a stop succeeds even here.
    EXPECT_EQ(0u, VekUsb_dacq_StopLoop(Device(), ctx.get()));
}

TEST_F(LoopControl, StopRestoresSettingZeroAndFreesTheCarry)
{
    hal.preferredAlternate = 2;
    ASSERT_EQ(0u, Start());
    hal.altCalls.clear();
    // The backend's failure is returned to the caller, but the loop pointer, alternate setting and
    // carry buffer are cleaned up all the same. Otherwise a failed stop would block the next
    // start.
    hal.stopStatus = 0xE0100005;
    EXPECT_EQ(0xE0100005u, VekUsb_dacq_StopLoop(Device(), ctx.get()));
    EXPECT_EQ(1, hal.stops);
    EXPECT_EQ(nullptr, ctx->loop);
    ASSERT_EQ(1u, hal.altCalls.size());
    EXPECT_EQ(0, hal.altCalls[0].alternate);
    EXPECT_EQ(nullptr, ctx->carryBuffer);
    // Already at setting 0: nothing is selected.
    hal.altCalls.clear();
    // Returns 0 although the fake would still report a failure, because the backend is not called
    // a second time.
    EXPECT_EQ(0u, VekUsb_dacq_StopLoop(Device(), ctx.get()));
    EXPECT_TRUE(hal.altCalls.empty());
    EXPECT_EQ(1, hal.stops);
}

TEST_F(LoopControl, ErrorMessagesComeFromTheRunningLoop)
{
    ASSERT_EQ(0u, Start());
    hal.messages.push_back({"Frames lost: Found: 8, Expected: 6, Lost: 2", 4});
    char text[16];
    uint32_t code = 0;
    ASSERT_EQ(0u, VekUsb_dacq_GetErrorMessage(ctx.get(), text, sizeof text, &code));
    // 15 characters and the terminator fill the 16 bytes. The cut-off rest is not kept for later:
    // the next call already finds the queue empty.
    EXPECT_STREQ("Frames lost: Fo", text);
    EXPECT_EQ(4u, code);
    EXPECT_EQ(0xA0250002u, VekUsb_dacq_GetErrorMessage(ctx.get(), text, sizeof text, &code));
    hal.popStatus = 0xA0250001;
    EXPECT_EQ(0xA0250001u, VekUsb_dacq_GetErrorMessage(ctx.get(), text, sizeof text, &code));
}

TEST_F(LoopControl, ClearBuffersWaitsTheDrainTimeWhileALoopRuns)
{
    ASSERT_EQ(0u, Start());
    const auto before = platform::NowMs();
    ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    // The exact comparison relies on the fixture's test clock, as a real wait could run over.
    EXPECT_EQ(32, platform::NowMs() - before);
}

TEST(ThreadName, NamesTheCallingAndAnotherThread)
{
    auto comm = [](long tid) {
        std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(f, name);
        return name;
    };
    std::atomic<long> tid{0};
    // Keeps the other thread alive until its name has been read, since its entry under /proc goes
    // away when it exits.
    std::atomic<bool> named{false};
    std::string own;
    std::thread t([&] {
        // The name is set and looked up by the kernel's thread id, which differs from the
        // std::thread id.
        const long self = syscall(SYS_gettid);
        VekUsb_dacq_SetThreadName(static_cast<uint32_t>(self), "_VekUsb_hal_DacqThread");
        own = comm(self);
        // Published after the thread has renamed itself. Set any earlier, the main thread's rename
        // could come first and be overwritten.
        tid = self;
        while (!named)
            std::this_thread::yield();
    });
    while (tid == 0)
        std::this_thread::yield();
    VekUsb_dacq_SetThreadName(static_cast<uint32_t>(tid.load()), "_VekUsb_hal_ErrorThread");
    const std::string other = comm(tid);
    named = true;
    t.join();
    EXPECT_EQ("_VekUsb_hal_Dac", own);  // the system keeps 15 characters
    EXPECT_EQ("_VekUsb_hal_Err", other);
    VekUsb_dacq_SetThreadName(0, nullptr);  // ignored
}

}  // namespace
}  // namespace vek::test
