// The named axes of the stator robots through CZarvoStatorDeviceNet against
// the emulated stator robot (lockstep virtual time), read from the device's
// log and from the motor controllers: the motion commands and their wValue
// and payload, the positions from the answer's words, references as bus
// reads of the right controller and axis, speed and acceleration as bus
// short commands with their scaling; speeds and accelerations the
// controllers' 16 bits cannot hold are refused unsent; a failing first axis
// ends an XY setting. The oocyte robot's axis LED over its LED switch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/robotics/FamilyFixture.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"

namespace Vek::Usb::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Lays out 32-bit words lowest byte first, as the robot's payloads carry them: 1000 becomes E8 03
// 00 00 and -2000 becomes 30 F8 FF FF. The cast to unsigned comes before the shift so that
// negative values give their two's complement bytes.
Bytes Words(std::initializer_list<int32_t> words)
{
    Bytes out;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(uint32_t(w) >> (8 * i)));
    return out;
}

// Parameter numbers inside kGroupWorking; each axis of a controller holds its own value for them.
constexpr uint8_t kWorkingSpeed = 13;
constexpr uint8_t kWorkingAcceleration = 14;

// One fixture for two robots: the wrapper type chooses which emulated robot is built and
// connected. A test calls the wrapper, then checks both ends of the path, the requests in the
// device's log and the values that arrived in the motor controllers.
template <class Robot>
class StatorScene : public ::testing::Test {
protected:
    // The wrapper is connected first, then its poll loop is put under the virtual clock's watch,
    // before a test starts any movement whose end or time-out depends on that clock. The log is
    // cleared last, so tests count only their own requests.
    void SetUp() override
    {
        const auto entry = scene.Entry(System());
        ASSERT_TRUE(entry.has_value());
        ASSERT_EQ(robot.Connect(*entry), 0u);
        scene.time.Watch(robot.GetZarvoDevice()->ShareLoop());
        // A known acceleration on all four axes lets a test tell an untouched axis from a written
        // one. The speed stays at the robot's default, which later tests compare against.
        for (uint8_t address : {1, 2})
            for (uint8_t axis = 0; axis < 2; ++axis)
                Controller(address).SetValue(emu::kGroupWorking, kWorkingAcceleration, axis, 77);
        Log().Clear();
    }
    // Disposes the wrapper while the emulated robot still exists.
    void TearDown() override { robot.Dispose(); }

    // Decided by the type alone, and static so that the initializer of scene can use it without
    // touching any member.
    static RobotSystem System()
    {
        return std::is_same_v<Robot, CCendrixDeviceNet> ? RobotSystem::Cendrix : RobotSystem::Stator;
    }
    emu::CompositeRobot& Model() { return scene.Robot(System()); }
    emu::MotorController& Controller(uint8_t address) { return Model().Robot().Controller(address); }
    vek::emulator::RequestLog& Log() { return Model().Device().GetFirmware().Log(); }
    std::vector<LoggedRequest> Requests(uint8_t request) { return LogOf(Model(), request); }

    // Declared before the wrapper, so the emulated robot is built first and destroyed last.
    FamilyScene scene{{System()}};
    Robot robot;
};

using StatorAxesNet = StatorScene<CZarvoStatorDeviceNet>;
using AxisLedNet = StatorScene<CCendrixDeviceNet>;

TEST_F(StatorAxesNet, MotionCommandsAddressTheirController)
{
    struct Row {
        const char* what;
        std::function<void(CZarvoStatorDeviceNet&)> call;
        uint16_t wValue;
        Bytes data;
    };
    const std::vector<Row> rows = {
        {"MoveAbsXY", [](auto& r) { r.MoveAbsXY(1000, -2000, 0); }, 0x231, Words({1000, -2000, 0, 0})},
        {"MoveAbsZ", [](auto& r) { r.MoveAbsZ(500, 0); }, 0x212, Words({500, 0, 0, 0})},
        {"MoveAbsI", [](auto& r) { r.MoveAbsI(500, 0); }, 0x222, Words({0, 500, 0, 0})},
        {"FindReferenceXY", [](auto& r) { r.FindReferenceXY(0); }, 0x131, {}},
        {"FindReferenceZ", [](auto& r) { r.FindReferenceZ(0); }, 0x112, {}},
        {"FindReferenceI", [](auto& r) { r.FindReferenceI(0); }, 0x122, {}},
        {"FindReferencePhase0XY", [](auto& r) { r.ZarvoMainStatorLowLevelCommand().FindReferencePhase0XY(0); },
         0x131, {1}},
        {"StopMovementXY", [](auto& r) { r.StopMovementXY(0); }, 0x331, {}},
        {"StopMovementZ", [](auto& r) { r.StopMovementZ(0); }, 0x312, {}},
        {"StopMovementI", [](auto& r) { r.StopMovementI(0); }, 0x322, {}},
        {"SetCurrentAndAirXY", [](auto& r) { r.SetCurrentAndAirXY(1, 0); }, 0x431, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Log().Clear();
        row.call(robot);
        const auto sent = Requests(emu::kRobotRequest);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].direction, Direction::Out);
        EXPECT_EQ(sent[0].value, row.wValue);
        EXPECT_EQ(sent[0].index, 0u);
        EXPECT_EQ(sent[0].data, row.data);
    }
    // Checked after the loop because the phase 0 row is the last find reference in the table; the
    // stops and the current setting after it do not start another.
    EXPECT_TRUE(Model().Robot().LastFindPhase0());
}

