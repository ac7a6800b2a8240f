// The composite emulated robots (emulator/robotics/CompositeRobot.h) for the
// tests of the robot family devices, on the lockstep virtual time of
// RobotFixture.h: a scenario of chosen robot systems plugged into a kernel
// driver machine of its own, and a time driver gated on one system's robot
// (the one a test connects). Robot objects are made by the tests (locals of
// the test body, gone while time still runs).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/RobotFixture.h"
#include "core/device/VekUsb.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/robotics/CompositeRobot.h"

namespace Vek::Usb::test {

using emu::RobotSystem;

class FamilyScene {
public:
    // The systems plugged; time gated on `watched` (the first when unset).
    explicit FamilyScene(std::vector<RobotSystem> systems, std::string prefix = vek::testing::UniqueSerial("FAM"),
                         vek::emulator::isoch::Pacing pacing = vek::emulator::isoch::Pacing::Stepped)
        : scenario(systems, prefix, pacing, vek::emulator::mea::MeaLayout{64, 1, 2, 25000}),
          time(installed.clock, scenario.Robot(systems.front()).Robot())
    {
        for (const auto& robot : scenario.Robots())
            robot->Robot().SetReferenced(true);
    }

    emu::CompositeRobot& Robot(RobotSystem system) { return scenario.Robot(system); }

    // The list entry of the system's robot in its family's list (empty when
    // not listed).
    std::optional<CVekUsbListEntryNet> Entry(RobotSystem system)
    {
        CVekUsbListNet list(static_cast<DeviceEnumNet>(emu::InfoOf(system).family));
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == Robot(system).Serial())
                return entry;
        return std::nullopt;
    }

    InstalledClock installed;  // first in, last out
    emu::RobotScenario scenario;
    TimeDriver time;
};

// The robot's requests of one bRequest in the device's log.
inline std::vector<LoggedRequest> LogOf(emu::CompositeRobot& robot, uint8_t request)
{
    std::vector<LoggedRequest> out;
    for (const LoggedRequest& e : robot.Device().GetFirmware().Log().Entries())
        if (e.request == request)
            out.push_back(e);
    return out;
}

inline bool Logged(emu::CompositeRobot& robot, uint8_t request, uint16_t value)
{
    for (const LoggedRequest& e : LogOf(robot, request))
        if (e.value == value)
            return true;
    return false;
}

// Runs each call on a thread of its own and, when an action is given, runs
// it once every call waits on the loop (calls that end by themselves take
// no action: they may be over before anyone sees them wait); the calls'
// statuses in order. Bounded in real time: a call that never ends fails the
// test (it is cancelled so the test can end).
inline std::vector<uint32_t> RunWaits(TimeDriver& time, CZarvoStatusPollLoop& loop,
                                      const std::vector<std::function<void()>>& calls,
                                      const std::function<void()>& action)
{
    std::vector<uint32_t> statuses(calls.size(), 0xFFFFFFFFu);
    std::vector<std::thread> threads;
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < calls.size(); ++i) {
        auto promise = std::make_shared<std::promise<void>>();
        done.push_back(promise->get_future());
        time.BeginCall();
        threads.emplace_back([&, i, promise] {
            statuses[i] = StatusOf(calls[i]);
            time.EndCall();
            promise->set_value();
        });
    }
    if (action) {
        EXPECT_TRUE(vek::testing::RealWaitUntil([&] { return loop.Waiters() >= calls.size(); }, 10000))
            << "the calls never all waited";
        action();
    }
    for (auto& d : done) {
        if (d.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "a wait did not end";
            loop.RequestTableCancel(CZarvoStatusPollLoop::kCancel);
            loop.RequestMoveCancel(CZarvoStatusPollLoop::kCancel);
        }
    }
    for (auto& t : threads)
        t.join();
    return statuses;
}

}  // namespace Vek::Usb::test
