// The waiting motion commands through CZarvoDeviceNet on lockstep virtual
// time: how each way of ending a wait (the robot's end with its code, the
// time-out, a cancel with or without stop from another thread, a disconnect)
// shows in the status, the virtual time the wait took, the requests the
// robot received, and the movement flag left behind. Then the cases where
// packets carry no movement id, and the cancel that nobody waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "api/robotics/RobotFixture.h"

namespace Vek::Usb::test {
namespace {

enum class Action { None, Cancel, CancelAndStop, Disconnect };

struct WaitCase {
    std::string name;
    std::function<void(emu::RobotFirmware&)> script;
    std::function<void(CZarvoDeviceNet&)> call;
    Action action;
    uint32_t status;
    Millis atLeast;  // virtual ms from the call (or from the action when there is one)
    Millis atMost;
    std::vector<uint16_t> requests;    // wValues of the 0x67 requests, in order
    std::optional<bool> busyAtReturn;  // GetInMovement right after the return
    bool busySettled;                  // GetInMovement once the robot is quiet
};

class RobotWaitsNet : public RobotFixture {
protected:
    struct Outcome {
        uint32_t status = 0;
        Millis took = -1;
    };

    // Runs call on a thread of its own; once it waits, does the action from
    // this thread. The wait is bounded in real time (a hang fails the case and
    // is cancelled).
    Outcome Run(const std::function<void(CZarvoDeviceNet&)>& call, Action action)
    {
        Outcome out;
        Millis start = 0;
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        time.BeginCall();
        std::thread waiter([&] {
            start = Now();
            out.status = StatusOf([&] { call(device); });
            out.took = Now() - start;
            time.EndCall();
            done.set_value();
        });
        if (action != Action::None) {
            EXPECT_TRUE(Eventually([&] { return Loop().Waiters() == 1; })) << "the call never waited";
            const Millis at = Now();
            if (action == Action::Cancel)
                device.CancelPoolLoop();
            else if (action == Action::CancelAndStop)
                device.CancelPoolLoopAndStopMovement();
            else
                device.Disconnect();
            if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the wait did not end";
                device.CancelPoolLoop();
            }
            waiter.join();
            out.took = (start + out.took) - at;
            return out;
        }
        if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            device.CancelPoolLoop();
        }
        waiter.join();
        return out;
    }

    // Until every packet the robot has scheduled is out and decoded (the
    // poll reads again).
    void Settle()
    {
        EXPECT_TRUE(Eventually([&] {
            return robot.Scheduled() == 0 && robot.Due() == 0 &&
                   robot.Device().QueuedPackets(emu::kRobotStatusEndpoint) == 0 &&
                   robot.Device().PendingReads(emu::kRobotStatusEndpoint) == 1;
        }));
    }

    // Axes 1 and 2 of the first controller at 0, at rest.
    void Home()
    {
        robot.Controller(1).SetPosition(0, 0);
        robot.Controller(1).SetPosition(1, 0);
        robot.SetReferenced(true);
    }
};

