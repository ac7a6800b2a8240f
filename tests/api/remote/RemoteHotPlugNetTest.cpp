// Hot-plug from a device server: a CVekUsbListNet on "127.0.0.1" hears the
// server harness's plugs and unplugs (its own process), through one
// subscription per process; a local list beside a server in this process
// keeps its own events while the server forwards them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/core/NetMachine.h"
#include "api/core/VekUsbListNet.h"
#include "api/remote/VekUsbServerNet.h"
#include "core/hal/Hal.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/suite/HarnessProcess.h"
#include "TimeScale.h"

using namespace Vek::Usb;
using vek::remote::test::GenericSerial;
using vek::remote::test::HarnessProcess;
using vek::remote::test::MeaSerial;

namespace {

template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(bound);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> Serials(const CVekUsbListNet& list)
{
    std::vector<std::string> serials;
    for (const auto& e : list.GetUsbListEntries())
        serials.push_back(e.SerialNumber());
    std::sort(serials.begin(), serials.end());
    return serials;
}

// The events of a list as "+serial" and "-serial", in order, and what the
// list held after each. A remote list changes on the notification thread:
// the handlers, which run there after each change, read it; this thread
// reads their copies only.
struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<std::string> held;  // the list after the last event
    void Attach(CVekUsbListNet& list)
    {
        list.DeviceArrival += [this, &list](const CVekUsbListEntryNet& e) { Add("+" + e.SerialNumber(), list); };
        list.DeviceRemoval += [this, &list](const CVekUsbListEntryNet& e) { Add("-" + e.SerialNumber(), list); };
    }
    void Add(const std::string& e, const CVekUsbListNet& list)
    {
        std::vector<std::string> now = Serials(list);
        std::lock_guard lock(mutex);
        seen.push_back(e);
        held = std::move(now);
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::vector<std::string> Held()
    {
        std::lock_guard lock(mutex);
        return held;
    }
    bool Has(const std::string& e)
    {
        const auto s = Seen();
        return std::find(s.begin(), s.end(), e) != s.end();
    }
    bool Holds(const std::string& serial)
    {
        const auto h = Held();
        return std::find(h.begin(), h.end(), serial) != h.end();
    }
};

// Whether the server lists a device of the serial (the handle API's own
// enumeration; the list object is not read here).
bool ServerLists(const std::string& serial)
{
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    bool found = false;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator("127.0.0.1");
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        found = found || std::string(name).find(lower) != std::string::npos;
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    return found;
}

// A plain subscriber of the handle API, counting its calls.
struct Counter {
    std::atomic<int> calls{0};
    static void Callback(void* context, uint32_t, vekusb_hal_devinfo_t* info)
    {
        if (info)
            ++static_cast<Counter*>(context)->calls;
    }
};

TEST(RemoteHotPlugNet, PlugsAndUnplugsOnTheServerRaiseArrivalAndRemovalOnTheList)
{
    HarnessProcess harness;
    ASSERT_NE(harness.Port(), 0u);
    auto list = std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY, "127.0.0.1");
    Events events;
    events.Attach(*list);
    ASSERT_TRUE(ServerLists(MeaSerial()));

