// Acquisition through CZarvoDacqNet from the emulated acquisition model of a
// robot (the MEA model with the robot's product id, carrying the robot
// firmware and the clamp amplifier's request 0x69): a unit associated to its
// connected robot streams the model's frames on the robot's handle while the
// robot's status poll ends its moves and the unit's tables; a unit alone
// runs a poll of its own while it is connected. Real time; the frame stream
// is stepped by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/ZarvoDacqNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/robotics/RobotDacqFirmware.h"
#include "emulator/robotics/RobotFirmware.h"

namespace Vek::Usb {
namespace {

namespace emu = vek::emulator::robotics;
using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;

uint32_t StatusOf(const std::function<void()>& call)
{
    try {
        call();
        return 0;
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
}

class RobotDacqAcquisitionNet : public ::testing::Test {
protected:
    RobotDacqAcquisitionNet()
        : mea(serial, layout, vek::emulator::isoch::Pacing::Stepped, emu::kRobotProductId),
          robot(mea.DevicePtr()),
          model(robot)
    {
        machine.Driver().SetDriverVersion(3, 18);
        const int root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
        EXPECT_TRUE(mea.Plug(machine, &tree, root, 1));
        EXPECT_TRUE(mea.Device().SetConfigurationValue(1));
        robot.SetReferenced(true);
    }

    void Connect(CVekUsbNet& device)
    {
        CVekUsbListNet list(DeviceEnumNet::VEK_ZARVO_DEVICE);
        bool found = false;
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == serial) {
                found = true;
                ASSERT_EQ(device.Connect(entry), 0u);
            }
        }
        ASSERT_TRUE(found);
    }

    // One 64-channel queue over frames of 64 + 1 digital + 2 trailer words;
    // every frame that arrives is kept.
    void Acquire(CZarvoDacqNet& unit)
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
        auto& engine = mea.Engine(0);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return engine.PendingReads() >= 4; }, 10000));
            engine.Step(1);
        }
        ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return Frames() >= 40; }, 10000));
    }

    // The frames kept hold the model's samples, in order.
    void ExpectTheModelsFrames()
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(samples.size() / layout.analog, 40u);
        for (size_t n = 0; n < samples.size() / layout.analog; ++n)
            for (uint32_t ch = 0; ch < layout.analog; ++ch)
                ASSERT_EQ(uint16_t(samples[n * layout.analog + ch]), MeaDeviceModel::Sample(ch, n)) << n << " " << ch;
    }

    size_t Frames()
    {
        std::lock_guard lock(mutex);
        return samples.size() / layout.analog;
    }

    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::kdriver::UsbTree tree;
    std::string serial = vek::testing::UniqueSerial("RDQ");
    MeaLayout layout{64, 1, 2, 25000};
    MeaDeviceModel mea;
    emu::RobotFirmware robot;
    emu::RobotDacqFirmware model;
    std::mutex mutex;
    std::vector<int16_t> samples;
};

TEST_F(RobotDacqAcquisitionNet, AUnitOnItsRobotAcquiresWhileTheRobotsPollEndsMovesAndTables)
{
    CZarvoDeviceNet device;
    CZarvoDacqNet unit(device);
    unit.AssociateToThis(&device);
    ASSERT_NO_FATAL_FAILURE(Connect(device));
    EXPECT_TRUE(unit.IsConnected());
    CZarvoStatusPollLoop& loop = *device.GetZarvoDevice()->GetLoopPointer();
    EXPECT_EQ(unit.GetZarvoDacq()->GetLoopPointer(), &loop);
    EXPECT_FALSE(unit.GetZarvoDacq()->OwnsStatusPollLoop());
    EXPECT_TRUE(loop.IsPolling());

    ASSERT_NO_FATAL_FAILURE(Acquire(unit));
    model.SetTableTime(20);
    EXPECT_EQ(StatusOf([&] { unit.RunTable(5000); }), 0u);
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, 100, 0, 5000); }), 0u);
    EXPECT_EQ(model.TablesRun(), 1u);
    unit.SetUClamp(-40);
    EXPECT_EQ(model.Value(0x0171), static_cast<uint32_t>(-40)) << "on the robot's handle";
    EXPECT_EQ(unit.StopDacq(), 0u);
    ExpectTheModelsFrames();

    // The robot's disconnect takes its unit along and stops the shared poll.
    device.Disconnect();
    EXPECT_FALSE(unit.IsConnected());
    EXPECT_FALSE(loop.IsPolling());
}

TEST_F(RobotDacqAcquisitionNet, AUnitAloneAcquiresAndPollsWhileConnected)
{
    CZarvoDacqNet unit;
    EXPECT_TRUE(unit.GetZarvoDacq()->OwnsStatusPollLoop());
    CZarvoStatusPollLoop& loop = *unit.GetZarvoDacq()->GetLoopPointer();
    EXPECT_FALSE(loop.IsPolling());
    ASSERT_NO_FATAL_FAILURE(Connect(unit));
    EXPECT_TRUE(loop.IsPolling());
    ASSERT_NO_FATAL_FAILURE(Acquire(unit));
    EXPECT_EQ(StatusOf([&] { unit.RunTable(5000); }), 0u);
    EXPECT_EQ(unit.StopDacq(), 0u);
    ExpectTheModelsFrames();
    unit.Disconnect();
    EXPECT_FALSE(loop.IsPolling());
    EXPECT_EQ(StatusOf([&] { unit.RunTable(); }), 0xE0100600u);
}

}  // namespace
}  // namespace Vek::Usb
