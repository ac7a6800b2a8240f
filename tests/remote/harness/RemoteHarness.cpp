// vekusb_remote_harness: the device server over the remote tests' emulated
// machine, in a process of its own. It listens on 127.0.0.1 at a free port,
// prints "listening <port>" and then follows control lines on standard input,
// answering each with its lines:
//
//   the lines of remote::test::Control (RemoteScenario.h): script, log,
//   clearlog, mask, push, written, plug, unplug;
//   lockfree <role>     whether the device's request lock is free ("lockfree 0|1")
//   sessions            "sessions <count> <kind>..." in id order
//   ids                 "ids <id>:<kind>..." in id order
//   resources           "resources <fds> <threads> <rss KiB>" of this process
//                       (the emulated endpoints' cancelled reads let go and the
//                       allocator's free memory returned first)
//   hold <n>            descriptors (of /dev/null) held until this process has
//                       n open, so later sockets get numbers past n ("held <fds>")
//   release             lets the held descriptors go ("released <fds>")
//   hostile port        the hostile-server port ("hostile <port>", HostileRelay.h)
//   hostile <command> <form> [args]   the next reply to the command replaced ("ok")
//   hostile clear       no scripts ("ok")
//   streams             the streaming sessions' send queues, then "end"
//   quit                stops the server ("stopped <status>") and exits
//
// "--tag T" first gives the serials their tag (RemoteScenario.h), "--queue N"
// each streaming session a send queue of N bytes. With
// "--client <port> <serial>" it is instead a client of another server on
// 127.0.0.1: it opens that device, claims lock-mask bit 0 and the device's
// request lock, prints "holding" and waits to be killed.
//
// End of input is taken as quit. Numbers are decimal or 0x-hex. At start it
// raises its soft descriptor limit (up to 8192, as the hard limit allows).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <sstream>
#include <string>

#include "core/hal/Hal.h"
#include "core/hal/zun/UsbIo.h"
#include "core/hal/zun/ZunHal.h"
#include "platform/Event.h"
#include "platform/NamedMutex.h"
#include "core/request/VendorRequest.h"
#include "platform/Clock.h"
#include "remote/RemoteHal.h"
#include "remote/harness/HostileRelay.h"
#include "remote/harness/ProcessResources.h"
#include "remote/harness/RemoteScenario.h"
#include "remote/server/Server.h"

using namespace vek;

