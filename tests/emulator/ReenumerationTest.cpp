// Re-enumeration of emulated devices through the kernel driver's files: a
// request whose handler restarts the device, and port cycles; the successor
// (the device itself or another on the same port) at once, after a delay on
// the library clock, at the next port cycle, or never; and the files of the
// old enumeration.
#include <gtest/gtest.h>

#include "emulator/Scenario.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/kdriver/KernelDriver.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator {
namespace {

using namespace vek::platform;
using When = Reenumeration::When;

const std::string kKernel(kKernelDriverInterfaceClass);

// Windows control codes: device type in the upper half, function number from bit 2, transfer
// method in the lowest two bits. This one comes to 0x70DD2026 with the out-direct method, the next
// to 0x70DD2028 with the buffered one.
constexpr uint32_t kVendor = (0x70DDu << 16) | (0x809u << 2) | 2;
constexpr uint32_t kCycle = (0x70DDu << 16) | (0x80Au << 2);

class ReenumerationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paths are brought to lower case so that they can be compared directly with those the
        // manager reports.
        subscription = SubscribeDeviceChanges(kKernel, [this](uint32_t e, const std::string& p) {
            events.emplace_back(e, LowerCasePath(p));
        });
    }
    void TearDown() override { CloseDeviceFile(file); }

    // A device without a serial (its path names its port) whose 0x53 restarts it.
    std::shared_ptr<EmulatedDevice> PlugRestarting()
    {
        auto d = devices::MakeCypressBootDevice(0x8613);
        // The handler lives inside the device's own firmware. A shared pointer captured there
        // would keep the device alive forever, so it holds a plain one.
        EmulatedDevice* raw = d.get();
        d->GetFirmware().On(RequestKey::Out(0x53), [raw](const SetupPacket&, std::span<const uint8_t>) {
            raw->RequestReenumeration();
            return ControlReply::Ack();
        });
        // Counts real restarts only; being replugged by a port cycle does not call this handler.
        d->SetRestartHandler([this] { ++restarts; });
        EXPECT_TRUE(machine.Plug(d));
        return d;
    }
    uint32_t Open(const EmulatedDevice& d)
    {
        // The fixture owns a single file. The old one is closed first, and file is reset so that a
        // failed open cannot leave a stale handle for TearDown to close again.
        CloseDeviceFile(file);
        file = kInvalidFile;
        const auto path = machine.Manager().InterfacePath(d, kKernel);
        return path ? OpenDeviceFile(*path, 0, file) : kErrorFileNotFound;
    }
    uint32_t Restart()
    {
        // Byte 4 of the block is the request code, 0x53, which reaches the handler installed by
        // PlugRestarting. No data follows, so the output buffer is empty.
        uint8_t in[9] = {0, 0, 0x02, 0, 0x53, 0, 0, 0, 0};
        uint32_t returned = 0;
        return DeviceIoControl(file, kVendor, in, sizeof in, nullptr, 0, &returned, nullptr);
    }
    uint32_t Cycle()
    {
        uint32_t returned = 0;
        return DeviceIoControl(file, kCycle, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
    // Asking for the list is not passive: an arrival that has become due on the clock takes place
    // during this call.
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> out;
        for (const auto& i : EnumerateDeviceInterfaces(kKernel))
            out.push_back(i.path);
        return out;
    }

    // Declared first so that the test clock is in place before the machine is built and outlives
    // it.
    ScopedTestClock clock;
    kdriver::KernelDriverMachine machine;
    DeviceChangeSubscription subscription;
    std::vector<std::pair<uint32_t, std::string>> events;
    FileHandle file = kInvalidFile;
    int restarts = 0;
};

