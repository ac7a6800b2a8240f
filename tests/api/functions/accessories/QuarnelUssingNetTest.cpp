// The Ussing-chamber amplifier through the object API against the emulated
// MEA amplifier with the Ussing id and its chamber models: the wIndex forms,
// values both ways, unit texts, the pulse programme, the list of available
// chambers, and the compensations and waits on virtual time (no real
// waiting), with the recording failure style of function objects.
#include "api/functions/accessories/QuarnelUssingDeviceNet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/UssingModel.h"
#include "platform/Clock.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::UssingChamber;
using emulator::accessories::UssingModel;
using Mode = UssingClampModeEnumNet;

// The watch and the fault scripts below are tied to this one request code, so an operation is told
// apart by its wValue and its wIndex.
constexpr uint8_t kRequest = 0x4A;
// Virtual milliseconds between two polls. 300 polls of 200 ms give the bound of 60000 ms that the
// compensation and wait tests expect.
constexpr platform::Millis kPoll = 200;

// Plugs the emulated amplifier into the kernel double, connects the object API to it by serial
// number and logs the requests. The tests compare the calls made on the wrapper with that log and
// with the chamber state kept by the model.
class UssingNet : public ::testing::Test {
protected:
    UssingNet() : model(UniqueSerial("USS"), products::kUssingAmplifier) {}
    void SetUp() override
    {
        ASSERT_TRUE(model.Plug(kernel));
        // Bit n of the mask makes chamber n available: 0b1010 gives chambers 1 and 3 of the slots
        // 0 to 3. The tests use 1 and 3 as working chambers and 0 and 2 as unavailable ones.
        model.SetSlots(4, 0b1010);
        device = std::make_unique<CQuarnelUssingDeviceNet>();
        ASSERT_NO_FATAL_FAILURE(
            ConnectBySerial(*device, DeviceEnumNet::QUARNEL_USSING_DEVICE, SerialOf(model.Mea().Device())));
        // Made after the connection, so requests sent while connecting stay out of the log. Tests
        // that compare the whole log without a Restart depend on this.
        watch = std::make_unique<RequestWatch>(model.GetFirmware(), kRequest);
    }
    // Members are destroyed in reverse order, which would remove the watch before the device.
    // Resetting here lets the device disconnect while watch, model, kernel and clock still exist.
    void TearDown() override { device.reset(); }

    CQuarnelUssingFunctionNet& Ussing() { return device->QuarnelUssingFunction(); }
    // IN requests of the wValue since the watch (re)started.
    size_t Polls(uint16_t wValue) const
    {
        size_t n = 0;
        for (const auto& r : watch->Requests())
            n += r.direction == emulator::Direction::In && r.value == wValue ? 1 : 0;
        return n;
    }
    // Counts both directions, unlike Polls. A getter and its setter can share a wValue, as 0x321D
    // does for the idle mode offset, so a count of zero here rules out reads and writes alike.
    size_t Count(uint16_t wValue) const
    {
        size_t n = 0;
        for (const auto& r : watch->Requests())
            n += r.value == wValue ? 1 : 0;
        return n;
    }

    platform::ScopedTestClock clock;  // first made, last gone
    emulator::kdriver::KernelDriverMachine kernel;
    UssingModel model;
    std::unique_ptr<CQuarnelUssingDeviceNet> device;
    std::unique_ptr<RequestWatch> watch;
};

TEST_F(UssingNet, ConnectsAsItsFamilyWithTheDevicesOwnAndTheWrappersChamberControl)
{
    EXPECT_EQ(device->GetDeviceEnum(), DeviceEnumNet::QUARNEL_USSING_DEVICE);
    CQuarnelUssingDevice* native = device->pQuarnelUssing();
    ASSERT_NE(native, nullptr);
    CQuarnelUssingFunction* own = native->GetQuarnelUssingFunction();
    ASSERT_NE(own, nullptr);
    // The wrapper drives a function object of its own, with the same native device as parent, so
    // two separate objects control the same chambers.
    EXPECT_NE(Ussing().GetUnManagedPointer(), own);
    EXPECT_EQ(Ussing().GetUnManagedPointer()->GetParent(), native);
    // The MEA function objects are there too.
    EXPECT_NE(native->GetMeFunction(), nullptr);

    // Written through one object and read through the other, in both directions. This holds only
    // if the values live in the device and neither object answers from a copy of its own.
    Ussing().SetLiquidResistance(1, 1234);
    EXPECT_EQ(own->GetLiquidResistance(1), 1234);
    own->SetClampMode(3, UssingClampModeEnum::CurrentClamp);
    EXPECT_EQ(Ussing().GetClampMode(3), Mode::CurrentClamp);
    EXPECT_EQ(model.Chamber(3).clampModeWrites, std::vector<int32_t>{2});

    // A function wrapper adopting the device's own control leaves it to the device.
    {
        CQuarnelUssingFunctionNet adopted(*device, CVekUsbFunctionPointerContainer{own, true});
        EXPECT_EQ(adopted.GetLiquidResistance(1), 1234);
    }
    // Runs after the adopting wrapper has gone out of scope. Had it deleted the control, the
    // device would now hand out a dangling pointer.
    EXPECT_EQ(native->GetQuarnelUssingFunction()->GetLiquidResistance(1), 1234);
}

