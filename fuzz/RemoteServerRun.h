// One stateful session of the device server on an in-process emulated
// machine, for fuzz_remote_server and the seed writer: the server's own
// session thread function receives a scripted byte stream through the
// transport seam and dispatches it against the kernel driver's devices (two
// generic devices and a stepped MEA amplifier) on the virtual clock.
//
// An input: byte 0 chooses the session kind (List, Device, Identifier,
// Version, Notify, Pipe, Dacq, StatusPoll), byte 1 the device (its low two
// bits: the first generic device, the second, the MEA amplifier, or none for
// a Device session), how the stream arrives (bits 2-3: whole, 1, 7 or 64
// bytes per receive) and, for a child session, whether the amplifier's units
// are started first (bit 4, a vendor request 0x18 of its Device session);
// the rest is what follows the session's open. The run
// opens the session itself, so every input reaches the commands of its kind:
// a Device session opens its device first (1, then 14 with the record the
// server's enumeration gave); a Pipe, Dacq or StatusPoll session opens with
// the id of a Device session of the same peer that holds the device.
// Each wait for a request completes one waiting read of the amplifier's
// stream, so an acquisition sends data within the input; at the end of a
// streaming session's input its peer stays up to 40 ms (real time), so what
// the stream queued goes out before the close.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedTransport.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/isoch/IsochEngine.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "remote/Protocol.h"
#include "remote/server/ServerSession.h"

namespace vek::fuzz {

// The session kinds an input's first byte chooses from, with their open command.
inline constexpr uint32_t kServerKinds[8][2] = {
    {VekUsbRemoteSession_List, VekUsbRemote_OpenListSession},
    {VekUsbRemoteSession_Device, VekUsbRemote_OpenDeviceSession},
    {VekUsbRemoteSession_Identifier, VekUsbRemote_OpenIdentifierSession},
    {VekUsbRemoteSession_Version, VekUsbRemote_OpenVersionSession},
    {VekUsbRemoteSession_Notify, VekUsbRemote_OpenNotifySession},
    {VekUsbRemoteSession_Pipe, VekUsbRemote_OpenPipeSession},
    {VekUsbRemoteSession_Dacq, VekUsbRemote_OpenDacqSession},
    {VekUsbRemoteSession_StatusPoll, VekUsbRemote_OpenStatusPollSession},
};

// The machine: two generic devices and an MEA amplifier whose engines are
// stepped from the start, on the kernel driver. Serials carry the process
// id, as the remote tests' machines do (named locks are per device name).
struct ServerMachine {
    emulator::kdriver::KernelDriverMachine machine;
    emulator::kdriver::UsbTree tree;
    std::vector<std::unique_ptr<emulator::generic::GenericDevice>> generics;
    std::unique_ptr<emulator::mea::MeaDeviceModel> mea;
    std::vector<emulator::EmulatedDevice*> devices;

    ServerMachine()
    {
        machine.Driver().SetDriverVersion(3, 18);
        const int hub = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
        const std::string tag = std::to_string(getpid());
        uint8_t port = 1;
        for (char c : {'A', 'B'}) {
            generics.push_back(std::make_unique<emulator::generic::GenericDevice>(
                emulator::generic::GenericDevice::MakeDevice("FZ" + tag + c)));
            machine.Plug(generics.back()->DevicePtr());
            tree.Attach(hub, port++, generics.back()->DevicePtr(), emulator::kdriver::PortSpeed::High);
            devices.push_back(&generics.back()->Device());
        }
        mea = std::make_unique<emulator::mea::MeaDeviceModel>("MEA" + tag, emulator::mea::MeaLayout{},
                                                              emulator::isoch::Pacing::Stepped);
        mea->Plug(machine, &tree, hub, port);
        devices.push_back(&mea->Device());
        // Nothing of a long fuzzing run piles up: short request logs, no record of OUT writes.
        machine.Driver().SetKeepWritten(false);
        for (emulator::EmulatedDevice* d : devices)
            d->GetFirmware().Log().SetCapacity(16);
    }
};

// Virtual time runs 5 ms per real millisecond (a ticker thread advances it;
// sleeps wait for it), so every bounded wait of the server and the kernel
// loops ends in bounded real time and no sleeping thread spins. The ticker
// also answers every read that waits on an interrupt or bulk IN endpoint of
// the devices with a small packet (pipe reads, status polls), so nothing
// piles up between inputs.
struct ServerWorld {
    platform::ScopedTestClock clock{false};  // before any library thread starts
    ServerMachine machine;
    vekusb_server_t server;
    std::thread ticker;

