// The emulated robot units' own checks, by control transfers to their
// firmware: the robot firmware on another model's device; the clamp
// amplifier's sizes and its table ends through the robot's packet queue (a
// stop drops a run's end still due); the TEER buffer's chunk reads from the
// buffer index; the measuring system's and the extension's size checks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "emulator/Scenario.h"
#include "emulator/robotics/RobotDacqFirmware.h"
#include "emulator/robotics/RobotFirmware.h"
#include "emulator/robotics/SelvaneFirmware.h"
#include "emulator/robotics/TeerFirmware.h"
#include "emulator/robotics/ZomFirmware.h"
#include "platform/Clock.h"

namespace vek::emulator::robotics {
namespace {

using Bytes = std::vector<uint8_t>;

class RobotUnitModels : public ::testing::Test {
protected:
    RobotUnitModels()
    {
        device->SetPlugged(true);
        EXPECT_TRUE(device->SetConfigurationValue(1));
    }
    ControlResult In(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        return device->GetFirmware().Control(SetupPacket::VendorIn(request, value, index, length));
    }
    ControlResult Out(uint8_t request, uint16_t value, uint16_t index, Bytes data)
    {
        return device->GetFirmware().Control(SetupPacket::VendorOut(request, value, index, uint16_t(data.size())),
                                             data);
    }
    // Until the robot's thread has pushed what is due (bounded, real time).
    bool Pushed(uint64_t n)
    {
        for (int i = 0; i < 5000 && robot.Pushed() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return robot.Pushed() == n && robot.Due() == 0;
    }

    platform::ScopedTestClock clock{false};  // first in, last out; moved by hand
    std::shared_ptr<EmulatedDevice> device = MakeDefaultDevice();
    RobotFirmware robot{device};
};

TEST_F(RobotUnitModels, TheRobotFirmwareServesAnotherModelsDevice)
{
    EXPECT_EQ(&robot.Device(), device.get());
    EXPECT_THROW(robot.Generic(), std::logic_error);
    ASSERT_TRUE(Out(kRobotRequest, 0x800, 0, {1, 0, 0, 0}).Ok());
    EXPECT_EQ(robot.AirValve(), 1u);
    const uint64_t id = robot.PushAfter(100, TableEndPacket());
    EXPECT_TRUE(robot.DropScheduled(id));
    EXPECT_FALSE(robot.DropScheduled(id)) << "once";
    EXPECT_EQ(robot.Scheduled(), 0u);
}

TEST_F(RobotUnitModels, TableEndsGoOutThroughTheRobotsQueue)
{
    RobotDacqFirmware dacq(robot);
    dacq.SetTableTime(500);
    ASSERT_TRUE(Out(kRobotDacqRequest, 0x0210, 0, {}).Ok());
    EXPECT_EQ(robot.Scheduled(), 1u);
    clock->Advance(500);
    ASSERT_TRUE(Pushed(1));
    const Bytes end = TableEndPacket();
    ASSERT_EQ(end.size(), 33u);
    EXPECT_EQ(end[32], 1);
    EXPECT_EQ(end[0], 0) << "no move end";

    // A stop drops the run's end still due and reports at once.
    ASSERT_TRUE(Out(kRobotDacqRequest, 0x0210, 0, {}).Ok());
    ASSERT_TRUE(Out(kRobotDacqRequest, 0x0211, 0, {}).Ok());
    ASSERT_TRUE(Pushed(2));
    clock->Advance(1000);
    EXPECT_TRUE(Pushed(2)) << "the stopped run's end never comes";
    EXPECT_EQ(dacq.TablesRun(), 2u);
    EXPECT_EQ(dacq.TablesStopped(), 1u);

    dacq.WithholdTableEnds(true);
    ASSERT_TRUE(Out(kRobotDacqRequest, 0x0210, 0, {}).Ok());
    EXPECT_EQ(robot.Scheduled(), 0u);
}

TEST_F(RobotUnitModels, TheClampAmplifierRefusesWrongSizes)
{
    RobotDacqFirmware dacq(robot);
    struct SizeCase {
        uint16_t value;
        uint16_t index;
        Bytes data;
        bool ok;
    };
    const std::vector<SizeCase> cases = {
        {0x0171, 0, {1, 2}, false},          // a 4-byte value with 2
        {0x0171, 1, {1, 2, 3, 4}, false},    // a value at wIndex 0 only
        {0x0400, 7, {1, 2, 3, 4}, true},     // kept per output
        {0x0176, 9, {2}, false},             // a bit is 0 or 1
        {0x0401, 0, {1, 2, 3}, false},       // coefficients of 4 bytes each
        {0x0401, 0, {}, true},               // none
        {0x0011, 0, Bytes(12, 0), false},    // a ramp has 16
        {0x0210, 0, {0}, false},             // a run without data
        {0x0141, 0, {1, 2, 3, 4}, false},    // read only
        {0x1234, 0, {1, 2, 3, 4}, false},    // unknown
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.value);
        const ControlResult r = Out(kRobotDacqRequest, c.value, c.index, c.data);
        EXPECT_EQ(r.Ok(), c.ok);
    }
    EXPECT_EQ(dacq.TablesRun(), 0u);
    EXPECT_EQ(In(kRobotDacqRequest, 0x5001, 3, 257).data.size(), 257u);
    EXPECT_EQ(In(kRobotDacqRequest, 0x0401, 0, 28).data, Bytes(28, 0));
}

TEST_F(RobotUnitModels, TeerChunksReadFromTheBufferIndex)
{
    TeerFirmware teer(*device);
    teer.SetSamples({1, 2, 3});
    ASSERT_TRUE(Out(0x4A, 0x310F, 0, {1, 0, 0, 0}).Ok());
    EXPECT_EQ(In(0x4A, 0x310A, 0, 12).data, (Bytes{2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0})) << "zeros past the end";
    EXPECT_EQ(teer.BufferIndex(), 4u);
    EXPECT_EQ(In(0x4A, 0x310E, 0, 4).data, (Bytes{3, 0, 0, 0})) << "n follows the buffer";
    teer.SetSizes(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(In(0x4A, 0x310C, 0, 4).data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(Out(0x4A, 0x3108, 0, {1, 2, 3, 4}).Ok()) << "the controller parameters are 12 bytes";
    EXPECT_FALSE(Out(0x4A, 0x3110, 0, {1, 2, 3, 4}).Ok()) << "the adapter code is read only";
}

TEST_F(RobotUnitModels, SystemAndExtensionSizes)
{
    SelvaneFirmware selvane(*device);
    EXPECT_TRUE(Out(0x4A, 0x803, 0, {1, 0, 2, 0}).Ok());
    EXPECT_FALSE(Out(0x4A, 0x803, 0, {1, 0, 2}).Ok());
    EXPECT_FALSE(Out(0x4A, 0x801, 0, {1}).Ok());
    EXPECT_EQ(selvane.Writes(0x803), 1u);

    ZomFirmware zom(*device, 2);
    EXPECT_TRUE(Out(kRobotRequest, 0x1401, 4, {9, 0, 0, 0}).Ok());
    EXPECT_EQ(zom.Register(1, 4), 9u);
    EXPECT_FALSE(Out(kRobotRequest, 0x1401, 8, {0, 0, 0, 0}).Ok()) << "the program starts on channel 0 only";
    EXPECT_FALSE(Out(kRobotRequest, 0x1400, 9, {0, 0, 0, 0}).Ok());
    EXPECT_FALSE(Out(kRobotRequest, 0x1402, 0, {0, 0, 0, 0}).Ok()) << "beyond the extension's channels";
    EXPECT_EQ(zom.Starts(), 0u);
}

}  // namespace
}  // namespace vek::emulator::robotics
