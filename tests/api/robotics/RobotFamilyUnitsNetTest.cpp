// The units of the robot family wrappers at work against their composite
// emulated robot: the WEP robot's acquisition unit acquires the model's
// frames on the robot's handle while its serial port sends and receives and
// the robot's status poll ends its moves (real time, the frame stream
// stepped by the test); the oocyte robot's units each reach their handler
// set on the one device (lockstep virtual time).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/FamilyFixture.h"
#include "api/robotics/RobotFamilyDevicesNet.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/robotics/CompositeRobot.h"

namespace Vek::Usb::test {
namespace {

using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;

class WepAcquisitionNet : public ::testing::Test {
protected:
    WepAcquisitionNet()
    {
        model().Robot().SetReferenced(true);
        CVekUsbListNet list(DeviceEnumNet::VEK_WEP_DEVICE);
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == model().Serial())
                connected = robot.Connect(entry);
    }
    ~WepAcquisitionNet() override { robot.Dispose(); }

    emu::CompositeRobot& model() { return scenario.Robot(RobotSystem::Wep); }

    // One 64-channel queue over frames of 64 + 1 digital + 2 trailer words;
    // every frame that arrives is kept.
    void Acquire(CWEPDacqNet& unit)
    {
        unit.AddChannelDataHandler([this](CVekUsbDacqNet* dacq, int32_t handle, int32_t frames) {
            int32_t got = 0;
            const auto data = dacq->ChannelBlock().ReadFramesI16(handle, 0, frames, got);
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), data.begin(), data.end());
        });
        auto& block = unit.ChannelBlock();
        block.Init(int32_t(layout.analog + layout.digital + layout.trailerWords));
        ASSERT_GE(block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, int32_t(layout.analog), 8192, 10,
                                             SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16,
                                             0, 0),
                  0);
        block.SetCheckChecksum(2, 0);
        ASSERT_EQ(unit.StartDacq(3000, 4, 8, 8), 0u);
        auto& engine = model().Mea()->Engine(0);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return engine.PendingReads() >= 4; }, 10000));
            engine.Step(1);
        }
        ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return Frames() >= 40; }, 10000));
    }

    size_t Frames()
    {
        std::lock_guard lock(mutex);
        return samples.size() / layout.analog;
    }

    MeaLayout layout{64, 1, 2, 25000};
    emu::RobotScenario scenario{{RobotSystem::Wep}, vek::testing::UniqueSerial("WEPACQ"),
                                vek::emulator::isoch::Pacing::Stepped, layout};
    CWEPDeviceNet robot;
    uint32_t connected = 0xFFFFFFFF;
    std::mutex mutex;
    std::vector<int16_t> samples;
};

TEST_F(WepAcquisitionNet, TheAcquisitionUnitAcquiresTheModelsFramesWhileTheSerialPortAnswers)
{
    ASSERT_EQ(connected, 0u);
    CWEPDacqNet& unit = robot.WEPDacq();
    EXPECT_TRUE(unit.IsConnected());
    EXPECT_TRUE(robot.SerialPort().IsConnected());
    ASSERT_NO_FATAL_FAILURE(Acquire(unit));

    // The serial port and the robot work while frames arrive.
    robot.SerialPort().Send(std::string("WEP?"));
    const std::vector<uint8_t> sent = model().SerialPort()->Sent();
    EXPECT_EQ(std::string(sent.begin(), sent.end()), "WEP?");
    model().SerialPort()->Feed({'o', 'k', 0, 0});
    EXPECT_EQ(robot.SerialPort().ReceiveString(), "ok");
    EXPECT_EQ(StatusOf([&] { robot.MoveAbs(1, 1, 100, 0, 5000); }), 0u);

    EXPECT_EQ(unit.StopDacq(), 0u);
    std::lock_guard lock(mutex);
    ASSERT_GE(samples.size() / layout.analog, 40u);
    for (size_t n = 0; n < samples.size() / layout.analog; ++n)
        for (uint32_t ch = 0; ch < layout.analog; ++ch)
            ASSERT_EQ(uint16_t(samples[n * layout.analog + ch]), MeaDeviceModel::Sample(ch, n)) << n << " " << ch;
}

