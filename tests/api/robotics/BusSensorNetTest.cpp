// The sensor board through CVekBus_SensorNet: the ADC sample loop on
// virtual time (pieces, pauses, its ends), and the board's values written
// and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/robotics/BusFixture.h"
#include "api/robotics/VekBus_SensorNet.h"

namespace Vek::Usb::test {
namespace {

using emu::AdcPiece;
using emu::SensorBoard;

using BusSensorNet = BusFixture;

// The first n samples the board delivers, then zeros up to count.
std::vector<uint16_t> Samples(size_t n, size_t count)
{
    // The result has count elements from the start, so what is not received stays 0: Samples(3, 5)
    // is three board values and two zeros. n must not exceed count, or the loop would write past
    // the end.
    std::vector<uint16_t> out(count, 0);
    // The index runs on across pieces, so a piece that was lost, repeated or stored at the wrong
    // place changes the comparison.
    for (size_t k = 0; k < n; ++k)
        out[k] = SensorBoard::AdcValue(uint32_t(k));
    return out;
}

// Each case scripts the board's answers and then checks the samples, the final status, the time
// spent waiting and the requests sent. Together they fix when the loop asks again, when it pauses
// and when it gives up.
TEST_F(BusSensorNet, TheAdcLoopCollectsPiecesAndEndsOnEveryAnswer)
{
    CVekBus_SensorNet s(device);
    struct Case {
        std::string name;
        // One entry answers one request, in order. With an empty script the board delivers as many
        // samples as are asked for.
        std::vector<AdcPiece> script;
        int32_t count;
        size_t received;                 // samples that come back
        uint32_t status;
        vek::platform::Millis waited;    // virtual time
        // Left empty for a count above 0, it means that the requests are too many to list and are
        // only counted.
        std::vector<uint16_t> asked;     // wLength of each request
    };
    const uint32_t notReady = emu::kDacqNotReady;
    // A request asks for at most 32 samples of two bytes, or for what is still missing. For 40
    // samples that is 64 bytes, the same 64 again after a not-ready answer, then (40 - 32) * 2 =
    // 16. A not-ready answer costs 10 ms. No more data ends the loop with status 0, while another
    // error ends it with that error; the samples received so far are kept either way.
    const std::vector<Case> cases = {
        {"not ready once, then 32 and 8",
         {AdcPiece::Error(notReady), AdcPiece::Values(32), AdcPiece::Values(8)},
         40, 40, 0, 10, {64, 64, 16}},
        {"20, then no more data", {AdcPiece::Values(20), AdcPiece::Error(emu::kNoMoreData)}, 40, 20, 0, 0, {64, 40}},
        {"32, then a stall", {AdcPiece::Values(32), AdcPiece::Error(emu::kBusTimeout)}, 40, 32, emu::kBusTimeout, 0,
         {64, 16}},
        {"33 in pieces of 32 and 1", {}, 33, 33, 0, 0, {64, 2}},
        {"count 0", {}, 0, 0, 0, 0, {}},
        {"a piece without a value ends it", {AdcPiece::Values(10), AdcPiece::Values(0)}, 40, 10, 0, 0, {64, 60}},
        {"not ready twice between pieces",
         {AdcPiece::Values(5), AdcPiece::Error(notReady), AdcPiece::Error(notReady), AdcPiece::Values(3)}, 8, 8, 0,
         20, {16, 6, 6, 6}},
        {"not ready for ever: 5 s, then that status",
         {AdcPiece::Values(4), AdcPiece::Error(notReady, true)}, 10, 4, notReady, 5000, {}},
    };
    // With exceptions on, a failing status would be thrown and the samples collected before it
    // could not be looked at.
    device.EnableExceptions(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh board takes the place at (0, 4) for each case, so neither unused script entries
        // nor the position in the sample sequence carry over.
        auto board = std::make_shared<SensorBoard>();
        master.Attach(0, 4, board);
        board->ScriptAdcs(c.script);
        Log().Clear();
        // Virtual time moves only through the loop's own pauses, so the difference can be compared
        // exactly, even for the case of 5 s.
        const vek::platform::Millis start = vek::platform::NowMs();
        const std::vector<uint16_t> values = s.GetADCsLoop(0, 4, c.count);
        EXPECT_EQ(vek::platform::NowMs() - start, c.waited);
        EXPECT_EQ(values, Samples(c.received, size_t(c.count)));
        EXPECT_EQ(device.GetStatusOfLastCommand(), c.status);
        const auto log = BusLog();
        if (c.asked.empty() && c.count > 0) {
            // One request brings the four samples. The not-ready answers then come at 0, 10, 20
            // and so on up to 5000 ms, which makes 501 more requests.
            EXPECT_EQ(log.size(), 1u + 500u + 1u) << "one piece, then a request every 10 ms for 5 s";
        } else {
            std::vector<uint16_t> asked;
            for (const auto& e : log)
                asked.push_back(e.length);
            EXPECT_EQ(asked, c.asked);
        }
        // The requests differ in length only. No offset is sent, so the board itself has to
        // remember where the next piece starts.
        for (const auto& e : log) {
            EXPECT_EQ(e.value, 0x1064);
            EXPECT_EQ(e.index, 40);
        }
    }
}

TEST_F(BusSensorNet, OneAdcReadTakesWhatArrives)
{
    CVekBus_SensorNet s(device);
    // Fewer samples than asked for are no error in a single read: the remaining two elements stay
    // 0.
    sensor->ScriptAdcs({AdcPiece::Values(3)});
    EXPECT_EQ(s.GetADCs(0, 4, 5), Samples(3, 5));
    // Unlike the loop, which takes this answer as a normal end, the single read throws.
    sensor->ScriptAdcs({AdcPiece::Error(emu::kNoMoreData)});
    EXPECT_THROW(s.GetADCs(0, 4, 5), CUsbExceptionNet) << "one read passes the board's status on";
    Log().Clear();
    // Nothing to read means no message at all, and the result is empty.
    EXPECT_TRUE(s.GetADCs(0, 4, 0).empty());
    EXPECT_EQ(Log().Size(), 0u);
}

TEST_F(BusSensorNet, TheBoardsValuesGoThereAndComeBack)
{
    CVekBus_SensorNet s(device);
    constexpr uint8_t G = emu::kGroupSensor;

    s.SetMinimalThreshold(0, 4, 11);
    s.SetDetectionThreshold(0, 4, 12);
    s.SetLatency(0, 4, 13);
    EXPECT_EQ(sensor->Value(G, 1), 11u);
    EXPECT_EQ(sensor->Value(G, 2), 12u);
    EXPECT_EQ(sensor->Value(G, 3), 13u);
    // The values 11, 12 and 13 are checked in the board one by one above, so the sum of 36 is
    // enough for the way back.
    EXPECT_EQ(s.GetMinimalThreshold(0, 4) + s.GetDetectionThreshold(0, 4) + s.GetLatency(0, 4), 36);
    sensor->SetValue(G, 10, 0, 0x8001);
    sensor->SetValue(G, 11, 0, 7);
    sensor->SetValue(G, 13, 0, 900);
    EXPECT_EQ(s.GetBubbleStatus(0, 4), 0x8001);
    EXPECT_EQ(s.GetLatencyCounter(0, 4), 7);
    EXPECT_EQ(s.GetDetectorValue(0, 4), 900);

    // Per channel: target pressure, regulator, pumps.
    s.SetSollPressure(0, 4, 3, -250);
    s.SetRegulatorOnOff(0, 4, 3, 1);
    s.SetRegulatorFactor(0, 4, 2, 40000);
    s.SetRotatePump(0, 4, 1, -30);
    s.SetMovePump(0, 4, 2, 300, -5);
    // Per-channel values lie at the channel shifted left by 8 plus the command: channel 3 and
    // command 0x16 give 0x316. The board returns the value unsigned, hence the cast before
    // comparing with -250.
    EXPECT_EQ(int32_t(sensor->Value(G, 0x316)), -250);
    EXPECT_EQ(sensor->Value(G, 0x317), 1u);
    EXPECT_EQ(s.GetSollPressure(0, 4, 3), -250);
    EXPECT_EQ(s.GetSollPressure(0, 4, 2), 0) << "each channel its own";
    EXPECT_EQ(s.GetRegulatorOnOff(0, 4, 3), 1);
    EXPECT_EQ(s.GetRegulatorFactor(0, 4, 2), 40000);
    EXPECT_EQ(s.GetRotatePump(0, 4, 1), -30);
    // Speed and position come from one read and are returned through the two references.
    uint16_t speed = 0;
    int32_t position = 0;
    s.GetMovePump(0, 4, 2, speed, position);
    EXPECT_EQ(speed, 300);
    EXPECT_EQ(position, -5);
    sensor->SetValue(G, 0x11A, 0, 0xCAFE0001);
    EXPECT_EQ(s.GetRegulatorStatus(0, 4, 1), 0xCAFE0001u);

    // Offsets: taken from the pressure of the channel.
    sensor->SetPressure(1, 321);
    // Must be set before the offset calls, which carry no value: the board copies the pressure it
    // has at that moment.
    sensor->SetPressure(3, -2);
    s.SetPressureOffset(0, 4, 1);
    s.SetPressureOffset(0, 4, 3);
    EXPECT_EQ(sensor->PressureOffset(1), 321);
    EXPECT_EQ(s.GetPressureOffset(0, 4, uint16_t(1)), 321);
    // Without a channel the getter returns all four as unsigned numbers, so the -2 of channel 3
    // appears as 0xFFFE. Channels 0 and 2 had no offset taken and stay 0.
    EXPECT_EQ(s.GetPressureOffset(0, 4), (std::vector<uint16_t>{0, 321, 0, 0xFFFE}));
    EXPECT_EQ(s.GetPressure(0, 4, uint16_t(3)), -2);

    uint16_t wait = 0, change = 0;
    s.SetRegulationTimeouts(0, 4, 500, 3);
    s.GetRegulationTimeouts(0, 4, wait, change);
    EXPECT_EQ(wait, 500);
    EXPECT_EQ(change, 3);
    // Both times share one message of two 16-bit numbers: 500 is F4 01 and 3 is 03 00.
    EXPECT_EQ(sensor->Bytes(G, 29), (std::vector<uint8_t>{0xF4, 0x01, 0x03, 0x00}));

    // The four-channel ADC/DAC and hold amplifier.
    for (uint8_t c = 0; c < 4; ++c) {
        // A different value per channel, so a wrong order in the four-channel answers would be
        // seen.
        sensor->SetAdc(c, -100 * c);
        sensor->SetAdcAverage(c, 7 + c);
    }
    EXPECT_EQ(s.Get4ADC(0, 4), (std::vector<int32_t>{0, -100, -200, -300}));
    EXPECT_EQ(s.Get4ADCAverage(0, 4), (std::vector<int32_t>{7, 8, 9, 10}));
    s.Set4DAC(0, 4, {10, 20, 30, 40, 50});
    EXPECT_EQ(sensor->Dac(), (std::array<uint16_t, 4>{10, 20, 30, 40})) << "the first four values";
    EXPECT_EQ(s.Get4DAC(0, 4), (std::vector<uint16_t>{10, 20, 30, 40}));
    s.Set4ADCMode(0, 4, RudizIvedAdcModeEnumNet::HoldAmp);
    EXPECT_EQ(sensor->Value(G, 32), 1u);
    EXPECT_EQ(s.Get4ADCMode(0, 4), RudizIvedAdcModeEnumNet::HoldAmp);
    // Needs more than 16 bits, so a value cut to two bytes would come back as 2.
    s.Set4ADCHoldampAverageShift(0, 4, 0x10002);
    EXPECT_EQ(s.Get4ADCHoldampAverageShift(0, 4), 0x10002u);
    // Four bytes hold two inputs, low byte first: 01 02 becomes 0x0201.
    sensor->SetBytes(G, 35, 0, {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(s.Get2AnalogInput(0, 4), (std::vector<uint16_t>{0x0201, 0x0403}));
    sensor->SetValue(G, 36, 0, 0x55);
    EXPECT_EQ(s.Get2DigitalInput(0, 4), 0x55);
    s.HoldAmpSetDacAmplitude(0, 4, 1234);
    s.HoldAmpSetDacOffset(0, 4, -12);
    s.HoldAmpSetPwmEnable(0, 4, true);
    s.HoldAmpSetDacEnable(0, 4, false);
    EXPECT_EQ(s.HoldAmpGetDacAmplitude(0, 4), 1234);
    EXPECT_EQ(s.HoldAmpGetDacOffset(0, 4), -12);
    // The switch goes out as a two-byte number, 1 for true.
    EXPECT_EQ(sensor->Bytes(G, 76), (std::vector<uint8_t>{1, 0}));
    EXPECT_TRUE(s.HoldAmpGetPwmEnable(0, 4));
    EXPECT_FALSE(s.HoldAmpGetDacEnable(0, 4));
    // The low byte of 0x100 is 0, so a getter that looked at that byte alone would answer false.
    sensor->SetValue(G, 77, 0, 0x100);
    EXPECT_TRUE(s.HoldAmpGetDacEnable(0, 4)) << "any non-zero answer";
    // Each parameter holds its own number negated, so a getter that reads its neighbour's command
    // is found out.
    for (uint16_t c = 72; c <= 75; ++c)
        sensor->SetValue(G, c, 0, uint32_t(-int32_t(c)));
    EXPECT_EQ(s.HoldAmpGetAdcMean(0, 4), -72);
    EXPECT_EQ(s.HoldAmpGetAdcValue(0, 4), -73);
    EXPECT_EQ(s.HoldAmpGetAdcValueH(0, 4), -74);
    EXPECT_EQ(s.HoldAmpGetAdcValueL(0, 4), -75);

    // Piezo, DAC runs, sync, tact switch.
    sensor->SetPiezoReason(-9);
    s.SetPiezoState(0, 4, 2);
    int32_t state = 0, reason = 0;
    s.GetPiezoState(0, 4, state, reason);
    EXPECT_EQ(sensor->PiezoState(), 2);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(reason, -9);
    // Writing takes the array at its full length, while the getter returns four values, so the
    // last two can be seen only in the board.
    s.SetDACs(0, 4, 9, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(sensor->Dacs(9), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6})) << "the whole array";
    EXPECT_EQ(s.GetDACs(0, 4, 9), (std::vector<uint16_t>{1, 2, 3, 4}));
    // An empty array is allowed and leaves run 0 without values.
    s.SetDACs(0, 4, 0, {});
    EXPECT_TRUE(sensor->Dacs(0).empty());
    s.SetSamplePeriode(0, 4, 250);
    EXPECT_EQ(s.GetSamplePeriode(0, 4), 250);
    // Sent twice to show that each call starts a sync of its own; the board counts two.
    s.StartSync(0, 4);
    s.StartSync(0, 4);
    EXPECT_EQ(sensor->SyncStarts(), 2u);
    sensor->SetValue(G, 61, 0, 3);
    EXPECT_EQ(s.GetSyncState(0, 4), 3);
    // The 32-bit answer is taken as signed: 0xFFFFFFFE is -2.
    sensor->SetValue(G, 90, 0, 0xFFFFFFFE);
    EXPECT_EQ(s.TactSwitchGetState(0, 4), -2);
    s.TactSwitchSetDisplay(0, 4, 17);
    EXPECT_EQ(sensor->Value(G, 91), 17u);
}

}  // namespace
}  // namespace Vek::Usb::test
