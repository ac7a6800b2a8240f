// Connect and disconnect of a robot through CZarvoDeviceNet: the status poll
// follows the connection; a handler of ZarvoStatusEvent may disconnect or
// dispose its robot while another thread waits; a handler's own waits are
// refused; a robot on WinUSB (no status poll) connects and refuses only the
// waits that could never end; a robot unplugged during a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "api/robotics/RobotFixture.h"
#include "platform/Mailslot.h"

namespace Vek::Usb::test {
namespace {

using RobotLifecycleNet = RobotFixture;
using Packet = std::vector<uint8_t>;

// A call on a thread of its own, its status, bounded in real time.
class Waiter {
public:
    explicit Waiter(std::function<void()> call)
        : m_thread([this, call = std::move(call)] {
              m_status = StatusOf(call);
              m_done.set_value();
          })
    {
    }
    ~Waiter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // The status once the call returned; false when it did not within 20 s.
    bool Finished(uint32_t& status)
    {
        if (m_future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return false;
        m_thread.join();
        status = m_status;
        return true;
    }

private:
    std::promise<void> m_done;
    std::future<void> m_future = m_done.get_future();
    uint32_t m_status = 0;
    std::thread m_thread;
};

TEST_F(RobotLifecycleNet, ThePollFollowsTheConnection)
{
    EXPECT_TRUE(Loop().IsPolling());
    device.MoveAbs(1, 1, 100, 0);
    device.Disconnect();
    EXPECT_FALSE(Loop().IsPolling());
    EXPECT_EQ(robot.Device().PendingReads(emu::kRobotStatusEndpoint), 0u) << "the endpoint is let go";
    EXPECT_FALSE(device.GetInMovement());
    // Disconnected: nothing to send on, the flag untouched.
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, 0, 0, 0); }), CVekUsbNet::Status_InvalidDeviceHandle);
    EXPECT_FALSE(device.GetInMovement());

    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_TRUE(Loop().IsPolling());
    device.MoveAbs(1, 1, 0, 0);
    int32_t x = -1;
    int32_t y = -1;
    device.GetCurrentPosition(1, 1, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(RobotValues(), (std::vector<uint16_t>{0x211, 0x211, 0x211}));
    EXPECT_EQ(device.GetDeviceEnum(), DeviceEnumNet::VEK_ZARVO_DEVICE);
}

TEST_F(RobotLifecycleNet, AHandlerThatDisconnectsEndsTheWaitsAndFreesNothingInUse)
{
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    const auto token = device.ZarvoStatusEvent += [&](std::vector<uint8_t> data) {
        ++calls;
        if (data.at(0) == 2) {
            device.Disconnect();
            returned = true;
        }
    };
    robot.ScriptNextMovement(emu::MovementScript{}.Withhold());
    Waiter waiter([&] { device.MoveAbs(1, 1, 0, 500); });
    ASSERT_TRUE(Eventually([&] { return Loop().Waiters() == 1; }));
    robot.PushAfter(0, Packet(16, 2));
    robot.PushAfter(1, emu::MoveEndPacket(0));  // after the disconnect: no one reads it
    uint32_t status = 0;
    ASSERT_TRUE(waiter.Finished(status));
    EXPECT_EQ(status, 0xE0100600u);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(device.IsConnected());
    EXPECT_FALSE(Loop().IsPolling());
    EXPECT_EQ(calls.load(), 1) << "no packet after the disconnect";

    // A new connection polls again.
    device.ZarvoStatusEvent -= token;
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, 0, 100); }), 0u);
}

TEST_F(RobotLifecycleNet, AHandlerMayDisposeItsRobot)
{
    std::atomic<bool> returned{false};
    device.ZarvoStatusEvent += [&](std::vector<uint8_t>) {
        device.Dispose();
        returned = true;
    };
    robot.PushAfter(0, Packet(64, 2));
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(StatusOf([&] { device.GetInMovement(); }), CVekUsbNet::Status_InvalidDeviceHandle);
    EXPECT_TRUE(Eventually([&] { return robot.Device().PendingReads(emu::kRobotStatusEndpoint) == 0; }));
}

TEST_F(RobotLifecycleNet, AHandlerCannotWaitForTheEndsItWouldDecode)
{
    std::vector<uint32_t> statuses;
    bool busyAfterRefusals = true;
    std::atomic<bool> done{false};
    const auto token = device.ZarvoStatusEvent += [&](std::vector<uint8_t> data) {
        if (data.at(0) != 2)
            return;
        statuses.push_back(StatusOf([&] { device.MoveAbs(1, 1, 10, 0, -1); }));
        statuses.push_back(StatusOf([&] { device.WaitTimer(10, 100); }));
        busyAfterRefusals = device.GetInMovement();
        statuses.push_back(StatusOf([&] { device.StopMovement(1, 1, 0); }));  // does not wait: sent
        done = true;
    };
    robot.PushAfter(0, Packet(8, 2));
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_EQ(statuses, (std::vector<uint32_t>{CZarvoDeviceNet::ZarvoError_CommandAlreadyInProgress,
                                               CZarvoDeviceNet::ZarvoError_CommandAlreadyInProgress, 0}));
    EXPECT_EQ(RobotValues(), std::vector<uint16_t>{0x311}) << "the refused ones were not sent";
    EXPECT_FALSE(busyAfterRefusals);
    device.ZarvoStatusEvent -= token;
    EXPECT_TRUE(Eventually([&] { return !device.GetInMovement(); })) << "the stop's end still comes";
}

