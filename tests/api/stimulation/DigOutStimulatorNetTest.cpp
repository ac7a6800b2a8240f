// The digital-out stimulator through the object API on an emulated MEA
// amplifier: the tick from the interface board's rate (a stalled query: 20
// us; above 1 MHz: refused), patterns prepared and sent (a clear, then the
// words), each case's request log, a round trip through the device's
// pattern decoder, and the channel settings.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/DigOutStimulatorFunctionNet.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/stimgen/DownloadModel.h"
#include "stimulation/StimMachine.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::stimgen::DigOutStimulator;
using vek::emulator::stimgen::PatternLevel;
using vek::emulator::stimgen::PlayPattern;
using vek::testing::Le32;
using vek::testing::Out32Text;
using vek::testing::OutText;
using Result = CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData;

// A fixture that plugs an emulated amplifier into an emulated driver machine, connects to it by
// serial number and drives it through digout. Tests compare what the calls return with two other
// views: the firmware's request log and the pattern held by the stimulator model. The members
// depend on each other in declaration order: digout is built on device, and stimulator on mea's
// device.
class DigOutStimulatorNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model must be plugged before the list is built, or the loop finds no entry to
        // connect. A loop without a match reports nothing itself; the IsConnected check after it
        // catches that.
        ASSERT_TRUE(mea.Plug(machine));
        CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
        for (const auto& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == "DIG0001") {
                ASSERT_EQ(device.Connect(entry), 0u);
            }
        }
        ASSERT_TRUE(device.IsConnected());
        // Clearing comes last so that requests made while connecting don't appear in the logs the
        // tests compare exactly.
        mea.Device().GetFirmware().Log().Clear();
    }
    // Keeps requests 0x29 and 0x2E in the order they arrived, so other traffic can't upset an
    // exact comparison.
    std::vector<std::string> Log()
    {
        std::vector<std::string> out;
        for (const auto& r : mea.Device().GetFirmware().Log().Entries())
            if (r.request == 0x29 || r.request == 0x2E)
                out.push_back(vek::testing::Show(r));
        return out;
    }
    static std::vector<uint32_t> Words(const Result& r)
    {
        const std::vector<uint8_t> b = r.DeviceData();
        // The division drops a trailing partial word, so a wrong byte count would not show here;
        // the tick test checks DeviceDataLength separately. Bytes are joined lowest first: 09 00
        // 00 00 gives 0x00000009.
        std::vector<uint32_t> w(b.size() / 4);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                   uint32_t(b[4 * i + 3]) << 24;
        return w;
    }

    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::mea::MeaDeviceModel mea{"DIG0001"};
    DigOutStimulator stimulator{mea.Device(), 6};
    CVekUsbNet device;
    CDigOutStimulatorFunctionNet digout{device};
};

TEST_F(DigOutStimulatorNet, TheTickFollowsTheBoardsRate)
{
    struct Row {
        const char* name;
        std::optional<Answer> rate;  // none: the model's 50 kHz
        bool stalled;
        uint32_t status;
        std::vector<uint32_t> words;
    };
    // The point is 100 us on. At 50 kHz that is 5 ticks of 20 us, at 25 kHz two whole ticks of 40
    // us. Both words fit the tick count less one above a state bit: (5 - 1) * 2 + 1 = 9 and (2 -
    // 1) * 2 + 1 = 3. A stall or a rate of zero gives the 20 us word with status 0.
    const Row rows[] = {
        {"50 kHz", std::nullopt, false, 0, {0x00000009}},
        {"25 kHz", Answer::Value(25000), false, 0, {0x00000003}},
        {"stalled", Answer::Stall(0xE0100004), true, 0, {0x00000009}},
        {"refused otherwise", Answer::Stall(0xE0100030), true, 0, {0x00000009}},
        {"zero", Answer::Value(0), false, 0, {0x00000009}},
        {"above 1 MHz", Answer::Value(2000000), false, 0xA0230009, {}},
    };
    // With exceptions off, the refused row leaves its status to be read instead of ending the
    // loop.
    device.EnableExceptions(false);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Scripts outlive a call, so an answer set for one row must go before the next.
        mea.Device().GetFirmware().ClearScripts();
        if (r.rate)
            mea.AnswerProperty(Direction::In, 208, std::nullopt, *r.rate);
        mea.Device().GetFirmware().Log().Clear();
        Result result = digout.PrepareChannelData({1}, {100});
        EXPECT_EQ(device.GetStatusOfLastCommand(), r.status);
        EXPECT_EQ(Words(result), r.words);
        EXPECT_EQ(result.DeviceDataLength(), int32_t(4 * r.words.size()));
        // One query per prepare, even when it stalls: there is no second try, and preparing sends
        // no pattern.
        EXPECT_EQ(Log(), (std::vector<std::string>{std::string("IN 0x2E v=208 i=0x0000 len=4") +
                                                   (r.stalled ? " stall" : "")}));
    }
}