TEST_F(ReenumerationTest, ARestartedDeviceComesBackOnItsPathAsThePlanSays)
{
    struct Case {
        const char* name;
        When when;
        Millis delay;
    };
    const Case cases[] = {{"now", When::Now, 0},
                          {"after a delay", When::AfterDelay, 500},
                          {"at the next port cycle", When::AtPortCycle, 0},
                          {"never", When::Never, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // All cases share one fixture, so the counter and the events must start afresh for each of
        // them.
        restarts = 0;
        auto d = PlugRestarting();
        d->SetReenumeration({c.when, c.delay, nullptr});
        const std::string path = *machine.Manager().InterfacePath(*d, kKernel);
        // Drops the arrival that plugging in has just reported, leaving only what the restart
        // causes.
        events.clear();
        ASSERT_EQ(Open(*d), 0u);
        EXPECT_EQ(Restart(), 0u);  // the host has its answer before the device leaves

        switch (c.when) {
        case When::Now:
            EXPECT_EQ(events, (decltype(events){{kDeviceRemoveComplete, path}, {kDeviceArrival, path}}));
            EXPECT_EQ(restarts, 1);
            break;
        case When::AfterDelay:
            EXPECT_EQ(events, (decltype(events){{kDeviceRemoveComplete, path}}));
            EXPECT_EQ(machine.Manager().PendingArrivals(), 1u);
            // One millisecond short of the 500 ms delay the device must still be missing; the next
            // one makes it due.
            clock->Advance(499);
            EXPECT_TRUE(Listed().empty());
            clock->Advance(1);
            EXPECT_EQ(Listed(), std::vector<std::string>{path});  // the enumeration saw it due
            EXPECT_EQ(events.back(), std::make_pair(uint32_t(kDeviceArrival), path));
            EXPECT_EQ(restarts, 1);
            break;
        case When::AtPortCycle:
            // The request alone changes nothing here: the device stays on the bus with its file
            // usable, and the removal, arrival and restart all happen during the cycle.
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(restarts, 0);
            EXPECT_EQ(Cycle(), 0u);
            EXPECT_EQ(events, (decltype(events){{kDeviceRemoveComplete, path}, {kDeviceArrival, path}}));
            EXPECT_EQ(restarts, 1);
            break;
        case When::Never:
            EXPECT_EQ(events, (decltype(events){{kDeviceRemoveComplete, path}}));
            clock->Advance(100000);
            EXPECT_TRUE(Listed().empty());
            // Nothing is pending, which tells this case apart from a delay that is merely very
            // long.
            EXPECT_EQ(machine.Manager().PendingArrivals(), 0u);
            EXPECT_EQ(restarts, 0);
            break;
        }
        if (c.when != When::AtPortCycle && c.when != When::Never) {
            // The old file belongs to the old enumeration.
            EXPECT_EQ(Restart(), kErrorDeviceNotConnected);
            EXPECT_EQ(Open(*d), 0u);
            EXPECT_EQ(machine.Manager().InterfacePath(*d, kKernel), path);
        }
        // Frees the port, since the next case plugs in a new device.
        machine.Unplug(d);
    }
}

TEST_F(ReenumerationTest, ASuccessorTakesTheOldDevicesPortAndAPlainPortCycleKeepsIt)
{
    auto boot = PlugRestarting();
    const std::string bootId = *machine.Manager().InstanceId(*boot);
    // Without a serial number the part of the instance id after the last ampersand depends on the
    // port, so equal endings mean the same port.
    const std::string port = bootId.substr(bootId.rfind('&'));
    ASSERT_EQ(Open(*boot), 0u);
    EXPECT_EQ(Cycle(), 0u);  // no restart asked for: replugged on its port
    EXPECT_EQ(machine.Manager().InstanceId(*boot), bootId);
    EXPECT_EQ(restarts, 0);

    devices::DeviceIdentity id;
    id.productId = 0x0155;
    // A serial number would take the place of the port in the instance id, and the comparison at
    // the end would have nothing to compare.
    id.serialNumber.clear();
    auto app = devices::MakeLabDevice(id);
    boot->SetReenumeration({When::Now, 0, app->DevicePtr()});
    // The port cycle above ended the enumeration the old file belonged to, so the restart needs a
    // new one.
    ASSERT_EQ(Open(*boot), 0u);
    EXPECT_EQ(Restart(), 0u);
    EXPECT_FALSE(boot->Plugged());
    ASSERT_TRUE(app->Device().Plugged());
    const std::string appId = *machine.Manager().InstanceId(app->Device());
    // Instance ids are in upper case, unlike the interface paths. The 22 characters cover
    // everything up to and including the second backslash.
    EXPECT_EQ(appId.substr(0, 22), "USB\\VID_3A7D&PID_0155\\");
    EXPECT_EQ(appId.substr(appId.rfind('&')), port);
}

TEST_F(ReenumerationTest, APortCycleHandlerMayTurnTheCycleIntoARestart)
{
    auto d = PlugRestarting();
    EmulatedDevice* raw = d.get();
    bool restartAtCycle = true;
    // The flag is captured by reference, so clearing it later silences the handler already
    // installed.
    d->SetPortCycleHandler([raw, &restartAtCycle] {
        if (restartAtCycle)
            raw->RequestReenumeration();
    });
    d->SetReenumeration({When::AtPortCycle, 0, nullptr});
    ASSERT_EQ(Open(*d), 0u);
    // The handler asks for the restart while this cycle is running, and that is too late for it to
    // count in the same cycle.
    EXPECT_EQ(Cycle(), 0u);  // replugged now, the restart waits for the next cycle
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(d->Plugged());
    // From here on the handler does nothing, so the next cycle serves the restart still waiting
    // from the first. The third finds none left, which shows that a request is used up once
    // served.
    restartAtCycle = false;
    ASSERT_EQ(Open(*d), 0u);
    EXPECT_EQ(Cycle(), 0u);
    EXPECT_EQ(restarts, 1);
    ASSERT_EQ(Open(*d), 0u);
    EXPECT_EQ(Cycle(), 0u);  // a plain cycle again
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace vek::emulator