TEST_F(StatorAxesNet, PositionsComeFromTheirWordOfTheAnswer)
{
    // Four different values, one of them negative, so that a swapped axis or controller or a lost
    // sign would show.
    Controller(1).SetPosition(0, 33);
    Controller(1).SetPosition(1, 44);
    Controller(2).SetPosition(0, 11);
    Controller(2).SetPosition(1, -22);
    int32_t x = 0, y = 0, z = 0, i = 0;
    robot.GetCurrentPositionXY(x, y);
    robot.GetCurrentPositionZ(z);
    robot.GetCurrentPositionI(i);
    EXPECT_EQ((std::vector<int32_t>{x, y, z, i}), (std::vector<int32_t>{33, 44, 11, -22}));
    std::vector<uint16_t> reads;
    for (const LoggedRequest& e : Requests(emu::kRobotRequest)) {
        EXPECT_EQ(e.direction, Direction::In);
        EXPECT_EQ(e.length, 8u);
        reads.push_back(e.value);
    }
    EXPECT_EQ(reads, (std::vector<uint16_t>{0x231, 0x212, 0x222}));
}

TEST_F(StatorAxesNet, ReferencesAreReadFromTheirAxis)
{
    struct Row {
        const char* what;
        std::function<uint8_t(CZarvoStatorDeviceNet&)> call;
        uint8_t address;
        std::vector<uint8_t> axes;
    };
    const std::vector<Row> rows = {
        {"HasRefXY", [](auto& r) { return r.HasRefXY(); }, 1, {0, 1}},
        {"HasRefZ", [](auto& r) { return r.HasRefZ(); }, 2, {0}},
        {"HasRefI", [](auto& r) { return r.HasRefI(); }, 2, {1}},
    };
    constexpr uint8_t kReference = 64;
    for (bool referenced : {true, false}) {
        Model().Robot().SetReferenced(referenced);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (referenced ? " referenced" : " not referenced"));
            // The controllers keep adding to their list of served commands, so the sizes before
            // the call mark where the new ones begin.
            const size_t before1 = Controller(1).Served().size(), before2 = Controller(2).Served().size();
            EXPECT_EQ(row.call(robot), referenced ? 1 : 0);
            const auto served = Controller(row.address).Served();
            const size_t before = row.address == 1 ? before1 : before2;
            // The count is the same in both passes, so HasRefXY asks for Y even when X has already
            // reported no reference.
            ASSERT_EQ(served.size() - before, row.axes.size());
            for (size_t k = before; k < served.size(); ++k) {
                EXPECT_TRUE(served[k].read && served[k].shortForm);
                EXPECT_EQ(served[k].busnumber, 0);
                // The axis sits two bits up in the code: axis 0 gives 0x40, axis 1 gives 0x44.
                EXPECT_EQ(served[k].code, uint8_t(kReference | row.axes[k - before] << 2));
            }
            // The other controller is not asked.
            EXPECT_EQ(Controller(row.address == 1 ? 2 : 1).Served().size(), row.address == 1 ? before2 : before1);
        }
    }
}