// Pins how chamber and mode are packed into wIndex. A plain call sends the low 16 bits of the
// chamber, a mode or unit selector goes into the high byte above an 8-bit chamber, and the pulse
// calls put the mode into the top four bits above a 12-bit chamber.
TEST_F(UssingNet, RequestsCarryTheChamberInTheirWIndexForms)
{
    struct Row {
        const char* name;
        std::function<void()> call;
        LoggedRequest sent;
    };
    // The map key is the clamp mode, with 2 for CurrentClamp. The negative value checks that the
    // sign survives the trip as an unsigned 32-bit word.
    model.Update(3, [](UssingChamber& c) { c.idleOffset[2] = -5; });
    model.Update(5, [](UssingChamber&) {});
    // The oversized chambers show the masking. 0x1FF with mode 3 keeps 0xFF and gives 0x03FF,
    // 0x1FFF with mode 2 keeps 0xFFF and gives 0x2FFF, and 0x10002 loses its upper half and
    // becomes 2. Without the mask, the extra chamber bits would run into the mode.
    const Row rows[] = {
        {"GetIdleModeOffset(3, CurrentClamp)", [&] { EXPECT_EQ(Ussing().GetIdleModeOffset(3, Mode::CurrentClamp), -5); },
         In(kRequest, 0x321D, 0x0203, 4, Le32(uint32_t(-5)))},
        {"SetPulseAmplitudes(5, VoltageClamp, 4 values)",
         [&] { Ussing().SetPulseAmplitudes(5, Mode::VoltageClamp, {1, -1, 2, 3}); },
         Out(kRequest, 0x321F, 0x1005, Cat({Le32(1), Le32(0xFFFFFFFF), Le32(2), Le32(3)}))},
        {"mode-indexed chamber 0x1FF", [&] { Ussing().SetIdleModeOffset(0x1FF, Mode::OpenClamp, 7); },
         Out(kRequest, 0x321D, 0x03FF, Le32(7))},
        {"unit selector", [&] { Ussing().GetUnitsPerDigit(2, 1); }, In(kRequest, 0x3215, 0x0102, 4, Le32(0))},
        {"pulse chamber 0x1FFF", [&] { Ussing().SetPulseRepetitions(0x1FFF, Mode::CurrentClamp, 9); },
         Out(kRequest, 0x3221, 0x2FFF, Le32(9))},
        {"plain chamber 0x10002", [&] { Ussing().SetHighCurrentMode(0x10002); }, Out(kRequest, 0x3206, 2, Le32(1))},
        {"no chamber", [&] { EXPECT_EQ(Ussing().GetNumberOfHardwareSlotsForChambers(), 4); },
         In(kRequest, 0x3202, 0, 4, Le32(4))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch->Restart();
        row.call();
        // Compares the whole log since the Restart, so an additional request fails the row just as
        // a wrong one does.
        EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{row.sent});
    }
    EXPECT_EQ(model.Chamber(5).pulseAmplitudes.at(1), (std::vector<int32_t>{1, -1, 2, 3}));
    // The row called SetHighCurrentMode with 0x10002, so the write has landed on chamber 2. It
    // also shows that the omitted second argument means true, sent as the word 1.
    EXPECT_TRUE(model.Chamber(2).highCurrent);
}

