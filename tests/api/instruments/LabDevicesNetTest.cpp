// The MEA cleaning and coating devices, the battery charger and the
// electrode coating device through the object API against their emulated
// models: every operation is its request with the device's value; failures
// recorded by the exceptions setting; charger channels that would alias
// refused unsent; runs and capacity tests on virtual time; the lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/InstrumentMachine.h"
#include "api/instruments/LabDevicesNet.h"
#include "core/Status.h"
#include "emulator/instruments/ChargerModel.h"
#include "emulator/instruments/LumbrelModel.h"
#include "emulator/instruments/MeaCleanCoatModels.h"
#include "platform/Clock.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::ChargerModel;
using emulator::instruments::LumbrelModel;
using emulator::instruments::MeaCleanModel;
using emulator::instruments::MeaCoatModel;
using emulator::instruments::WordBytes;

// The request code shared by the expected requests in these tests. The register number travels in
// the request's value field, and a channel or a start/stop flag in its index, so a row is told
// apart by those two.
constexpr uint8_t kRequest = 0x4A;

// A row of a register table: what the device holds first (a getter's
// value), the call, the one request it sends, the value it returns.
struct Case {
    // Goes into the failure trace, so a failing row can be found without counting rows.
    const char* name;
    // Left empty when the row relies on what earlier rows wrote or on the model's own state;
    // RunTable then touches nothing before the call.
    std::optional<uint32_t> stored;
    // Returns int64_t so that signed and unsigned results compare without wrapping: 0x80000000
    // stays 2147483648 and -500 stays -500. Setters return 0, which matches a value of 0 in the
    // row.
    std::function<int64_t()> call;
    // Serves twice: as the expected log entry and, through its value and index, as the address
    // where a stored value is placed.
    LoggedRequest request;
    int64_t value;
};

// Runs the rows in order against one device whose state carries over, so a getter row can read
// what the setter row before it wrote. Rows must therefore not be reordered freely. setStored
// takes register, index and word, and writes into the model directly instead of sending a request.
template <class Set>
void RunTable(emulator::Firmware& firmware, const std::vector<Case>& cases, Set&& setStored)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the call, because the getter's answer is built from what the model
        // holds at that moment.
        if (c.stored)
            setStored(c.request.value, c.request.index, *c.stored);
        // A fresh watch for each row keeps earlier traffic out of the comparison below.
        RequestWatch watch(firmware, kRequest);
        EXPECT_EQ(c.call(), c.value);
        // Comparing with a one-element list also fails when the call sends nothing, sends a second
        // request, or gets the length or data bytes wrong.
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{c.request});
    }
}

// Puts a cleaning and a coating device on one emulated machine, each with its own API object
// already connected. Both run on the same virtual clock, so advancing it moves both models.
class CleanCoatNet : public ::testing::Test {
protected:
    // ConnectTo can fail with a fatal assertion, which by itself would only leave that helper.
    // ASSERT_NO_FATAL_FAILURE stops the setup too, so no test body runs against an unconnected
    // object.
    void SetUp() override
    {
        clean = &machine.Add<MeaCleanModel>(Identity(products::kMeaCleanerFirst + 2, "CLN"));
        coat = &machine.Add<MeaCoatModel>(Identity(products::kMeaCoaterFirst, "COT"));
        ASSERT_NO_FATAL_FAILURE(ConnectTo(cleanNet, DeviceEnumNet::VEK_MEA_CLEAN_DEVICE, *clean));
        ASSERT_NO_FATAL_FAILURE(ConnectTo(coatNet, DeviceEnumNet::VEK_MEA_COAT_DEVICE, *coat));
    }
    // Declared first, so it is constructed before the machine and destroyed after it and after the
    // API objects. Keep this order: the models run on this clock.
    platform::ScopedTestClock clock;
    InstrumentMachine machine;
    // Points at a model added to the machine and is not deleted here; null until SetUp has run.
    MeaCleanModel* clean = nullptr;
    MeaCoatModel* coat = nullptr;
    CMeaCleanDeviceNet cleanNet;
    CMeaCoatDeviceNet coatNet;
};

