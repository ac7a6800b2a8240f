// vekusb_emulatord [address] [serial...]: hosts generic emulated devices of
// the maker for the processes of this user until SIGINT or SIGTERM. The
// address defaults to VEKUSB_EMULATOR_SOCKET ("@name" for an abstract
// socket name).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/daemon/DaemonProtocol.h"
#include "emulator/daemon/EmulatorDaemon.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }
bool StopRequested() { return g_stop != 0; }

}  // namespace

int main(int argc, char** argv)
{
    std::string address;
    std::vector<std::string> serials;
    if (argc > 1)
        address = argv[1];
    else if (const char* env = std::getenv(vek::emulator::daemon::kSocketEnvironmentVariable))
        address = env;
    for (int i = 2; i < argc; ++i)
        serials.emplace_back(argv[i]);
    if (address.empty()) {
        std::fprintf(stderr, "usage: vekusb_emulatord <socket path or @name> [serial...]\n");
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const uint32_t status = vek::emulator::daemon::RunEmulatorDaemon(address, serials, &StopRequested);
    if (status != 0) {
        std::fprintf(stderr, "vekusb_emulatord: cannot listen at %s (error %u)\n", address.c_str(), status);
        return 1;
    }
    return 0;
}
