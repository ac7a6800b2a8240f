// Download mode end to end through CTavricDownloadNet, one row per download
// transport and one for another vendor's device: connect (download
// configuration below product 0xC280, command 97), a stimulus of nested
// loops prepared and sent through Stimulus, a trigger set up with two
// passes and started; the poll's events show the trigger Running and then
// Finished once the program has played twice on virtual time; the trigger
// status and the sweep counts agree; and what the device stored, played by
// its family's player, is the result's unrolled points in the family's
// codes and ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/stimulation/DownloadNetRig.h"
#include "emulator/stimgen/DownloadModel.h"
#include "platform/Clock.h"

namespace Vek::Usb {
namespace {

using testing::Code;
using testing::ConnectDownload;
using testing::ExpectedTimeline;
using testing::PollEvents;
using vek::emulator::Direction;
using vek::emulator::stimgen::TriggerState;
using vek::testing::GenSetup;
using vek::testing::StimMachine;
using D = PVG_DestinationEnumNet;

constexpr uint16_t kMaker = 0x3A7D;
constexpr uint16_t kOther = 0x0BDA;
constexpr uint32_t kChannel = 1;
constexpr uint32_t kRepeat = 2;

struct Row {
    const char* name;
    uint16_t product;
    uint16_t vendor;
    Code family;
    uint32_t stream;  // where the model keeps the channel's data
    uint64_t tickUs;
};

GenSetup SetupOf(const Row& row)
{
    GenSetup s;
    s.product = row.product;
    s.serial = vek::testing::UniqueSerial("E2E");
    switch (row.family) {
    case Code::Block:
        s.outputRate = 50000;  // 20 us
        s.zeroCode = 32768;
        break;
    case Code::Segment:
        s.timeResolutionNs = 1000;  // 1 us
        break;
    case Code::List:
    case Code::Classic:
        break;
    }
    return s;
}

// Nested loops, a pause longer than one segment record and one list word
// can hold, amplitudes in whole steps (1 mV = 1 step of the setup's ranges).
void Write(StimulusDataPointsNet& points, bool positive)
{
    const int32_t sign = positive ? 1 : -1;
    points.Add(200000, 400);
    points.BeginLoop(3);
    points.Add(sign * 300000, 200);
    points.BeginLoop(2);
    points.Add(500000, 100);
    points.Add(0, 300);
    points.EndLoop();
    points.EndLoop();
    points.Add(0, 100000);
    points.Add(100000, 60);
}
constexpr uint64_t kProgramMicros = 400 + 3 * (200 + 2 * (100 + 300)) + 100000 + 60;

class DownloadEndToEnd : public ::testing::TestWithParam<Row> {};

TEST_P(DownloadEndToEnd, StoresPlaysAndReportsTheStimulus)
{
    const Row& row = GetParam();
    testing::DrivenClock clock;
    StimMachine machine;
    const GenSetup setup = SetupOf(row);
    StimMachine::Model& model = testing::PlugGenerator(machine, setup, row.vendor, 0x0100);
    model.SetVoltageRange(kChannel, 1000, 0x80000001, 1000);  // 1 V in 1000 steps
    model.SetCurrentRange(kChannel, 1000, 1, 1000);           // 1 mA in 1000 steps
    model.SetValue(74, 0, 4);     // trigger inputs
    model.SetValue(23, 0, 1000);  // the highest usable segment
    ASSERT_TRUE(model.Device().SetConfigurationValue(2));  // left in streaming mode

    PollEvents events;
    uint32_t connected = 1;
    auto device = ConnectDownload(setup.serial, std::make_unique<CTavricDownloadNet>(events.Handler()), &connected);
    ASSERT_NE(device, nullptr) << std::hex << connected;
    EXPECT_EQ(model.Device().ConfigurationValue(), row.product < 0xC280 ? 1 : 2);
    EXPECT_EQ(model.Fw().Log().Count(vek::emulator::RequestKey::Out(0x29, 97)), 1u);

    const bool segment = row.family == Code::Segment;
    const D destination = segment ? D::channeldata_positive_current : D::channeldata_voltage;
    StimulusDataPointsNet points;
    Write(points, segment);
    device->Stimulus().PrepareAndSendData(kChannel, points, destination);
    auto prepared = device->Stimulus().PrepareData(int32_t(kChannel), points, destination);
    device->SetupTrigger(0, {1u << kChannel}, {0}, {kRepeat});
    clock.Hold(true);
    device->SendStart(1);

    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.Events().front().status, 0x01000001u) << "trigger 0 running, changed";
    // Finished once the program has played twice, not before.
    const auto due = vek::platform::Millis((kProgramMicros * kRepeat + 999) / 1000);
    clock.Advance(due - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(events.Saw(0, TavricTriggerStatusEnumNet::Finished));
    clock.Advance(1);
    ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return events.Saw(0, TavricTriggerStatusEnumNet::Finished); }));
    EXPECT_EQ(events.Events().back().status, 0x01000002u);
    clock.Hold(false);

    const PvgStatusNet status = device->QueryTriggerstatus();
    ASSERT_EQ(status.TiggerStatus.size(), 8u);
    EXPECT_EQ(status.TiggerStatus[0], TavricTriggerStatusEnumNet::Finished);
    EXPECT_EQ(status.TiggerStatus[1], TavricTriggerStatusEnumNet::Idle);
    std::vector<uint32_t> sweeps, triggers;
    device->GetSweepCount(sweeps, triggers);
    EXPECT_EQ(sweeps, (std::vector<uint32_t>{kRepeat, 0, 0, 0}));
    EXPECT_EQ(triggers, (std::vector<uint32_t>{1, 0, 0, 0}));

    const auto played = model.Download().Play(kChannel, row.stream);
    ASSERT_EQ(played.fault, "");
    const auto expected = ExpectedTimeline(row.family, prepared.UnrolledAmplitude(), prepared.UnrolledDuration(),
                                           1000000, 1000, row.tickUs);
    EXPECT_EQ(played.timeline, expected);
    EXPECT_EQ(model.Download().ProgramMicros(kChannel), kProgramMicros);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTransport, DownloadEndToEnd,
    ::testing::Values(Row{"ListPorts", 0xC5A0, kMaker, Code::List, vek::emulator::stimgen::kDataStream, 10},
                      Row{"SegmentRegisters", 0xC588, kMaker, Code::Segment, 0, 1},
                      Row{"FixedPorts", 0xC541, kMaker, Code::Block, vek::emulator::stimgen::kDataStream, 20},
                      Row{"ReportedPorts", 0xC544, kMaker, Code::Block, 0, 20},
                      Row{"BlockControl", 0xC260, kMaker, Code::Block, 21, 20},
                      Row{"ClassicControl", 0xC261, kMaker, Code::Classic, 21, 1},
                      Row{"RawBulk", 0xC248, kMaker, Code::Block, 19, 20},
                      Row{"HeaderBulk", 0xC240, kMaker, Code::Classic, 19, 1},
                      Row{"OtherVendor", 0x1234, kOther, Code::Classic, 19, 1}),
    [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace Vek::Usb
