// A lab device of the maker standing in for a robot, for the object API
// tests of the robot units that need no status poll (serial port and
// liquid-handler bridge, TEER function, ZOM functions, robot-based system):
// the generic model answers the device's own requests, the test installs the
// units' handler sets (emulator/robotics) on it, and a plain CVekUsbNet
// ("parent") is connected to it before each test, with the log cleared. The
// library clock is virtual and moves with every sleep (auto-advance): a
// retry's pause of 100 ms takes no real time and shows as 100 ms in Now().
// A fixture whose device runs a status poll keeps the system clock instead
// (a poll's waits would spin a clock that moves with every sleep).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/core/VekUsbNet.h"
#include "core/list/LabMachine.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/Firmware.h"
#include "platform/Clock.h"

namespace Vek::Usb::test {

using vek::emulator::Direction;
using vek::emulator::LoggedRequest;
using vek::platform::Millis;
using Bytes = std::vector<uint8_t>;

// What a call left: 0, or the status of the CUsbExceptionNet it threw.
inline uint32_t StatusOfCall(const std::function<void()>& call)
{
    try {
        call();
        return 0;
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
}

class UnitFixture : public ::testing::Test {
protected:
    enum class Time { Virtual, Real };
    explicit UnitFixture(uint16_t product, Time time = Time::Virtual)
        : clock(time == Time::Virtual ? std::make_unique<vek::platform::ScopedTestClock>() : nullptr),
          model(machine.PlugProduct(product, serial))
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Connect(parent));
        Log().Clear();
    }

    void Connect(CVekUsbNet& device)
    {
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        bool found = false;
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == serial) {
                found = true;
                ASSERT_EQ(device.Connect(entry), 0u);
            }
        }
        ASSERT_TRUE(found);
    }

    vek::emulator::EmulatedDevice& Device() { return model.Device(); }
    vek::emulator::Firmware& Firmware() { return Device().GetFirmware(); }
    vek::emulator::RequestLog& Log() { return Firmware().Log(); }
    // The requests of one bRequest logged so far.
    std::vector<LoggedRequest> LogOf(uint8_t request)
    {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& e : Log().Entries())
            if (e.request == request)
                out.push_back(e);
        return out;
    }
    std::vector<uint16_t> ValuesOf(uint8_t request)
    {
        std::vector<uint16_t> out;
        for (const LoggedRequest& e : LogOf(request))
            out.push_back(e.value);
        return out;
    }
    static Millis Now() { return vek::platform::NowMs(); }

    std::unique_ptr<vek::platform::ScopedTestClock> clock;  // first in, last out
    vek::testing::LabMachine machine;
    std::string serial = vek::testing::UniqueSerial("UNIT");
    vek::emulator::generic::GenericDevice& model;
    CVekUsbNet parent;
};

}  // namespace Vek::Usb::test
