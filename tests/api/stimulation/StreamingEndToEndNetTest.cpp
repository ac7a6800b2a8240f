// Streaming end to end through CTavricStreamingNet on the emulated streaming
// generator, its transfers stepped by the test: ramps on the channels of
// several triggers and a sync pattern, refilled from the data event, come
// back from the device sample for sample at both speeds and in every report
// form; a rate step; the data event's trigger; stop and restart, stops from
// the handlers and under faults; the start's failures; disconnect and
// destroy while running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/stimulation/StreamingNetRig.h"
#include "core/hal/zun/ZunHal.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/DeviceFile.h"
#include "stimulation/StimMachine.h"

namespace Vek::Usb {
namespace {

using testing::ConnectStreaming;
using testing::Feeder;
using testing::FullSpeedPlayed;
using testing::Pacing;
using testing::PortSpeed;
using testing::Ramp;
using testing::StreamingScenario;
using testing::StreamingParams;
using testing::SyncPattern;
using vek::testing::OutText;
using vek::testing::StimRequests;

constexpr uint32_t kRing = 8192;
// The transfers the library keeps submitted on each pipe while it runs.
constexpr size_t kInFlight = 10;

// The pipes the library holds open on the device (the driver context's
// ring of pipe files).
uint32_t OpenPipes(CTavricStreamingNet& device)
{
    vek::zun::usb_device_ctx_t* context = vek::zun::DeviceContextOf(device.GetStreaming()->GetDeviceHandle());
    if (!context)
        return 0;
    std::lock_guard lock(context->pipes->lock);
    return context->pipes->count;
}
bool EngineThreads(CTavricStreamingNet& device)
{
    return TavricStreaming_ThreadsRunning(device.GetStreaming()->GetEngine());
}

// Triggers of the end-to-end runs: trigger 0 plays channel 2 (a number not
// its own), trigger 1 channels 0 and 1, trigger 2 only sync output 0.
const std::vector<uint32_t> kChannels = {0x4, 0x3, 0x0};
const std::vector<uint32_t> kSyncs = {0x0, 0x0, 0x1};
const std::vector<uint32_t> kZeros = {0, 0, 0};
const std::vector<uint32_t> kAutostart = {1, 1, 1};
const std::vector<uint32_t> kThresholds = {50, 50, 50};

bool RealWaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    return vek::testing::RealWaitUntil(done, ms);
}

class TraceLines {
public:
    TraceLines()
    {
        vek::platform::SetDebugCapture([this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~TraceLines() { vek::platform::SetDebugCapture({}); }
    size_t Count(std::string_view part) const
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& l : m_lines)
            n += l.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One scenario with its connected wrapper and a feeder of the ramps.
struct Rig {
    Rig(uint16_t inPacket, bool highSpeed, const char* stem = "STE")
        : params(StreamingParams(stem, inPacket, highSpeed)),
          sc(params, highSpeed ? PortSpeed::High : PortSpeed::Full, Pacing::Stepped)
    {
        device = ConnectStreaming(params.serialNumber, kRing);
        if (device)
            feeder = std::make_unique<Feeder>(*device);
    }
    ~Rig()
    {
        if (device)
            device->Dispose();
    }
    // The triggers above, fed, started; false when the start failed.
    bool Start()
    {
        feeder->Feed(0x7, 0x1);
        device->OnTavricDataHandlerEvent += feeder->Handler(kChannels, kSyncs);
        device->SetupTrigger(kChannels, kSyncs, kZeros, kAutostart, kThresholds);
        feeder->Fill();
        return device->StartLoop() == 1;
    }
    // n transfer steps, each followed by the loopback thread's handling of
    // the completed slot (its next OUT and IN transfers submitted again) and
    // then by the handler's refill of every fed queue that fell below half
    // (bounded real waits). Without the first wait a slow loopback thread
    // lets the device run up to ten transfers ahead; it then builds them
    // back to back before the data event refilled, its queues run dry and
    // the device's underrun is the test's doing, not the library's.
    void Pump(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(sc.Streaming().Pump(1), 1u) << "step " << i;
            ASSERT_TRUE(RealWaitUntil([&] {
                return sc.Streaming().Out().PendingTransfers() >= kInFlight &&
                       sc.Streaming().In().PendingTransfers() >= kInFlight;
            })) << "resubmit after step " << i;
            ASSERT_TRUE(RealWaitUntil([&] {
                for (uint32_t c : {0u, 1u, 2u})
                    if (device->GetDataQueueSpace(c) > kRing / 2)
                        return false;
                return device->GetSyncoutQueueSpace(0) <= kRing / 2;
            })) << "refill after step " << i;
        }
    }
    vek::emulator::stimgen::StreamingModel& Model() { return sc.Streaming(); }

    vek::platform::ScopedTestClock clock;
    vek::emulator::stimgen::StimGenParams params;
    StreamingScenario sc;
    std::unique_ptr<CTavricStreamingNet> device;
    std::unique_ptr<Feeder> feeder;
};

// The played samples of a channel against its ramp, from the first.
void ExpectRamp(const std::vector<int16_t>& played, uint32_t channel, bool highSpeed, size_t atLeast)
{
    EXPECT_GE(played.size(), atLeast) << "channel " << channel;
    for (size_t i = 0; i < played.size(); ++i) {
        const int16_t sent = Ramp(channel, i);
        const int16_t want = highSpeed ? sent : FullSpeedPlayed(sent);
        if (played[i] != want) {
            ADD_FAILURE() << "channel " << channel << " sample " << i << ": played " << played[i] << ", sent "
                          << sent;
            return;
        }
    }
}

struct EndToEndCase {
    bool highSpeed;
    uint16_t inPacket;
};

class StreamingEndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(StreamingEndToEnd, RampsAndASyncPatternComeBackSampleForSampleRefilledFromTheDataEvent)
{
    const EndToEndCase c = GetParam();
    Rig rig(c.inPacket, c.highSpeed);
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.Start());
    rig.Pump(60);
    auto& m = rig.Model();
    EXPECT_EQ(m.MarkerErrors(), 0u);
    EXPECT_EQ(m.BadOutPackets(), 0u);
    for (uint32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(m.Underruns(t), 0u) << "trigger " << t;
        EXPECT_EQ(m.Overflows(t), 0u) << "trigger " << t;
        EXPECT_EQ(rig.device->GetCurrentRate(t), m.RateWord(t)) << "trigger " << t;
    }
    // 60 transfers of 8 ms, the first ten empty, the device's start delay:
    // at least 40 transfers' worth (440 samples each) played.
    for (uint32_t ch : {0u, 1u, 2u})
        ExpectRamp(m.ChannelSamples(ch), ch, c.highSpeed, 40 * 440);
    const std::vector<int16_t> sync = m.SyncSamples(0);
    EXPECT_GE(sync.size(), 40u * 440);
    for (size_t i = 0; i < sync.size(); ++i)
        if (sync[i] != int16_t(SyncPattern(0, i) & 1)) {
            ADD_FAILURE() << "sync sample " << i;
            break;
        }
    // The data event names the trigger whose queue ran low: also trigger 0
    // for channel 2 and trigger 2 for its sync output alone.
    EXPECT_EQ(rig.feeder->Triggers(), (std::set<uint32_t>{0, 1, 2}));
    EXPECT_GT(rig.device->GetFramesDone(), 50u * 50);
    EXPECT_EQ(rig.device->StopLoop(), 1u);
    EXPECT_EQ(rig.device->StopLoop(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndReports, StreamingEndToEnd,
                         ::testing::Values(EndToEndCase{false, 4}, EndToEndCase{false, 28}, EndToEndCase{false, 80},
                                           EndToEndCase{true, 4}, EndToEndCase{true, 28}, EndToEndCase{true, 80}),
                         [](const ::testing::TestParamInfo<EndToEndCase>& p) {
                             return std::string(p.param.highSpeed ? "High" : "Full") + "Speed_In" +
                                    std::to_string(p.param.inPacket);
                         });

TEST(StreamingRates, ARateStepChangesThePacketSizesAndTheReportedRate)
{
    for (bool high : {false, true}) {
        SCOPED_TRACE(high ? "high speed" : "full speed");
        Rig rig(80, high);
        ASSERT_NE(rig.device, nullptr);
        ASSERT_TRUE(rig.Start());
        rig.Pump(20);
        auto frames = [&](const vek::emulator::isoch::TransferRecord& t) {
            uint64_t bytes = 0;
            for (uint32_t l : t.lengths)
                bytes += l;
            return bytes / (high ? 32 : 16);
        };
        auto last = [&] {
            const auto transfers = rig.Model().Out().Transfers();
            return transfers.back();
        };
        EXPECT_EQ(frames(last()), 440u) << "55,000 per second: 440 frames per 8 ms";
        const uint32_t nominal = rig.device->GetCurrentRate(0);
        EXPECT_EQ(nominal, high ? 0x1B800u : 0xDC000u);
        // 60,000 per second from now on: the next reports carry it, the
        // packets after them grow.
        rig.Model().SetRate(vek::emulator::stimgen::kAllTriggers, 60000);
        rig.Pump(15);
        EXPECT_EQ(rig.device->GetCurrentRate(0), rig.Model().RateWord(0));
        EXPECT_NE(rig.device->GetCurrentRate(0), nominal);
        EXPECT_EQ(frames(last()), 480u);
        if (!high) {
            for (uint32_t l : last().lengths)
                EXPECT_EQ(l, 60u * 16);
        }
        for (uint32_t t = 0; t < 3; ++t)
            EXPECT_EQ(rig.Model().Underruns(t), 0u);
        EXPECT_EQ(rig.device->StopLoop(), 1u);
    }
}

TEST(StreamingRates, ReportsWithAnotherTagABadStatusOrAWrongLengthChangeNothing)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.Start());
    rig.Pump(12);
    auto& m = rig.Model();
    const uint32_t nominal = rig.device->GetCurrentRate(0);
    ASSERT_EQ(nominal, m.RateWord(0));
    // Each fault covers every IN packet of the next 14 transfers (64 each);
    // the rate steps meanwhile, and is seen only once good reports come.
    const uint32_t rates[] = {60000, 50000, 45000};
    for (int fault = 0; fault < 3; ++fault) {
        SCOPED_TRACE(fault);
        TraceLines trace;
        const uint32_t before = rig.device->GetCurrentRate(0);
        if (fault == 0) {
            m.SetReportTag(0x12345678);
        } else {
            const uint64_t next = m.In().PacketsServed();
            for (uint64_t k = 0; k < 64 * 14; ++k) {
                if (fault == 1)
                    m.In().InjectStatus(next + k, 0xC0000011);
                else
                    m.In().InjectLength(next + k, 79);
            }
        }
        m.SetRate(vek::emulator::stimgen::kAllTriggers, rates[fault]);
        rig.Pump(14);
        EXPECT_EQ(rig.device->GetCurrentRate(0), before);
        if (fault == 0) {
            EXPECT_GE(trace.Count("magic number mismatch: 12345678"), 1u);
            m.SetReportTag(vek::emulator::stimgen::kReportTag);
        }
        rig.Pump(14);
        EXPECT_EQ(rig.device->GetCurrentRate(0), m.RateWord(0));
        EXPECT_NE(rig.device->GetCurrentRate(0), before);
    }
    EXPECT_EQ(rig.device->StopLoop(), 1u);
}

// ---- stop and restart ----

TEST(StreamingStop, StopClosesThePipesEndsTheThreadsAndTheLoopStartsAgain)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    const uint32_t files = OpenPipes(*rig.device);
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(OpenPipes(*rig.device), files + 2);
    EXPECT_EQ(rig.device->StartLoop(), 0u) << "a second start changes nothing";
    rig.Pump(15);
    rig.sc.Model().Fw().Log().Clear();
    EXPECT_EQ(rig.device->StopLoop(), 1u);
    EXPECT_EQ(rig.device->StopLoop(), 0u);
    EXPECT_EQ(OpenPipes(*rig.device), files);
    EXPECT_FALSE(EngineThreads(*rig.device));
    EXPECT_EQ(rig.Model().Out().PendingTransfers(), 0u);
    EXPECT_EQ(rig.Model().In().PendingTransfers(), 0u);
    EXPECT_EQ(StimRequests(rig.sc.Model().Fw()), (std::vector<std::string>{OutText(1, 0, {1, 0, 0, 0}, 0x19)}));
    // The queues were emptied (sync-out ones too); the next start plays from
    // what is enqueued then.
    EXPECT_EQ(rig.device->GetDataQueueSpace(0), kRing - 1);
    EXPECT_EQ(rig.device->GetSyncoutQueueSpace(0), kRing - 1);

