// The emulator's public entry (emulator/VekUsbEmu.h) as programs use it:
// machines whose devices the object API's lists see and follow, the refusals
// of impossible devices, and the daemon's devices reached from this process.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "emulator/VekUsbEmu.h"
#include "emulator/daemon/DaemonProcess.h"

namespace {

using namespace Vek::Usb;
namespace emu = Vek::Usb::Emulator;

// The serials keep the list's own order, so comparing them with a vector checks the order of the
// entries as well as which ones are there.
std::vector<std::string> Serials(const CVekUsbListNet& list)
{
    std::vector<std::string> serials;
    for (const auto& entry : list.GetUsbListEntries())
        serials.push_back(entry.SerialNumber());
    return serials;
}

// Both devices are plugged before the lists are made, so the lists pick them up when constructed
// and no message dispatch is needed here.
TEST(EmulatorSdk, MachineDevicesAreListedByTheirFamilies)
{
    emu::Machine machine;
    ASSERT_TRUE(machine.PlugMea("MEA0007"));
    ASSERT_TRUE(machine.PlugGeneric("GEN0007"));
    EXPECT_EQ(machine.SerialNumbers(), (std::vector<std::string>{"MEA0007", "GEN0007"}));

    CVekUsbListNet any(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(Serials(any), (std::vector<std::string>{"MEA0007", "GEN0007"}));
    CVekUsbListNet mea(DeviceEnumNet::VEK_MEA_DEVICE);
    // ASSERT rather than EXPECT, because the entry at index 0 is fetched next and that call throws
    // on a list without entries.
    ASSERT_EQ(Serials(mea), (std::vector<std::string>{"MEA0007"}));
    const CVekUsbListEntryNet entry = mea.GetUsbListEntry(0);
    EXPECT_EQ(entry.Product(), "Emulated MEA amplifier");
    EXPECT_EQ(static_cast<int32_t>(entry.DeviceId().IdProduct), 0x1201);
    EXPECT_EQ(machine.FramesSent("MEA0007"), 0u);  // not started
    EXPECT_EQ(machine.FramesSent("GEN0007"), 0u);
    // A serial that is not plugged gives 0 too, so a zero does not tell an idle device from an
    // absent one.
    EXPECT_EQ(machine.FramesSent("NONE"), 0u);
}

TEST(EmulatorSdk, DefaultScenarioIsOneMeaAmplifier)
{
    // Constructing the scenario is all it takes to plug its amplifier; the object has to live as
    // long as the device is needed.
    const emu::DefaultScenario scenario;
    CVekUsbListNet mea(DeviceEnumNet::VEK_MEA_DEVICE);
    EXPECT_EQ(Serials(mea), (std::vector<std::string>{emu::DefaultScenario::kMeaSerialNumber}));
}

TEST(EmulatorSdk, ImpossibleDevicesAreRefusedAndPlugNothing)
{
    struct Case {
        const char* what;
        std::string serial;
        emu::MeaSettings settings;
    };
    // Sets the three values the limits depend on and leaves the other settings at their defaults.
    const auto with = [](uint32_t analog, uint32_t digital, uint32_t rate) {
        emu::MeaSettings s;
        s.analogChannels = analog;
        s.digitalChannels = digital;
        s.sampleRate = rate;
        return s;
    };
    // The rows with 256 analog channels stay far below the stream limit: 256 + 5 words at 25000 Hz
    // are about 6.5 million words a second, while 12.05 million are accepted further down. The
    // last row asks for 1025 words at 25000 Hz, about 25.6 million.
    const Case cases[] = {
        {"empty serial", "", {}},
        {"serial in use", "MEA0001", {}},
        {"no channels", "MEA0002", with(0, 1, 25000)},
        {"too many channels", "MEA0002", with(1025, 1, 25000)},
        {"too many digital words", "MEA0002", with(256, 5, 25000)},
        {"rate not in the device's list", "MEA0002", with(256, 1, 24000)},
        {"more than the endpoint carries", "MEA0002", with(1024, 1, 25000)},
    };
    emu::Machine machine;
    // Gives the "serial in use" row something to collide with, and the check after each refusal a
    // list that is known and not empty.
    ASSERT_TRUE(machine.PlugMea("MEA0001"));
    // One machine serves every row. MEA0002 can be tried again and again because a refused plug
    // must leave nothing behind, and the serial list is compared after each attempt to prove it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(machine.PlugMea(c.serial, c.settings));
        EXPECT_EQ(machine.SerialNumbers(), (std::vector<std::string>{"MEA0001"}));
    }
    // Serials are unique across kinds of device: a generic device cannot take the one an MEA
    // device holds.
    EXPECT_FALSE(machine.PlugGeneric("MEA0001"));
    EXPECT_FALSE(machine.PlugGeneric(""));
    // The widest stream the endpoint carries at the highest rate is taken.
    EXPECT_TRUE(machine.PlugMea("MEA0003", with(241, 0, 50000)));
    // One channel more tips it over: 241 x 50000 is 12.05 million samples a second and fits, 242 x
    // 50000 is 12.1 million and does not. The serial is new, so it cannot be the cause.
    EXPECT_FALSE(machine.PlugMea("MEA0004", with(242, 0, 50000)));
    CVekUsbListNet any(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(Serials(any), (std::vector<std::string>{"MEA0001", "MEA0003"}));
}

TEST(EmulatorSdk, FlashDevicesAndValveControllersAreListedByTheirFamilies)
{
    emu::Machine machine;
    emu::FlashDestinationSettings dsp;
    dsp.name = "DSP";
    // Copied from dsp, then given its own code and name, so that the two can be told apart on one
    // device.
    emu::FlashDestinationSettings usb = dsp;
    usb.code = 1;
    usb.name = "USB";
    // A device with no destinations and one with the same destination twice are both refused.
    // Neither attempt uses up the serial, which the valid plug then takes.
    EXPECT_FALSE(machine.PlugFlashDevice("FLS0001", {}));
    EXPECT_FALSE(machine.PlugFlashDevice("FLS0001", {dsp, dsp}));
    ASSERT_TRUE(machine.PlugFlashDevice("FLS0001", {dsp, usb}));
    // The second argument picks the destination by its code: 1 is the one named USB, and 130
    // matches none.
    EXPECT_TRUE(machine.SetImageVersion("FLS0001", 1, 0x00020003));
    EXPECT_FALSE(machine.SetImageVersion("FLS0001", 130, 0x00020003));
    // The valve controller is not plugged until later, so this serial is still unknown.
    EXPECT_FALSE(machine.SetImageVersion("QVC0001", 0, 0x00020003));

    // Each pair spoils one number and keeps the other usable: 0 or 33 valves with 4 ports, then 8
    // valves with 0 or 17 ports. The first element spells out std::pair because the element type
    // is deduced from it; the braced ones convert to it.
    for (const auto& [valves, ports] : {std::pair{0u, 4u}, {33u, 4u}, {8u, 0u}, {8u, 17u}})
        EXPECT_FALSE(machine.PlugValveController("QVC0001", valves, ports)) << valves << " " << ports;
    ASSERT_TRUE(machine.PlugValveController("QVC0001"));
    // A sweep needs a valve controller, so the flash device refuses the very arguments that the
    // controller accepts two lines on. The call between them differs only in the 0 where the
    // accepted one has 1000.
    EXPECT_FALSE(machine.StartAnalogSweep("FLS0001", 0, 100, 1000, 10));
    EXPECT_FALSE(machine.StartAnalogSweep("QVC0001", 0, 100, 0, 10));
    EXPECT_TRUE(machine.StartAnalogSweep("QVC0001", 0, 100, 1000, 10));
    machine.StopAnalogSweep("QVC0001");

    // The USB family takes every USB device of the maker; the valve family
    // only its own.
    CVekUsbListNet usbFamily(DeviceEnumNet::VEK_DEVICE_USB);
    EXPECT_EQ(Serials(usbFamily), (std::vector<std::string>{"FLS0001", "QVC0001"}));
    CVekUsbListNet valveFamily(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE);
    ASSERT_EQ(Serials(valveFamily), (std::vector<std::string>{"QVC0001"}));
    EXPECT_EQ(valveFamily.GetUsbListEntry(0).Product(), "Valve controller");
    EXPECT_TRUE(machine.Unplug("QVC0001"));  // with its sweep stopped
}

TEST(EmulatorSdk, EightPortsThenRefusedUntilOneIsFree)
{
    emu::Machine machine;
    // Fills every port with GEN0000 to GEN0007.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(machine.PlugGeneric("GEN000" + std::to_string(i)));
    EXPECT_FALSE(machine.PlugGeneric("GEN0008"));
    // The first call frees a port and the second finds no such device. The MEA device then takes
    // the free port, so ports are shared by all kinds and the count is back at 7 + 1 = 8.
    EXPECT_TRUE(machine.Unplug("GEN0003"));
    EXPECT_FALSE(machine.Unplug("GEN0003"));
    EXPECT_TRUE(machine.PlugMea("MEA0008"));
    CVekUsbListNet any(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(any.Count(), 8u);
}

// The list's events come inside DispatchMessages on the list's thread, and
// the list follows the machine.
TEST(EmulatorSdk, PlugAndUnplugRaiseTheListEventsWhenDispatched)
{
    emu::Machine machine;
    ASSERT_TRUE(machine.PlugMea("MEA0001"));
    // MEA0001 was there before the list, so it is listed without an arrival event and the first
    // dispatch finds nothing to do.
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    // Arrivals and removals go into one vector, so their order relative to each other is checked
    // too.
    std::vector<std::string> events;
    list.DeviceArrival += [&](const CVekUsbListEntryNet& e) { events.push_back("+" + e.SerialNumber()); };
    list.DeviceRemoval += [&](const CVekUsbListEntryNet& e) { events.push_back("-" + e.SerialNumber()); };
    EXPECT_FALSE(CVekUsbListNet::DispatchMessages(0));

    ASSERT_TRUE(machine.PlugGeneric("GEN0001"));
    EXPECT_TRUE(events.empty());  // nothing before the dispatch
    EXPECT_TRUE(CVekUsbListNet::DispatchMessages(0));
    EXPECT_EQ(events, (std::vector<std::string>{"+GEN0001"}));
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"MEA0001", "GEN0001"}));