    ASSERT_EQ(harness.Ask("unplug mea", "ok"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return events.Has("-" + MeaSerial()); }));
    EXPECT_FALSE(events.Holds(MeaSerial()));
    ASSERT_EQ(harness.Ask("plug mea", "ok"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return events.Has("+" + MeaSerial()); }));
    EXPECT_TRUE(events.Holds(MeaSerial()));
    EXPECT_EQ(events.Seen(), (std::vector<std::string>{"-" + MeaSerial(), "+" + MeaSerial()}));

    // One subscription per process: a second start is refused and the first
    // keeps its host and callback.
    Counter counter;
    EXPECT_EQ(VekUsb_hal_SetNotifyCallback(Counter::Callback, &counter, "127.0.0.1"), Status_RemoteNotifyActive);
    ASSERT_EQ(harness.Ask("unplug gen1", "ok"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return events.Has("-" + GenericSerial(1)); }));
    EXPECT_EQ(counter.calls.load(), 0);

    // Disposed, the list hears nothing more (the subscription ended with it).
    list->Dispose();
    ASSERT_EQ(harness.Ask("plug gen1", "ok"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(events.Has("+" + GenericSerial(1)));
}

TEST(RemoteHotPlugNet, AStopWaitsForTheCallbackUnderWayAndNothingIsCalledAfterIt)
{
    HarnessProcess harness;
    ASSERT_NE(harness.Port(), 0u);
    struct Blocking {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, release = false;
        int calls = 0;
        static void Callback(void* context, uint32_t, vekusb_hal_devinfo_t*)
        {
            auto* b = static_cast<Blocking*>(context);
            std::unique_lock lock(b->mutex);
            ++b->calls;
            b->inside = true;
            b->changed.notify_all();
            b->changed.wait_for(lock, std::chrono::seconds(10), [&] { return b->release; });
            b->inside = false;
        }
    } blocking;
    ASSERT_EQ(VekUsb_hal_SetNotifyCallback(Blocking::Callback, &blocking, "127.0.0.1"), 0u);
    ASSERT_EQ(harness.Ask("unplug gen0", "ok"), "ok");
    {
        std::unique_lock lock(blocking.mutex);
        ASSERT_TRUE(blocking.changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocking.inside; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(VekUsb_hal_SetNotifyCallback(nullptr, nullptr, "127.0.0.1"), 0u);
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stopped.load());  // the callback is still running
    {
        std::lock_guard lock(blocking.mutex);
        blocking.release = true;
    }
    blocking.changed.notify_all();
    stopper.join();
    EXPECT_FALSE(blocking.inside);
    ASSERT_EQ(harness.Ask("plug gen0", "ok"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(blocking.mutex);
    EXPECT_EQ(blocking.calls, 1);
}

TEST(RemoteHotPlugNet, AServerGoneLeavesTheSubscriptionActiveUntilItIsStopped)
{
    // No server at the port: the connect's status, and a start later is allowed.
    {
        HarnessProcess gone;
        ASSERT_NE(gone.Port(), 0u);
        const std::string port = std::to_string(gone.Port());
        gone.Send("quit");
        ASSERT_EQ(gone.Wait(10000), 0);
        VekUsb_remote_SetPort(port.c_str());
        Counter counter;
        EXPECT_EQ(VekUsb_hal_SetNotifyCallback(Counter::Callback, &counter, "127.0.0.1"), 10061u);
        VekUsb_remote_SetPort(nullptr);
    }
    HarnessProcess harness;
    ASSERT_NE(harness.Port(), 0u);
    Counter counter;
    ASSERT_EQ(VekUsb_hal_SetNotifyCallback(Counter::Callback, &counter, "127.0.0.1"), 0u);
    ASSERT_EQ(harness.Ask("unplug gen0", "ok"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return counter.calls.load() == 1; }));
    harness.Kill(SIGKILL);
    ASSERT_EQ(harness.Wait(10000), -SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(VekUsb_hal_SetNotifyCallback(Counter::Callback, &counter, "127.0.0.1"), Status_RemoteNotifyActive);
    EXPECT_EQ(VekUsb_hal_SetNotifyCallback(nullptr, nullptr, "127.0.0.1"), 0u);
    EXPECT_EQ(counter.calls.load(), 1);
}

// A server in this process joins the kernel driver's hot-plug subscribers
// beside the local lists: the list made first keeps its events while the
// server forwards them and after it stopped, and the server's client hears
// them too.
TEST(RemoteHotPlugNet, ALocalListBesideAServerInThisProcessKeepsItsEvents)
{
    vek::testing::NetMachine machine;
    machine.Plug("HPS0001");
    CVekUsbListNet local(DeviceEnumNet::VEK_DEVICE_ANY);
    Events localEvents;
    localEvents.Attach(local);

    CVekUsb_ServerNet server;
    server.SetPort("0");
    server.Start();
    VekUsb_remote_SetPort(std::to_string(server.GetPort()).c_str());
    {
        CVekUsbListNet remote(DeviceEnumNet::VEK_DEVICE_ANY, "127.0.0.1");
        Events remoteEvents;
        remoteEvents.Attach(remote);
        EXPECT_TRUE(ServerLists("HPS0001"));

        auto& second = machine.Plug("HPS0002");
        // This thread made the first list, so the window is its own: the
        // events come while it pumps, for the list and for the server.
        ASSERT_TRUE(WaitUntil([&] {
            vek::testing::NetMachine::Pump();
            return localEvents.Has("+HPS0002") && remoteEvents.Has("+HPS0002");
        }));
        EXPECT_EQ(remoteEvents.Held(), (std::vector<std::string>{"HPS0001", "HPS0002"}));
        ASSERT_TRUE(machine.Unplug(second));
        ASSERT_TRUE(WaitUntil([&] {
            vek::testing::NetMachine::Pump();
            return localEvents.Has("-HPS0002") && remoteEvents.Has("-HPS0002");
        }));
        EXPECT_EQ(remoteEvents.Held(), (std::vector<std::string>{"HPS0001"}));
    }
    server.Stop();
    VekUsb_remote_SetPort(nullptr);

    machine.Plug("HPS0003");
    ASSERT_TRUE(WaitUntil([&] {
        vek::testing::NetMachine::Pump();
        return localEvents.Has("+HPS0003");
    }));
    EXPECT_EQ(local.Count(), 2u);
}

}  // namespace