TEST_F(StatorAxesNet, SpeedAndAccelerationReachTheirAxesScaled)
{
    // Speeds are divided by 10 and accelerations by 10000, both cut toward zero: -25 becomes -2,
    // 1239 becomes 123, and 9999 as well as -9999 become 0. The native setters pass their value on
    // unscaled. The large arguments are the last ones whose result still fits, such as 327679 for
    // 32767.
    struct Row {
        const char* what;
        std::function<void(CZarvoStatorDeviceNet&)> call;
        bool speed;
        uint8_t address;
        std::vector<uint8_t> axes;
        int32_t value;  // what the controller holds after it
    };
    const std::vector<Row> rows = {
        {"SetSpeedXY(-25)", [](auto& r) { r.SetSpeedXY(-25); }, true, 1, {0, 1}, -2},
        {"SetVelocityXY(1239)", [](auto& r) { r.SetVelocityXY(1239); }, true, 1, {0, 1}, 123},
        {"SetSpeedZ(-327689)", [](auto& r) { r.SetSpeedZ(-327689); }, true, 2, {0}, -32768},
        {"SetVelocityI(327679)", [](auto& r) { r.SetVelocityI(327679); }, true, 2, {1}, 32767},
        {"SetSpeedNativeZ(-7)", [](auto& r) { r.SetSpeedNativeZ(-7); }, true, 2, {0}, -7},
        {"SetAccelerationZ(9999)", [](auto& r) { r.SetAccelerationZ(9999); }, false, 2, {0}, 0},
        {"SetAccelerationXY(-9999)", [](auto& r) { r.SetAccelerationXY(-9999); }, false, 1, {0, 1}, 0},
        {"SetAccelerationI(655359999)", [](auto& r) { r.SetAccelerationI(655359999); }, false, 2, {1}, 65535},
        {"SetAccelerationNativeXY(40000)", [](auto& r) { r.SetAccelerationNativeXY(40000); }, false, 1, {0, 1},
         40000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (uint8_t address : {1, 2})
            for (uint8_t axis = 0; axis < 2; ++axis) {
                // Both parameters are preset again for each row, so values left by the row before
                // cannot pass for this row's result.
                Controller(address).SetValue(emu::kGroupWorking, kWorkingSpeed, axis, 555);
                Controller(address).SetValue(emu::kGroupWorking, kWorkingAcceleration, axis, 77);
            }
        Log().Clear();
        row.call(robot);
        EXPECT_EQ(robot.GetStatusOfLastCommand(), 0u);
        // Each axis takes a request of its own, so an XY setting costs two.
        EXPECT_EQ(Requests(emu::kBusRequest).size(), row.axes.size());
        const uint8_t parameter = row.speed ? kWorkingSpeed : kWorkingAcceleration;
        for (uint8_t address : {1, 2})
            for (uint8_t axis = 0; axis < 2; ++axis) {
                const bool set = address == row.address &&
                                 std::find(row.axes.begin(), row.axes.end(), axis) != row.axes.end();
                const uint32_t raw = Controller(address).Value(emu::kGroupWorking, parameter, axis);
                // A speed is a signed 16-bit value and has to be sign-extended before comparing.
                // An acceleration is unsigned: read as signed, 40000 would turn into -25536.
                const int32_t held = row.speed ? int32_t(int16_t(raw)) : int32_t(raw);
                // Axes that the row does not name must still hold their presets, which catches a
                // setting sent to the wrong controller or axis.
                EXPECT_EQ(held, set ? row.value : (row.speed ? 555 : 77)) << int(address) << "/" << int(axis);
            }
    }
}

TEST_F(StatorAxesNet, ValuesTheControllerCannotHoldAreRefusedUnsent)
{
    // Most of these lie one step beyond a limit after scaling: -327690 gives -32769, -10000 gives
    // -1 and 655360000 gives 65536. The range is checked on the scaled value, since -9999 is still
    // accepted as 0.
    const std::vector<std::pair<const char*, std::function<void(CZarvoStatorDeviceNet&)>>> refused = {
        {"SetSpeedXY(400000)", [](auto& r) { r.SetSpeedXY(400000); }},
        {"SetVelocityZ(-327690)", [](auto& r) { r.SetVelocityZ(-327690); }},
        {"SetSpeedNativeI(32768)", [](auto& r) { r.SetSpeedNativeI(32768); }},
        {"SetSpeedNativeXY(-32769)", [](auto& r) { r.SetSpeedNativeXY(-32769); }},
        {"SetAccelerationXY(-10000)", [](auto& r) { r.SetAccelerationXY(-10000); }},
        {"SetAccelerationZ(655360000)", [](auto& r) { r.SetAccelerationZ(655360000); }},
        {"SetAccelerationNativeI(-1)", [](auto& r) { r.SetAccelerationNativeI(-1); }},
        {"SetAccelerationNativeXY(65536)", [](auto& r) { r.SetAccelerationNativeXY(65536); }},
    };
    // The same refusals in both error modes: thrown to the caller, or only recorded as the status
    // of the last command.
    for (bool exceptions : {true, false}) {
        robot.EnableExceptions(exceptions);
        for (const auto& [what, call] : refused) {
            SCOPED_TRACE(std::string(what) + (exceptions ? " throwing" : " recorded"));
            EXPECT_EQ(StatusOf([&] { call(robot); }), exceptions ? 0xA010000Du : 0u);
            EXPECT_EQ(robot.GetStatusOfLastCommand(), 0xA010000Du);
        }
    }
    // Nothing has been logged since the setup cleared the log, so neither mode let a request out.
    EXPECT_TRUE(Log().Entries().empty());
    for (uint8_t address : {1, 2})
        for (uint8_t axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(Controller(address).Speed(axis), emu::RobotFirmware::kDefaultSpeed);
            EXPECT_EQ(Controller(address).Value(emu::kGroupWorking, kWorkingAcceleration, axis), 77u);
        }
}

TEST_F(StatorAxesNet, AFailingFirstAxisEndsAnXYSetting)
{
    // The X axis's speed command stalls: Y is not set, the stall's error stays.
    Model().Device().GetFirmware().Script(emu::BusMaster::ShortKey(false, 8, 0, 1, 0, 2),
                                          {vek::emulator::Answer::Stall(emu::kBusTimeout)});
    // With exceptions disabled no throw interrupts the XY call between its axes, so it has to
    // notice the failed X itself and stop there.
    robot.EnableExceptions(false);
    robot.SetSpeedNativeXY(100);
    // Stopping also keeps the cause: a successful Y command afterwards could replace the stall
    // with its own status.
    EXPECT_EQ(robot.GetStatusOfLastCommand(), emu::kBusTimeout);
    EXPECT_EQ(Requests(emu::kBusRequest).size(), 1u);
    EXPECT_EQ(Controller(1).Speed(1), emu::RobotFirmware::kDefaultSpeed);
}

TEST_F(StatorAxesNet, NamedMovesEndWithTheRobotsReport)
{
    // A move of Z and I ends when the controller's axes arrive; a move
    // without a reference ends with the robot's error.
    robot.MoveAbsZ(300);
    // Without a time-out argument the call returns at the robot's end report, so the positions
    // read next are the targets and not points on the way.
    robot.MoveAbsI(-200);
    int32_t z = 0, i = 0;
    robot.GetCurrentPositionZ(z);
    robot.GetCurrentPositionI(i);
    EXPECT_EQ(z, 300);
    EXPECT_EQ(i, -200);
    Model().Robot().SetReferenced(false);
    EXPECT_EQ(StatusOf([&] { robot.MoveAbsXY(10, 10); }), CZarvoDeviceNet::ZarvoError_NoReference);
    // With the end withheld, only the 50 ms time-out can finish this wait.
    Model().Robot().ScriptNextMovement(emu::MovementScript().Withhold());
    EXPECT_EQ(StatusOf([&] { robot.FindReferenceXY(50); }), CZarvoDeviceNet::ZarvoError_DLLMovementTimeout);
}

// The switch is inverted: on writes 0 and off writes 1.
TEST_F(AxisLedNet, TheAxisLedIsOnWhenItsSwitchReadsZero)
{
    robot.SetAxisLED(true);
    EXPECT_EQ(Model().LedSwitch(), 0);
    robot.SetAxisLED(false);
    EXPECT_EQ(Model().LedSwitch(), 1);
    const auto bus = Requests(emu::kBusRequest);
    ASSERT_EQ(bus.size(), 2u);
    for (const LoggedRequest& e : bus) {
        EXPECT_EQ(e.direction, Direction::Out);
        // The low five bits of wValue carry the controller address and the top three bits of
        // wIndex the bus; the other bits are masked or shifted away here.
        EXPECT_EQ(e.value & 0x1F, emu::kLedAddress);
        EXPECT_EQ(e.index >> 13, emu::kLedBus);
    }
    // Only 0 reads as on. The value 2, which SetAxisLED did not write above, counts as off just
    // like 1.
    for (const auto& [value, on] : std::vector<std::pair<uint16_t, bool>>{{0, true}, {1, false}, {2, false}}) {
        SCOPED_TRACE(value);
        Controller(emu::kLedAddress).SetValue(emu::kGroupExtension, 1, 0, value);
        EXPECT_EQ(robot.GetAxisLED(), on);
    }
}

TEST_F(AxisLedNet, AFailedLedReadIsNotAnLedSwitchedOn)
{
    // The switch really stands at on, so a false below can only come from the failed read.
    Controller(emu::kLedAddress).SetValue(emu::kGroupExtension, 1, 0, 0);
    Model().Device().GetFirmware().Script(
        emu::BusMaster::LongKey(true, emu::kGroupExtension, 1, emu::kLedBus, emu::kLedAddress, 0),
        {vek::emulator::Answer::Stall(emu::kBusTimeout)});
    EXPECT_EQ(StatusOf([&] { robot.GetAxisLED(); }), emu::kBusTimeout);
    robot.EnableExceptions(false);
    // Because 0 means on, a failed read that left its value at 0 would look like a lit LED. The
    // call therefore has to give false on an error, and only the status tells that apart from an
    // LED that is off.
    EXPECT_FALSE(robot.GetAxisLED());
    EXPECT_EQ(robot.GetStatusOfLastCommand(), emu::kBusTimeout);
}

}  // namespace
}  // namespace Vek::Usb::test
