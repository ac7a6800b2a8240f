// Acquisition as programs run it, through the object API on the emulated MEA
// device: runs back to back on one object and on a new object each time, with
// ClearBuffers, a new layout and a reconnection in between; a second start
// while running; and the end of a device object while it acquires (scope
// exit, an exception unwinding, Dispose, Disconnect) with handlers that read
// through the device, that only count, or none.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/acquisition/MeaNetRig.h"
#include "core/Status.h"
#include "core/hal/zun/isoch/IsochLoop.h"
#include "platform/Clock.h"

namespace Vek::Usb {
namespace {

using vek::emulator::isoch::Pacing;
using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;
using vek::emulator::mea::MeaScenario;
using vek::platform::Millis;
using vek::platform::NowMs;

const MeaLayout kLayout{64, 1, 2, 25000};
constexpr int64_t kRate = 25000;
// The device's stream runs at most one read of the loop (128 packets of
// 125 us by default) and a little scheduling ahead of or behind the commands.
constexpr Millis kReadSpan = 20;
constexpr Millis kStopPause = 200;  // StopDacq's wait for the data in flight
// The longest wait for one buffer: these runs are about starts and stops, not
// about the loop's time-out (150 ms by default), which a host starved by the
// load of a whole test suite can miss.
constexpr int32_t kBufferTimeoutMs = 2000;
// Under a sanitizer the host can fall behind the device's pace (the emulated
// device then waits for the host's reads instead of dropping packets), so
// the run's length says nothing about its frame count there; every run must
// still deliver frames, every frame the device sent.
#if defined(VEK_TSAN) || defined(__SANITIZE_ADDRESS__)
constexpr bool kHostKeepsPace = false;
#else
constexpr bool kHostKeepsPace = true;
#endif

// What one run's handlers saw: frames, samples that are not the model's, messages.
struct RunRecord {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> wrong{0};
    std::mutex mutex;
    std::vector<std::string> errors;

    void Reset()
    {
        frames = 0;
        wrong = 0;
        std::lock_guard lock(mutex);
        errors.clear();
    }
    void Attach(CVekUsbDacqNet& device)
    {
        device.AddChannelDataHandler([this](CVekUsbDacqNet* dacq, int32_t handle, int32_t available) {
            int32_t read = 0;
            const auto data = dacq->ChannelBlock().ReadFramesUI16(handle, 0, available, read);
            const uint64_t first = frames.load();
            for (int32_t f = 0; f < read; ++f) {
                for (const uint32_t ch : {0u, kLayout.analog - 1}) {
                    if (data[size_t(f) * kLayout.analog + ch] != MeaDeviceModel::Sample(ch, first + uint64_t(f))) {
                        ++wrong;
                    }
                }
            }
            frames += uint64_t(read);
        });
        device.AddErrorHandler([this](const std::string& text, int32_t code) {
            std::lock_guard lock(mutex);
            errors.push_back(std::to_string(code) + " " + text);
        });
    }
};

class DacqRuns : public ::testing::Test {
protected:
    DacqRuns() : scenario(std::make_unique<MeaScenario>(kLayout, Pacing::Paced)) {}

    std::unique_ptr<CMeaUSBDeviceNet> NewDevice()
    {
        auto device = std::make_unique<CMeaUSBDeviceNet>();
        device->EnableExceptions(true);
        EXPECT_EQ(device->Connect(rig::EntryOf()), 0u);
        EXPECT_GE(rig::LayoutAllAnalog(*device, kLayout, 25000, 250), 0);
        run.Attach(*device);
        return device;
    }

    // One run of about `ms`: every frame the device sent arrives, in order,
    // the count within 2 % of the run's time x rate, no message, no loss.
    void RunFor(CVekUsbDacqNet& device, Millis ms)
    {
        run.Reset();
        const Millis beforeStart = NowMs();
        ASSERT_EQ(device.StartDacq(kBufferTimeoutMs), 0u);
        const Millis afterStart = NowMs();
        vek::platform::SleepMs(ms);
        const Millis beforeStop = NowMs();
        ASSERT_EQ(device.StopDacq(), 0u);
        const Millis afterStop = NowMs();

        const uint64_t sent = scenario->mea->FramesSent(0);
        const uint64_t received = run.frames.load();
        EXPECT_TRUE(received == sent || received + 1 == sent) << received << " of " << sent;
        EXPECT_GT(received, 0u) << "a run that delivers nothing";
        const double upper = double(afterStop - kStopPause - beforeStart + kReadSpan) * kRate / 1000 * 1.02;
        EXPECT_LE(double(received), upper);
        const double lower = double(beforeStop - afterStart - kReadSpan) * kRate / 1000 * 0.98;
        if (kHostKeepsPace) {
            EXPECT_GE(double(received), lower);
        }
        EXPECT_EQ(run.wrong.load(), 0u);
        EXPECT_EQ(device.GetLostFrames(), 0u);
        std::lock_guard lock(run.mutex);
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    }