TEST_F(CleanCoatNet, EveryOperationIsItsRequestWithTheDevicesValue)
{
    auto& c = cleanNet;
    // Rows build on each other: each Set row feeds the Get row after it, and IsRunning reads 1
    // because Start came just before. Negative values travel as two's complement, so -500 is sent
    // as 0xFFFFFE0C. Start and Stop write the same register with index 1 or 0 and no data. The
    // clock stands still, which is why GetCycle still reports cycle 1 after the stop.
    const std::vector<Case> cleaning = {
        {"SetSlope", {}, [&] { c.SetSlope(0x80000000); return 0; }, Out(kRequest, 0x0E02, 0, WordBytes(0x80000000)), 0},
        {"GetSlope", {}, [&] { return c.GetSlope(); }, In(kRequest, 0x0E02, 0, 4, WordBytes(0x80000000)), 0x80000000},
        {"SetCycles", {}, [&] { c.SetCycles(3); return 0; }, Out(kRequest, 0x0E03, 0, WordBytes(3)), 0},
        {"GetCycles", {}, [&] { return c.GetCycles(); }, In(kRequest, 0x0E03, 0, 4, WordBytes(3)), 3},
        {"Start", {}, [&] { c.Start(); return 0; }, Out(kRequest, 0x0E01, 1, {}), 0},
        {"IsRunning", {}, [&] { return c.IsRunning(); }, In(kRequest, 0x0E01, 0, 4, WordBytes(1)), 1},
        {"Stop", {}, [&] { c.Stop(); return 0; }, Out(kRequest, 0x0E01, 0, {}), 0},
        {"SetMinVoltage", {}, [&] { c.SetMinVoltage(-500); return 0; }, Out(kRequest, 0x0E04, 0, WordBytes(uint32_t(-500))), 0},
        {"GetMinVoltage", {}, [&] { return c.GetMinVoltage(); }, In(kRequest, 0x0E04, 0, 4, WordBytes(uint32_t(-500))), -500},
        {"SetMaxVoltage", {}, [&] { c.SetMaxVoltage(500); return 0; }, Out(kRequest, 0x0E05, 0, WordBytes(500)), 0},
        {"GetMaxVoltage", {}, [&] { return c.GetMaxVoltage(); }, In(kRequest, 0x0E05, 0, 4, WordBytes(500)), 500},
        {"GetOutputVoltage without a run", {}, [&] { return c.GetOutputVoltage(); }, In(kRequest, 0x0E06, 0, 4, WordBytes(0)), 0},
        {"GetCycle after a stop in the first", {}, [&] { return c.GetCycle(); }, In(kRequest, 0x0E07, 0, 4, WordBytes(1)), 1},
    };
    // No cleaning row brings a stored value, so the setter has nothing to do.
    RunTable(clean->GetFirmware(), cleaning, [](uint16_t, uint16_t, uint32_t) {});
    // Confirms from the model's side that the Start and Stop rows took effect once each, which the
    // request log alone does not show.
    EXPECT_EQ((std::pair{clean->Starts(), clean->Stops()}), (std::pair{1u, 1u}));

    auto& k = coatNet;
    auto& reg = coat->Registers();
    // Unlike the cleaner's slope, this one is signed: -4 travels as 0xFFFFFFFC. The rows after
    // Start rely on time standing still, so the run is at the first instant of its first plateau:
    // output at the maximum of 90, both timers at 0, cycle 1.
    const std::vector<Case> coating = {
        {"SetSlope", {}, [&] { k.SetSlope(-4); return 0; }, Out(kRequest, 0x0E82, 0, WordBytes(uint32_t(-4))), 0},
        {"GetSlope", {}, [&] { return k.GetSlope(); }, In(kRequest, 0x0E82, 0, 4, WordBytes(uint32_t(-4))), -4},
        {"SetDuration", {}, [&] { k.SetDuration(600); return 0; }, Out(kRequest, 0x0E83, 0, WordBytes(600)), 0},
        {"GetDuration", {}, [&] { return k.GetDuration(); }, In(kRequest, 0x0E83, 0, 4, WordBytes(600)), 600},
        {"SetMaxCurrent", {}, [&] { k.SetMaxCurrent(90); return 0; }, Out(kRequest, 0x0E84, 0, WordBytes(90)), 0},
        {"GetMaxCurrent", {}, [&] { return k.GetMaxCurrent(); }, In(kRequest, 0x0E84, 0, 4, WordBytes(90)), 90},
        {"SetOffsetCurrent", {}, [&] { k.SetOffsetCurrent(-10); return 0; }, Out(kRequest, 0x0E85, 0, WordBytes(uint32_t(-10))), 0},
        {"GetOffsetCurrent", {}, [&] { return k.GetOffsetCurrent(); }, In(kRequest, 0x0E85, 0, 4, WordBytes(uint32_t(-10))), -10},
        {"SetPauseDuration", {}, [&] { k.SetPauseDuration(400); return 0; }, Out(kRequest, 0x0E88, 0, WordBytes(400)), 0},
        {"GetPauseDuration", {}, [&] { return k.GetPauseDuration(); }, In(kRequest, 0x0E88, 0, 4, WordBytes(400)), 400},
        {"SetCycles", {}, [&] { k.SetCycles(2); return 0; }, Out(kRequest, 0x0E8A, 0, WordBytes(2)), 0},
        {"GetCycles", {}, [&] { return k.GetCycles(); }, In(kRequest, 0x0E8A, 0, 4, WordBytes(2)), 2},
        {"Start", {}, [&] { k.Start(); return 0; }, Out(kRequest, 0x0E81, 1, {}), 0},
        {"IsRunning", {}, [&] { return k.IsRunning(); }, In(kRequest, 0x0E81, 0, 4, WordBytes(1)), 1},
        {"GetOutputCurrent in the plateau", {}, [&] { return k.GetOutputCurrent(); }, In(kRequest, 0x0E86, 0, 4, WordBytes(90)), 90},
        {"GetTimeInPlateau", {}, [&] { return k.GetTimeInPlateau(); }, In(kRequest, 0x0E87, 0, 4, WordBytes(0)), 0},
        {"GetTimeInPause", {}, [&] { return k.GetTimeInPause(); }, In(kRequest, 0x0E89, 0, 4, WordBytes(0)), 0},
        {"GetCurrentCycle", {}, [&] { return k.GetCurrentCycle(); }, In(kRequest, 0x0E8B, 0, 4, WordBytes(1)), 1},
        {"Stop", {}, [&] { k.Stop(); return 0; }, Out(kRequest, 0x0E81, 0, {}), 0},
    };
    RunTable(coat->GetFirmware(), coating, [&](uint16_t w, uint16_t i, uint32_t v) { reg.SetWord(w, i, v); });
    // Asked again after the table, since the IsRunning row ran before Stop and could not show that
    // the run ended.
    EXPECT_FALSE(coatNet.IsRunning());
}

