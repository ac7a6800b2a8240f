// vekusb_emulatord: hosts generic emulated devices of the maker for the
// processes of this user until SIGINT or SIGTERM, so that several programs
// reach the same devices (each one joins through VEKUSB_EMULATOR_SOCKET, read
// when libVekUsbEmu.so loads, or ConnectToDaemon() of emulator/VekUsbEmu.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/daemon/DaemonProtocol.h"
#include "emulator/daemon/EmulatorDaemon.h"
#include "platform/Clock.h"
#include "platform/SystemErrorText.h"

namespace {

// Set by the signal handler and read by main's wait loop. sig_atomic_t makes the store indivisible
// with respect to signals, and volatile makes the loop read it afresh on each pass.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }
bool StopRequested() { return g_stop != 0; }

// The caller picks the stream: requested help goes to stdout with exit code 0, a usage error to
// stderr with exit code 2.
void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: vekusb_emulatord [--help] [ADDRESS] [SERIAL...]\n"
                 "\n"
                 "Hosts one generic emulated device of the maker per SERIAL for the programs of\n"
                 "this user, until interrupted (Ctrl-C) or terminated.\n"
                 "\n"
                 "  ADDRESS  the daemon's socket: \"@name\" for an abstract socket name, anything\n"
                 "           else a file-system path; defaults to $%s.\n"
                 "  SERIAL   the serial number of a device to plug (none: no devices).\n"
                 "\n"
                 "Programs reach the devices with the same address in %s\n"
                 "(read when libVekUsbEmu.so loads) or through ConnectToDaemon().\n",
                 vek::emulator::daemon::kSocketEnvironmentVariable,
                 vek::emulator::daemon::kSocketEnvironmentVariable);
}

// What a status of the daemon's start means to the person who started it.
std::string Describe(uint32_t status)
{
    switch (status) {
    case vek::platform::kErrorAlreadyExists:
        return "another emulator daemon is listening there";
    case vek::platform::kErrorAccessDenied:
        return "permission denied";
    default:
        break;
    }
    // The text ends up in the middle of a line, before " (error N)", so trailing line breaks and
    // full stops are cut off.
    std::string text = vek::platform::SystemErrorText(status).value_or("unknown error");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string address;
    std::vector<std::string> serials;
    bool haveAddress = false;
    // The first argument that is not an option is the address and later ones are serials: "@emu A1
    // A2" gives address "@emu" and two devices. A lone "-" counts as such an argument too.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vekusb_emulatord: unknown option %s\n\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
        if (!haveAddress) {
            address = arg;
            haveAddress = true;
        } else {
            serials.push_back(arg);
        }
    }
    // The variable is read only when no ADDRESS was given. An ADDRESS of "" does not fall back to
    // it and ends in the usage error below.
    if (!haveAddress)
        if (const char* env = std::getenv(vek::emulator::daemon::kSocketEnvironmentVariable))
            address = env;
    if (address.empty()) {
        std::fprintf(stderr, "vekusb_emulatord: no address given and %s is not set\n\n",
                     vek::emulator::daemon::kSocketEnvironmentVariable);
        Usage(stderr);
        return 2;
    }
    // Installed before Start(), so that a signal arriving during startup is remembered and the
    // loop below ends at once, still passing through Stop().
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    vek::emulator::daemon::EmulatorDaemon daemon;
    if (const uint32_t status = daemon.Start(address)) {
        std::fprintf(stderr, "vekusb_emulatord: cannot listen at %s: %s (error %u)\n", address.c_str(),
                     Describe(status).c_str(), status);
        return 1;
    }
    std::vector<std::string> plugged;
    // A serial that fails to plug is reported and left out; the daemon still runs with the others,
    // even with none.
    for (const std::string& s : serials) {
        if (daemon.PlugGeneric(s))
            plugged.push_back(s);
        else
            std::fprintf(stderr, "vekusb_emulatord: device %s not plugged (a serial given twice?)\n", s.c_str());
    }
    std::printf("vekusb_emulatord: listening at %s with %zu device%s", address.c_str(), plugged.size(),
                plugged.size() == 1 ? "" : "s");
    for (const std::string& s : plugged)
        std::printf(" %s", s.c_str());
    std::printf("\n");
    // Output to a pipe or file is usually held in a buffer, so without the flush a program waiting
    // for this line might not see it while the daemon runs.
    std::fflush(stdout);
    // The handler only sets the flag, which leaves the shutdown work to normal code here, after at
    // most about one 50 ms sleep.
    while (!StopRequested())
        vek::platform::SleepMs(50);
    daemon.Stop();
    return 0;
}