    std::unique_ptr<MeaScenario> scenario;
    RunRecord run;
};

TEST_F(DacqRuns, FiveRunsWithoutAGapOnOneObject)
{
    auto device = NewDevice();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(RunFor(*device, 300));
    }
}

TEST_F(DacqRuns, FiveRunsWithoutAGapOnANewObjectEach)
{
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto device = NewDevice();
        ASSERT_NO_FATAL_FAILURE(RunFor(*device, 300));
    }
}

TEST_F(DacqRuns, RunsAfterClearBuffersANewLayoutAndReconnecting)
{
    auto device = NewDevice();
    ASSERT_NO_FATAL_FAILURE(RunFor(*device, 200));
    EXPECT_EQ(device->ClearBuffers(), 0u);
    ASSERT_NO_FATAL_FAILURE(RunFor(*device, 200));
    ASSERT_GE(rig::LayoutAllAnalog(*device, kLayout, 5000, 100), 0);
    ASSERT_NO_FATAL_FAILURE(RunFor(*device, 200));
    device->Disconnect();
    ASSERT_EQ(device->Connect(rig::EntryOf()), 0u);
    ASSERT_NO_FATAL_FAILURE(RunFor(*device, 200));
}

// A start while running is refused and changes nothing: the running loop
// goes on, the device got one start command, and after the stop no loop is
// left behind.
TEST_F(DacqRuns, SecondStartWhileRunningIsRefused)
{
    auto device = NewDevice();
    ASSERT_EQ(device->StartDacq(), 0u);
    EXPECT_EQ(device->StartDacq(), vek::Status_AlreadyConnected);
    EXPECT_EQ(device->StartLoop(), vek::Status_AlreadyConnected);
    EXPECT_TRUE(rig::WaitUntil([&] { return run.frames.load() > 2000; })) << "the first loop acquires on";
    ASSERT_EQ(device->StopDacq(), 0u);
    const auto commands = scenario->mea->StartsAndStops();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].first, 0x2) << "start of unit 0";
    EXPECT_EQ(commands[1].first, 0x2) << "stop of unit 0";
    EXPECT_TRUE(rig::WaitUntil([] { return vek::zun::isoch::LiveLoops() == 0; }));
    std::lock_guard lock(run.mutex);
    EXPECT_TRUE(run.errors.empty());
}

// ---- the end of a device object while it acquires ----

enum class Handler { ReadsThroughDevice, Counts, None };
enum class End { ScopeExit, Unwinding, Dispose, Disconnect, DisposeFromItsHandler };