TEST_F(CleanCoatNet, ACleaningRunCountsItsCyclesAndEndsByItself)
{
    // One cycle takes 1000 on the test clock, so the three cycles set below end at 3000.
    clean->SetPeriod(1000);
    cleanNet.SetCycles(3);
    cleanNet.SetMinVoltage(-100);
    cleanNet.SetMaxVoltage(100);
    EXPECT_FALSE(cleanNet.IsRunning());
    cleanNet.Start();
    std::vector<int32_t> cycles;
    // Each pass begins on a cycle boundary, at 0, 1000 and 2000, and moves the clock by 500 twice.
    // The checks before the first advance therefore see the first instant of a cycle.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(cleanNet.IsRunning());
        cycles.push_back(cleanNet.GetCycle());
        EXPECT_EQ(cleanNet.GetOutputVoltage(), -100);  // each cycle starts at the minimum
        clock->Advance(500);
        EXPECT_EQ(cleanNet.GetOutputVoltage(), 100);  // halfway: the maximum
        clock->Advance(500);
    }
    EXPECT_EQ(cycles, (std::vector<int32_t>{1, 2, 3}));
    // The clock is now at exactly 3000. No Stop was sent, so the run ended by its cycle count.
    EXPECT_FALSE(cleanNet.IsRunning());
    // The counter stays on the last cycle; it does not go on to 4 or fall back to 0.
    EXPECT_EQ(cleanNet.GetCycle(), 3);
    EXPECT_EQ(cleanNet.GetOutputVoltage(), 0);

    // A stop ends a run early and keeps its cycle.
    cleanNet.Start();
    // 1200 lies 200 into the second cycle, so the stop must leave the counter at 2.
    clock->Advance(1200);
    cleanNet.Stop();
    EXPECT_FALSE(cleanNet.IsRunning());
    EXPECT_EQ(cleanNet.GetCycle(), 2);

    // The coating run: plateau, then pause, in each cycle.
    coat->SetPeriod(1000);
    coatNet.SetCycles(1);
    coatNet.SetMaxCurrent(80);
    coatNet.SetOffsetCurrent(5);
    coatNet.Start();
    // 200 into the only cycle: still the plateau, so the output is the maximum of 80 and the
    // plateau timer reads 200.
    clock->Advance(200);
    EXPECT_EQ((std::pair{coatNet.GetOutputCurrent(), coatNet.GetTimeInPlateau()}), (std::pair{80, 200}));
    // Now at 700. A pause time of 200 places the change from plateau to pause at 500, half the
    // period, and the output has dropped to the offset current of 5.
    clock->Advance(500);
    EXPECT_EQ((std::pair{coatNet.GetOutputCurrent(), coatNet.GetTimeInPause()}), (std::pair{5, 200}));
    EXPECT_EQ(coatNet.GetTimeInPlateau(), 0);
    // Completes the 1000 of the single cycle, so the run ends without a Stop.
    clock->Advance(300);
    EXPECT_FALSE(coatNet.IsRunning());
}

