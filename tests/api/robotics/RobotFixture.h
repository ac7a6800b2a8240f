// An emulated robot for the object API tests of the robot classes, on
// virtual time that runs in lockstep with the threads taking part.
//
// The robot (emulator/robotics/RobotFirmware.h) sits on an emulated machine
// with the kernel driver and WinUSB; the fixture connects a CZarvoDeviceNet to
// it (kernel driver, unless a test says otherwise) and clears the log.
//
// Time: a driver thread moves the library clock 1 ms at a time while the test
// runs. Before each step it waits (at most kGateMs of real time, then moves on
// regardless) until the system is quiet at the current instant: every thread
// inside a movement wait sleeps on the clock, the robot has pushed every
// packet that is due, the status poll has taken every queued packet and
// waits for the next, and the poll's idle tick of the last 10 ms has come. A
// thread that runs a measured call (TimeDriver::BeginCall) holds time while it
// is not asleep on the clock, so the call's own work takes no virtual time.
// So a wait measured on the clock comes out as the robot and the library
// make it, whatever the machine's load: a time-out of 50 ms takes 50, an end
// pushed at 200 ms ends a wait at 200 or at the waiter's next look, 210.
// HoldTime() stops the clock for a scope.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/DeviceManager.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/robotics/RobotFirmware.h"
#include "emulator/winusb/WinUsbDriver.h"
#include "platform/Clock.h"

namespace Vek::Usb::test {

namespace emu = vek::emulator::robotics;
using vek::emulator::Direction;
using vek::emulator::LoggedRequest;
using vek::platform::Millis;

// Virtual time moved by hand; it counts the threads asleep on it (a sleeper
// whose time has come counts as awake at once, before it has run again).
class LockstepClock : public vek::platform::Clock {
public:
    Millis Now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void Sleep(Millis ms) override
    {
        std::unique_lock lock(m_mutex);
        const Millis end = m_now + (ms > 0 ? ms : 0);
        const auto it = m_ends.insert(end);
        m_changed.wait(lock, [&] { return m_now >= end; });
        m_ends.erase(it);
    }
    Millis RealSliceFor(Millis remaining) const override { return remaining == 0 ? 0 : 1; }

    void Advance(Millis ms)
    {
        std::lock_guard lock(m_mutex);
        m_now += ms;
        m_changed.notify_all();
    }
    uint32_t Sleepers() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<uint32_t>(std::distance(m_ends.upper_bound(m_now), m_ends.end()));
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Millis m_now = 1000;
    std::multiset<Millis> m_ends;
};

// Installs the clock for its lifetime (first in, last out).
class InstalledClock {
public:
    InstalledClock() { vek::platform::SetClock(&clock); }
    ~InstalledClock() { vek::platform::SetClock(nullptr); }
    InstalledClock(const InstalledClock&) = delete;
    InstalledClock& operator=(const InstalledClock&) = delete;
    LockstepClock clock;
};

// The machine: one device manager serving the kernel driver and WinUSB.
class RobotMachine {
public:
    enum class Driver { Kernel, WinUsb };
    bool Plug(const std::shared_ptr<vek::emulator::EmulatedDevice>& device, Driver driver)
    {
        vek::emulator::Binding binding =
            driver == Driver::Kernel
                ? vek::emulator::Binding{std::string(vek::platform::kKernelDriverInterfaceClass), m_kernel}
                : vek::emulator::winusb::WinUsbBinding(m_winusb);
        return m_manager.Plug(device, {binding});
    }
    bool Unplug(const std::shared_ptr<vek::emulator::EmulatedDevice>& device) { return m_manager.Unplug(device); }
    // The id of the device's status sharing (mutex and mailslot names): the
    // last component of its kernel-driver path and, as the device is this
    // process's own, "@" and the process id.
    std::string DeviceObjectName(const vek::emulator::EmulatedDevice& device) const
    {
        const std::string path =
            m_manager.InterfacePath(device, vek::platform::kKernelDriverInterfaceClass).value_or("");
        const size_t slash = path.find_last_of('\\');
        return (slash == std::string::npos ? path : path.substr(slash + 1)) + "@" + std::to_string(getpid());
    }

private:
    vek::emulator::DeviceManager m_manager;
    std::shared_ptr<vek::emulator::kdriver::KernelDriverModel> m_kernel =
        std::make_shared<vek::emulator::kdriver::KernelDriverModel>(&m_manager);
    std::shared_ptr<vek::emulator::winusb::WinUsbDriverModel> m_winusb =
        std::make_shared<vek::emulator::winusb::WinUsbDriverModel>();
};

// Moves the clock in lockstep (see above) from its own thread.
class TimeDriver {
public:
    static constexpr int kGateMs = 200;

    TimeDriver(LockstepClock& clock, emu::RobotFirmware& robot) : m_clock(clock), m_robot(robot)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~TimeDriver()
    {
        m_stop = true;
        m_thread.join();
    }
    TimeDriver(const TimeDriver&) = delete;
    TimeDriver& operator=(const TimeDriver&) = delete;

