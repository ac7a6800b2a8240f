// A device list that follows hot-plug: lists the maker's devices
// (CVekUsbListNet of VEK_DEVICE_ANY) with their ids and texts, then prints
// each arrival and removal as DeviceArrival and DeviceRemoval report them,
// with the list's new count.
//
// On its own it plugs an emulated machine with the MEA amplifier and, to
// show the events, plugs and unplugs a second device a few times. With
// VEKUSB_EMULATOR_SOCKET set it lists the emulator daemon's devices instead
// and watches them for --watch seconds (devices the daemon plugs or unplugs
// meanwhile show up as events).
//
//   vekusb_devices [--watch SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/core/VekUsbListNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

void PrintEntry(const char* prefix, const CVekUsbListEntryNet& entry)
{
    const DeviceIdNet id = entry.DeviceId();
    std::printf("%s%-36s vendor 0x%04X product 0x%04X  \"%s\" \"%s\"\n", prefix, entry.ToString().c_str(),
                static_cast<unsigned>(id.IdVendor), static_cast<unsigned>(id.IdProduct),
                entry.Manufacturer().c_str(), entry.Product().c_str());
}

// Delivers the hot-plug notifications for up to `ms` milliseconds: the list
// raises its events only inside DispatchMessages, on this thread.
void Dispatch(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        CVekUsbListNet::DispatchMessages(10);
}

}  // namespace

int main(int argc, char** argv)
{
    int watchSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--watch" && i + 1 < argc && (watchSeconds = int(std::strtol(argv[i + 1], &end, 10))) >= 0 &&
            *end == 0 && watchSeconds <= 3600) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--watch 0..3600]\n", argv[0]);
            return 2;
        }
    }
    const char* daemon = std::getenv(Emulator::kDaemonSocketVariable);
    const bool fromDaemon = daemon && *daemon;

    // In process: an emulated machine with the MEA amplifier (made before
    // the list, so the list's first enumeration sees it).
    std::unique_ptr<Emulator::DefaultScenario> machine;
    if (!fromDaemon)
        machine = std::make_unique<Emulator::DefaultScenario>();

    try {
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        list.DeviceArrival += [&list](const CVekUsbListEntryNet& entry) {
            PrintEntry("  arrived: ", entry);
            std::printf("  the list holds %u device(s)\n", list.Count());
        };
        list.DeviceRemoval += [&list](const CVekUsbListEntryNet& entry) {
            PrintEntry("  removed: ", entry);
            std::printf("  the list holds %u device(s)\n", list.Count());
        };

        std::printf("Devices of the maker%s: %u\n", fromDaemon ? " (emulator daemon)" : "", list.Count());
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            PrintEntry("  ", entry);

        if (machine) {
            for (int round = 1; round <= 2; ++round) {
                std::printf("plugging GEN0002 (round %d)\n", round);
                machine->PlugGeneric("GEN0002");
                Dispatch(100);
                std::printf("unplugging GEN0002\n");
                machine->Unplug("GEN0002");
                Dispatch(100);
            }
        }
        if (watchSeconds > 0) {
            std::printf("watching for %d s ...\n", watchSeconds);
            Dispatch(watchSeconds * 1000);
        }
        std::printf("Devices at the end: %u\n", list.Count());
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "device list failed: 0x%08X %s\n", e.Status(), e.what());
        return 1;
    }
    return 0;
}