TEST_F(WepAcquisitionNet, DisposingTheRobotStopsItsUnitsAcquisition)
{
    ASSERT_EQ(connected, 0u);
    ASSERT_NO_FATAL_FAILURE(Acquire(robot.WEPDacq()));
    robot.Dispose();
    EXPECT_FALSE(robot.WEPDacq().IsConnected());
    // The unit's loop ended while the robot's handle was open: no read is left on the stream.
    EXPECT_TRUE(vek::testing::RealWaitUntil([&] { return model().Mea()->Engine(0).PendingReads() == 0; }, 10000));
    EXPECT_EQ(StatusOf([&] { robot.WEPDacq().GetSamplerate(0); }), 0xE0100013u);
}

class CendrixUnitsNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto entry = scene.Entry(RobotSystem::Cendrix);
        ASSERT_TRUE(entry.has_value());
        ASSERT_EQ(robot.Connect(*entry), 0u);
        scene.time.Watch(robot.GetZarvoDevice()->ShareLoop());
    }
    void TearDown() override { robot.Dispose(); }
    emu::CompositeRobot& Model() { return scene.Robot(RobotSystem::Cendrix); }

    FamilyScene scene{{RobotSystem::Cendrix}};
    CCendrixDeviceNet robot;
};

TEST_F(CendrixUnitsNet, EachUnitReachesItsSetOnTheOneDevice)
{
    robot.GetZarvoDacq().SetUClamp(-40);
    EXPECT_EQ(Model().Dacq()->Value(0x0171), static_cast<uint32_t>(-40));

    robot.GetZarvoFluidDevice().SetValve(0x5);
    robot.GetZarvoFluidDevice().SetSingleValve(3, true);
    EXPECT_EQ(Model().Fluid()->Value(0x81), 0x5u);
    EXPECT_EQ(Model().Fluid()->SingleValve(3), 1);
    robot.GetZarvoFluidDevice().PumpOn(1, 250);
    EXPECT_TRUE(Model().Pumps()->OutputOn(1));
    EXPECT_TRUE(Model().Pumps()->Rotating(1));
    EXPECT_EQ(Model().Pumps()->Speed(1), 250);
    EXPECT_FALSE(Model().Pumps()->OutputOn(0));

    robot.GetGilsonDevice().ConnectSlave(7);
    robot.GetGilsonDevice().SendImmediate('A');
    robot.GetGilsonDevice().SendBuffered("XY");
    EXPECT_EQ(Model().Bridge()->Slaves(), std::vector<uint8_t>{7});
    EXPECT_EQ(Model().Bridge()->Immediates(), std::vector<uint8_t>{'A'});
    ASSERT_EQ(Model().Bridge()->Attempts().size(), 1u);
    EXPECT_EQ(Model().Bridge()->Attempts()[0].text, "XY");

    robot.GetVekBus_Extension().SetLEDSwitch(emu::kLedBus, emu::kLedAddress, 1);
    EXPECT_EQ(Model().LedSwitch(), 1);
    EXPECT_FALSE(robot.GetAxisLED());

    // Both acquisition units (the native robot's and the wrapper's) use the
    // robot's one poll; the wrapper's runs a table on it.
    CZarvoStatusPollLoop* loop = robot.GetZarvoDevice()->GetLoopPointer();
    EXPECT_EQ(robot.GetZarvoDacq().GetZarvoDacq()->GetLoopPointer(), loop);
    EXPECT_EQ(robot.GetCendrixDevice()->GetZarvoDacq()->GetLoopPointer(), loop);
    Model().Dacq()->SetTableTime(30);
    EXPECT_EQ(StatusOf([&] { robot.GetZarvoDacq().RunTable(1000); }), 0u);
    EXPECT_EQ(Model().Dacq()->TablesRun(), 1u);
}

}  // namespace
}  // namespace Vek::Usb::test