    // The loop whose waiters, reads and idle ticks gate the steps.
    void Watch(std::shared_ptr<CZarvoStatusPollLoop> loop)
    {
        std::lock_guard lock(m_mutex);
        m_loop = std::move(loop);
    }
    void Hold(bool on) { m_held = on; }
    // A thread runs a measured call: time moves only while it sleeps on the clock.
    void BeginCall() { ++m_calls; }
    void EndCall() { --m_calls; }

private:
    bool Quiet()
    {
        std::shared_ptr<CZarvoStatusPollLoop> loop;
        {
            std::lock_guard lock(m_mutex);
            loop = m_loop;
        }
        if (m_robot.Due() != 0)
            return false;
        if (!loop)
            return true;
        if (m_clock.Sleepers() < std::max<uint32_t>(loop->Waiters(), m_calls.load()))
            return false;
        if (!loop->IsPolling())
            return true;
        auto& device = m_robot.Device();
        if (!device.Plugged())
            return true;
        if (device.QueuedPackets(emu::kRobotStatusEndpoint) != 0 ||
            device.PendingReads(emu::kRobotStatusEndpoint) != 1)
            return false;
        const Millis now = m_clock.Now();
        if (loop->IdleTicks() != m_ticks || m_tickTime < 0) {
            // A new tick: give the worker a moment to begin its next wait at
            // this instant before time moves on.
            m_ticks = loop->IdleTicks();
            m_tickTime = now;
            return false;
        }
        return now - m_tickTime < 10;
    }

    void Run()
    {
        while (!m_stop) {
            if (m_held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (int i = 0; i < kGateMs * 10 && !m_stop && !Quiet(); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            m_clock.Advance(1);
            std::this_thread::yield();
        }
    }

    LockstepClock& m_clock;
    emu::RobotFirmware& m_robot;
    std::mutex m_mutex;
    std::shared_ptr<CZarvoStatusPollLoop> m_loop;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::atomic<uint32_t> m_calls{0};
    uint64_t m_ticks = 0;
    Millis m_tickTime = -1;
    std::thread m_thread;
};

// What a waiting command returned: its status (from the exception, or 0).
template <class F>
uint32_t StatusOf(F&& call)
{
    try {
        call();
        return 0;
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
}

class RobotFixture : public ::testing::Test {
protected:
    explicit RobotFixture(RobotMachine::Driver driver = RobotMachine::Driver::Kernel)
        : robot(serial), time(installed.clock, robot), m_driver(driver)
    {
        EXPECT_TRUE(machine.Plug(robot.DevicePtr(), driver));
        // Configured, as the driver leaves a device it has bound.
        EXPECT_TRUE(robot.Device().SetConfigurationValue(1));
        robot.SetReferenced(true);
    }
    // The device goes while time still runs; a poll stopped from its own
    // handler ends its worker on its own: the clock stays until it has.
    ~RobotFixture() override
    {
        device.Dispose();
        EXPECT_TRUE(Eventually([] { return vek::testing::ThreadsNamed(vek::testing::kStatusPipeThread) == 0; }))
            << "a status poll worker outlived its robot";
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        time.Watch(device.GetZarvoDevice()->ShareLoop());
        Log().Clear();
    }

    void Connect()
    {
        std::unique_ptr<CVekUsbListNet> list =
            m_driver == RobotMachine::Driver::WinUsb
                ? std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_ZARVO_DEVICE, "WINUSB")
                : std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_ZARVO_DEVICE);
        bool found = false;
        for (const CVekUsbListEntryNet& entry : list->GetUsbListEntries()) {
            if (entry.SerialNumber() == serial) {
                found = true;
                ASSERT_EQ(device.Connect(entry), 0u);
            }
        }
        ASSERT_TRUE(found);
    }

    vek::emulator::RequestLog& Log() { return robot.Device().GetFirmware().Log(); }
    // The robot's own requests (0x67) logged so far.
    std::vector<LoggedRequest> RobotLog()
    {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& e : Log().Entries())
            if (e.request == emu::kRobotRequest)
                out.push_back(e);
        return out;
    }
    std::vector<uint16_t> RobotValues()
    {
        std::vector<uint16_t> out;
        for (const LoggedRequest& e : RobotLog())
            out.push_back(e.value);
        return out;
    }
    CZarvoStatusPollLoop& Loop() { return *device.GetZarvoDevice()->GetLoopPointer(); }
    Millis Now() const { return vek::platform::NowMs(); }

    // Real-time bounded wait for a condition the other threads bring about.
    static bool Eventually(const std::function<bool()>& condition, int realMs = 10000)
    {
        return vek::testing::RealWaitUntil(condition, realMs);
    }

    // Stops the clock for the scope.
    struct Hold {
        explicit Hold(TimeDriver& t) : driver(t) { driver.Hold(true); }
        ~Hold() { driver.Hold(false); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        TimeDriver& driver;
    };

    InstalledClock installed;  // first in, last out
    RobotMachine machine;
    // A serial of its own: the status loops of tests in other processes must not share it.
    std::string serial = vek::testing::UniqueSerial("ROB");
    emu::RobotFirmware robot;
    TimeDriver time;  // runs until the device below is gone
    CZarvoDeviceNet device;

private:
    RobotMachine::Driver m_driver;
};

}  // namespace Vek::Usb::test
