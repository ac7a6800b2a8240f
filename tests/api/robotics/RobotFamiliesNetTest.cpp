// The robot family devices' families: each native and API class reports its
// device family; device lists of a family list each emulated robot system
// of that family once; Connect() of each API class finds its own system (the
// TEER machine shares family 21 with the stator robot, which is plugged
// first, so it is connected by its entry).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/robotics/FamilyFixture.h"
#include "api/robotics/RobotFamilyDevicesNet.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"

namespace Vek::Usb::test {
namespace {

struct FamilyClass {
    const char* name;
    RobotSystem system;
    int32_t family;
    std::function<std::unique_ptr<CZarvoDevice>()> native;
    std::function<std::unique_ptr<CZarvoDeviceNet>()> api;
};

template <class N, class A>
FamilyClass Class(const char* name, RobotSystem system, int32_t family)
{
    return {name, system, family, [] { return std::make_unique<N>(); }, [] { return std::make_unique<A>(); }};
}

const std::vector<FamilyClass>& Classes()
{
    static const std::vector<FamilyClass> classes = {
        Class<CZarvoStatorDevice, CZarvoStatorDeviceNet>("stator", RobotSystem::Stator, 21),
        Class<CZarvoInjectDevice, CZarvoInjectDeviceNet>("inject", RobotSystem::Inject, 23),
        Class<CCendrixDevice, CCendrixDeviceNet>("cendrix", RobotSystem::Cendrix, 22),
        Class<CTEERMachineDevice, CTEERMachineDeviceNet>("teer", RobotSystem::TeerMachine, 21),
        Class<CTremacDevice, CTremacDeviceNet>("tremac", RobotSystem::Tremac, 24),
        Class<CEncapsulatorDevice, CEncapsulatorDeviceNet>("encapsulator", RobotSystem::Encapsulator, 26),
        Class<CWEPDevice, CWEPDeviceNet>("wep", RobotSystem::Wep, 29),
        Class<CGLKDevice, CGLKDeviceNet>("glk", RobotSystem::Glk, 30),
        Class<CMeasureTableDevice, CMeasureTableDeviceNet>("table", RobotSystem::MeasureTable, 27),
        Class<CZOMDevice, CZOMDeviceNet>("zom", RobotSystem::Zom, 28),
        Class<CRudizIvederDevice, CRudizIvederDeviceNet>("rudiz", RobotSystem::RudizIveder, 25),
    };
    return classes;
}

TEST(RobotFamiliesNet, EachClassReportsItsFamily)
{
    for (const FamilyClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int32_t>(c.native()->GetDeviceEnum()), c.family);
        EXPECT_EQ(static_cast<int32_t>(c.api()->GetDeviceEnum()), c.family);
        // The emulated system is listed by the same family.
        EXPECT_EQ(static_cast<int32_t>(emu::InfoOf(c.system).family), c.family);
    }
}

class RobotFamiliesListNet : public ::testing::Test {
protected:
    // Every system; the stator first, so it is the first of family 21.
    static std::vector<RobotSystem> All()
    {
        std::vector<RobotSystem> all;
        for (const FamilyClass& c : Classes())
            all.push_back(c.system);
        return all;
    }
    FamilyScene scene{All()};
};

TEST_F(RobotFamiliesListNet, AFamilysListHoldsEachOfItsRobotsOnce)
{
    std::map<int32_t, std::multiset<std::string>> expected;
    for (const auto& robot : scene.scenario.Robots())
        expected[int32_t(robot->Info().family)].insert(robot->Serial());
    for (int32_t family = 21; family <= 30; ++family) {
        SCOPED_TRACE(family);
        CVekUsbListNet list(static_cast<DeviceEnumNet>(family));
        std::multiset<std::string> listed;
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            listed.insert(entry.SerialNumber());
        EXPECT_EQ(listed, expected[family]);
    }
    EXPECT_EQ(expected[21].size(), 2u);  // the stator robot and the TEER machine
}

TEST_F(RobotFamiliesListNet, ConnectOfEachClassFindsItsOwnRobot)
{
    for (const FamilyClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CZarvoDeviceNet> robot = c.api();
        if (c.system == RobotSystem::TeerMachine) {
            const auto entry = scene.Entry(c.system);
            ASSERT_TRUE(entry.has_value());
            ASSERT_EQ(robot->Connect(*entry), 0u);
        } else {
            ASSERT_EQ(robot->Connect(), 0u);
        }
        EXPECT_TRUE(robot->IsConnected());
        EXPECT_EQ(robot->GetSerialNumber(), scene.Robot(c.system).Serial());
        // It reaches its own device: a robot command lands in that log alone.
        for (const auto& other : scene.scenario.Robots())
            other->Device().GetFirmware().Log().Clear();
        robot->NullCommand(0x42);
        for (const auto& other : scene.scenario.Robots())
            EXPECT_EQ(Logged(*other, emu::kRobotRequest, 0x942), other->System() == c.system) << other->Serial();
        robot->Disconnect();
        EXPECT_FALSE(robot->IsConnected());
    }
}

// The native classes connect the same way (by entry; the stator by family).
TEST_F(RobotFamiliesListNet, NativeConnectFindsItsOwnRobot)
{
    for (const FamilyClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CZarvoDevice> robot = c.native();
        if (c.system == RobotSystem::TeerMachine) {
            const auto entry = scene.Entry(c.system);
            ASSERT_TRUE(entry.has_value());
            ASSERT_EQ(robot->Connect(*entry->GetUnManagedPointer()), 0u);
        } else {
            ASSERT_EQ(robot->Connect(), 0u);
        }
        EXPECT_EQ(robot->GetSerialNumber(), scene.Robot(c.system).Serial());
        robot->Disconnect();
    }
}

}  // namespace
}  // namespace Vek::Usb::test
