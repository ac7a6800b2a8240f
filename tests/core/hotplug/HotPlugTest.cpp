/*
 * Drives device arrival and removal notification with emulated devices. Tests plug and unplug
 * through the LabMachine, and LabMachine::Pump() then delivers the pending broadcasts on the
 * calling thread, where lists update themselves and run their callbacks. Notification is kept per
 * provider: it starts with that provider's first list, stops with its last, and its window belongs
 * to the thread that started it, so that thread has to pump. Two tests leave the lists out and
 * call the start, stop and window procedure functions directly. The last tests pit enumeration,
 * callbacks and destruction against each other, across threads or inside a callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hotplug/HotPlug.h"
#include "core/list/LabMachine.h"
#include "core/list/VekUsbList.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/DeviceFile.h"
#include "emulator/winusb/WinUsbDriver.h"

namespace {

using namespace vek::products;
using vek::testing::LabMachine;

// What a list's callbacks saw: "+serial" for an arrival, "-serial" for a removal.
struct Seen {
    std::vector<std::string> events;
    // The context is the pointer given as the list's fourth constructor argument. The list keeps
    // using it, so the Seen has to outlive the list; tests declare it first, and reverse
    // destruction order does the rest.
    static void Arrival(void* context, CVekUsbListEntry* entry)
    {
        static_cast<Seen*>(context)->events.push_back("+" + entry->GetSerialNumber());
    }
    static void Removal(void* context, CVekUsbListEntry* entry)
    {
        static_cast<Seen*>(context)->events.push_back("-" + entry->GetSerialNumber());
    }
};

class HotPlugTest : public ::testing::Test {
protected:
    // Runs after the test body, when its local lists are already gone. A list left behind, or a
    // notification left running under the default provider, therefore fails here instead of
    // disturbing the next test.
    void TearDown() override
    {
        EXPECT_EQ(vek::hotplug::SubscriberCount(nullptr), 0u);
        EXPECT_FALSE(vek::hotplug::NotificationRunning(nullptr));
    }
    // gtest builds the fixture anew for each test, and the machine outlives the lists that are
    // local to the test body.
    LabMachine machine;
};

TEST_F(HotPlugTest, ArrivalsAndRemovalsReachTheirFamilyListOnceWhileTheCreatorPumps)
{
    // Two separate logs, so an event that reached the wrong family's list would show in the wrong
    // log.
    Seen led, stg;
    CVekUsbList ledList(VEK_RETINA_LED_DEVICE, Seen::Arrival, Seen::Removal, &led, nullptr);
    CVekUsbList stgList(VEK_PVG_DEVICE, Seen::Arrival, Seen::Removal, &stg, nullptr);

    auto& a = machine.PlugProduct(kRetinaLed, "LED1");
    EXPECT_TRUE(led.events.empty());  // nothing before the thread pumps
    LabMachine::Pump();
    EXPECT_EQ(led.events, (std::vector<std::string>{"+LED1"}));
    ASSERT_EQ(ledList.GetNumberOfDevices(), 1u);
    EXPECT_EQ(ledList.GetUsbListEntry(0).GetSerialNumber(), "LED1");

    // An arrival and a removal are queued before one pump. They must come out in the order they
    // happened, and LED2 moves from index 1 to index 0 once LED1 is gone.
    auto& b = machine.PlugProduct(kRetinaLed, "LED2");
    machine.Unplug(a);
    LabMachine::Pump();
    EXPECT_EQ(led.events, (std::vector<std::string>{"+LED1", "+LED2", "-LED1"}));
    ASSERT_EQ(ledList.GetNumberOfDevices(), 1u);
    EXPECT_EQ(ledList.GetUsbListEntry(0).GetSerialNumber(), "LED2");

    machine.Unplug(b);
    LabMachine::Pump();
    EXPECT_EQ(led.events.back(), "-LED2");
    EXPECT_EQ(ledList.GetNumberOfDevices(), 0u);
    // This list was subscribed throughout, so its empty log shows that the events were filtered by
    // family and not merely missed.
    EXPECT_TRUE(stg.events.empty());
    EXPECT_EQ(stgList.GetNumberOfDevices(), 0u);
}

TEST_F(HotPlugTest, NotificationStartsWithTheFirstListAndStopsWithTheLast)
{
    Seen seen;
    // Both lists are on the heap so that the test decides which one ends first.
    auto* first = new CVekUsbList(VEK_DEVICE_ANY, Seen::Arrival, Seen::Removal, &seen, nullptr);
    EXPECT_TRUE(vek::hotplug::NotificationRunning(nullptr));
    auto* second = new CVekUsbList(VEK_DEVICE_ANY, Seen::Arrival, Seen::Removal, &seen, nullptr);
    EXPECT_EQ(vek::hotplug::SubscriberCount(nullptr), 2u);
    // The list that started notification goes first; the one that is left must keep it running.
    delete first;
    EXPECT_TRUE(vek::hotplug::NotificationRunning(nullptr));
    // Both lists log into the same Seen. Had the deleted one still been subscribed, "+LED1" would
    // appear twice.
    machine.PlugProduct(kRetinaLed, "LED1");
    LabMachine::Pump();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"+LED1"}));  // the second list only
    delete second;
    EXPECT_FALSE(vek::hotplug::NotificationRunning(nullptr));
    EXPECT_EQ(VekUsb_zun_hal_NotifyRecord().window, 0u);

    // With no subscriber left, pumping after this plug must leave the log at its single earlier
    // event.
    machine.PlugProduct(kRetinaLed, "LED2");
    LabMachine::Pump();
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST_F(HotPlugTest, StartingTwiceOrStoppingTwiceIsRefused)
{
    // The record holds the state of one provider's notification. It is driven here without any
    // list: a callback starts it, a null callback stops it.
    vekusb_notify_record_t& record = VekUsb_winusb_hal_NotifyRecord();
    auto callback = [](void*, uint32_t, vekusb_hal_devinfo_t*) {};
    // A stop without a start is refused with the same status as a second start, so the status
    // alone doesn't tell which of the two happened.
    EXPECT_EQ(USBSetNotifyCallback(nullptr, nullptr, record), vek::Status_AlreadySet);
    ASSERT_EQ(USBSetNotifyCallback(callback, nullptr, record), 0u);
    // Kept aside for two later checks: that the refused second start leaves the window as it was,
    // and that the window is really destroyed after the stop has cleared the record's field.
    const auto window = record.window;
    EXPECT_NE(window, 0u);
    EXPECT_EQ(USBSetNotifyCallback(callback, nullptr, record), vek::Status_AlreadySet);
    EXPECT_EQ(record.window, window);
    EXPECT_EQ(USBSetNotifyCallback(nullptr, nullptr, record), 0u);
    EXPECT_EQ(record.window, 0u);
    EXPECT_FALSE(vek::platform::IsWindow(window));
    EXPECT_EQ(USBSetNotifyCallback(nullptr, nullptr, record), vek::Status_AlreadySet);
}

TEST_F(HotPlugTest, TheWindowProcedureLowerCasesThePathAndIgnoresOtherEvents)
{
    struct Got {
        std::vector<std::pair<uint32_t, std::string>> calls;
    } got;
    vekusb_notify_record_t& record = VekUsb_zun_hal_NotifyRecord();
    // The lambda captures nothing because it has to convert to a plain function pointer; its state
    // travels through the context. It copies the name out during the call and doesn't hold on to
    // the info pointer.
    ASSERT_EQ(USBSetNotifyCallback(
                  [](void* context, uint32_t event, vekusb_hal_devinfo_t* info) {
                      char name[256];
                      VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
                      static_cast<Got*>(context)->calls.emplace_back(event, name);
                  },
                  &got, record),
              0u);
    vek::platform::DeviceInterfaceBroadcast b;
    b.name = "\\\\?\\USB#VID_3A7D&PID_1341#Mixed";
    // The message parameter carries the address of the broadcast structure, so b must stay alive
    // while the calls below run.
    const auto lParam = reinterpret_cast<intptr_t>(&b);
    // 0x8000 reports an arrival and 0x8004 a removal. The procedure returns 1 for handled and
    // ignored messages alike, so the recorded calls are what tells them apart.
    EXPECT_EQ(USBHandleDeviceChange(record.window, 0x219, 0x8000, lParam, record), 1);
    EXPECT_EQ(USBHandleDeviceChange(record.window, 0x219, 0x8004, lParam, record), 1);
    EXPECT_EQ(USBHandleDeviceChange(record.window, 0x219, 0x8003, lParam, record), 1);  // other event
    // An arrival with no structure behind it must be dropped before anything is read through the
    // pointer.
    EXPECT_EQ(USBHandleDeviceChange(record.window, 0x219, 0x8000, 0, record), 1);
    EXPECT_EQ(USBHandleDeviceChange(record.window, 0x0400, 0x8000, lParam, record), 1);
    b.name = std::string(2000, 'x');  // longer than any device path
    EXPECT_EQ(USBHandleDeviceChange(record.window, 0x219, 0x8000, lParam, record), 1);
    ASSERT_EQ(USBSetNotifyCallback(nullptr, nullptr, record), 0u);

    const std::string lower = "\\\\?\\usb#vid_3a7d&pid_1341#mixed";
    // Six messages went in and two came out. The ones with another event, a null parameter,
    // another message number or an overlong name left no trace.
    EXPECT_EQ(got.calls, (std::vector<std::pair<uint32_t, std::string>>{{0x8000, lower}, {0x8004, lower}}));
}

TEST_F(HotPlugTest, ListsOfOtherProvidersHearNothingOfTheKernelDriversDevices)
{
    Seen kernel, winusb;
    CVekUsbList kernelList(VEK_DEVICE_ANY, Seen::Arrival, Seen::Removal, &kernel, nullptr);
    {
        // The inner scope ends this list while kernelList lives on, so the two providers'
        // notifications can be seen to stop independently.
        CVekUsbList winusbList(VEK_DEVICE_ANY, Seen::Arrival, Seen::Removal, &winusb, "WINUSB");
        EXPECT_EQ(vek::hotplug::SubscriberCount("WINUSB"), 1u);
        EXPECT_TRUE(vek::hotplug::NotificationRunning("WINUSB"));
        machine.PlugProduct(kRetinaLed, "LED1");
        LabMachine::Pump();
        EXPECT_TRUE(winusb.events.empty());
        EXPECT_EQ(winusbList.GetNumberOfDevices(), 0u);
    }
    // The WinUSB set stopped on its own; the kernel driver's runs on.
    EXPECT_FALSE(vek::hotplug::NotificationRunning("WINUSB"));
    EXPECT_TRUE(vek::hotplug::NotificationRunning(nullptr));
    EXPECT_EQ(kernel.events, (std::vector<std::string>{"+LED1"}));
}

TEST_F(HotPlugTest, EachProviderHearsOfItsOwnDevicesOnly)
{
    Seen kernel, winusb;
    CVekUsbList kernelList(VEK_DEVICE_ANY, Seen::Arrival, Seen::Removal, &kernel, nullptr);
    CVekUsbList winusbList(VEK_DEVICE_ANY, Seen::Arrival, Seen::Removal, &winusb, "WINUSB");
    // PlugProduct attaches a device to the kernel driver, so this one is built by hand and plugged
    // with a WinUSB binding to make it visible to the other provider.
    auto model = vek::emulator::devices::MakeLabDevice({.productId = kRetinaLed, .serialNumber = "WU1"});
    auto driver = std::make_shared<vek::emulator::winusb::WinUsbDriverModel>();
    ASSERT_TRUE(machine.Manager().Plug(model->DevicePtr(), {vek::emulator::winusb::WinUsbBinding(driver)}));
    machine.PlugProduct(kRetinaLed, "KD1");
    LabMachine::Pump();
    ASSERT_EQ(winusbList.GetNumberOfDevices(), 1u);
    EXPECT_EQ(winusbList.GetUsbListEntry(0).GetSerialNumber(), "WU1");
    EXPECT_EQ(kernelList.GetNumberOfDevices(), 1u);
    // The device was plugged through the manager, so it is unplugged there too, by its device
    // pointer.
    machine.Manager().Unplug(model->DevicePtr());
    LabMachine::Pump();

    // The logs are compared whole: a single event crossing from one provider to the other would
    // make one of them too long.
    EXPECT_EQ(kernel.events, (std::vector<std::string>{"+KD1"}));
    EXPECT_EQ(winusb.events, (std::vector<std::string>{"+WU1", "-WU1"}));
}

TEST_F(HotPlugTest, ARemovalReachesAListThatEnumeratedTheDevice)
{
    auto& a = machine.PlugProduct(kRetinaLed, "LED1");
    Seen seen;
    // The device was there before the list, so enumeration finds it and the arrival callback stays
    // silent. That is why the log below holds a removal without an arrival before it.
    CVekUsbList list(VEK_RETINA_LED_DEVICE, Seen::Arrival, Seen::Removal, &seen, nullptr);
    ASSERT_EQ(list.GetNumberOfDevices(), 1u);  // listed by the enumeration, in lower case
    machine.Unplug(a);                           // broadcast in mixed case
    LabMachine::Pump();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"-LED1"}));
    EXPECT_EQ(list.GetNumberOfDevices(), 0u);
}

TEST_F(HotPlugTest, AnArrivalForAListStillEnumeratingOnAnotherThreadWaitsForIt)
{
    vek::platform::ScopedTestClock clock(false);
    std::atomic<bool> stop{false};
    // Keeps virtual time moving for as long as the test needs it, so that the scripted delay below
    // can run out while other threads wait on it.
    std::thread advancer([&] {
        while (!stop) {
            clock->Advance(10);
            std::this_thread::yield();
        }
    });
    // Null callbacks are allowed: the list still subscribes and follows its devices, it just tells
    // nobody.
    CVekUsbList keeper(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);  // the window is this thread's
    auto& slow = machine.PlugProduct(kRetinaLed, "SLOW");
    // The device answers this request as usual but late, which stretches the enumeration of any
    // list that reads it and opens the window in which FAST is plugged.
    slow.Device().GetFirmware().Script(vek::emulator::RequestKey::In(0x44),
                                       {vek::emulator::Answer::Pass().Delay(2000)});
    LabMachine::Pump();  // the keeper hears of SLOW now
    Seen seen;
    CVekUsbList* list = nullptr;
    std::thread creator([&] { list = new CVekUsbList(VEK_RETINA_LED_DEVICE, Seen::Arrival, Seen::Removal, &seen, nullptr); });
    // A count of 2 means the new list has subscribed next to the keeper. FAST must not be plugged
    // earlier, or its arrival could be delivered before the list is there to hear it.
    while (vek::hotplug::SubscriberCount(nullptr) < 2)
        std::this_thread::yield();
    machine.PlugProduct(kRetinaLed, "FAST");
    LabMachine::Pump();  // the new list's turn waits for its enumeration
    // Joining comes before any use of list, which the creator thread writes without a lock.
    creator.join();
    stop = true;
    advancer.join();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> serials;
    for (uint32_t i = 0; i < list->GetNumberOfDevices(); ++i)
        serials.push_back(list->GetUsbListEntry(i).GetSerialNumber());
    // SLOW came from the enumeration and so has no event. FAST is listed once, after it, and its
    // arrival is told once.
    EXPECT_EQ(serials, (std::vector<std::string>{"SLOW", "FAST"}));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"+FAST"}));
    delete list;
}

TEST_F(HotPlugTest, CallbacksMayDestroyTheirOwnListAndCreateOthers)
{
    struct Owner {
        CVekUsbList* list = nullptr;
        CVekUsbList* created = nullptr;
        int calls = 0;
    } owner;
    owner.list = new CVekUsbList(
        VEK_RETINA_LED_DEVICE,
        [](void* context, CVekUsbListEntry*) {
            auto* o = static_cast<Owner*>(context);
            ++o->calls;
            // The delete runs on the callback's own thread, so it can't wait for that callback to
            // end as a delete from another thread does; waiting here would never finish.
            delete o->list;
            o->list = nullptr;
            // Creating a list inside a callback enumerates at once and finds LED1, which is
            // already plugged. Its null callbacks keep the call count at 1.
            o->created = new CVekUsbList(VEK_RETINA_LED_DEVICE, nullptr, nullptr, nullptr, nullptr);
        },
        nullptr, &owner, nullptr);
    machine.PlugProduct(kRetinaLed, "LED1");
    LabMachine::Pump();
    EXPECT_EQ(owner.calls, 1);
    ASSERT_NE(owner.created, nullptr);
    EXPECT_EQ(owner.created->GetNumberOfDevices(), 1u);
    delete owner.created;
}

TEST_F(HotPlugTest, DestroyingAListOnAnotherThreadWaitsForItsRunningCallback)
{
    // Atomics, because the pumping thread, the destroyer and the releaser all touch these flags.
    struct Gate {
        std::atomic<bool> inCallback{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
    } gate;
    auto* list = new CVekUsbList(
        VEK_RETINA_LED_DEVICE,
        [](void* context, CVekUsbListEntry*) {
            auto* g = static_cast<Gate*>(context);
            g->inCallback = true;
            while (!g->release)
                vek::platform::SleepMs(1);
            g->finished = true;
        },
        nullptr, &gate, nullptr);
    // A second list keeps notification (and the window) on this thread.
    CVekUsbList keeper(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);

    machine.PlugProduct(kRetinaLed, "LED1");
    std::atomic<bool> destroyed{false};
    bool finishedBeforeDestroyed = false;
    std::thread destroyer([&] {
        // The delete must not start before the callback does. If it won, the callback might never
        // run and the releaser would wait for it for ever.
        while (!gate.inCallback)
            vek::platform::SleepMs(1);
        delete list;
        // Read directly after the delete returns: it is true only if the delete held back until
        // the callback had finished.
        finishedBeforeDestroyed = gate.finished;
        destroyed = true;
    });
    std::thread releaser([&] {
        while (!gate.inCallback)
            vek::platform::SleepMs(1);
        // Gives the destroyer time to get into the delete and, if it failed to wait, to come out
        // of it, so that the check below can catch it.
        vek::platform::SleepMs(20);
        EXPECT_FALSE(destroyed.load());
        gate.release = true;
    });
    // The callback runs inside this call and blocks it until the releaser opens the gate, so both
    // threads have to be running beforehand.
    LabMachine::Pump();
    destroyer.join();
    releaser.join();
    EXPECT_TRUE(finishedBeforeDestroyed);
}

TEST_F(HotPlugTest, ACallbackRunningPastTheBoundIsReportedAndTheListGoesWithoutIt)
{
    struct Gate {
        std::atomic<bool> inCallback{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        std::string serial;
    } gate;
    vek::platform::ScopedTestClock clock;  // the callback's sleeps move virtual time on
    std::mutex traceMutex;
    std::vector<std::string> traces;
    // Text may be traced from the destroyer thread while this one is pumping, hence the mutex
    // around the vector.
    vek::platform::SetDebugCapture([&](std::string_view text) {
        std::lock_guard lock(traceMutex);
        traces.emplace_back(text);
    });
    auto* list = new CVekUsbList(
        VEK_RETINA_LED_DEVICE,
        [](void* context, CVekUsbListEntry* entry) {
            auto* g = static_cast<Gate*>(context);
            g->inCallback = true;
            while (!g->release)
                vek::platform::SleepMs(1);
            g->serial = entry->GetSerialNumber();  // the entry is the callback's own copy
            g->finished = true;
        },
        nullptr, &gate, nullptr);
    CVekUsbList keeper(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);

    machine.PlugProduct(kRetinaLed, "LED1");
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        // Yields instead of calling SleepMs, so that this wait doesn't itself move virtual time.
        while (!gate.inCallback)
            std::this_thread::yield();
        delete list;  // returns after its bound although the callback still runs
        destroyed = true;
    });
    // The reverse of the previous test: the gate opens only after the delete has returned, so a
    // delete that waited without a bound would hang here.
    std::thread releaser([&] {
        while (!destroyed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.release = true;
    });
    LabMachine::Pump();
    destroyer.join();
    releaser.join();
    EXPECT_TRUE(gate.finished.load());
    EXPECT_EQ(gate.serial, "LED1");
    // Removed before the mutex and the vector it refers to go out of scope, and before the lock is
    // taken, since a trace arriving under the lock would block on it.
    vek::platform::SetDebugCapture(nullptr);
    std::lock_guard lock(traceMutex);
    EXPECT_NE(std::find_if(traces.begin(), traces.end(),
                           [](const std::string& t) { return t.find("callback still runs") != std::string::npos; }),
              traces.end());
}

}  // namespace