struct Probe {
    std::atomic<uint32_t> entered{0};
    std::atomic<uint32_t> left{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<bool> disposed{false};
    std::atomic<bool> armed{false};  // the handler may dispose (the start has returned)
};

const char* Name(Handler h)
{
    return h == Handler::ReadsThroughDevice ? "reads through the device" : h == Handler::Counts ? "counts" : "none";
}
const char* Name(End e)
{
    switch (e) {
    case End::ScopeExit: return "scope exit";
    case End::Unwinding: return "unwinding";
    case End::Dispose: return "Dispose";
    case End::Disconnect: return "Disconnect";
    case End::DisposeFromItsHandler: return "Dispose from its own handler";
    }
    return "";
}

// Stepped, the test knows what is in flight: one read of frames below the
// block's threshold, so that no notification is due before the end; only a
// final notification could come, and only Disconnect (the object stays)
// may raise it. Paced, the end meets handlers at full speed. A handler may
// also dispose of its device itself (on the loop's thread).
TEST(DacqEnd, WhileAcquiringNoEventReachesAHandlerOfAnObjectBeingDestroyed)
{
    for (const Pacing pacing : {Pacing::Stepped, Pacing::Paced}) {
        for (const Handler handler : {Handler::ReadsThroughDevice, Handler::Counts, Handler::None}) {
            for (const End end :
                 {End::ScopeExit, End::Unwinding, End::Dispose, End::Disconnect, End::DisposeFromItsHandler}) {
                if (end == End::DisposeFromItsHandler && handler == Handler::None) {
                    continue;
                }
                SCOPED_TRACE(std::string(pacing == Pacing::Stepped ? "stepped, " : "paced, ") + Name(handler) +
                             ", " + Name(end));
                MeaScenario scenario(kLayout, pacing);
                auto probe = std::make_shared<Probe>();  // outlives the device
                auto device = std::make_unique<CMeaUSBDeviceNet>();
                ASSERT_EQ(device->Connect(rig::EntryOf()), 0u);
                const bool stepped = pacing == Pacing::Stepped;
                const int32_t handle = rig::LayoutAllAnalog(*device, kLayout, 8192, stepped ? 1000 : 100);
                ASSERT_GE(handle, 0);
                if (handler != Handler::None) {
                    device->AddChannelDataHandler([probe, handler, end](CVekUsbDacqNet* dacq, int32_t h, int32_t n) {
                        ++probe->entered;
                        if (handler == Handler::ReadsThroughDevice) {
                            int32_t read = 0;
                            (void)dacq->ChannelBlock().ReadFramesI16(h, 0, n, read);
                            probe->frames += uint64_t(read);
                        }
                        // Not while the test's thread still starts the device: Dispose
                        // disconnects, which no other call may overlap.
                        if (end == End::DisposeFromItsHandler && probe->armed.load() &&
                            !probe->disposed.exchange(true)) {
                            dacq->Dispose();
                        }
                        ++probe->left;
                    });
                }
                ASSERT_EQ(device->StartDacq(), 0u);
                probe->armed = true;
                auto& engine = scenario.mea->Engine(0);
                if (stepped && end == End::DisposeFromItsHandler) {
                    // Reads until the threshold is passed and the handler runs.
                    ASSERT_TRUE(rig::WaitUntil([&] {
                        if (engine.PendingReads() >= 1) {
                            engine.Step(1);
                        }
                        return probe->disposed.load();
                    }));
                } else if (stepped) {
                    ASSERT_TRUE(rig::WaitUntil([&] { return engine.PendingReads() >= 1; }));
                    ASSERT_EQ(engine.Step(1), 1u);
                    ASSERT_TRUE(rig::WaitUntil([&] { return device->ChannelBlock().AvailFrames(handle, 0) > 0; }));
                } else if (end == End::DisposeFromItsHandler) {
                    ASSERT_TRUE(rig::WaitUntil([&] { return probe->disposed.load(); }));
                } else {
                    ASSERT_TRUE(rig::WaitUntil([&] { return scenario.mea->FramesSent(0) > 2500; }));
                }

                switch (end) {
                case End::ScopeExit:
                    device.reset();
                    break;
                case End::Unwinding:
                    try {
                        const std::unique_ptr<CMeaUSBDeviceNet> owner = std::move(device);
                        throw std::runtime_error("unwinding");
                    } catch (const std::runtime_error&) {
                    }
                    break;
                case End::Dispose:
                    device->Dispose();
                    EXPECT_EQ(device->StartDacq(), CVekUsbNet::Status_InvalidDeviceHandle);
                    EXPECT_THROW(device->GetSamplerate(0), CUsbExceptionNet);
                    device.reset();
                    break;
                case End::Disconnect:
                    device->Disconnect();
                    EXPECT_FALSE(device->GetDacq()->IsLoopRunning());
                    break;
                case End::DisposeFromItsHandler:
                    ASSERT_TRUE(rig::WaitUntil([&] { return probe->disposed.load(); }));
                    ASSERT_TRUE(rig::WaitUntil([&] { return probe->left.load() == probe->entered.load(); }));
                    EXPECT_EQ(device->StopDacq(), CVekUsbNet::Status_InvalidDeviceHandle);
                    break;
                }
                const uint32_t enteredAtEnd = probe->entered.load();
                if (stepped && end == End::DisposeFromItsHandler) {
                    EXPECT_EQ(enteredAtEnd, 1u) << "the disposing event only";
                } else if (stepped) {
                    const bool finalNotification = end == End::Disconnect && handler != Handler::None;
                    EXPECT_EQ(enteredAtEnd, finalNotification ? 1u : 0u);
                    if (finalNotification && handler == Handler::ReadsThroughDevice) {
                        EXPECT_GT(probe->frames.load(), 0u) << "the final notification reads the rest";
                    }
                }
                device.reset();
                EXPECT_TRUE(rig::WaitUntil([] { return vek::zun::isoch::LiveLoops() == 0; })) << "every thread gone";
                vek::platform::SleepMs(20);
                EXPECT_EQ(probe->entered.load(), enteredAtEnd) << "no event after the end";
            }
        }
    }
}

}  // namespace
}  // namespace Vek::Usb