TEST_F(CleanCoatNet, FailuresAreRecordedAndThrownByTheSetting)
{
    // Both settings run on the same connected object, so the second pass also shows that
    // exceptions can be switched off again.
    for (bool exceptions : {true, false}) {
        cleanNet.EnableExceptions(exceptions);
        // The two ways a read can fail: the device refuses it, or it delivers two bytes where the
        // getter asks for four. The u suffix matters, as both tuples must deduce to one type for
        // the list to compile.
        for (const auto& [name, answer, status] :
             {std::tuple{"stall", Answer::Stall(0xA0110004), 0xA0110004u},
              std::tuple{"short", Answer::Bytes({1, 2}), vek::Status_ErrorShortTransfer}}) {
            SCOPED_TRACE(std::string(name) + (exceptions ? ", exceptions on" : ", exceptions off"));
            // Limited to one use, so the next request to this register is answered by the model
            // again. The answer is copied because the loop variable is const.
            clean->GetFirmware().Script(RequestKey::In(kRequest, 0x0E04), {Answer(answer).Times(1)});
            // A start value that no path produces: if the getter throws, the assignment never
            // happens and -1 remains; if it returns after a failure, it yields 0.
            int32_t value = -1;
            EXPECT_EQ(StatusOf([&] { value = cleanNet.GetMinVoltage(); }), exceptions ? status : 0u);
            EXPECT_EQ(value, exceptions ? -1 : 0);
            // The status is recorded under either setting, so callers without exceptions can still
            // find the cause.
            EXPECT_EQ(cleanNet.GetStatusOfLastCommand(), status);
        }
        clean->GetFirmware().Script(RequestKey::Out(kRequest, 0x0E01), {Answer::Stall(0xA011003F).Times(1)});
        EXPECT_EQ(StatusOf([&] { cleanNet.Start(); }), exceptions ? 0xA011003Fu : 0u);
        // Must be read before the IsRunning call below, which replaces the recorded status with
        // its own.
        EXPECT_EQ(cleanNet.GetStatusOfLastCommand(), 0xA011003Fu);
        EXPECT_FALSE(cleanNet.IsRunning());
        // The successful IsRunning has set the status back to 0: it describes the last command,
        // not the last failure.
        EXPECT_EQ(cleanNet.GetStatusOfLastCommand(), 0u);
    }
}