    ASSERT_TRUE(machine.Unplug("MEA0001"));
    ASSERT_TRUE(machine.Unplug("GEN0001"));
    // One dispatch delivers both waiting removals, in the order of the unplugs. MEA0001 is
    // reported as removed although its arrival never was.
    EXPECT_TRUE(CVekUsbListNet::DispatchMessages(0));
    EXPECT_EQ(events, (std::vector<std::string>{"+GEN0001", "-MEA0001", "-GEN0001"}));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(CVekUsbListNet::DispatchMessages(0));
}

TEST(EmulatorSdk, DaemonDevicesAreReachedWhileConnected)
{
    vek::testing::DaemonProcess daemon({"GEN0201", "GEN0202"});
    ASSERT_TRUE(daemon.Reachable());
    EXPECT_EQ(emu::ConnectToDaemon(""), nullptr);
    {
        // The list is declared after the connection and so is destroyed before it, when the block
        // ends.
        const auto connection = emu::ConnectToDaemon(daemon.Address());
        ASSERT_NE(connection, nullptr);
        EXPECT_TRUE(connection->Reachable());
        EXPECT_EQ(connection->Address(), daemon.Address());
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        EXPECT_EQ(Serials(list), (std::vector<std::string>{"GEN0201", "GEN0202"}));
    }
    // Gone with the connection: this process sees no devices again.
    CVekUsbListNet after(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(after.Count(), 0u);

    // The daemon is still running, but nothing answers at the altered address. Constructed
    // directly, a connection that fails is an object whose Reachable() is false, where
    // ConnectToDaemon returns nullptr.
    const emu::DaemonConnection nobody(daemon.Address() + "-none");
    EXPECT_FALSE(nobody.Reachable());
    CVekUsbListNet none(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(none.Count(), 0u);
}

}  // namespace