TEST_F(UssingNet, ChamberValuesBothWays)
{
    // A copy of the model's chamber: the changes below reach the emulated device only with
    // SetChamber.
    UssingChamber c = model.Chamber(1);
    c.channels = 6;
    c.calibrationSuccessful = false;
    // Keyed by wValue. Signed values are stored as their two's complement word, so -11 is
    // 0xFFFFFFF5 and the getter has to turn it back into -11.
    const std::pair<uint16_t, uint32_t> words[] = {
        {0x3209, uint32_t(-11)}, {0x320A, 12}, {0x320B, 13}, {0x320C, uint32_t(-14)}, {0x3210, 2048},
        {0x3211, 150}, {0x3212, 1500}, {0x3213, 20}, {0x3219, 2000}, {0x321A, 3600}, {0x3223, 800}, {0x322D, 2},
    };
    for (const auto& [wValue, value] : words)
        c.words[wValue] = value;
    // In order: units per digit, exponent, unit code and description block. The getters below read
    // them back one by one, with code 1 coming out as Ampere.
    c.units[0] = {25, -9, 1, UssingModel::DescriptionBlock("current")};
    // Key 1 is VoltageClamp. Nothing is set for CurrentClamp, which therefore has to read as
    // disabled.
    c.pulseEnabled[1] = true;
    model.SetChamber(1, c);

    auto& u = Ussing();
    EXPECT_EQ(u.GetChannelsCountOfChamber(1), 6);
    EXPECT_TRUE(u.IsChamberAvailable(1));
    EXPECT_FALSE(u.IsChamberAvailable(2));
    EXPECT_FALSE(u.WasInternalCalibrationSuccessful(1));
    EXPECT_EQ(u.GetU1Offset(1), -11);
    EXPECT_EQ(u.GetU2Offset(1), 12);
    EXPECT_EQ(u.GetU1Reference(1), 13);
    EXPECT_EQ(u.GetU2Reference(1), -14);
    EXPECT_EQ(u.GetDacZero(1), 2048);
    EXPECT_EQ(u.GetDacPampsPerDigitLowCurrentRange(1), 150u);
    EXPECT_EQ(u.GetDacPampsPerDigitHighCurrentRange(1), 1500u);
    EXPECT_EQ(u.GetLowCurrentRange(1), 20u);
    EXPECT_EQ(u.GetHighCurrentRange(1), 2000u);
    EXPECT_EQ(u.GetUptimeSeconds(1), 3600);
    EXPECT_EQ(u.GetComplianceVoltageThreshold(1), 800);
    EXPECT_EQ(u.GetChamberType(1), UssingChamberFpgaTypeEnumNet::Spartan);
    EXPECT_EQ(u.GetUnitsPerDigit(1, 0), 25u);
    EXPECT_EQ(u.GetUnitExponent(1, 0), -9);
    EXPECT_EQ(u.GetUnitName(1, 0), UssingUnitEnumNet::Ampere);
    EXPECT_EQ(u.GetUnitDescription(1, 0), "current");
    EXPECT_TRUE(u.IsPulseEnabled(1, Mode::VoltageClamp));
    EXPECT_FALSE(u.IsPulseEnabled(1, Mode::CurrentClamp));

    // The setters get values that differ between neighbours, so two swapped requests, such as Lo
    // and Hi or U1 and U2, would show when read back.
    u.SetVoltageClampControllerParam_P(1, 10);
    u.SetVoltageClampControllerParam_I(1, 20);
    u.SetVoltageClampControllerParam_D(1, 30);
    u.SetLiquidResistance(1, -40);
    u.SetCurrentOffsetLo(1, 1);
    u.SetCurrentOffsetHi(1, 2);
    u.SetOffsetU1Lo(1, 3);
    u.SetOffsetU2Lo(1, 4);
    u.SetOffsetU1Hi(1, 5);
    u.SetOffsetU2Hi(1, -6);
    u.SetLowCurrentMode(1);
    u.SetEnablePulse(1, Mode::CurrentClamp, true);
    u.SetIdleModeOffset(1, Mode::VoltageClamp, -99);
    // Taken after the writes, straight from the model. It proves that the values reached the
    // device before the getters below read them through the API.
    const UssingChamber after = model.Chamber(1);
    EXPECT_EQ(after.Word(0x320D), 10u);
    EXPECT_EQ(after.Word(0x320E), 20u);
    EXPECT_EQ(after.Word(0x320F), 30u);
    EXPECT_EQ(after.Word(0x3222), uint32_t(-40));
    EXPECT_EQ(after.Word(0x322C), uint32_t(-6));
    // There is no separate low-current flag: SetLowCurrentMode clears the flag that
    // SetHighCurrentMode sets.
    EXPECT_FALSE(after.highCurrent);
    EXPECT_TRUE(after.pulseEnabled.at(2));
    EXPECT_EQ(after.idleOffset.at(1), -99);
    EXPECT_EQ(u.GetVoltageClampControllerParam_P(1), 10u);
    EXPECT_EQ(u.GetVoltageClampControllerParam_I(1), 20u);
    EXPECT_EQ(u.GetVoltageClampControllerParam_D(1), 30u);
    EXPECT_EQ(u.GetLiquidResistance(1), -40);
    EXPECT_EQ(u.GetCurrentOffsetLo(1), 1);
    EXPECT_EQ(u.GetCurrentOffsetHi(1), 2);
    EXPECT_EQ(u.GetOffsetU1Lo(1), 3);
    EXPECT_EQ(u.GetOffsetU2Lo(1), 4);
    EXPECT_EQ(u.GetOffsetU1Hi(1), 5);
    EXPECT_EQ(u.GetOffsetU2Hi(1), -6);
    EXPECT_FALSE(u.IsHighCurrentMode(1));
    u.SetHighCurrentMode(1, true);
    EXPECT_TRUE(u.IsHighCurrentMode(1));
}

