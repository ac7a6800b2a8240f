// vekusb_bench_peer: the other process of the remote benchmarks.
//
//   vekusb_bench_peer serve [MB/s]   a device server on 127.0.0.1 (a free
//                                    port, printed as "listening <port>") over
//                                    an emulated MEA amplifier that streams as
//                                    fast as its reads take it (256 channels,
//                                    1 digital word, 2-word trailers, full
//                                    packets, at the given rate from its first
//                                    read on) and a generic device; until its
//                                    input ends.
//   vekusb_bench_peer source <port>  connects to 127.0.0.1:<port> and sends
//                                    messages of 4112 bytes (a 16-byte header
//                                    and 4096) until the connection ends.
//   vekusb_bench_peer echo <port>    connects and sends back every 16 bytes it
//                                    receives (TCP_NODELAY), until it ends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/generic/GenericDevice.h"
#include "emulator/isoch/IsochEngine.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Socket.h"
#include "remote/server/Server.h"

using namespace vek;

namespace {

platform::SocketHandle ConnectTo(const std::string& port)
{
    platform::SocketStartup();
    std::vector<sockaddr_in> a;
    if (platform::SocketResolve("127.0.0.1", port.c_str(), false, a) != 0)
        return platform::kInvalidSocket;
    const platform::SocketHandle s = platform::SocketOpen();
    if (platform::SocketConnect(s, a.front()) != 0) {
        platform::SocketClose(s);
        return platform::kInvalidSocket;
    }
    platform::SocketSetNoDelay(s);
    return s;
}

int Source(const std::string& port)
{
    const platform::SocketHandle s = ConnectTo(port);
    if (s == platform::kInvalidSocket)
        return 1;
    std::vector<uint8_t> message(16 + 4096, 0x5A);
    std::memset(message.data(), 0, 16);
    message[0] = 49;
    message[5] = 0x10;  // length 4096
    const std::span<const uint8_t> piece(message);
    while (platform::SocketSend(s, std::span(&piece, 1)) == 0) {
    }
    platform::SocketClose(s);
    return 0;
}

int Echo(const std::string& port)
{
    const platform::SocketHandle s = ConnectTo(port);
    if (s == platform::kInvalidSocket)
        return 1;
    uint8_t b[16];
    for (;;) {
        uint32_t got = 0;
        while (got < sizeof b) {
            const int64_t n = platform::SocketReceive(s, b + got, sizeof b - got);
            if (n <= 0) {
                platform::SocketClose(s);
                return 0;
            }
            got += uint32_t(n);
        }
        const std::span<const uint8_t> piece(b, sizeof b);
        if (platform::SocketSend(s, std::span(&piece, 1)) != 0)
            break;
    }
    platform::SocketClose(s);
    return 0;
}

int Serve(double rateMBs)
{
    emulator::kdriver::KernelDriverMachine machine;
    machine.Driver().SetDriverVersion(3, 18);
    emulator::kdriver::UsbTree tree;
    const int hub = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
    emulator::generic::GenericDevice generic(emulator::generic::GenericDevice::MakeDevice("BENCHGEN1"));
    generic.Device().GetFirmware().Log().SetCapacity(64);
    machine.Plug(generic.DevicePtr());
    tree.Attach(hub, 1, generic.DevicePtr(), emulator::kdriver::PortSpeed::High);
    const emulator::mea::MeaLayout layout{256, 1, 2, 0};
    emulator::mea::MeaDeviceModel mea("BENCHMEA1", layout, emulator::isoch::Pacing::FreeRunning);
    mea.Device().GetFirmware().Log().SetCapacity(64);
    mea.Plug(machine, &tree, hub, 2);
    // The device's stream, made once: 65536 frames repeat exactly (the ramps
    // have a period of 64 frames, the trailer's counter 16 bits), so the
    // benchmark measures the path of the data, not the making of it.
    auto frames = std::make_shared<std::vector<uint8_t>>();
    for (uint64_t n = 0; n < 65536; ++n) {
        const std::vector<uint8_t> f = emulator::mea::MeaDeviceModel::Frame(layout, false, n);
        frames->insert(frames->end(), f.begin(), f.end());
    }
    // At `rate` MB/s from the first packet on (0: as fast as the reads go).
    struct Pace {
        size_t at = 0;
        uint64_t sent = 0;
        std::chrono::steady_clock::time_point start{};
    };
    auto pace = std::make_shared<Pace>();
    const double bytesPerUs = rateMBs;
    mea.Engine(0).SetSource([frames, pace, bytesPerUs](uint8_t* dst, uint32_t n) {
        if (pace->sent == 0)
            pace->start = std::chrono::steady_clock::now();
        if (bytesPerUs > 0) {
            const auto due = pace->start + std::chrono::microseconds(int64_t(double(pace->sent + n) / bytesPerUs));
            std::this_thread::sleep_until(due);
        }
        pace->sent += n;
        size_t& at = pace->at;
        for (uint32_t done = 0; done < n;) {
            const size_t k = std::min<size_t>(n - done, frames->size() - at);
            std::memcpy(dst + done, frames->data() + at, k);
            done += uint32_t(k);
            at = (at + k) % frames->size();
        }
        return n;
    });
    vekusb_server_settings_t settings;
    settings.port = "0";
    vekusb_server_t* server = nullptr;
    if (VekUsb_server_StartWith(settings, &server) != 0)
        return 1;
    uint16_t port = 0;
    VekUsb_server_GetPort(server, &port);
    std::cout << "listening " << port << '\n' << std::flush;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    VekUsb_server_Stop(&server);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve")
        return Serve(argc > 2 ? std::stod(argv[2]) : 0);
    if (mode == "source" && argc > 2)
        return Source(argv[2]);
    if (mode == "echo" && argc > 2)
        return Echo(argv[2]);
    std::fprintf(stderr, "usage: vekusb_bench_peer serve [MB/s] | source <port> | echo <port>\n");
    return 2;
}