    void Tick()
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            clock->Advance(5);
            for (emulator::EmulatedDevice* d : machine.devices)
                for (uint8_t address = 0x81; address <= 0x8F; ++address)
                    if (d->PendingReads(address) > 0)
                        d->PushPacket(address, std::vector<uint8_t>(8, 0x5A));
        }
    }

    ServerWorld()
    {
        server.settings.streamQueueBytes = 64 * 1024;
        server.wake = platform::Event::Create(true, false);
        {
            std::lock_guard lock(server.knownMutex);
            VekUsb_server_RefreshKnown(server);
        }
        auto gui = std::make_shared<vekusb_server_session_t>();
        gui->server = &server;
        gui->kind.store(VekUsbRemoteSession_Gui);
        server.table[0] = gui;
        server.running.store(true);
        ticker = std::thread([this] { Tick(); });
    }
};

// Made once per process and kept (its threads, the ticker among them, run
// until the process ends).
inline ServerWorld& TheServerWorld()
{
    static ServerWorld* world = new ServerWorld;
    return *world;
}

struct ServerRun {
    uint32_t kind = 0;
    std::vector<uint8_t> requests;  // the session's whole stream, its open included
    std::vector<uint8_t> replies;   // everything the session sent
    size_t tableAfter = 0;          // sessions left in the table (the gui entry counts)
    uint32_t pipesAfter = 0;        // the kernel driver's pipe files still open
    uint32_t masksAfter = 0;        // lock-mask bits still held on any device
};

inline vekusb_server_session_ptr NewServerSession(ServerWorld& w, std::unique_ptr<ScriptedTransport> transport)
{
    auto s = std::make_shared<vekusb_server_session_t>();
    s->server = &w.server;
    s->peer.s_addr = htonl(INADDR_LOOPBACK);
    s->connection = std::make_shared<vekusb_remote_connection_t>(std::move(transport));
    std::lock_guard lock(w.server.mutex);
    s->order = ++w.server.accepted;
    VekUsb_server_RegisterSession(w.server, s);
    return s;
}

// The payload of 14 for a record of the server's enumeration.
inline std::vector<uint8_t> OpenDevicePayload(const std::vector<uint8_t>& record)
{
    std::vector<uint8_t> p(11 + record.size(), 0);
    p[0] = 1;
    const auto n = uint32_t(record.size());
    for (int b = 0; b < 4; ++b)
        p[size_t(4 + b)] = uint8_t(n >> (8 * b));
    std::copy(record.begin(), record.end(), p.begin() + 8);
    return p;
}

// An amplifier's units started (0x18) or stopped (0x19) through the Device
// session, so that its stream carries frames; other devices refuse it.
inline void StartUnits(ServerWorld& w, const vekusb_server_session_ptr& device, uint8_t request)
{
    uint8_t p[12] = {0, request, 0x1E, 0};
    const vekusb_remote_header_t h{VekUsbRemote_VendorRequestOut, 12, 0, 0};
    VekUsb_server_Dispatch(w.server, device, h, p);
}