// One charger on its own machine and virtual clock. The tests share no charger state, since
// googletest builds a new fixture for each.
class ChargerNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Add<ChargerModel>(Identity(products::kRask08, "MBC"));
        ASSERT_NO_FATAL_FAILURE(ConnectTo(charger, DeviceEnumNet::VEK_RASK08_DEVICE, *model));
    }
    platform::ScopedTestClock clock;
    InstrumentMachine machine;
    ChargerModel* model = nullptr;
    CMultiBatteryChargerDeviceNet charger;
};

TEST_F(ChargerNet, EveryOperationIsItsRequestWithTheDevicesValue)
{
    auto& c = charger;
    // A channel other than 0, so a call that dropped the channel would show up in the request's
    // index. It lies within the eight channels the model reports.
    constexpr uint16_t ch = 5;
    // Rows starting with a number read values that no earlier row sets, so the model is given them
    // first. The channel count and the P coefficient belong to the whole device and use index 0.
    // GetChannelState depends on the CapacityTest row before it and on the clock not moving, which
    // keeps the channel in precharge.
    const std::vector<Case> cases = {
        {"GetChargeCurrent", 120, [&] { return c.GetChargeCurrent(ch); }, In(kRequest, 0x1001, ch, 4, WordBytes(120)), 120},
        {"GetDischargeCurrent", 80, [&] { return c.GetDischargeCurrent(ch); }, In(kRequest, 0x1002, ch, 4, WordBytes(80)), 80},
        {"SetFinalDischargeVoltage", {}, [&] { c.SetFinalDischargeVoltage(ch, 3000); return 0; },
         Out(kRequest, 0x1003, ch, WordBytes(3000)), 0},
        {"GetFinalDischargeVoltage", {}, [&] { return c.GetFinalDischargeVoltage(ch); },
         In(kRequest, 0x1003, ch, 4, WordBytes(3000)), 3000},
        {"GetDischargeCapacity", 250, [&] { return c.GetDischargeCapacity(ch); }, In(kRequest, 0x1004, ch, 4, WordBytes(250)), 250},
        {"GetBatteryVoltage", 4100, [&] { return c.GetBatteryVoltage(ch); }, In(kRequest, 0x1005, ch, 4, WordBytes(4100)), 4100},
        {"ChannelReset has no data", {}, [&] { c.ChannelReset(ch); return 0; }, Out(kRequest, 0x1006, ch, {}), 0},
        {"GetChannels", {}, [&] { return c.GetChannels(); }, In(kRequest, 0x1007, 0, 4, WordBytes(8)), 8},
        {"SetChargingMode", {}, [&] { c.SetChargingMode(ch, MbcChargingModeEnumNet::FullCharge); return 0; },
         Out(kRequest, 0x1008, ch, WordBytes(1)), 0},
        {"GetChargingMode", {}, [&] { return int64_t(c.GetChargingMode(ch)); }, In(kRequest, 0x1008, ch, 4, WordBytes(1)), 1},
        {"CapacityTest has no data", {}, [&] { c.CapacityTest(ch); return 0; }, Out(kRequest, 0x1009, ch, {}), 0},
        {"GetChannelState", {}, [&] { return int64_t(c.GetChannelState(ch)); }, In(kRequest, 0x100A, ch, 4, WordBytes(2)),
         int64_t(MbcChannelStateEnumNet::csCapacityTestPrecharge)},
        {"GetChargeCapacity", 310, [&] { return c.GetChargeCapacity(ch); }, In(kRequest, 0x100B, ch, 4, WordBytes(310)), 310},
        {"SetDischargeCurrentSetPoint", {}, [&] { c.SetDischargeCurrentSetPoint(ch, 60); return 0; },
         Out(kRequest, 0x100C, ch, WordBytes(60)), 0},
        {"GetDischargeCurrentSetPoint", {}, [&] { return c.GetDischargeCurrentSetPoint(ch); },
         In(kRequest, 0x100C, ch, 4, WordBytes(60)), 60},
        {"SetChargingPCoefficient", {}, [&] { c.SetChargingPCoefficient(17); return 0; }, Out(kRequest, 0x100D, 0, WordBytes(17)), 0},
        {"GetChargingPCoefficient", {}, [&] { return c.GetChargingPCoefficient(); }, In(kRequest, 0x100D, 0, 4, WordBytes(17)), 17},
        {"SetRatedCapacityVolatile", {}, [&] { c.SetRatedCapacityVolatile(ch, MbcRatedCapacityEnumNet::rc200mAh); return 0; },
         Out(kRequest, 0x100E, ch, WordBytes(2)), 0},
        {"SetRatedCapacity", {}, [&] { c.SetRatedCapacity(ch, MbcRatedCapacityEnumNet::rcGreater300mAh); return 0; },
         Out(kRequest, 0x100F, ch, WordBytes(4)), 0},
        {"GetRatedCapacity", {}, [&] { return int64_t(c.GetRatedCapacity(ch)); }, In(kRequest, 0x100F, ch, 4, WordBytes(4)),
         int64_t(MbcRatedCapacityEnumNet::rcGreater300mAh)},
    };
    RunTable(model->GetFirmware(), cases, [&](uint16_t w, uint16_t i, uint32_t v) { model->SetWord(w, i, v); });
    // A reset carries no data and so leaves no word to compare; its arrival is counted instead.
    EXPECT_EQ(model->Writes(0x1006, ch), 1u);
    // The volatile rated capacity has its own register: it still holds 2 although SetRatedCapacity
    // later wrote 4 to 0x100F.
    EXPECT_EQ(model->Word(0x100E, ch), 2u);
}