    for (int round = 0; round < 2; ++round) {
        rig.feeder->Fill();
        ASSERT_EQ(rig.device->StartLoop(), 1u) << "round " << round;
        EXPECT_EQ(rig.device->GetFramesBuffered(0), 0u);
        rig.Pump(15);
        EXPECT_EQ(rig.Model().MarkerErrors(), 0u);
        EXPECT_EQ(rig.device->StopLoop(), 1u);
        EXPECT_EQ(OpenPipes(*rig.device), files);
    }
}

TEST(StreamingStop, StopFromTheDataHandlerIsBoundedAndLeavesNothing)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    const uint32_t files = OpenPipes(*rig.device);
    std::atomic<int> stops{0};
    std::atomic<uint32_t> result{99}, second{99};
    rig.device->OnTavricDataHandlerEvent += [&](uint32_t) {
        if (stops++ == 0) {
            result = rig.device->StopLoop();
            second = rig.device->StopLoop();
        }
    };
    ASSERT_TRUE(rig.Start());
    rig.feeder->Freeze(true);
    // Pump until the queues run low and the handler stops the loop.
    for (int i = 0; i < 200 && result.load() == 99; ++i)
        rig.Model().Pump(1, 100);
    ASSERT_TRUE(RealWaitUntil([&] { return result.load() != 99; }));
    EXPECT_EQ(result.load(), 1u);
    EXPECT_EQ(second.load(), 0u);
    EXPECT_EQ(OpenPipes(*rig.device), files);
    EXPECT_TRUE(RealWaitUntil([&] { return !EngineThreads(*rig.device); })) << "the callback thread leaves";
    // The callback thread ends after the handler; a new start joins it.
    rig.feeder->Freeze(false);
    rig.feeder->Fill();
    EXPECT_EQ(rig.device->StartLoop(), 1u);
    EXPECT_EQ(rig.device->StopLoop(), 1u);
}