TEST_F(RobotWaitsNet, EachWayAWaitEnds)
{
    using V = std::vector<int32_t>;
    const auto withheld = [](emu::RobotFirmware& r) { r.ScriptNextMovement(emu::MovementScript{}.Withhold()); };
    const auto none = [](emu::RobotFirmware&) {};
    // A move of axis 1 by 1000 units at 10000 units per second: 100 ms.
    const auto move = [](int32_t timeout) {
        return [timeout](CZarvoDeviceNet& d) { d.MoveAbs(1, 1, V{1000}, timeout); };
    };
    const uint32_t canceled = CZarvoDeviceNet::ZarvoError_PollLoopCanceled;
    const uint32_t stopped = CZarvoDeviceNet::ZarvoError_PollLoopCanceledAndStopMovement;
    const std::vector<WaitCase> cases = {
        {"the end with code 0", none, move(-1), Action::None, 0, 100, 110, {0x211}, false, false},
        {"the end with code 0x0B (no reference)", [](auto& r) { r.SetReferenced(false); }, move(-1), Action::None,
         CZarvoDeviceNet::ZarvoError_NoReference, 0, 10, {0x211}, false, false},
        {"the end with code 5", [](auto& r) { r.ScriptNextMovement(emu::MovementScript{}.Code(5)); }, move(-1),
         Action::None, CZarvoDeviceNet::ZarvoError_AnotherMaster, 100, 110, {0x211}, false, false},
        {"time-out 0", withheld, move(0), Action::None, 0, 0, 0, {0x211}, true, true},
        {"time-out 50 without an end", withheld, move(50), Action::None,
         CZarvoDeviceNet::ZarvoError_DLLMovementTimeout, 50, 60, {0x211}, true, true},
        {"time-out 50, the end comes late", [](auto& r) { r.ScriptNextMovement(emu::MovementScript{}.Late(100)); },
         move(50), Action::None, CZarvoDeviceNet::ZarvoError_DLLMovementTimeout, 50, 60, {0x211}, true, false},
        {"a positive time-out the end beats", none, move(5000), Action::None, 0, 100, 110, {0x211}, false, false},
        {"WaitTimer 200 without limit", none, [](auto& d) { d.WaitTimer(200, -1); }, Action::None, 0, 200, 210,
         {0x600}, false, false},
        {"a cancel", withheld, move(-1), Action::Cancel, canceled, 0, 20, {0x211}, false, false},
        {"a cancel with stop during a move", withheld, move(-1), Action::CancelAndStop, stopped, 0, 20,
         {0x211, 0x311}, std::nullopt, false},
        {"a cancel with stop during a find reference", withheld, [](auto& d) { d.FindReference(1, 3); },
         Action::CancelAndStop, stopped, 0, 20, {0x131, 0x331}, std::nullopt, false},
        {"a cancel with stop during a stop", withheld, [](auto& d) { d.StopMovement(1, 1); }, Action::CancelAndStop,
         stopped, 0, 20, {0x311}, false, false},
        {"a cancel with stop during WaitTimer", none, [](auto& d) { d.WaitTimer(1000, -1); },
         Action::CancelAndStop, stopped, 0, 20, {0x600}, false, false},
        // The poll's stop runs on real time (its worker is no longer watched).
        {"a disconnect", withheld, move(-1), Action::Disconnect, 0xE0100600, 0, 60000, {0x211}, false, false},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Home();
        c.script(robot);
        Log().Clear();
        const Outcome got = Run(c.call, c.action);
        EXPECT_EQ(got.status, c.status);
        EXPECT_GE(got.took, c.atLeast);
        EXPECT_LE(got.took, c.atMost);
        if (c.busyAtReturn) {
            EXPECT_EQ(device.GetInMovement(), *c.busyAtReturn);
        }
        if (c.action == Action::Disconnect) {
            EXPECT_FALSE(device.IsConnected());
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
        Settle();
        EXPECT_EQ(device.GetInMovement(), c.busySettled);
        EXPECT_EQ(RobotValues(), c.requests);
        if (device.GetInMovement()) {
            device.StopMovement(1, 3, 0);
            EXPECT_TRUE(Eventually([&] { return !device.GetInMovement(); }));
            Settle();
        }
    }
}

TEST_F(RobotWaitsNet, TheRobotMovesTheAxesTheCommandsName)
{
    Home();
    device.MoveAbs(1, 3, 700, -300);
    int32_t x = 0;
    int32_t y = 0;
    device.GetCurrentPosition(1, 3, x, y);
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, -300);

    // Find reference: both axes go to 0 and have their reference once it ends.
    robot.SetReferenced(false);
    EXPECT_EQ(device.ZarvoMainLowLevelCommand().HasRef(1, 3), 0);
    const Millis start = Now();
    device.FindReference(1, 3);
    EXPECT_GE(Now() - start, 70) << "the longer way, 700 units";
    device.GetCurrentPosition(1, 3, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(device.ZarvoMainLowLevelCommand().HasRef(1, 3), 1);

    // A stop from a second thread ends the first thread's wait with the stop's end.
    Log().Clear();
    std::thread mover([&] { device.MoveAbs(1, 1, 100000, 0); });
    ASSERT_TRUE(Eventually([&] { return Loop().Waiters() == 1; }));
    const Millis moving = Now();
    ASSERT_TRUE(Eventually([&] { return Now() >= moving + 50; }));
    device.StopMovement(1, 1, 0);
    mover.join();
    EXPECT_EQ(RobotValues(), (std::vector<uint16_t>{0x211, 0x311}));
    device.GetCurrentPosition(1, 1, x, y);
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 100000) << "stopped on its way";
}