namespace {

void Line(const std::string& text) { std::cout << text << '\n' << std::flush; }

std::vector<int> g_held;  // descriptors of "hold"
remote::test::HostileRelay* g_hostile = nullptr;

// Opens the device of a serial on the harness's own kernel backend.
vekusb_hal_device_t* OpenLocal(const std::string& serial)
{
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        if (!device && std::string(name).find(lower) != std::string::npos)
            VekUsb_hal_OpenDevice(info, &device, 1);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    return device;
}

bool Command(remote::test::RemoteScenario& machine, vekusb_server_t* server, const std::string& line)
{
    if (auto lines = remote::test::Control(machine, line)) {
        for (const auto& l : *lines)
            Line(l);
        return true;
    }
    std::istringstream in(line);
    std::string op, serial;
    in >> op >> serial;
    if (op == "quit")
        return false;
    const std::string role = serial;
    emulator::EmulatedDevice* device = machine.Device(role);
    if (device)  // lockfree looks the device up by its serial
        serial = *device->Descriptors().StringText(3);
    if (op == "sessions") {
        uint32_t count = 0;
        VekUsb_server_GetSessionCount(server, &count);
        std::string text = "sessions " + std::to_string(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t kind = 0;
            if (VekUsb_server_GetSessionKind(server, int32_t(i), &kind) == 0)
                text += " " + std::to_string(kind);
        }
        Line(text);
    } else if (op == "ids") {
        uint32_t count = 0;
        VekUsb_server_GetSessionCount(server, &count);
        std::string text = "ids";
        for (uint32_t i = 0; i < count; ++i) {
            int32_t id = 0;
            uint32_t kind = 0;
            if (VekUsb_server_GetSessionId(server, int32_t(i), &id) == 0 &&
                VekUsb_server_GetSessionKind(server, int32_t(i), &kind) == 0)
                text += " " + std::to_string(id) + ":" + std::to_string(kind);
        }
        Line(text);
    } else if (op == "resources") {
        // Cancelled reads an emulated endpoint keeps are not the server's.
        for (const char* each : {"gen0", "gen1", "mea", "valve"})
            if (emulator::EmulatedDevice* d = machine.Device(each))
                d->DropEndedReads();
        malloc_trim(0);  // what the allocator keeps free is not the process's
        Line("resources " + remote::test::OwnResources().Text());
    } else if (op == "hold") {
        const int64_t wanted = int64_t(remote::test::ControlNumber(serial));
        while (remote::test::OwnResources().fds < wanted) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            g_held.push_back(fd);
        }
        Line("held " + std::to_string(remote::test::OwnResources().fds));
    } else if (op == "hostile") {
        const std::string rest = line.size() > 8 ? line.substr(8) : "";
        if (serial == "port") {
            Line("hostile " + std::to_string(g_hostile ? g_hostile->Port() : 0));
        } else if (serial == "clear" && g_hostile) {
            g_hostile->Clear();
            Line("ok");
        } else
            Line(g_hostile && g_hostile->Script(rest) ? "ok" : "error hostile");
    } else if (op == "release") {
        for (int fd : g_held)
            close(fd);
        g_held.clear();
        Line("released " + std::to_string(remote::test::OwnResources().fds));
    } else if (op == "streams") {
        // One line per streaming session: "stream <kind> <fill> <peak> <capacity> <queued> <sent> <overflowed>",
        // then "end".
        std::vector<vekusb_server_stream_stats_t> streams;
        VekUsb_server_GetStreamStats(server, &streams);
        for (const auto& st : streams)
            Line("stream " + std::to_string(st.kind) + " " + std::to_string(st.fill) + " " + std::to_string(st.peak) +
                 " " + std::to_string(st.capacity) + " " + std::to_string(st.queued) + " " + std::to_string(st.sent) +
                 " " + (st.overflowed ? "1" : "0"));
        Line("end");
    } else if (op == "lockfree") {
        vekusb_hal_device_t* local = OpenLocal(serial);
        zun::usb_device_ctx_t* ctx = zun::DeviceContextOf(local);
        bool free = false;
        if (ctx && ctx->requestMutex) {
            const uint32_t wait = ctx->requestMutex->Wait(0);
            free = wait == platform::kWaitObject0 || wait == platform::kWaitAbandoned0;
            if (free)
                ctx->requestMutex->Release();
        }
        VekUsb_hal_CloseDevice(&local);
        Line(std::string("lockfree ") + (free ? "1" : "0"));
    } else {
        Line("error unknown");
    }
    return true;
}

}  // namespace

int Client(const std::string& port, const std::string& serial)
{
    VekUsb_remote_SetPort(port.c_str());
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator("127.0.0.1");
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        uint32_t status = 0;
        if (!device && std::string(name).find(lower) != std::string::npos)
            device = VekUsb_OpenDevice(info, &status, 1);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    if (!device || VekUsb_hal_LockRequest(device, 0) != 0) {
        Line("error client");
        return 1;
    }
    Line("holding");
    for (;;)
        platform::SleepMs(1000);
}

int main(int argc, char** argv)
{
    vekusb_server_settings_t settings;
    settings.port = "0";
    for (;;) {
        if (argc >= 3 && std::string(argv[1]) == "--tag") {
            remote::test::ScenarioTag() = argv[2];
        } else if (argc >= 3 && std::string(argv[1]) == "--queue") {
            settings.streamQueueBytes = remote::test::ControlNumber(argv[2]);
        } else {
            break;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc == 4 && std::string(argv[1]) == "--client")
        return Client(argv[2], argv[3]);
    remote::test::RaiseDescriptorLimit(8192);
    remote::test::RemoteScenario machine;
    vekusb_server_t* server = nullptr;
    const uint32_t status = VekUsb_server_StartWith(settings, &server);
    if (status != 0) {
        Line("error start " + std::to_string(status));
        return 1;
    }
    uint16_t port = 0;
    VekUsb_server_GetPort(server, &port);
    remote::test::HostileRelay hostile(port);
    g_hostile = &hostile;
    Line("listening " + std::to_string(port));
    std::string line;
    while (std::getline(std::cin, line))
        if (!line.empty() && !Command(machine, server, line))
            break;
    g_hostile = nullptr;
    uint32_t stopped = VekUsb_server_Stop(&server);
    for (int i = 0; stopped != 0 && i < 3; ++i)
        stopped = VekUsb_server_Stop(&server);
    Line("stopped " + std::to_string(stopped));
    return stopped == 0 ? 0 : 1;
}