TEST(StreamingStop, AHandlerMayDisposeItsDevice)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    std::atomic<bool> disposed{false};
    ASSERT_TRUE(rig.Start());
    rig.feeder->Freeze(true);
    // The last handler of the event (the feeder's runs before it).
    rig.device->OnTavricDataHandlerEvent += [&](uint32_t) {
        if (!disposed.load()) {
            rig.device->Dispose();
            disposed = true;
        }
    };
    rig.sc.Model().Fw().Log().Clear();
    for (int i = 0; i < 200 && !disposed.load(); ++i)
        rig.Model().Pump(1, 100);
    ASSERT_TRUE(RealWaitUntil([&] { return disposed.load(); }));
    EXPECT_FALSE(rig.device->IsConnected());
    EXPECT_EQ(rig.Model().Out().PendingTransfers(), 0u);
    EXPECT_EQ(StimRequests(rig.sc.Model().Fw()),
              (std::vector<std::string>{OutText(1, 0, {1, 0, 0, 0}, 0x19), OutText(97, 0, {})}));
    // The engine goes once its callback thread has left (a sanitizer run
    // sees any use after that).
    rig.device.reset();
    rig.feeder.reset();
}

TEST(StreamingStop, AHandlerThatBlocksForASecondOnlyDelaysTheStop)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    std::atomic<bool> inside{false};
    rig.device->OnTavricDataHandlerEvent += [&](uint32_t) {
        if (!inside.exchange(true))
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    ASSERT_TRUE(rig.Start());
    rig.feeder->Freeze(true);
    for (int i = 0; i < 200 && !inside.load(); ++i)
        rig.Model().Pump(1, 100);
    ASSERT_TRUE(RealWaitUntil([&] { return inside.load(); }));
    EXPECT_EQ(rig.device->StopLoop(), 1u);
    EXPECT_FALSE(EngineThreads(*rig.device)) << "the handler was waited for";
    rig.feeder->Fill();
    EXPECT_EQ(rig.device->StartLoop(), 1u) << "no thread of the last loop left";
    EXPECT_EQ(rig.device->StopLoop(), 1u);
}

