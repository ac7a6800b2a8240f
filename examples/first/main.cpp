// The first example: plugs the default emulated scenario (one emulated device
// of the maker), lists what the emulated machine presents and prints a few
// status texts through the library.
#include <cstdio>
#include <string>

#include "core/ErrorText.h"
#include "emulator/DeviceManager.h"
#include "emulator/Scenario.h"
#include "platform/DeviceFile.h"

namespace {

// The text comes from the library's lookup; the string it returns lasts until printf is done, so
// its c_str() stays valid for the call.
void PrintStatus(const char* what, uint32_t status)
{
    std::printf("  %-28s 0x%08X  %s\n", what, status, vek::core::GetErrorText(status).c_str());
}

}  // namespace

int main()
{
    using namespace vek;
    const std::string cls(platform::kKernelDriverInterfaceClass);

    // Declared before the subscription and the device, so it is destroyed after both.
    emulator::DeviceManager machine;
    // Subscribed before the plug below, so that the device's arrival is printed too. Every event
    // other than kDeviceArrival is printed as an unplug.
    auto subscription = platform::SubscribeDeviceChanges(cls, [](uint32_t event, const std::string& path) {
        std::printf("%s %s\n", event == platform::kDeviceArrival ? "plugged:  " : "unplugged:", path.c_str());
    });
    auto device = emulator::PlugDefaultScenario(machine);

    std::printf("\nDevice interfaces of the kernel driver's class %s:\n", cls.c_str());
    for (const platform::DeviceInterface& i : platform::EnumerateDeviceInterfaces(cls)) {
        const auto& layout = machine.DeviceOfPath(i.path)->Descriptors().Spec();
        // The descriptor holds the serial number as a string index, which StringText resolves;
        // without a result the listing prints "-".
        const auto serial = machine.DeviceOfPath(i.path)->Descriptors().StringText(layout.iSerialNumber);
        std::printf("  path      %s\n  instance  %s\n  ids       vendor 0x%04X  product 0x%04X  bcdDevice 0x%04X"
                    "  bcdUSB 0x%04X  serial %s\n",
                    i.path.c_str(), i.instanceId.c_str(), layout.idVendor, layout.idProduct, layout.bcdDevice, layout.bcdUsb,
                    serial ? serial->c_str() : "-");
    }

    std::printf("\nStatus texts:\n");
    platform::FileHandle file;
    const auto path = machine.InterfacePath(*device, cls);
    PrintStatus("open the device file", platform::OpenDeviceFile(path.value_or(""), 0, file));
    platform::CloseDeviceFile(file);
    platform::FileHandle none;
    // The path uses the same interface class as the real one, but ids and an instance that the
    // scenario's device does not have.
    PrintStatus("open a device not present", platform::OpenDeviceFile("\\\\?\\usb#vid_0000&pid_0000#x#" + cls, 0, none));
    // From here on no call is made: fixed codes go straight to the text lookup.
    PrintStatus("already connected", 0xA010000B);
    PrintStatus("a stalled request", 0xE0100004);
    PrintStatus("request lock not taken", 0xE01F0020);
    PrintStatus("not in the table", 0xA0100001);

    std::printf("\n");
    // Unplugged while the subscription is still in scope, so that the callback can report the
    // removal.
    machine.Unplug(device);
    return 0;
}
