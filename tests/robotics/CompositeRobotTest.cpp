// The composite emulated robots' own checks, by control transfers to each
// system's device: its product id, and which handler sets answer there (a
// set a system lacks stalls), the bus slaves at their places, the LED
// switch on the oocyte robot's Z/I controller; a scenario plugs its systems
// under their serials.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/robotics/CompositeRobot.h"
#include "platform/Clock.h"

namespace vek::emulator::robotics {
namespace {

using Bytes = std::vector<uint8_t>;

// One request that only a set answers.
struct SetProbe {
    const char* set;
    SetupPacket setup;
};

// Bus long read of command 1 in a group at (bus number, bus address).
SetupPacket BusRead(uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress, uint16_t length)
{
    const uint16_t value = uint16_t(busaddress | 3u << 5 | uint32_t(group >> 4) << 12);
    const uint16_t index = uint16_t(command | busnumber << 13);
    return SetupPacket::VendorIn(kBusRequest, value, index, length);
}

const std::vector<SetProbe>& Probes()
{
    static const std::vector<SetProbe> probes = {
        {"clamp amplifier", SetupPacket::VendorIn(kRobotDacqRequest, 0x0002, 0, 4)},
        {"fluid control", SetupPacket::VendorIn(kFluidControlRequest, 0x81, 0, 4)},
        {"pumps", BusRead(kGroupWorking, 13, kPumpBus, kPumpAddress, 2)},
        {"bridge", SetupPacket::VendorIn(kInstrumentRequest, 0x904, 0, 32)},
        {"LED switch", BusRead(kGroupExtension, 1, kLedBus, kLedAddress, 2)},
        {"TEER", SetupPacket::VendorIn(kInstrumentRequest, 0x3101, 0, 4)},
        {"serial port", SetupPacket::VendorIn(kInstrumentRequest, 0x403, 0, 4)},
        {"ZOM extension", SetupPacket::VendorIn(kRobotRequest, kZomRegisters, kZomStateRegister, 4)},
        {"sensor", BusRead(kGroupSensor, 3, kSensorBus, kSensorAddress, 2)},
        {"MEA model", SetupPacket::VendorIn(0x46, 0, 0, 4)},
    };
    return probes;
}

// The sets each system carries (the robot's own 0x67 and bus in all).
std::set<std::string> SetsOf(RobotSystem system)
{
    switch (system) {
    case RobotSystem::Cendrix:
        return {"clamp amplifier", "fluid control", "pumps", "bridge", "LED switch", "MEA model"};
    case RobotSystem::Tremac:
        return {"clamp amplifier", "MEA model"};
    case RobotSystem::Encapsulator:
        return {"fluid control", "pumps"};
    case RobotSystem::TeerMachine:
        return {"TEER"};
    case RobotSystem::Wep:
        return {"serial port", "MEA model"};
    case RobotSystem::Zom:
        return {"ZOM extension", "sensor"};
    case RobotSystem::MeasureTable:
    case RobotSystem::RudizIveder:
        return {"sensor"};
    default:
        return {};
    }
}

TEST(CompositeRobot, EachSystemCarriesItsSetsAndNoOthers)
{
    platform::ScopedTestClock clock;
    for (const RobotSystemInfo& info : RobotSystems()) {
        SCOPED_TRACE(info.name);
        CompositeRobot robot(info.system, std::string("CR") + info.name);
        robot.Device().SetPlugged(true);
        ASSERT_TRUE(robot.Device().SetConfigurationValue(1));
        EXPECT_EQ(robot.Device().Descriptors().Spec().idProduct, info.productId);
        EXPECT_EQ(robot.Mea() != nullptr, info.acquisition);
        EXPECT_EQ(robot.Generic() != nullptr, !info.acquisition);
        // The robot itself answers everywhere: its air valve store.
        EXPECT_TRUE(robot.Device().GetFirmware().Control(SetupPacket::VendorIn(kRobotRequest, 0x800, 0, 4)).Ok());
        const std::set<std::string> sets = SetsOf(info.system);
        for (const SetProbe& probe : Probes()) {
            SCOPED_TRACE(probe.set);
            const ControlResult r = robot.Device().GetFirmware().Control(probe.setup);
            EXPECT_EQ(r.Ok(), sets.count(probe.set) == 1);
        }
    }
}

TEST(CompositeRobot, TheOocyteRobotsLedSwitchSitsOnItsZIController)
{
    platform::ScopedTestClock clock;
    CompositeRobot robot(RobotSystem::Cendrix, "CRLED");
    robot.Device().SetPlugged(true);
    ASSERT_TRUE(robot.Device().SetConfigurationValue(1));
    const uint16_t value = uint16_t(kLedAddress | 2u << 5 | uint32_t(kGroupExtension >> 4) << 12);
    const Bytes on = {0, 0};
    ASSERT_TRUE(robot.Device().GetFirmware().Control(SetupPacket::VendorOut(kBusRequest, value, 1, 2), on).Ok());
    EXPECT_EQ(robot.LedSwitch(), 0);
    const Bytes off = {1, 0};
    ASSERT_TRUE(robot.Device().GetFirmware().Control(SetupPacket::VendorOut(kBusRequest, value, 1, 2), off).Ok());
    EXPECT_EQ(robot.LedSwitch(), 1);
    // The controller still moves its axes.
    EXPECT_EQ(robot.Robot().Controller(kLedAddress).StartMovement(0), 0u);
}

TEST(CompositeRobot, AScenarioPlugsItsSystemsUnderTheirSerials)
{
    platform::ScopedTestClock clock;
    RobotScenario scenario({RobotSystem::Stator, RobotSystem::Wep, RobotSystem::Glk}, "SCN");
    ASSERT_EQ(scenario.Robots().size(), 3u);
    EXPECT_EQ(scenario.Robot(RobotSystem::Wep).Serial(), "SCNwep");
    for (const auto& robot : scenario.Robots())
        EXPECT_TRUE(robot->Device().Plugged()) << robot->Serial();
    EXPECT_THROW(scenario.Robot(RobotSystem::Zom), std::out_of_range);
}

}  // namespace
}  // namespace vek::emulator::robotics