TEST(StreamingStop, AHandlerThatDoesNotReturnIsReportedAndLeftAndNoStartComesBeforeItEnds)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    std::atomic<bool> inside{false}, release{false};
    rig.device->OnTavricDataHandlerEvent += [&](uint32_t) {
        if (!inside.exchange(true))
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(rig.Start());
    rig.feeder->Freeze(true);
    for (int i = 0; i < 200 && !inside.load(); ++i)
        rig.Model().Pump(1, 100);
    ASSERT_TRUE(RealWaitUntil([&] { return inside.load(); }));
    // The stop's bound passes on the library clock, which a thread moves here.
    std::atomic<bool> driving{true};
    std::thread driver([&] {
        while (driving.load()) {
            rig.clock->Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    TraceLines trace;
    EXPECT_EQ(rig.device->StopLoop(), 1u);
    EXPECT_EQ(trace.Count("TavricStreaming_CallbackThread did not end within 5000 ms; left to end on its own"), 1u);
    EXPECT_EQ(OpenPipes(*rig.device), 0u) << "the loopback thread ended: its pipes are closed";
    EXPECT_TRUE(EngineThreads(*rig.device));
    EXPECT_EQ(rig.device->StartLoop(), 0u) << "not while a thread of the last loop runs";
    EXPECT_EQ(trace.Count("a thread of the last loop has not ended"), 1u);
    driving = false;
    driver.join();
    release = true;
    ASSERT_TRUE(RealWaitUntil([&] { return !EngineThreads(*rig.device); }));
    rig.feeder->Freeze(false);
    rig.feeder->Fill();
    EXPECT_EQ(rig.device->StartLoop(), 1u);
    EXPECT_EQ(rig.device->StopLoop(), 1u);
}

TEST(StreamingStop, ATransferThatNeverCompletesIsCancelledByTheStop)
{
    for (bool out : {true, false}) {
        SCOPED_TRACE(out ? "OUT stalled" : "IN stalled");
        Rig rig(80, true);
        ASSERT_NE(rig.device, nullptr);
        const uint32_t files = OpenPipes(*rig.device);
        ASSERT_TRUE(rig.Start());
        rig.Pump(12);
        (out ? rig.Model().Out() : rig.Model().In()).SetStalled(true);
        rig.Model().Pump(2, 200);
        EXPECT_EQ(rig.device->StopLoop(), 1u);
        EXPECT_EQ(OpenPipes(*rig.device), files);
        EXPECT_FALSE(EngineThreads(*rig.device));
        EXPECT_EQ(rig.Model().Out().PendingTransfers(), 0u);
        EXPECT_EQ(rig.Model().In().PendingTransfers(), 0u);
    }
}

TEST(StreamingStop, AFailedSubmissionRaisesTheErrorEventOnceAndTheStopReleasesThePipes)
{
    for (bool fromHandler : {false, true}) {
        SCOPED_TRACE(fromHandler ? "stop from the error handler" : "stop afterwards");
        Rig rig(80, true);
        ASSERT_NE(rig.device, nullptr);
        const uint32_t files = OpenPipes(*rig.device);
        std::atomic<int> errors{0};
        std::atomic<uint32_t> stopped{99};
        rig.device->OnTavricErrorHandlerEvent += [&] {
            ++errors;
            if (fromHandler)
                stopped = rig.device->StopLoop();
        };
        ASSERT_TRUE(rig.Start());
        rig.Pump(12);
        TraceLines trace;
        rig.Model().Out().FailSubmissions(0xE0000001, 1000);
        rig.Model().Pump(1, 2000);
        ASSERT_TRUE(RealWaitUntil([&] { return errors.load() > 0; }));
        rig.Model().Pump(3, 100);  // nothing more comes
        EXPECT_EQ(errors.load(), 1);
        EXPECT_EQ(trace.Count("USBWritePipe Error:"), 1u);
        if (fromHandler) {
            ASSERT_TRUE(RealWaitUntil([&] { return stopped.load() != 99; }));
            EXPECT_EQ(stopped.load(), 1u);
            EXPECT_EQ(rig.device->StopLoop(), 0u);
        } else {
            EXPECT_EQ(rig.device->StopLoop(), 1u);
        }
        EXPECT_EQ(OpenPipes(*rig.device), files);
        rig.Model().Out().FailSubmissions(0, 0);
        rig.feeder->Fill();
        EXPECT_EQ(rig.device->StartLoop(), 1u);
        EXPECT_EQ(rig.device->StopLoop(), 1u);
    }
}

TEST(StreamingStop, DisconnectingOrDestroyingARunningDeviceStopsItFirst)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "disconnect");
        Rig rig(80, true);
        ASSERT_NE(rig.device, nullptr);
        ASSERT_TRUE(rig.Start());
        rig.Pump(12);
        rig.sc.Model().Fw().Log().Clear();
        if (destroy) {
            rig.device.reset();  // before the feeder its handler uses
            rig.feeder.reset();
        } else {
            rig.device->Disconnect();
        }
        if (!destroy) {
            EXPECT_EQ(OpenPipes(*rig.device), 0u);
            EXPECT_FALSE(EngineThreads(*rig.device));
        }
        // The loop's stop, then download mode.
        EXPECT_EQ(StimRequests(rig.sc.Model().Fw()),
                  (std::vector<std::string>{OutText(1, 0, {1, 0, 0, 0}, 0x19), OutText(97, 0, {})}));
        EXPECT_EQ(rig.Model().Out().PendingTransfers(), 0u);
    }
}

