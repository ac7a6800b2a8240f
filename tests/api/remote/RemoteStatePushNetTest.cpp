// A device that pushes its state, served by the server harness (its own
// process): the valve controller's state events through the object API on a
// remote connection. Each change notice the device pushes on 0x81 comes
// through the server's status poll and the client's remote poll loop, and
// the event's getter reads the value back over the device's connection.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/instruments/QuarnelValveControllerDeviceNet.h"
#include "api/remote/RemoteMea.h"
#include "remote/RemoteStream.h"
#include "remote/suite/Sides.h"

using namespace Vek::Usb;
using namespace Vek::Usb::test;
using vek::remote::test::RemoteSide;
using vek::remote::test::ValveSerial;

namespace {

TEST(RemoteStatePushNet, TheValveControllersEventsComeThroughTheRemoteStatusPoll)
{
    RemoteSide side;
    ASSERT_TRUE(side.Ready());
    ASSERT_EQ(side.Ask("valve plug", "ok"), "ok");
    ASSERT_EQ(side.Ask("valve set 0x2060 0 0x80000005", "ok"), "ok");
    ASSERT_EQ(side.Ask("valve set 0x2001 3 5", "ok"), "ok");
    CQuarnelValveControllerDeviceNet device;
    {
        CVekUsbListNet list(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE, vek::remote::test::kHost);
        bool connected = false;
        for (const auto& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == ValveSerial())
                connected = device.Connect(entry) == 0;
        ASSERT_TRUE(connected);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    device.GetValveBoardRevisionEvent += [&](uint32_t revision) {
        std::lock_guard lock(mutex);
        seen.push_back("revision " + std::to_string(revision));
    };
    device.GetValveActiveEvent += [&](int32_t valve, int32_t active) {
        std::lock_guard lock(mutex);
        seen.push_back("active " + std::to_string(valve) + " " + std::to_string(active));
    };
    auto Seen = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    // Once the remote poll runs, the notices come in the order pushed.
    ASSERT_TRUE(WaitUntil([&] { return vek::remote::LiveStreams() > 0; }));
    ASSERT_EQ(side.Ask("clearlog valve", "ok"), "ok");
    ASSERT_TRUE(WaitUntil([&] {
        side.Ask("valve notify 0x2060 0", "ok");
        return !Seen().empty();
    }));
    ASSERT_EQ(side.Ask("valve notify 0x2001 3", "ok"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return Seen().size() >= 2 && Seen().back() == "active 3 5"; }));
    for (const std::string& s : Seen())
        EXPECT_TRUE(s == "revision 2147483653" || s == "active 3 5") << s;
    // The getters' reads reached the device on the server.
    bool revisionRead = false, activeRead = false;
    for (const std::string& line : side.Control("log valve")) {
        revisionRead = revisionRead || line.rfind("e in 74 8288 0 ", 0) == 0;
        activeRead = activeRead || line.rfind("e in 74 8193 3 ", 0) == 0;
    }
    EXPECT_TRUE(revisionRead);
    EXPECT_TRUE(activeRead);
    device.Dispose();
    EXPECT_TRUE(WaitUntil([] { return vek::remote::LiveStreams() == 0; }));
}

}  // namespace