// Covers how the answer block becomes text: it ends at the first zero, at the end of a short
// answer, or after 20 characters, whichever comes first.
TEST_F(UssingNet, UnitDescriptionsEndAtTheirZeroByteOrAfterTwentyCharacters)
{
    struct Row {
        const char* name;
        // The raw bytes the device answers with, so a row can leave out the terminating zero or
        // send fewer bytes than asked for.
        std::vector<uint8_t> answer;
        std::string text;
    };
    // One character more than a text may have. In the row without a zero, the final U has to be
    // dropped rather than read as text.
    const std::string twentyOne = "ABCDEFGHIJKLMNOPQRSTU";
    const Row rows[] = {
        {"zero-padded", UssingModel::DescriptionBlock("mV"), "mV"},
        {"21 bytes, no zero", std::vector<uint8_t>(twentyOne.begin(), twentyOne.end()), twentyOne.substr(0, 20)},
        {"20 characters and the zero", UssingModel::DescriptionBlock(twentyOne.substr(0, 20)), twentyOne.substr(0, 20)},
        {"a short answer without a zero", {'V', 'o', 'l', 't'}, "Volt"},
        {"nothing", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.Update(3, [&](UssingChamber& c) { c.units[2].description = row.answer; });
        watch->Restart();
        EXPECT_EQ(Ussing().GetUnitDescription(3, 2), row.text);
        // The request asks for 21 bytes whatever the text length, which leaves room for 20
        // characters and a zero. Its wIndex 0x0203 is unit 2 of chamber 3.
        EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{In(kRequest, 0x3218, 0x0203, 21, row.answer)});
    }
}