TEST(StreamingStop, UnplugMidStreamRaisesTheErrorEventAndTheStopStillReturns)
{
    Rig rig(80, true);
    ASSERT_NE(rig.device, nullptr);
    std::atomic<int> errors{0};
    rig.device->OnTavricErrorHandlerEvent += [&] { ++errors; };
    ASSERT_TRUE(rig.Start());
    rig.Pump(12);
    ASSERT_TRUE(rig.sc.Unplug());
    // The transfers in flight end with the device (stepped here).
    rig.Model().Pump(2, 200);
    ASSERT_TRUE(RealWaitUntil([&] { return errors.load() > 0; }))
        << "pending OUT " << rig.Model().Out().PendingTransfers() << ", IN " << rig.Model().In().PendingTransfers();
    EXPECT_EQ(errors.load(), 1);
    EXPECT_EQ(rig.device->StopLoop(), 1u);
}

TEST(StreamingStart, APipeThatWillNotOpenFailsTheStartTracedAndARetrySucceeds)
{
    for (uint8_t address : {uint8_t(0x01), uint8_t(0x83)}) {
        SCOPED_TRACE(int(address));
        Rig rig(80, true);
        ASSERT_NE(rig.device, nullptr);
        rig.Model().FailPipeOpens(address, 0xE0000002, 1);
        TraceLines trace;
        EXPECT_FALSE(rig.Start());
        EXPECT_EQ(trace.Count(address == 0x01 ? "Error: Can't open output pipe: " : "Error: Can't open input pipe: "),
                  1u);
        EXPECT_EQ(OpenPipes(*rig.device), 0u) << "the OUT pipe opened first is closed again";
        EXPECT_FALSE(EngineThreads(*rig.device));
        // The retry opens both pipes once each and streams.
        ASSERT_EQ(rig.device->StartLoop(), 1u);
        EXPECT_EQ(OpenPipes(*rig.device), 2u);
        rig.Pump(12);
        EXPECT_GT(rig.Model().ChannelSamples(0).size(), 0u);
        EXPECT_EQ(rig.device->StopLoop(), 1u);
        EXPECT_EQ(OpenPipes(*rig.device), 0u);
    }
}