TEST_F(ChargerNet, ACapacityTestWalksItsStates)
{
    using S = MbcChannelStateEnumNet;
    EXPECT_EQ(charger.GetChannelState(1), S::csIdleNoBattery);
    charger.CapacityTest(1);
    // The first sample is taken before the clock moves, so the test must enter precharge at once.
    std::vector<S> seen{charger.GetChannelState(1)};
    for (int i = 0; i < 8; ++i) {
        clock->Advance(1000);
        seen.push_back(charger.GetChannelState(1));
    }
    // Samples at 0 to 8000 in steps of 1000: precharge at 0 and 1000, discharge from 2000 to 4000,
    // charge at 5000 and 6000, finished from 7000 on. The last two samples show that the final
    // state holds.
    EXPECT_EQ(seen, (std::vector<S>{S::csCapacityTestPrecharge, S::csCapacityTestPrecharge, S::csCapacityTestDischarge,
                                    S::csCapacityTestDischarge, S::csCapacityTestDischarge, S::csCharge, S::csCharge,
                                    S::csIdleChargeFinished, S::csIdleChargeFinished}));
    // The other channels stayed; a reset and a charging mode start their own sequences.
    EXPECT_EQ(charger.GetChannelState(0), S::csIdleNoBattery);
    // Each step is a state and how long it lasts. With 500 for the refresh, the channel must read
    // as refreshing right after the reset and as without a battery once 500 has passed.
    model->SetSequence(ChargerModel::Trigger::Reset, {{int32_t(S::csRefreshBattery), 500}, {int32_t(S::csIdleNoBattery), 0}});
    charger.ChannelReset(1);
    EXPECT_EQ(charger.GetChannelState(1), S::csRefreshBattery);
    clock->Advance(500);
    EXPECT_EQ(charger.GetChannelState(1), S::csIdleNoBattery);
    // Uses channel 2, which has not been touched so far, so the charge seen next cannot be left
    // over from channel 1.
    charger.SetChargingMode(2, MbcChargingModeEnumNet::StorageCharge);
    EXPECT_EQ(charger.GetChannelState(2), S::csCharge);
    clock->Advance(2000);
    EXPECT_EQ(charger.GetChannelState(2), S::csIdleChargeFinished);
}

