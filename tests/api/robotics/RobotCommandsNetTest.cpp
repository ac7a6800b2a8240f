// The robot's own commands through CZarvoDeviceNet, checked byte for byte in
// the robot's request log and in what the robot stored or answered: the
// motion encodings (mask and bus address in wValue, the 16-byte move
// payload), the stores, the getters with their short answers, HasRef over
// the motor control, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/RobotFixture.h"

namespace Vek::Usb::test {
namespace {

using RobotCommandsNet = RobotFixture;
using Bytes = std::vector<uint8_t>;

// Tables of named cases drive one device against an emulated robot and compare what arrived there
// with requests built by hand. The send and refusal loops empty the shared request log before a
// call, so whatever it holds afterwards belongs to that call. Other tests put values into the
// robot, directly or through the device's setters, and read them back, with full answers and with
// shortened ones. Device, robot and log are shared by the cases of a test, so table order matters:
// later writes replace earlier ones, and a marked movement must be cleared before the next case
// starts.
Bytes Le32(std::initializer_list<int64_t> values)
{
    Bytes b;
    // Taking int64_t lets signed and unsigned 32-bit values share one list without narrowing. The
    // low 32 bits go out lowest byte first: -5 becomes FB FF FF FF, and -1 and 0xFFFFFFFF give the
    // same four FF bytes.
    for (int64_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return b;
}

// Builds the log entry expected for a robot command with data going to the device. The length
// follows from the payload, so a case cannot state a length that contradicts its bytes.
LoggedRequest Out(uint16_t value, uint16_t index, Bytes data)
{
    LoggedRequest r;
    r.direction = Direction::Out;
    r.request = emu::kRobotRequest;
    r.value = value;
    r.index = index;
    // The size has to be taken before the next statement moves the vector away.
    r.length = static_cast<uint16_t>(data.size());
    r.data = std::move(data);
    return r;
}

// One row of the send table: a call and the single request it must produce. The generic lambdas in
// the table become std::function objects here, which fixes their parameter to CZarvoDeviceNet&.
struct SendCase {
    std::string name;
    std::function<void(CZarvoDeviceNet&)> call;
    LoggedRequest expected;
    // True for the rows whose command raises the in-movement flag; the loop then withholds the
    // movement's end and clears the flag itself before going on.
    bool marksMovement;  // a waiting command (sent with time-out 0)
};

TEST_F(RobotCommandsNet, EachCommandSendsItsRequest)
{
    // For the axis commands wValue holds the command from bit 8 up, the axis mask in bits 4 to 7
    // and the bus address in bits 0 to 3: MoveAbs(1, 3, ...) gives 0x200 + 0x30 + 1 = 0x231. A
    // move payload has four 32-bit slots whatever the overload; slots of unselected or missing
    // axes are zero, so mask 2 with {5, 6, 7, 8} sends {0, 6, 0, 0}. For parameter writes wIndex
    // picks the parameter.
    const std::vector<SendCase> cases = {
        {"MoveAbs x y", [](auto& d) { d.MoveAbs(1, 3, 1000, -2000, 0); }, Out(0x231, 0, Le32({1000, -2000, 0, 0})), true},
        {"MoveAbs mask 2 of four", [](auto& d) { d.MoveAbs(1, 2, std::vector<int32_t>{5, 6, 7, 8}, 0); },
         Out(0x221, 0, Le32({0, 6, 0, 0})), true},
        {"MoveAbs x y ignores axes 3 and 4", [](auto& d) { d.MoveAbs(2, 15, 11, 12, 0); },
         Out(0x2F2, 0, Le32({11, 12, 0, 0})), true},
        {"MoveAbs short array", [](auto& d) { d.MoveAbs(2, 15, std::vector<int32_t>{9, 10}, 0); },
         Out(0x2F2, 0, Le32({9, 10, 0, 0})), true},
        {"FindReferencePhase0",
         [](auto& d) { d.ZarvoMainLowLevelCommand().FindReferencePhase0(2, 1, 0); }, Out(0x112, 0, {1}), true},
        {"FindReference", [](auto& d) { d.FindReference(2, 1, 0); }, Out(0x112, 0, {}), true},
        {"StopMovement", [](auto& d) { d.StopMovement(2, 2, 0); }, Out(0x322, 0, {}), true},
        {"SetCurrentAndAir", [](auto& d) { d.SetCurrentAndAir(1, 3, 0x0102, 0); }, Out(0x431, 0, {0x02, 0x01}), true},
        {"WaitTimer", [](auto& d) { d.WaitTimer(300, 0); }, Out(0x600, 0, Le32({300})), true},
        {"NullCommand keeps the marker's low byte", [](auto& d) { d.NullCommand(0x1234); }, Out(0x934, 0, {}), false},
        {"EnableQueue", [](auto& d) { d.EnableQueue(true); }, Out(0x500, 0, Le32({1})), false},
        {"StartQueue", [](auto& d) { d.StartQueue(true); }, Out(0x500, 1, Le32({1})), false},
        {"SetAirValve", [](auto& d) { d.SetAirValve(7); }, Out(0x800, 0, Le32({7})), false},
        {"SetVoltage12VLimit", [](auto& d) { d.SetVoltage12VLimit(10, 20); }, Out(0x1002, 7, Le32({10, 20})), false},
        {"SetAirpressureLimit", [](auto& d) { d.SetAirpressureLimit(1, 0xFFFFFFFF); },
         Out(0x1002, 8, Le32({1, 0xFFFFFFFF})), false},
        {"SetMinPressure", [](auto& d) { d.SetMinPressure(5); }, Out(0xB00, 3, Le32({5})), false},
        {"SetMaxNoPressureWaitTime", [](auto& d) { d.ZarvoMainLowLevelCommand().SetMaxNoPressureWaitTime(9); },
         Out(0xB00, 7, Le32({9})), false},
        {"SetUserParameter signed", [](auto& d) { d.ZarvoMainLowLevelCommand().SetUserParameter(9, int32_t(-1)); },
         Out(0xC00, 9, Le32({-1})), false},
        {"SetSearchReferenceFastSpeed 2 bytes",
         [](auto& d) { d.ZarvoMainLowLevelCommand().SetSearchReferenceFastSpeed(2, 1, 0x1234); },
         Out(0x1112, 2, {0x34, 0x12}), false},
        {"SetSearchReferenceOffsetPos 4 bytes",
         [](auto& d) { d.ZarvoMainLowLevelCommand().SetSearchReferenceOffsetPos(1, 2, -5); },
         Out(0x1121, 1, Le32({-5})), false},
        {"SetAxisConfig", [](auto& d) { d.ZarvoMainLowLevelCommand().SetAxisConfig(15, 15, 3); },
         Out(0x11FF, 7, Le32({3})), false},
        {"SetParameter two values", [](auto& d) { d.ZarvoMainLowLevelCommand().SetParameter(0x1002, 3, 4, 5); },
         Out(0x1002, 3, Le32({4, 5})), false},
        {"SetParameter one value", [](auto& d) { d.ZarvoMainLowLevelCommand().SetParameter(0x800, 0, 1); },
         Out(0x800, 0, Le32({1})), false},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops the StopMovement request that the previous case sent to clear its flag.
        Log().Clear();
        if (c.marksMovement) {
            // The end of a movement sent without waiting must not leak into the next case.
            robot.ScriptNextMovement(emu::MovementScript{}.Withhold());
        }
        c.call(device);
        // Comparing the whole log with a one-element vector checks the fields and also that no
        // second request went out.
        EXPECT_EQ(RobotLog(), std::vector<LoggedRequest>{c.expected});
        // With the end of the movement withheld, the flag is still up here for the waiting
        // commands; for the plain stores it must not have been raised at all.
        EXPECT_EQ(device.GetInMovement(), c.marksMovement);
        if (c.marksMovement)
            device.StopMovement(2, 0, 0);  // ends nothing of the robot's; clears the flag with its end
        // Fatal on purpose: a flag still up would make the next store case fail for a reason that
        // is not its own. Cases that marked nothing pass at once.
        ASSERT_TRUE(Eventually([&] { return !device.GetInMovement(); }));
    }
    // What the robot stored.
    EXPECT_EQ(robot.NullMarkers(), Bytes{0x34});
    // Index 0 is the enable value written by EnableQueue; StartQueue writes to index 1 of the same
    // command.
    EXPECT_EQ(robot.Queue(0), 1u);
    // SetAirValve(7) and the later SetParameter(0x800, 0, 1) address the same store, so 1 replaces
    // 7.
    EXPECT_EQ(robot.AirValve(), 1u) << "the raw write came last";
    EXPECT_EQ(robot.Limits(7), (std::pair<uint32_t, uint32_t>{10, 20}));
    // Written by the raw SetParameter(0x1002, 3, 4, 5), which lands in the same limit store as the
    // named limit setters.
    EXPECT_EQ(robot.Limits(3), (std::pair<uint32_t, uint32_t>{4, 5}));
    EXPECT_EQ(robot.HardwareParameter(3), 5u);
    EXPECT_EQ(robot.UserParameter(9), Le32({-1}));
    // Controller 2, mask 1, parameter 2: the value 0x1234 is kept as the two bytes that were sent,
    // low byte first.
    EXPECT_EQ(robot.AxisParameter(2, 1, 2), (Bytes{0x34, 0x12}));
    EXPECT_EQ(robot.CurrentAndAir(1, 3), std::optional<uint16_t>(0x0102));
    // Both commands use wValue 0x112 and differ in the data byte alone, so the last one sent
    // decides what the robot remembers.
    EXPECT_FALSE(robot.LastFindPhase0()) << "the plain find reference came after the phase-0 one";
}

TEST_F(RobotCommandsNet, GettersReadWhatTheRobotHolds)
{
    // The emulated controller counts axes from 0, while the device calls take a bit mask: axes 0
    // and 1 here are mask 3 in the position read below.
    robot.Controller(1).SetPosition(0, -1234);
    robot.Controller(1).SetPosition(1, 5678);
    robot.SetPhases(2, 1, 17, 4000);
    robot.SetMeasured(7, 12100);
    robot.SetMeasured(2, 24000);
    robot.SetErrorFlag(8, 1);
    device.SetVoltage12VLimit(11000, 13000);
    // Enable and start get opposite values, so a getter reading the other one's index would show
    // up.
    device.EnableQueue(false);
    device.StartQueue(true);
    device.SetAirValve(3);
    device.SetMinPressure(250);
    // The low-level command object reaches the same robot, so its stores and those of the device
    // can be read through either.
    auto& low = device.ZarvoMainLowLevelCommand();
    low.SetUserParameter(4, 0xDEADBEEFu);
    // 0xBEEF has its top bit set and would come back negative if the two bytes were taken as
    // signed; the -77 on the next line checks the opposite, a value that must keep its sign.
    low.SetSearchReferenceFineAccel(1, 2, 0xBEEF);
    low.SetSearchReferenceMoveOut(1, 2, -77);
    low.SetParameter(0x1002, 9, 100, 200);

    int32_t x = 0;
    int32_t y = 0;
    // Mask 3 selects both axes; the two answers must not be swapped, hence one negative and one
    // positive position.
    device.GetCurrentPosition(1, 3, x, y);
    EXPECT_EQ(x, -1234);
    EXPECT_EQ(y, 5678);
    uint32_t lower = 0;
    uint32_t upper = 0;
    device.GetVoltage12VLimit(lower, upper);
    EXPECT_EQ(lower, 11000u) << "the first word";
    EXPECT_EQ(upper, 13000u) << "the second word";
    uint16_t phase0 = 0;
    uint16_t lastphase = 0;
    low.GetPhases(2, 1, phase0, lastphase);
    EXPECT_EQ(phase0, 17);
    EXPECT_EQ(lastphase, 4000);
    EXPECT_EQ(device.GetVoltage12V(), 12100u);
    EXPECT_EQ(device.GetVoltageValves(), 24000u);
    EXPECT_EQ(device.GetErrorAirpressure(), 1u);
    // No flag was set for this one, so it shows that the flag set above is not reported for
    // another error.
    EXPECT_EQ(device.GetErrorVoltage5V(), 0u);
    EXPECT_FALSE(device.IsQueueEnabled());
    EXPECT_TRUE(device.IsQueueStarted());
    EXPECT_EQ(device.GetAirValve(), 3u);
    EXPECT_EQ(device.GetMinPressure(), 250u);
    uint32_t user = 0;
    low.GetUserParameter(4, user);
    EXPECT_EQ(user, 0xDEADBEEFu);
    int32_t signedUser = 0;
    low.GetUserParameter(4, signedUser);
    // The same four stored bytes read through the signed overload: 0xDEADBEEF is -559038737.
    EXPECT_EQ(signedUser, int32_t(0xDEADBEEFu));
    EXPECT_EQ(low.GetSearchReferenceFineAccel(1, 2), 0xBEEF);
    EXPECT_EQ(low.GetSearchReferenceMoveOut(1, 2), -77);
    uint32_t v1 = 0;
    uint32_t v2 = 0;
    low.GetParameter(0x1002, 9, v1, v2);
    EXPECT_EQ(v1, 100u);
    EXPECT_EQ(v2, 200u);
    uint32_t single = 0;
    low.GetParameter(0x800, 0, single);
    // The raw read of 0x800 finds the 3 stored by SetAirValve.
    EXPECT_EQ(single, 3u);

    // The position read names the controller and the mask in wValue.
    const auto log = RobotLog();
    // Stops here on an empty log, since the search below could then find nothing to judge.
    ASSERT_FALSE(log.empty());
    // The log holds all the writes and reads made above, so the position read is searched for
    // instead of expected at a fixed place. Its length of 8 is two 32-bit positions.
    bool positionRead = false;
    for (const auto& e : log)
        positionRead |= e.direction == Direction::In && e.value == 0x231 && e.index == 0 && e.length == 8;
    EXPECT_TRUE(positionRead);
}

// One row of the short-answer table: value and index name the read to be cut, shortTo is the
// number of bytes let through, and zeroed looks at the variables that call has filled.
struct ShortCase {
    std::string name;
    uint16_t value;
    uint16_t index;
    uint32_t shortTo;
    std::function<void(CZarvoDeviceNet&)> call;  // reads, with exceptions disabled
    std::function<bool(CZarvoDeviceNet&)> zeroed;
};

TEST_F(RobotCommandsNet, AShortAnswerFailsTheFixedSizeGetters)
{
    // The robot is given non-zero values, so zeros found later cannot simply be what it answered.
    robot.Controller(2).SetPosition(0, 42);
    robot.SetPhases(2, 3, 1, 2);
    device.SetAirpressureLimit(5, 6);
    device.ZarvoMainLowLevelCommand().SetMaxNoPressure(9);
    // The outputs start non-zero for the same reason: a zero proves that the getter wrote it.
    int32_t x = -1;
    int32_t y = -1;
    uint32_t lower = 1;
    uint32_t upper = 1;
    uint16_t p0 = 1;
    uint16_t p1 = 1;
    uint32_t raw = 1;
    uint32_t raw2 = 1;
    uint16_t speed = 1;
    uint32_t hw = 1;
    // The cuts leave differing amounts: 7 of 8 bytes for the position, but 4 of 8 for the limits,
    // where the first word arrives whole and must still be dropped.
    const std::vector<ShortCase> cases = {
        {"position", 0x232, 0, 7, [&](auto& d) { d.GetCurrentPosition(2, 3, x, y); },
         [&](auto&) { return x == 0 && y == 0; }},
        {"limits", 0x1002, 8, 4, [&](auto& d) { d.GetAirpressureLimit(lower, upper); },
         [&](auto&) { return lower == 0 && upper == 0; }},
        {"phases", 0x1232, 0, 3, [&](auto& d) { d.ZarvoMainLowLevelCommand().GetPhases(2, 3, p0, p1); },
         [&](auto&) { return p0 == 0 && p1 == 0; }},
        {"hardware parameter", 0xB00, 6, 2, [&](auto& d) { hw = d.ZarvoMainLowLevelCommand().GetMaxNoPressure(); },
         [&](auto&) { return hw == 0; }},
        {"2-byte axis parameter", 0x1132, 4, 1,
         [&](auto& d) { speed = d.ZarvoMainLowLevelCommand().GetSearchReferenceFineSpeed(2, 3); },
         [&](auto&) { return speed == 0; }},
        {"raw parameter", 0x1002, 8, 5,
         [&](auto& d) { d.ZarvoMainLowLevelCommand().GetParameter(0x1002, 8, raw, raw2); },
         [&](auto&) { return raw == 0 && raw2 == 0; }},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two shortened answers are needed because the call runs twice, once throwing and once
        // with exceptions disabled.
        robot.Device().GetFirmware().Script(vek::emulator::RequestKey::In(emu::kRobotRequest, c.value, c.index),
                                            {vek::emulator::Answer::Pass().Short(c.shortTo).Times(2)});
        EXPECT_EQ(StatusOf([&] { c.call(device); }), CVekUsbNet::Status_ErrorShortTransfer);
        // The getters that return their value can be checked only this way: when the first call
        // throws, hw and speed are not assigned.
        device.EnableExceptions(false);
        c.call(device);
        // Switched back on before the checks, because the next case again expects its first call
        // to throw. The recorded status has to survive the switch.
        device.EnableExceptions(true);
        EXPECT_EQ(device.GetStatusOfLastCommand(), CVekUsbNet::Status_ErrorShortTransfer);
        EXPECT_TRUE(c.zeroed(device)) << "nothing of a short answer is used";
        // Two rows read the same address, 0x1002 with index 8, so a leftover script of one would
        // reach the other.
        robot.Device().GetFirmware().ClearScripts();
    }
}

TEST_F(RobotCommandsNet, HasRefLooksAtTheFirstTwoAxesThroughTheMotorControl)
{
    robot.SetReferenced(false);
    const auto busRequests = [&] { return Log().Count(vek::emulator::RequestKey::In(emu::kBusRequest)); };
    auto& low = device.ZarvoMainLowLevelCommand();
    // Requests are counted from here on, so the first two calls can be shown to send nothing.
    Log().Clear();
    EXPECT_EQ(low.HasRef(1, 0), 1) << "no axis selected";
    EXPECT_EQ(low.HasRef(1, 12), 1) << "axes 3 and 4 are not looked at";
    EXPECT_EQ(Log().Size(), 0u) << "without any request";

    EXPECT_EQ(low.HasRef(1, 3), 0);
    // Two reads although the first axis already has no reference: the second axis is asked all the
    // same.
    EXPECT_EQ(busRequests(), 2u) << "one reference read per axis";
    robot.Controller(1).SetReferenceAnswer(0, 0, 1);
    EXPECT_EQ(low.HasRef(1, 1), 1);
    // The result is 1 only if both selected axes have a reference.
    EXPECT_EQ(low.HasRef(1, 3), 0) << "axis 2 still has none";
    // Arguments are axis, port byte and value byte. Value 3 has its low bit set and counts as
    // referenced; the next answer has port 1 and value 2, whose low bit is clear, and does not.
    robot.Controller(1).SetReferenceAnswer(1, 7, 3);
    EXPECT_EQ(low.HasRef(1, 3), 1) << "the low bit of the value byte";
    robot.Controller(1).SetReferenceAnswer(1, 1, 2);
    EXPECT_EQ(low.HasRef(1, 2), 0) << "the port byte is not the value";
    EXPECT_EQ(low.HasRef(2, 3), 0) << "the other controller has none";
}

struct RefusalCase {
    std::string name;
    std::function<void(CZarvoDeviceNet&)> call;
};

TEST_F(RobotCommandsNet, AddressesThatWouldSpillIntoTheNextFieldAreRefusedUnsent)
{
    int32_t x = 0;
    int32_t y = 0;
    uint16_t a = 0;
    uint16_t b = 0;
    // Mask and address have four bits each, so 15 is the highest that fits, as the
    // SetAxisConfig(15, 15, 3) case above shows. Added up unchecked, a stop with mask -1 at
    // address 1 would be 0x300 - 0x10 + 1 = 0x2F1, a move of all four axes.
    const std::vector<RefusalCase> cases = {
        {"stop with mask -1 (would be a move)", [](auto& d) { d.StopMovement(1, -1); }},
        {"move with mask -1 (would be a find reference)", [](auto& d) { d.MoveAbs(1, -1, 1, 2); }},
        {"move with mask 16", [](auto& d) { d.MoveAbs(1, 16, std::vector<int32_t>{1}); }},
        {"move at bus address 16", [](auto& d) { d.MoveAbs(16, 1, 1, 2, 0); }},
        {"find reference at 255", [](auto& d) { d.FindReference(255, 1); }},
        {"phase 0 with mask -128", [](auto& d) { d.ZarvoMainLowLevelCommand().FindReferencePhase0(1, -128); }},
        {"current and air at 31", [](auto& d) { d.SetCurrentAndAir(31, 1, 1); }},
        {"position at 16", [&](auto& d) { d.GetCurrentPosition(16, 1, x, y); }},
        {"position with mask 127", [&](auto& d) { d.GetCurrentPosition(1, 127, x, y); }},
        {"axis parameter write", [](auto& d) { d.ZarvoMainLowLevelCommand().SetAxisConfig(1, -2, 1); }},
        {"axis parameter read", [](auto& d) { d.ZarvoMainLowLevelCommand().GetSearchReferenceMethod(20, 1); }},
        {"phases", [&](auto& d) { d.ZarvoMainLowLevelCommand().GetPhases(1, 16, a, b); }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log().Clear();
        EXPECT_EQ(StatusOf([&] { c.call(device); }), vek::Status_ParameterOutOfRange);
        // The status is recorded as well as thrown, so callers with exceptions disabled can see
        // the refusal too.
        EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
        EXPECT_EQ(Log().Size(), 0u) << "nothing sent";
        // A refused motion must not raise the flag, as no end of movement would follow to clear
        // it.
        EXPECT_FALSE(device.GetInMovement());
    }
}

TEST_F(RobotCommandsNet, TheRobotsRefusalsComeBackAsItsLastError)
{
    // A command the robot does not know stalls; its last error is the status.
    EXPECT_EQ(StatusOf([&] { device.ZarvoMainLowLevelCommand().SetParameter(0x7777, 0, 1); }),
              CZarvoDeviceNet::ZarvoError_UnknownCommand);
    // A controller that is not on the bus.
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(5, 1, 1, 1, 0); }), CZarvoDeviceNet::ZarvoError_CommunicationTimeout);
    // Unlike a refusal before sending, this request went out: address 5 fits its field, and only
    // the robot finds that nobody answers there.
    EXPECT_TRUE(device.GetInMovement()) << "a failed send leaves the movement marked";
    device.EnableExceptions(false);
    int32_t x = 9;
    int32_t y = 9;
    // Address 7 also passes the range check and fails at the robot. With exceptions disabled the
    // outputs are overwritten with 0 instead of keeping their 9.
    device.GetCurrentPosition(7, 1, x, y);
    EXPECT_EQ(device.GetStatusOfLastCommand(), CZarvoDeviceNet::ZarvoError_CommunicationTimeout);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(CVekUsbNet::GetErrorText(CZarvoDeviceNet::ZarvoError_NoReference), "No reference position exists");
}

}  // namespace
}  // namespace Vek::Usb::test
