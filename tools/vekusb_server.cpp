// vekusb_server [--address A] [--port P] [--sessions N] [--allow PEER]...
//               [--queue BYTES]:
// serves this machine's devices to remote clients until SIGINT or SIGTERM.
// The address defaults to 127.0.0.1 (the server has no authentication of its
// own: reach it from other computers through a tunnel), the port to 7760
// ("0" picks a free one); the port served is printed as "listening <port>".
// --queue sets the bytes a streaming session may queue for its client
// (default 8 MiB, at least 65536).
// On this platform the devices are the emulator daemon's
// (VEKUSB_EMULATOR_SOCKET).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/VekUsbEmu.h"
#include "platform/Clock.h"
#include "remote/server/Server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage()
{
    std::fprintf(stderr, "usage: vekusb_server [--address A] [--port P] [--sessions N] [--allow PEER]... [--queue BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    vekusb_server_settings_t settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (option == "--address")
            settings.address = value;
        else if (option == "--port")
            settings.port = value;
        else if (option == "--sessions")
            settings.sessionCap = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else if (option == "--allow")
            settings.allowedPeers.push_back(value);
        else if (option == "--queue")
            settings.streamQueueBytes = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else
            return Usage();
    }
    const char* socket = std::getenv(Vek::Usb::Emulator::kDaemonSocketVariable);
    const auto daemon = Vek::Usb::Emulator::ConnectToDaemon(socket ? socket : "");
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    vekusb_server_t* server = nullptr;
    const uint32_t status = VekUsb_server_StartWith(settings, &server);
    if (status != 0) {
        std::fprintf(stderr, "vekusb_server: cannot serve %s port %s (status %u)\n", settings.address.c_str(),
                     settings.port.c_str(), status);
        return 1;
    }
    uint16_t port = 0;
    VekUsb_server_GetPort(server, &port);
    std::printf("listening %u\n", unsigned(port));
    std::fflush(stdout);
    while (!g_stop)
        vek::platform::SleepMs(50);
    uint32_t stopped = VekUsb_server_Stop(&server);
    for (int i = 0; stopped != 0 && i < 3; ++i)
        stopped = VekUsb_server_Stop(&server);
    return stopped == 0 ? 0 : 1;
}