TEST_F(ChargerNet, ChannelsThatWouldAliasAreRefusedUnsentAndChannelsTheDeviceLacksStall)
{
    // With exceptions off, the refused calls return normally and the loop can read the status of
    // each.
    charger.EnableExceptions(false);
    RequestWatch watch(model->GetFirmware(), kRequest);
    // The index field of a USB request has 16 bits, so a larger channel would be cut down to a
    // different one: 65538 to 2, 65536 to 0, 70000 to 4464 and 0xFFFFFFFF to 65535. The rows cover
    // commands, getters and a setter.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"ChannelReset(65538)", [&] { charger.ChannelReset(65538); }},
        {"CapacityTest(65536)", [&] { charger.CapacityTest(65536); }},
        {"GetChargeCurrent(65536)", [&] { charger.GetChargeCurrent(65536); }},
        {"SetChargingMode(70000)", [&] { charger.SetChargingMode(70000, MbcChargingModeEnumNet::FullCharge); }},
        {"GetChannelState(0xFFFFFFFF)", [&] { charger.GetChannelState(0xFFFFFFFF); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // A zero status goes in before each call, so the out-of-range status checked afterwards
        // comes from this row and not from the one before.
        charger.ThrowCUsbExceptionNetOnError(0);
        call();
        EXPECT_EQ(charger.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    }
    // Has to stay ahead of the calls below, which do send requests and would be logged by the same
    // watch.
    EXPECT_TRUE(watch.Requests().empty());
    EXPECT_EQ(model->State(2), 0);  // channel 65538 did not reach channel 2

    // A channel the device does not have: its stall is recorded.
    model->SetChannels(2);
    // Channels 0 and 1 remain, so 2 is the first one missing. It fits in 16 bits, so the call is
    // sent and it is the device that refuses it.
    EXPECT_EQ(charger.GetChannels(), 2u);
    // With exceptions off, a failed getter returns 0, which looks like a real reading; the status
    // on the next line tells them apart.
    EXPECT_EQ(charger.GetBatteryVoltage(2), 0u);
    EXPECT_NE(charger.GetStatusOfLastCommand(), 0u);
    charger.EnableExceptions(true);
    EXPECT_NE(StatusOf([&] { charger.CapacityTest(3); }), 0u);
}

// Checks that one register number serves all commands, with the command number as the index, and
// that a write and a read of the same command meet in the same word.
TEST(LumbrelNet, CommandsAreRegistersOfOneRequest)
{
    InstrumentMachine machine;
    auto& model = machine.Add<LumbrelModel>(Identity(products::kLumbrel, "LMB"));
    CLumbrelDeviceNet lumbrel;
    // Before connecting, the class reports the general USB family and not one of its own, so the
    // connection below names the family explicitly.
    EXPECT_EQ(lumbrel.GetDeviceEnum(), DeviceEnumNet::VEK_DEVICE_USB);
    ASSERT_NO_FATAL_FAILURE(ConnectTo(lumbrel, DeviceEnumNet::VEK_LUMBREL_DEVICE, model));
    EXPECT_EQ(lumbrel.pLumbrel(), lumbrel.GetUnManagedPointer());
    RequestWatch watch(model.GetFirmware(), kRequest);
    // The highest 16-bit command number with a value whose top bit is set, so narrowing the index
    // or reading the value as signed would show.
    lumbrel.SetCommand(0xFFFF, 0xDEADBEEF);
    // Written straight into the model, so it adds no entry to the log compared below.
    model.Registers().SetWord(LumbrelModel::kCommand, 7, 42);
    EXPECT_EQ(lumbrel.GetCommand(7), 42u);
    EXPECT_EQ(lumbrel.GetCommand(0xFFFF), 0xDEADBEEFu);
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{Out(kRequest, 0x1401, 0xFFFF, WordBytes(0xDEADBEEF)),
                                                            In(kRequest, 0x1401, 7, 4, WordBytes(42)),
                                                            In(kRequest, 0x1401, 0xFFFF, 4, WordBytes(0xDEADBEEF))}));
    lumbrel.EnableExceptions(false);
    // Three of the four bytes arrive. The getter must then return 0 and not a value pieced
    // together from the part it received.
    model.GetFirmware().Script(RequestKey::In(kRequest, 0x1401), {Answer::Value(9).Short(3).Times(1)});
    EXPECT_EQ(lumbrel.GetCommand(7), 0u);
    EXPECT_EQ(lumbrel.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
}

// Has one device of each kind on the same machine, so a class that looked in the wrong family
// could pick up a different device, which the serial number checks would reveal.
TEST(LabDevicesListNet, EachDeviceIsListedInItsFamilyAndConnectsThroughItsClass)
{
    InstrumentMachine machine;
    auto& cleanModel = machine.Add<MeaCleanModel>(Identity(products::kMeaCleanerFirst, "CLL"));
    auto& coatModel = machine.Add<MeaCoatModel>(Identity(products::kMeaCoaterFirst + 1, "COL"));
    auto& chargerModel = machine.Add<ChargerModel>(Identity(products::kRask08, "MBL"));
    auto& lumbrelModel = machine.Add<LumbrelModel>(Identity(products::kLumbrel, "LML"));
    CMeaCleanDeviceNet clean;
    CMeaCoatDeviceNet coat;
    CMultiBatteryChargerDeviceNet charger;
    CLumbrelDeviceNet lumbrel;
    // Asked before connecting: these three classes know their family from construction, which is
    // what lets Connect() without arguments choose the right device.
    EXPECT_EQ(clean.GetDeviceEnum(), DeviceEnumNet::VEK_MEA_CLEAN_DEVICE);
    EXPECT_EQ(coat.GetDeviceEnum(), DeviceEnumNet::VEK_MEA_COAT_DEVICE);
    EXPECT_EQ(charger.GetDeviceEnum(), DeviceEnumNet::VEK_RASK08_DEVICE);
    ASSERT_EQ(clean.Connect(), 0u);
    ASSERT_EQ(coat.Connect(), 0u);
    ASSERT_EQ(charger.Connect(), 0u);
    EXPECT_EQ(clean.GetSerialNumber(), SerialOf(cleanModel));
    EXPECT_EQ(coat.GetSerialNumber(), SerialOf(coatModel));
    EXPECT_EQ(charger.GetSerialNumber(), SerialOf(chargerModel));
    // The electrode coating device: listed in family 43, connected by its entry.
    EXPECT_EQ(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_LUMBREL_DEVICE, SerialOf(lumbrelModel)).SerialNumber(),
              SerialOf(lumbrelModel));
    ASSERT_NO_FATAL_FAILURE(ConnectTo(lumbrel, DeviceEnumNet::VEK_LUMBREL_DEVICE, lumbrelModel));
    EXPECT_EQ(lumbrel.GetSerialNumber(), SerialOf(lumbrelModel));
    // Connect() of a class of family 2 takes the first device of the maker.
    for (CVekUsbNet* device : std::initializer_list<CVekUsbNet*>{&clean, &coat, &charger, &lumbrel})
        device->Disconnect();
    CVekUsbListNet any(DeviceEnumNet::VEK_DEVICE_USB);
    // Fatal on purpose: entry 0 is read below and an empty list has none.
    ASSERT_GT(any.Count(), 0u);
    // Compared with the first entry of the general list and not with lumbrelModel, because this
    // class does not filter by its own kind: the device it opens may be the cleaner, the coater or
    // the charger.
    ASSERT_EQ(lumbrel.Connect(), 0u);
    EXPECT_EQ(lumbrel.GetSerialNumber(), any.GetUsbListEntry(0).SerialNumber());
}

}  // namespace
}  // namespace vek::testing