TEST_F(UssingNet, ThePulseProgrammeGoesInItsOrderAndStopsAtTheFirstFailure)
{
    // SetPulse is sent as four requests: amplitudes, durations, repetitions, then markers. The
    // empty marker list still sends its request, without data, and leaves an empty list in the
    // device. The wIndex 0x2001 is mode 2 with chamber 1.
    Ussing().SetPulse(1, Mode::CurrentClamp, 3, {10, 20}, {100}, {});
    EXPECT_EQ(watch->Requests(),
              (std::vector<LoggedRequest>{Out(kRequest, 0x321F, 0x2001, Cat({Le32(10), Le32(20)})),
                                          Out(kRequest, 0x3220, 0x2001, Le32(100)),
                                          Out(kRequest, 0x3221, 0x2001, Le32(3)), OutNoData(kRequest, 0x321C, 0x2001)}));
    const UssingChamber c = model.Chamber(1);
    EXPECT_EQ(c.pulseAmplitudes.at(2), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(c.pulseDurations.at(2), std::vector<int32_t>{100});
    EXPECT_EQ(c.pulseRepetitions.at(2), 3);
    EXPECT_TRUE(c.pulseMarkers.at(2).empty());

    for (const bool exceptions : {true, false}) {
        SCOPED_TRACE(exceptions);
        device->EnableExceptions(exceptions);
        // The stall hits the durations, the second of the four requests. It is used up after one
        // answer, so each pass of the loop has to script it again.
        model.GetFirmware().Script(RequestKey::Out(kRequest, 0x3220), {Answer::Stall(0xE0100004).Times(1)});
        watch->Restart();
        // StatusOf yields the thrown status, or 0 if nothing was thrown. With exceptions off the
        // failure therefore shows only in the status of the last command.
        EXPECT_EQ(StatusOf([&] { Ussing().SetPulse(1, Mode::VoltageClamp, 1, {1}, {2}, {3}); }),
                  exceptions ? 0xE0100004u : 0u);
        // The amplitudes and the failing durations. Repetitions and markers must not follow, and
        // the amplitudes already sent are not taken back.
        EXPECT_EQ(watch->Requests().size(), 2u);
        EXPECT_EQ(device->GetStatusOfLastCommand(), 0xE0100004u);
    }

    // The largest array that fits one request, and one value more (refused
    // unsent, recorded).
    device->EnableExceptions(true);
    watch->Restart();
    // A USB control transfer has a 16-bit length, so at most 65535 bytes. 16383 values take 65532
    // bytes and fit, while 16384 values would take 65536.
    Ussing().SetPulseDurations(0, Mode::VoltageClamp, std::vector<int32_t>(16383, 1));
    ASSERT_EQ(watch->Requests().size(), 1u);
    EXPECT_EQ(watch->Requests()[0].data.size(), 65532u);
    watch->Restart();
    EXPECT_EQ(StatusOf([&] { Ussing().SetPulseMarker(0, Mode::VoltageClamp, std::vector<int32_t>(16384, 1)); }),
              Status_ParameterOutOfRange);
    EXPECT_TRUE(watch->Requests().empty());
    EXPECT_EQ(device->GetStatusOfLastCommand(), Status_ParameterOutOfRange);
    // The native setters refuse a negative count alike.
    const int32_t one = 1;
    device->EnableExceptions(false);
    // Goes to the native object because a vector cannot carry a negative count. The pointer is
    // valid, so the refusal comes from the count alone.
    Ussing().GetUnManagedPointer()->SetPulseAmplitudes(0, UssingClampModeEnum::VoltageClamp, &one, -1);
    EXPECT_EQ(device->GetStatusOfLastCommand(), Status_ParameterOutOfRange);
    EXPECT_TRUE(watch->Requests().empty());
}

TEST_F(UssingNet, AvailableChambersAreListedFromTheSlots)
{
    // 4 slots, 1 and 3 available, a count of 2.
    EXPECT_EQ(Ussing().GetAvailableChambers(), (std::vector<int32_t>{1, 3}));
    std::vector<uint16_t> sequence;
    for (const auto& r : watch->Requests())
        sequence.push_back(r.value == 0x3204 ? uint16_t(0x3204 + 0x100 * r.index) : r.value);
    // The slot count is asked again before each slot.
    EXPECT_EQ(sequence, (std::vector<uint16_t>{0x3203, 0x3202, 0x3204, 0x3202, 0x3304, 0x3202, 0x3404, 0x3202,
                                               0x3504, 0x3202}));

    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::vector<int32_t> chambers;
    };
    // The result is sized by the available count and filled from the front, so places left over
    // stay 0 and look just like chamber 0. In the last row the slot count answers 4, 4 and then 2:
    // slots 0 and 1 are listed, the loop ends before slot 2, and two zeros remain.
    const Row rows[] = {
        {"fewer available than counted: trailing zeros", [&] { model.SetAvailableCount(4); }, {1, 3, 0, 0}},
        {"no slots", [&] { model.SetSlots(0, 0); }, {}},
        {"the slot count falls while listing",
         [&] {
             model.SetSlots(4, 0b1111);
             model.GetFirmware().Script(RequestKey::In(kRequest, 0x3202),
                                        {Answer::Value(4).Times(2), Answer::Value(2).Times(1)});
         },
         {0, 1, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes what the previous row arranged. Without a fixed count the model derives it from
        // the slots again, which the row without slots needs to get an empty list.
        model.SetSlots(4, 0b1010);
        model.SetAvailableCount(std::nullopt);
        model.GetFirmware().ClearScripts();
        row.arrange();
        EXPECT_EQ(Ussing().GetAvailableChambers(), row.chambers);
    }

    // More available slots than counted: out of range, nothing written past the array.
    model.GetFirmware().ClearScripts();
    model.SetSlots(4, 0b1010);
    // Chamber 1 takes the single place, and chamber 3 then finds none. This surfaces as the
    // standard library's exception, not as a USB status.
    model.SetAvailableCount(1);
    EXPECT_THROW(Ussing().GetAvailableChambers(), std::out_of_range);

    // Counts no wIndex can address: refused before the array is made, recorded.
    struct Refusal {
        const char* name;
        int32_t count, slots;
        size_t requests;
    };
    const Refusal refusals[] = {{"a negative count", -1, 4, 1}, {"a count above 65536", 0x10001, 4, 1},
                                {"slots above 65536", 2, 0x10001, 2}};
    for (const bool exceptions : {true, false}) {
        device->EnableExceptions(exceptions);
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::string(r.name) + (exceptions ? ", exceptions on" : ", off"));
            model.SetSlotCount(r.slots);
            model.SetAvailableCount(r.count);
            watch->Restart();
            // A marker value: with exceptions off the call must replace it with an empty list.
            // With exceptions on the assignment never happens, so the content is not checked.
            std::vector<int32_t> got{7};
            EXPECT_EQ(StatusOf([&] { got = Ussing().GetAvailableChambers(); }),
                      exceptions ? Status_ParameterOutOfRange : 0u);
            EXPECT_EQ(watch->Requests().size(), r.requests);
            EXPECT_EQ(device->GetStatusOfLastCommand(), Status_ParameterOutOfRange);
            if (!exceptions) {
                EXPECT_TRUE(got.empty());
            }
        }
    }
}