TEST_F(RobotWaitsNet, PacketsCarryNoMovementId)
{
    Home();
    // An end that arrives between two moves: the second sets the flag again
    // before it sends, so the stale end does not end it.
    device.MoveAbs(1, 1, std::vector<int32_t>{500});
    std::vector<std::vector<uint8_t>> events;
    std::mutex mutex;
    const auto token = device.ZarvoStatusEvent += [&](std::vector<uint8_t> data) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(data));
    };
    robot.PushAfter(0, emu::MoveEndPacket(5));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return events.size() == 1;
    }));
    EXPECT_EQ(device.GetMovementError(), CZarvoDeviceNet::ZarvoError_AnotherMaster) << "decoded while idle";
    const Millis start = Now();
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, std::vector<int32_t>{1500}); }), 0u);
    EXPECT_GE(Now() - start, 100) << "ended by its own end";

    // After a time-out the flag stays set and the old movement's late end
    // ends the next wait, which relies on nothing else.
    robot.ScriptNextMovement(emu::MovementScript{}.Late(300));
    EXPECT_EQ(StatusOf([&] { device.MoveAbs(1, 1, std::vector<int32_t>{2500}, 50); }),
              CZarvoDeviceNet::ZarvoError_DLLMovementTimeout);
    EXPECT_TRUE(device.GetInMovement());
    robot.ScriptNextMovement(emu::MovementScript{}.Withhold());
    const Millis next = Now();
    EXPECT_EQ(StatusOf([&] { device.WaitTimer(10000, 5000); }), 0u);
    EXPECT_LT(Now() - next, 1000) << "the first move's end ended the timer's wait";
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    device.ZarvoStatusEvent -= token;
}

TEST_F(RobotWaitsNet, ACancelNobodyWaitsForIsTakenAtTheNextIdleTick)
{
    const uint64_t ticks = Loop().IdleTicks();
    device.CancelPoolLoopAndStopMovement();
    ASSERT_TRUE(Eventually([&] { return Loop().IdleTicks() > ticks + 1; }));
    EXPECT_EQ(device.GetMovementError(), CZarvoDeviceNet::ZarvoError_PollLoopCanceledAndStopMovement);
    EXPECT_FALSE(device.GetInMovement());
    EXPECT_TRUE(RobotLog().empty()) << "the loop sends no stop itself";
    // Taken once: the next wait is not cancelled by it.
    EXPECT_EQ(StatusOf([&] { device.WaitTimer(30, -1); }), 0u);

    // SetInMovement alone: a cancel ends it, nothing else does.
    device.SetInMovement();
    EXPECT_TRUE(device.GetInMovement());
    device.CancelPoolLoop();
    ASSERT_TRUE(Eventually([&] { return !device.GetInMovement(); }));
    EXPECT_EQ(device.GetMovementError(), CZarvoDeviceNet::ZarvoError_PollLoopCanceled);
}

}  // namespace
}  // namespace Vek::Usb::test