// ---- the start's failures ----

struct StartFailure {
    const char* name;
    void (*setup)(vek::emulator::stimgen::StimGenParams&);
    bool highSpeed;
    std::vector<uint32_t> channels, syncs;  // trigger maps (empty: trigger 0 on channel 0)
    const char* trace;
};

TEST(StreamingStart, FailuresAnswerZeroTracedAndLeaveNothingOpen)
{
    using Params = vek::emulator::stimgen::StimGenParams;
    const StartFailure cases[] = {
        {"no isochronous IN", [](Params& s) { s.hasIsochIn = false; }, true, {}, {}, "Error: Can't find IsoInEndpoint"},
        {"no isochronous OUT", [](Params& s) { s.hasIsochOut = false; }, true, {}, {},
         "Error: Can't find IsoOutEndpoint"},
        {"OUT packet size 0", [](Params& s) { s.isochOutPacket = 0; }, true, {}, {}, "maximum packet size 0"},
        {"IN packet size 0", [](Params& s) { s.isochInPacket = 0; }, true, {}, {}, "maximum packet size 0"},
        {"bInterval 0", [](Params& s) { s.isochInInterval = 0; }, true, {}, {}, "input pipe interval 0"},
        {"bInterval 8 at high speed", [](Params& s) { s.isochInInterval = 8; }, true, {}, {}, "input pipe interval 8"},
        {"bInterval 9 at full speed", [](Params& s) { s.isochInInterval = 9; }, false, {}, {}, "input pipe interval 9"},
        {"full speed, trigger 4", [](Params&) {}, false, {1, 0, 0, 0, 2}, {0, 0, 0, 0, 0}, "no place for trigger"},
        {"full speed, sync output 5", [](Params&) {}, false, {1}, {0x20}, "no place for trigger or sync output 5"},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.name);
        vek::platform::ScopedTestClock clock;
        Params params = StreamingParams("STF", 80, c.highSpeed);
        c.setup(params);
        StreamingScenario sc(params, c.highSpeed ? PortSpeed::High : PortSpeed::Full, Pacing::Stepped);
        auto device = ConnectStreaming(params.serialNumber, 1024);
        ASSERT_NE(device, nullptr);
        std::vector<uint32_t> channels = c.channels.empty() ? std::vector<uint32_t>{1} : c.channels;
        std::vector<uint32_t> syncs = c.syncs.empty() ? std::vector<uint32_t>{0} : c.syncs;
        std::vector<uint32_t> zeros(channels.size(), 0);
        device->SetupTrigger(channels, syncs, zeros, zeros, zeros);
        const uint32_t files = OpenPipes(*device);
        TraceLines trace;
        EXPECT_EQ(device->StartLoop(), 0u);
        EXPECT_EQ(trace.Count(c.trace), 1u);
        EXPECT_EQ(OpenPipes(*device), files);
        EXPECT_EQ(device->StopLoop(), 0u);
        EXPECT_EQ(device->StartLoop(), 0u) << "the same again, nothing left from the first";
        EXPECT_EQ(OpenPipes(*device), files);
        // A setup the device can take starts.
        if (c.channels.size() || c.syncs.size()) {
            device->SetupTrigger({1}, {0}, {0}, {0}, {0});
            EXPECT_EQ(device->StartLoop(), 1u);
            EXPECT_EQ(device->StopLoop(), 1u);
        }
    }
}

}  // namespace
}  // namespace Vek::Usb