// The compensations: a finish seen within the 300 polls is a success; the
// clamp mode found is restored in every case.
TEST_F(UssingNet, CompensationsPollOnVirtualTimeAndRestoreTheClampMode)
{
    // What differs between the two compensations: the call, the clamp mode it switches to, the
    // wValue polled for the finish, and the model's delay field, chosen through a pointer to
    // member.
    struct Kind {
        const char* name;
        std::function<bool(int32_t)> run;
        int32_t mode;
        uint16_t finished;
        std::optional<platform::Millis> UssingChamber::*delay;
    };
    const Kind kinds[] = {
        {"electrode", [&](int32_t ch) { return Ussing().CompensateElectrodeOffset(ch); }, 5, 0x3224,
         &UssingChamber::electrodeCompensationMs},
        {"internal", [&](int32_t ch) { return Ussing().CompensateInternalOffset(ch); }, 6, 0x322E,
         &UssingChamber::internalCompensationMs},
    };
    struct Finish {
        std::optional<int> poll;  // none: never
        bool result;
        size_t polls;
    };
    // The edges of the bound: the first poll, the last but one, the last that still counts, and no
    // finish at all. The last two take equally long and differ only in the result.
    const Finish finishes[] = {{1, true, 1}, {299, true, 299}, {300, true, 300}, {std::nullopt, false, 300}};
    for (const Kind& kind : kinds) {
        for (const Finish& f : finishes) {
            SCOPED_TRACE(std::string(kind.name) + " " + (f.poll ? std::to_string(*f.poll) : "never"));
            model.Update(1, [&](UssingChamber& c) {
                c.clampMode = 1;
                c.clampModeWrites.clear();
                // Puts the finish half a step before the wanted poll, so that rounding at the edge
                // cannot matter. For poll 300 it is 300 * 200 - 100 = 59900 ms: not yet there at
                // poll 299 (59800 ms), seen at poll 300 (60000 ms).
                c.*kind.delay = f.poll ? std::optional<platform::Millis>(*f.poll * kPoll - kPoll / 2) : std::nullopt;
            });
            watch->Restart();
            const platform::Millis start = platform::NowMs();
            EXPECT_EQ(kind.run(1), f.result);
            // One wait precedes each poll, so even a finish at the first poll costs 200 ms, and
            // the unsuccessful run takes 60000 ms.
            EXPECT_EQ(platform::NowMs() - start, platform::Millis(f.polls) * kPoll);
            EXPECT_EQ(Polls(kind.finished), f.polls);
            // Two writes: the compensation mode, then the mode 1 that was found. The list also
            // shows that nothing else was written in between.
            EXPECT_EQ(model.Chamber(1).clampModeWrites, (std::vector<int32_t>{kind.mode, 1}));
            EXPECT_EQ(model.Chamber(1).clampMode, 1);
        }
    }
    // An unavailable chamber: false at once, no clamp-mode request.
    watch->Restart();
    EXPECT_FALSE(Ussing().CompensateElectrodeOffset(2));
    // 0x10002 is cut to chamber 2 like any plain chamber number, so it is just as unavailable as
    // the call before.
    EXPECT_FALSE(Ussing().CompensateInternalOffset(0x10002));
    EXPECT_EQ(Count(0x3207), 0u);
    // One availability request per call, and nothing after it.
    EXPECT_EQ(watch->Requests().size(), 2u);
}

