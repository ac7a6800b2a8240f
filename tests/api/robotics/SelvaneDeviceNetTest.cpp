// The robot-based measuring system through CSelvaneDeviceNet on a device of
// family 34 carrying the robot firmware, the fluid-control and the system's
// own handler sets: its children (the wrapper's and the native system's)
// connect on its handle with it, the robot child's status poll runs while it
// is connected, and its six settings send their bytes. Real time (the
// robots' polls run).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "api/robotics/SelvaneDeviceNet.h"
#include "api/robotics/UnitFixture.h"
#include "core/list/DeviceId.h"
#include "emulator/robotics/FluidControlFirmware.h"
#include "emulator/robotics/RobotFirmware.h"
#include "emulator/robotics/SelvaneFirmware.h"

namespace Vek::Usb::test {
namespace {

namespace emu = vek::emulator::robotics;

class SelvaneDeviceNet : public UnitFixture {
protected:
    SelvaneDeviceNet()
        : UnitFixture(vek::products::kSelvaneDevice, Time::Real),
          robot(model.DevicePtr()),
          fluid(Firmware()),
          settings(Device())
    {
    }

    void SetUp() override
    {
        // The system connects by itself, not through the plain device.
        ASSERT_NO_FATAL_FAILURE(Connect(system));
        Log().Clear();
    }

    emu::RobotFirmware robot;
    emu::FluidControlFirmware fluid;
    emu::SelvaneFirmware settings;
    CSelvaneDeviceNet system;
};

TEST_F(SelvaneDeviceNet, ItsChildrenConnectOnItsHandleWithIt)
{
    EXPECT_EQ(system.GetDeviceEnum(), DeviceEnumNet::VEK_SELVANE_DEVICE);
    CSelvaneDevice* native = system.GetSelvaneDevice();
    ASSERT_NE(native, nullptr);
    vekusb_hal_device_t* handle = native->GetDeviceHandle();
    ASSERT_NE(handle, nullptr);

    // Both sets of children: the native system's own and the wrapper's.
    std::vector<CVekUsbNet*> wrappers = {&system.ZarvoDevice(), &system.FluidControlDevice(), &system.DacqDevice()};
    std::vector<CVekUsb*> children = {native->GetZarvoDevice(), native->GetFluidControlDevice(),
                                      native->GetDacqDevice()};
    for (CVekUsbNet* w : wrappers)
        children.push_back(w->GetUnManagedPointer());
    EXPECT_EQ(native->GetAssociatedDevices().size(), 6u);
    for (CVekUsb* child : children) {
        EXPECT_EQ(child->GetParent(), native);
        EXPECT_TRUE(child->IsConnected());
        EXPECT_EQ(child->GetDeviceHandle(), handle);
    }
    CZarvoStatusPollLoop& loop = *system.ZarvoDevice().GetZarvoDevice()->GetLoopPointer();
    EXPECT_TRUE(loop.IsPolling()) << "the robot child's status poll runs";
    EXPECT_TRUE(native->GetZarvoDevice()->GetLoopPointer()->IsPolling());

    // The children's commands reach the system's device.
    system.ZarvoDevice().SetAirValve(1);
    EXPECT_EQ(robot.AirValve(), 1u);
    system.FluidControlDevice().SetValve(0x21);
    EXPECT_EQ(fluid.Value(0x81), 0x21u);
    // Two robots poll the one device (the native system's and the wrapper's):
    // one reads, the other receives what it reads once it has joined it.
    std::atomic<int> seen{0};
    system.ZarvoDevice().ZarvoStatusEvent += [&](std::vector<uint8_t>) { ++seen; };
    int polls = 0;
    EXPECT_TRUE(vek::testing::RealWaitUntil(
        [&] {
            if (polls++ % 20 == 0)
                robot.PushAfter(0, std::vector<uint8_t>(8, 0));
            return seen.load() > 0;
        },
        10000));
    robot.SetReferenced(true);
    EXPECT_EQ(StatusOfCall([&] { system.ZarvoDevice().MoveAbs(1, 1, 50, 0, 5000); }), 0u)
        << "a move ends through the child's poll";

    system.Disconnect();
    for (CVekUsb* child : children)
        EXPECT_FALSE(child->IsConnected());
    EXPECT_FALSE(loop.IsPolling());
}

TEST_F(SelvaneDeviceNet, SettingsSendTheirBytes)
{
    system.SetSwitches(0x1234);
    system.SetAdcChannels(7);
    system.SetAdcSamplePos({1, 2, 0x0300});
    system.SetDacMode(2);
    system.SetDacPulseform({-1, 2});
    system.SetDacPeriode(1000);
    const std::vector<LoggedRequest> log = LogOf(0x4A);
    const std::vector<std::pair<uint16_t, Bytes>> expected = {
        {0x801, {0x34, 0x12}},
        {0x802, {7}},
        {0x803, {1, 0, 2, 0, 0, 3}},
        {0x804, {2}},
        {0x805, {0xFF, 0xFF, 2, 0}},
        {0x806, {0xE8, 0x03, 0, 0}},
    };
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].direction, Direction::Out);
        EXPECT_EQ(log[i].value, expected[i].first);
        EXPECT_EQ(log[i].index, 0u);
        EXPECT_EQ(log[i].data, expected[i].second);
    }
    EXPECT_EQ(settings.Data(0x803), (Bytes{1, 0, 2, 0, 0, 3}));

    // Lists beyond one control transfer are refused unsent; empty ones go without data.
    Log().Clear();
    EXPECT_EQ(StatusOfCall([&] { system.SetAdcSamplePos(std::vector<uint16_t>(32768, 1)); }), 0xE0100300u);
    EXPECT_EQ(StatusOfCall([&] { system.SetDacPulseform(std::vector<int16_t>(40000, 1)); }), 0xE0100300u);
    EXPECT_TRUE(LogOf(0x4A).empty());
    system.SetDacPulseform({});
    ASSERT_EQ(LogOf(0x4A).size(), 1u);
    EXPECT_EQ(LogOf(0x4A)[0].length, 0u);
}

}  // namespace
}  // namespace Vek::Usb::test
