// A robot with its acquisition unit for the object API tests of
// CZarvoDacqNet, on lockstep virtual time (RobotFixture.h): the emulated
// robot carries the clamp amplifier's request 0x69
// (emulator/robotics/RobotDacqFirmware.h), and a CZarvoDacqNet made on the
// connected CZarvoDeviceNet shares its status poll and is associated to it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "api/robotics/RobotFixture.h"
#include "api/robotics/ZarvoDacqNet.h"
#include "emulator/robotics/RobotDacqFirmware.h"

namespace Vek::Usb::test {

class RobotDacqFixture : public RobotFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RobotFixture::SetUp());
        unit.AssociateToThis(&device);
        ASSERT_EQ(device.GetStatusOfLastCommand(), 0u);
        Log().Clear();
    }

    // The unit's requests (0x69 and the acquisition trigger 0x25) logged so far.
    std::vector<LoggedRequest> UnitLog()
    {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& e : Log().Entries())
            if (e.request == emu::kRobotDacqRequest || e.request == 0x25)
                out.push_back(e);
        return out;
    }
    std::vector<uint16_t> UnitValues()
    {
        std::vector<uint16_t> out;
        for (const LoggedRequest& e : UnitLog())
            out.push_back(e.value);
        return out;
    }

    struct Outcome {
        uint32_t status = 0;
        Millis took = -1;   // virtual ms from the call, or from the action when there is one
        Millis total = -1;  // virtual ms from the call
    };

    // Runs call on a thread of its own and, once it waits on the loop, runs
    // action (when given) on this thread. Bounded in real time: a hang fails
    // and is cancelled.
    Outcome Run(const std::function<void()>& call, const std::function<void()>& action = {})
    {
        Outcome out;
        Millis start = 0;
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        time.BeginCall();
        std::thread waiter([&] {
            start = Now();
            out.status = StatusOf(call);
            out.took = Now() - start;
            time.EndCall();
            done.set_value();
        });
        Millis at = -1;
        if (action) {
            EXPECT_TRUE(Eventually([&] { return Loop().Waiters() >= 1; })) << "the call never waited";
            at = Now();
            action();
        }
        if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            Loop().RequestTableCancel(CZarvoStatusPollLoop::kCancel);
            Loop().RequestMoveCancel(CZarvoStatusPollLoop::kCancel);
        }
        waiter.join();
        out.total = out.took;
        if (at >= 0)
            out.took = start + out.took - at;
        return out;
    }

    // Until every packet the robot has scheduled is out and decoded.
    void Settle()
    {
        EXPECT_TRUE(Eventually([&] {
            return robot.Scheduled() == 0 && robot.Due() == 0 &&
                   robot.Device().QueuedPackets(emu::kRobotStatusEndpoint) == 0 &&
                   (!Loop().IsPolling() || robot.Device().PendingReads(emu::kRobotStatusEndpoint) == 1);
        }));
    }

    emu::RobotDacqFirmware model{robot};
    CZarvoDacqNet unit{device};
};

}  // namespace Vek::Usb::test