// Separates a failing poll from a timeout: after a timeout the old clamp mode is written back,
// after a failed request it is not.
TEST_F(UssingNet, AFailingPollLeavesTheCompensationInItsModeWithTheFailure)
{
    model.Update(3, [](UssingChamber& c) {
        c.clampMode = 2;
        c.electrodeCompensationMs = std::nullopt;
    });
    for (const bool exceptions : {true, false}) {
        SCOPED_TRACE(exceptions);
        device->EnableExceptions(exceptions);
        // The previous pass leaves the chamber in mode 5, so the starting mode and the write log
        // have to be set up again.
        model.Update(3, [](UssingChamber& c) {
            c.clampMode = 2;
            c.clampModeWrites.clear();
        });
        // Four answers of "not finished" and then the stall, which makes the five polls counted
        // below.
        model.GetFirmware().Script(RequestKey::In(kRequest, 0x3224),
                                   {Answer::Value(0).Times(4), Answer::Stall(0xE0100004).Times(1)});
        watch->Restart();
        // Starts as true so that a false can only come from the call. When the call throws, it is
        // never assigned.
        bool result = true;
        EXPECT_EQ(StatusOf([&] { result = Ussing().CompensateElectrodeOffset(3); }), exceptions ? 0xE0100004u : 0u);
        if (!exceptions) {
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(Polls(0x3224), 5u);
        // Mode 5 is the single write. The mode 2 found at the start does not come back, so a
        // caller has to set the clamp mode again after such a failure.
        EXPECT_EQ(model.Chamber(3).clampModeWrites, std::vector<int32_t>{5});
        EXPECT_EQ(device->GetStatusOfLastCommand(), 0xE0100004u);
    }
}

TEST_F(UssingNet, WaitForChamberPollsTheCalibrationAtMostThreeHundredTimes)
{
    struct Finish {
        std::optional<int> poll;
        bool result;
        size_t polls;
    };
    const Finish finishes[] = {{1, true, 1}, {299, true, 299}, {300, true, 300}, {std::nullopt, false, 300}};
    for (const Finish& f : finishes) {
        SCOPED_TRACE(f.poll ? std::to_string(*f.poll) : "never");
        // Read before the update because calibrationFinishesAt is a point on the virtual clock,
        // while the compensation fields hold a delay.
        const platform::Millis start = platform::NowMs();
        model.Update(3, [&](UssingChamber& c) {
            c.calibrationFinishesAt =
                f.poll ? std::optional<platform::Millis>(start + *f.poll * kPoll - kPoll / 2) : std::nullopt;
        });
        watch->Restart();
        EXPECT_EQ(Ussing().WaitForChamber(3), f.result);
        EXPECT_EQ(platform::NowMs() - start, platform::Millis(f.polls) * kPoll);
        EXPECT_EQ(Polls(0x3208), f.polls);
    }
    watch->Restart();
    // Chamber 0 is not available, so the wait ends with false before its first poll.
    EXPECT_FALSE(Ussing().WaitForChamber(0));
    EXPECT_EQ(Polls(0x3208), 0u);
    // A failing poll leaves with its failure.
    model.GetFirmware().Script(RequestKey::In(kRequest, 0x3208), {Answer::Stall(0xE0100004).Times(1)});
    EXPECT_EQ(StatusOf([&] { Ussing().WaitForChamber(3); }), 0xE0100004u);
}

TEST_F(UssingNet, WaitForAllChambersSharesOneBoundOfThreeHundredPolls)
{
    struct Row {
        const char* name;
        platform::Millis first, second;  // when chambers 1 and 3 finish
        bool result;
        platform::Millis took;
    };
    // Chambers wait side by side on the same clock: 20 s and 50 s take 50 s, not 70 s. A chamber
    // that needs 70 s fails at 60 s, as the time spent on the first one is not granted again.
    // Chambers already finished cost no wait, unlike WaitForChamber, which waits once before its
    // first poll.
    const Row rows[] = {
        {"20 s and 50 s", 20000, 50000, true, 50000},
        {"20 s and 70 s", 20000, 70000, false, 60000},
        {"the last at the 300th poll", 20000, 60000, true, 60000},
        {"both at once", 0, 0, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const platform::Millis start = platform::NowMs();
        model.Update(1, [&](UssingChamber& c) { c.calibrationFinishesAt = start + row.first; });
        model.Update(3, [&](UssingChamber& c) { c.calibrationFinishesAt = start + row.second; });
        EXPECT_EQ(Ussing().WaitForAllChambers(), row.result);
        EXPECT_EQ(platform::NowMs() - start, row.took);
    }
    // No chamber available: nothing to wait for.
    model.SetSlots(4, 0);
    EXPECT_TRUE(Ussing().WaitForAllChambers());
}

TEST_F(UssingNet, FailuresAreRecordedAndThrownByTheExceptionsSetting)
{
    // Nonzero values, so the 0 or empty text left by a failed read cannot be mistaken for the
    // device's real answer.
    model.Update(1, [](UssingChamber& c) {
        c.channels = 8;
        c.words[0x3222] = 5;
        c.units[0].description = UssingModel::DescriptionBlock("V");
    });
    // Each operation with what a failed call leaves (exceptions disabled).
    struct Op {
        const char* name;
        RequestKey key;
        std::function<void()> call;
        // What got and text must hold after a failure with exceptions off. An operation that does
        // not assign one of them keeps its preset, -1 or "x".
        int32_t got;
        std::string text;
    };
    int32_t got = -1;
    std::string text = "x";
    const Op ops[] = {
        {"GetChannelsCountOfChamber", RequestKey::In(kRequest, 0x3201),
         [&] { got = Ussing().GetChannelsCountOfChamber(1); }, 0, "x"},
        {"GetLiquidResistance", RequestKey::In(kRequest, 0x3222), [&] { got = Ussing().GetLiquidResistance(1); }, 0,
         "x"},
        {"IsChamberAvailable", RequestKey::In(kRequest, 0x3204), [&] { got = Ussing().IsChamberAvailable(1); }, 0, "x"},
        {"GetUnitDescription", RequestKey::In(kRequest, 0x3218), [&] { text = Ussing().GetUnitDescription(1, 0); }, -1,
         ""},
        {"SetClampMode", RequestKey::Out(kRequest, 0x3207), [&] { Ussing().SetClampMode(1, Mode::Standby); }, -1,
         "x"},
    };
    for (const bool exceptions : {true, false}) {
        device->EnableExceptions(exceptions);
        for (const Op& op : ops) {
            for (const Fault& fault : RequestFaults()) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model.GetFirmware(), op.key);
                got = -1;
                text = "x";
                device->ThrowCUsbExceptionNetOnError(0);
                EXPECT_EQ(StatusOf(op.call), exceptions ? fault.status : 0u);
                EXPECT_EQ(device->GetStatusOfLastCommand(), fault.status);
                // With exceptions on, the throw skips the assignment inside the call, so there is
                // no returned value to compare.
                if (!exceptions) {
                    EXPECT_EQ(got, op.got);
                    EXPECT_EQ(text, op.text);
                }
            }
        }
    }
    // Success is recorded too.
    EXPECT_EQ(Ussing().GetChannelsCountOfChamber(1), 8);
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0u);
    // A 4-byte value that comes short.
    device->EnableExceptions(true);
    // Lets the real answer through but cuts it to 2 of its 4 bytes. The read must report this
    // instead of building a value from half a word.
    model.GetFirmware().Script(RequestKey::In(kRequest, 0x3222), {Answer::Pass().Short(2).Times(1)});
    EXPECT_EQ(StatusOf([&] { Ussing().GetLiquidResistance(1); }), Status_ErrorShortTransfer);

    // Without the device's native object the wrapper's function reaches nothing.
    device->Dispose();
    EXPECT_EQ(StatusOf([&] { Ussing().GetLiquidResistance(1); }), Status_InvalidDeviceHandle);
}

}  // namespace
}  // namespace vek::testing