inline ServerRun RunServerInput(const uint8_t* data, size_t size)
{
    ServerWorld& w = TheServerWorld();
    ServerRun run;
    if (size < 2)
        return run;
    const uint32_t kind = kServerKinds[data[0] % 8][0];
    const uint32_t open = kServerKinds[data[0] % 8][1];
    run.kind = kind;
    const uint32_t chunks[4] = {0, 1, 7, 64};
    const uint32_t chunk = chunks[(data[1] >> 2) & 3];
    std::vector<uint8_t> record;
    {
        std::lock_guard lock(w.server.knownMutex);
        if ((data[1] & 3) < w.server.knownRecords.size())
            record = w.server.knownRecords[data[1] & 3];
    }
    const bool child =
        kind == VekUsbRemoteSession_Pipe || kind == VekUsbRemoteSession_Dacq || kind == VekUsbRemoteSession_StatusPoll;
    if (child && record.empty()) {
        std::lock_guard lock(w.server.knownMutex);
        record = w.server.knownRecords.back();
    }

    // A child's Device session, opened by dispatching its requests directly.
    vekusb_server_session_ptr parent;
    if (child) {
        parent = NewServerSession(w, std::make_unique<ScriptedTransport>(std::vector<uint8_t>{}));
        const uint8_t none[4] = {};
        const vekusb_remote_header_t openSession{VekUsbRemote_OpenDeviceSession, 0, 0, 0};
        VekUsb_server_Dispatch(w.server, parent, openSession, none);
        const std::vector<uint8_t> p = OpenDevicePayload(record);
        const vekusb_remote_header_t openDevice{VekUsbRemote_OpenDevice, uint32_t(p.size()), 0, 0};
        VekUsb_server_Dispatch(w.server, parent, openDevice, p.data());
        if (!parent->device) {
            std::fprintf(stderr, "the emulated device of the run did not open\n");
            std::abort();
        }
        if (data[1] & 0x10)
            StartUnits(w, parent, 0x18);
    }

    std::vector<uint8_t>& stream = run.requests;
    if (child) {
        uint8_t id[4];
        for (int b = 0; b < 4; ++b)
            id[b] = uint8_t(uint32_t(parent->id) >> (8 * b));
        stream = Message(open, id);
    } else {
        stream = Message(open);
        if (kind == VekUsbRemoteSession_Device && !record.empty()) {
            const std::vector<uint8_t> m = Message(VekUsbRemote_OpenDevice, OpenDevicePayload(record));
            stream.insert(stream.end(), m.begin(), m.end());
        }
    }
    stream.insert(stream.end(), data + 2, data + size);

    auto onWait = [&w] { w.machine.mea->Engine(0).Step(1); };
    const bool streams = kind == VekUsbRemoteSession_Dacq || kind == VekUsbRemoteSession_StatusPoll ||
                         kind == VekUsbRemoteSession_Notify;
    auto transport = std::make_unique<ScriptedTransport>(stream, chunk, onWait, streams ? 40 : 0);
    ScriptedTransport* seen = transport.get();
    vekusb_server_session_ptr session = NewServerSession(w, std::move(transport));
    // The server's own session thread function, on this thread: it destroys
    // the session when the stream ends.
    VekUsb_server_SessionThread(w.server, session);
    run.replies = seen->Sent();
    session.reset();
    if (parent) {
        if (data[1] & 0x10)
            StartUnits(w, parent, 0x19);
        VekUsb_server_DestroySession(w.server, parent);
    }
    {
        std::lock_guard lock(w.server.mutex);
        run.tableAfter = w.server.table.size();
    }
    // A loop's threads end on their own clock after the stop: a short grace.
    emulator::kdriver::KernelDriverModel& driver = w.machine.machine.Driver();
    for (int i = 0; i < 200 && driver.OpenPipeFiles() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.pipesAfter = driver.OpenPipeFiles();
    for (emulator::EmulatedDevice* d : w.machine.devices)
        run.masksAfter |= driver.HeldLockMask(*d);
    return run;
}

}  // namespace vek::fuzz