TEST_F(RobotLifecycleNet, UnpluggedDuringAWaitACancelStillEndsIt)
{
    robot.ScriptNextMovement(emu::MovementScript{}.Withhold());
    Waiter waiter([&] { device.MoveAbs(1, 1, 0, 500); });
    ASSERT_TRUE(Eventually([&] { return Loop().Waiters() == 1; }));
    ASSERT_TRUE(machine.Unplug(robot.DevicePtr()));
    EXPECT_TRUE(Loop().IsPolling()) << "the poll's worker lives on";
    device.CancelPoolLoop();
    uint32_t status = 0;
    ASSERT_TRUE(waiter.Finished(status));
    EXPECT_EQ(status, CZarvoDeviceNet::ZarvoError_PollLoopCanceled);
    device.Disconnect();
}

// The status poll's master mailslot is taken before the robot connects: the
// poll reads the device but has nothing else, so its worker ends once the
// robot is gone.
class RobotWithoutMailslot : public RobotFixture {
protected:
    RobotWithoutMailslot()
        : m_squatter(vek::platform::MailslotServer::Create("\\\\.\\mailslot\\" + machine.DeviceObjectName(robot.Device()),
                                                           102, 0))
    {
        EXPECT_NE(m_squatter, nullptr);
    }
    std::unique_ptr<vek::platform::MailslotServer> m_squatter;
};

TEST_F(RobotWithoutMailslot, AWaitEndsWhenThePollsWorkerEnds)
{
    robot.ScriptNextMovement(emu::MovementScript{}.Withhold());
    Waiter waiter([&] { device.MoveAbs(1, 1, 0, 500); });
    ASSERT_TRUE(Eventually([&] { return Loop().Waiters() == 1; }));
    ASSERT_TRUE(machine.Unplug(robot.DevicePtr()));
    uint32_t status = 0;
    ASSERT_TRUE(waiter.Finished(status));
    EXPECT_EQ(status, 0xE0100600u);
    EXPECT_FALSE(Loop().IsPolling());
    EXPECT_FALSE(device.GetInMovement());
    // Nothing could end a new wait without limit: refused unsent.
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, 0, 0); }), 0xE0100600u);
    device.Disconnect();
}

// A wrapper of a robot class adopts the native robot it is handed, as the
// robot family's wrappers do; anything but a robot is refused.
class AdoptingNet : public CZarvoDeviceNet {
public:
    explicit AdoptingNet(CVekUsb* native) : CZarvoDeviceNet(CVekUsbPointerContainer{native}) {}
};

TEST(RobotAdoptionNet, AWrapperAdoptsARobotAndRefusesAnythingElse)
{
    CZarvoDevice* native = new CZarvoDevice;
    AdoptingNet adopted(native);
    EXPECT_EQ(adopted.GetZarvoDevice(), native);
    EXPECT_EQ(adopted.GetDeviceEnum(), DeviceEnumNet::VEK_ZARVO_DEVICE);
    // The adopted robot's packets reach this wrapper's event.
    std::vector<std::vector<uint8_t>> got;
    adopted.ZarvoStatusEvent += [&](std::vector<uint8_t> data) { got.push_back(std::move(data)); };
    const uint8_t packet[] = {2, 7};
    native->GetLoopPointer()->OnStatusData(packet, sizeof packet);
    EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{{2, 7}}));

    auto plain = std::make_unique<CVekUsb>();
    EXPECT_EQ(StatusOf([&] { AdoptingNet refused(plain.get()); }), vek::Status_ParameterOutOfRange);
}

class RobotOnWinUsb : public RobotFixture {
protected:
    RobotOnWinUsb() : RobotFixture(RobotMachine::Driver::WinUsb) {}
};

TEST_F(RobotOnWinUsb, ConnectsAndRefusesOnlyTheWaitsThatCouldNeverEnd)
{
    EXPECT_TRUE(device.IsConnected());
    EXPECT_FALSE(Loop().IsPolling()) << "WinUSB has no status poll";
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, 10, 0); }), 0xE0100600u);
    EXPECT_EQ(StatusOf([&] { device.FindReference(1, 1); }), 0xE0100600u);
    EXPECT_TRUE(RobotLog().empty()) << "unsent";
    EXPECT_FALSE(device.GetInMovement());

    // Without waiting, or with a time-out, the commands go out.
    device.MoveAbs(1, 1, 10, 0, 0);
    EXPECT_TRUE(device.GetInMovement());
    const Millis start = Now();
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, 20, 0, 50); }), CZarvoDeviceNet::ZarvoError_DLLMovementTimeout);
    EXPECT_GE(Now() - start, 50);
    device.SetAirValve(1);
    EXPECT_EQ(device.GetAirValve(), 1u);
    EXPECT_EQ(RobotValues(), (std::vector<uint16_t>{0x211, 0x211, 0x800, 0x800}));
}

}  // namespace
}  // namespace Vek::Usb::test