TEST_F(DigOutStimulatorNet, SendClearsThenSendsAndTheDeviceDecodesThePattern)
{
    // {1, 100 us}, then 3 passes of {0, 60}, {1, 40}, then a long off point of
    // 2^24 + 5 ticks.
    const std::vector<int32_t> a = {1, 0, 0, 1, 3, 0};
    // A zero duration marks a loop: {0, 0} opens it and {3, 0} closes it with three passes.
    const std::vector<uint64_t> d = {100, 0, 60, 40, 0, 20 * ((uint64_t(1) << 24) + 5)};
    Result result = digout.PrepareChannelData(a, d);
    digout.SendChannelData(2, result);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "IN 0x2E v=208 i=0x0000 len=4",
                         OutText(0x600, 2, {}),
                         OutText(0x601, 2, result.DeviceData()),
                     }));
    EXPECT_EQ(stimulator.Clears(2), 1u);
    const auto played = PlayPattern(stimulator.Pattern(2));
    ASSERT_EQ(played.fault, "");
    std::vector<PatternLevel> expected;
    // Neighbouring points of equal state are merged, because a player's timeline shows levels and
    // not how the points were split. The divisor 20 is the tick in us at the model's 50 kHz.
    for (size_t i = 0; i < result.UnrolledAmplitude().size(); ++i) {
        const uint32_t state = uint32_t(result.UnrolledAmplitude()[i]) & 1;
        const uint64_t ticks = result.UnrolledDuration()[i] / 20;
        if (!expected.empty() && expected.back().state == state)
            expected.back().ticks += ticks;
        else
            expected.push_back({state, ticks});
    }
    EXPECT_EQ(played.timeline, expected);
    // Eight levels: the first on point, three passes of off and on, and the long off point, 1 + 3
    // * 2 + 1.
    EXPECT_EQ(played.timeline.size(), 8u);

    // A failing clear sends nothing more: the device keeps its pattern.
    const std::vector<uint8_t> before = stimulator.Pattern(2);
    mea.Device().GetFirmware().Script(vek::emulator::RequestKey::Out(0x29, 0x600), {Answer::Stall(0xE0100030)});
    mea.Device().GetFirmware().Log().Clear();
    device.EnableExceptions(false);
    digout.SendChannelData(2, result);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0xE0100030u);
    // Counted on the raw log: the pattern request 0x601 must not follow the failed 0x600.
    EXPECT_EQ(mea.Device().GetFirmware().Log().Count(vek::emulator::RequestKey::Out(0x29, 0x601)), 0u);
    EXPECT_EQ(stimulator.Pattern(2), before);
}

TEST_F(DigOutStimulatorNet, ChannelSettingsAndArguments)
{
    EXPECT_EQ(digout.GetNumberOfChannels(), 6u);
    digout.SetGlobalRepeat(1, true);
    digout.SetStartTriggerSlope(1, DigitalStimulatorTriggerSlopeEnumNet::Rising);
    digout.SetStopTriggerSlope(3, DigitalStimulatorTriggerSlopeEnumNet::Falling);
    digout.ClearChannel(4);
    EXPECT_TRUE(digout.GetGlobalRepeat(1));
    EXPECT_FALSE(digout.GetGlobalRepeat(0));
    EXPECT_EQ(digout.GetStartTriggerSlope(1), DigitalStimulatorTriggerSlopeEnumNet::Rising);
    EXPECT_EQ(digout.GetStopTriggerSlope(3), DigitalStimulatorTriggerSlopeEnumNet::Falling);
    // The logged values are decimal: 1538 is 0x602, 1540 to 1542 are 0x604 to 0x606. The channel
    // travels as the index, and Rising is sent as 1, Falling as 0.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "IN 0x29 v=1538 i=0x0000 len=4",
                         Out32Text(0x604, 1, {1}),
                         Out32Text(0x605, 1, {1}),
                         Out32Text(0x606, 3, {0}),
                         OutText(0x600, 4, {}),
                         "IN 0x29 v=1540 i=0x0001 len=4",
                         "IN 0x29 v=1540 i=0x0000 len=4",
                         "IN 0x29 v=1541 i=0x0001 len=4",
                         "IN 0x29 v=1542 i=0x0003 len=4",
                     }));
    // Cleared here so that the empty log below covers both the unequal arrays and the negative
    // channel.
    mea.Device().GetFirmware().Log().Clear();
    try {
        digout.PrepareChannelData({1, 0}, {100});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Array Lengths do not match");
    }
    device.EnableExceptions(false);
    digout.ClearChannel(-1);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0xA010000Du);
    EXPECT_TRUE(Log().empty());
    // The encoder's failures keep what it built.
    Result partial = digout.PrepareChannelData({1, 0, 1, 1}, {100, 0, 100, 0});
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0xA0230007u) << "a loop of one pass";
    EXPECT_EQ(Words(partial), (std::vector<uint32_t>{0x00000009, 0x00000000, 0x00000009}));
}

}  // namespace
}  // namespace Vek::Usb
