// One motor axis driven by short commands on virtual time: the position
// follows the movement as time passes, an early stop holds it, the current
// speed falls to 0 over the following reads (or never, for a pump that keeps
// reporting).
#include <gtest/gtest.h>

#include <vector>

#include "api/robotics/BusFixture.h"
#include "api/robotics/VekBus_MotorControlNet.h"

namespace Vek::Usb::test {
namespace {

using BusMotionNet = BusFixture;

TEST_F(BusMotionNet, AMovementFollowsVirtualTimeAndAStopHoldsIt)
{
    CVekBus_MotorControlNet mc(device);
    mc.SetMCSpeed(0, 3, 1, 1000);  // units per second
    mc.SetMCCurrentPosition(0, 3, 1, -500);
    mc.SetMCNewPosition(0, 3, 1, 4500);
    EXPECT_EQ(mc.GetMCNewPosition(0, 3, 1), 4500);
    mc.StartMCMovement(0, 3, 1);
    EXPECT_EQ(mc.GetMCMovement(0, 3, 1), 1);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 1), -500);

    clock->Advance(1000);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 1), 500);
    EXPECT_EQ(mc.GetMCCurrentSpeed(0, 3, 1), 1000);
    clock->Advance(1250);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 1), 1750);
    EXPECT_EQ(motor->Position(1), 1750);
    EXPECT_EQ(mc.GetMCMovement(0, 3, 1), 1);
    EXPECT_EQ(motor->Position(0), 0) << "the other axis stays";

    mc.StopMCMovement(0, 3, 1);
    clock->Advance(3000);
    EXPECT_EQ(mc.GetMCMovement(0, 3, 1), 0);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 1), 1750) << "stopped where it was";
    std::vector<int16_t> speeds;
    for (int i = 0; i < 5; ++i)
        speeds.push_back(mc.GetMCCurrentSpeed(0, 3, 1));
    EXPECT_EQ(speeds, (std::vector<int16_t>{750, 500, 250, 0, 0})) << "falls over three reads";

    // Backwards to a target it reaches: at rest there, speed 0 at once.
    mc.SetMCNewPosition(0, 3, 1, 1250);
    mc.StartMCMovement(0, 3, 1);
    clock->Advance(250);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 1), 1500);
    EXPECT_EQ(mc.GetMCCurrentSpeed(0, 3, 1), -1000);
    clock->Advance(250);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 1), 1250);
    EXPECT_EQ(mc.GetMCMovement(0, 3, 1), 0);
    EXPECT_EQ(mc.GetMCCurrentSpeed(0, 3, 1), 0);

    // The messages: speed (long form), position and target (4-byte short),
    // start and stop without data.
    const auto log = BusLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].value, 0x8443);
    EXPECT_EQ(log[1].value, 0x2E03);
    EXPECT_EQ(log[2].value, 0x3603);
    EXPECT_EQ(log[4].value, 0x3C03);
    EXPECT_TRUE(log[4].data.empty());
}

TEST_F(BusMotionNet, APumpSpeedFallsOverReadsOrNever)
{
    CVekBus_MotorControlNet mc(device);
    mc.SetMCOutputOnOff(0, 2, 0, true);
    mc.SetMCRotation(0, 2, 0, 1);
    mc.SetMCSpeed(0, 2, 0, 300);
    EXPECT_TRUE(motor2->OutputOn(0));
    EXPECT_TRUE(motor2->Rotating(0));
    EXPECT_EQ(mc.GetMCCurrentSpeed(0, 2, 0), 300);
    EXPECT_EQ(mc.GetMCSpeedShortCommand(0, 2, 0), 300) << "one speed, two message forms";

    motor2->SetSpeedFallReads(0, 1);
    mc.SetMCSpeed(0, 2, 0, 0);
    EXPECT_EQ(mc.GetMCCurrentSpeed(0, 2, 0), 150);
    EXPECT_EQ(mc.GetMCCurrentSpeed(0, 2, 0), 0);
    mc.SetMCRotation(0, 2, 0, 0);
    mc.SetMCOutputOnOff(0, 2, 0, false);
    EXPECT_FALSE(motor2->Rotating(0));
    EXPECT_FALSE(mc.GetMCOutputOnOff(0, 2, 0));

    motor2->SetSpeedFallReads(1, emu::MotorController::kNeverStops);
    mc.SetMCRotation(0, 2, 1, 1);
    mc.SetMCSpeedShortCommand(0, 2, 1, -200);
    mc.SetMCSpeedShortCommand(0, 2, 1, 0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(mc.GetMCCurrentSpeed(0, 2, 1), -200) << "read " << i;
}

}  // namespace
}  // namespace Vek::Usb::test
