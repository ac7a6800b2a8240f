// The emulated machine that the remote tests serve: two generic devices of
// the maker and one MEA amplifier on the kernel driver, on ports of one host
// controller. The server harness (its own process) and the in-process half of
// the comparisons build the same machine, so both sides see equal devices.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <sstream>

#include <unistd.h>
#include <string>
#include <vector>

#include "emulator/devices/LabDevices.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/instruments/ValveControllerModel.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"

namespace vek::remote::test {

// Serials carry a tag of the test process (the harness is given it), so that
// machines of tests running at the same time never share a device name and
// with it the device's cross-process request lock.
inline std::string& ScenarioTag()
{
    static std::string tag = std::to_string(getpid());
    return tag;
}
inline std::string GenericSerial(int i) { return "RPC" + ScenarioTag() + char('A' + i); }
inline std::string MeaSerial() { return "MEA" + ScenarioTag(); }
inline std::string ValveSerial() { return "QVC" + ScenarioTag(); }
inline constexpr uint16_t kValveControllerProduct = 0x1401;
inline constexpr int kGenerics = 2;

struct RemoteScenario {
    emulator::kdriver::KernelDriverMachine machine;
    emulator::kdriver::UsbTree tree;
    int hub = -1;
    std::vector<std::unique_ptr<emulator::generic::GenericDevice>> generics;
    std::unique_ptr<emulator::mea::MeaDeviceModel> mea;
    // A valve controller, made and plugged on demand ("valve plug"): a device
    // that pushes its state on 0x81.
    std::unique_ptr<emulator::instruments::ValveControllerModel> valve;

    RemoteScenario()
    {
        machine.Driver().SetDriverVersion(3, 18);
        hub = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
        uint8_t port = 1;
        for (int i = 0; i < kGenerics; ++i) {
            generics.push_back(std::make_unique<emulator::generic::GenericDevice>(
                emulator::generic::GenericDevice::MakeDevice(GenericSerial(i))));
            machine.Plug(generics.back()->DevicePtr());
            tree.Attach(hub, port++, generics.back()->DevicePtr(), emulator::kdriver::PortSpeed::High);
        }
        mea = std::make_unique<emulator::mea::MeaDeviceModel>(MeaSerial());
        mea->Plug(machine, &tree, hub, port);
    }

    // The emulated device of a role name (gen0, gen1, mea), or null.
    emulator::EmulatedDevice* Device(const std::string& role)
    {
        for (size_t i = 0; i < generics.size(); ++i)
            if (role == "gen" + std::to_string(i))
                return &generics[i]->Device();
        if (role == "valve")
            return valve ? &valve->Device() : nullptr;
        return role == "mea" ? &mea->Device() : nullptr;
    }
};

inline uint32_t ControlNumber(const std::string& text) { return uint32_t(std::stoul(text, nullptr, 0)); }

inline std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text.empty() ? "-" : text;
}

// One logged request as a line: "e <dir> <req> <value> <index> <length> <handshake> <hex>".
inline std::string FormatLogEntry(const emulator::LoggedRequest& e)
{
    std::ostringstream text;
    text << "e " << (e.direction == emulator::Direction::In ? "in" : "out") << ' ' << int(e.request) << ' ' << e.value
         << ' ' << e.index << ' ' << e.length << ' ' << int(e.handshake) << ' ' << ToHex(e.data);
    return text.str();
}

// The control lines both sides of the comparisons understand, with their
// answer lines (nullopt for a line this machine does not handle). They name
// devices by role: gen0, gen1 (the generic devices), mea.
//   script <role> <in|out> <bRequest> <wValue|*> <step> [arg]
//          step: stall <lastError> | bytes <hex> | short <n> | delay <ms> | none
//   log <role> (the entries, then "end") | clearlog <role>
//   mask <role>                lock-mask bits held ("mask 0x<hex>")
//   push <role> <ep> <hex>     a packet into an IN endpoint's queue
//   written <role> <ep>        sizes of the writes to an OUT endpoint
//   pending <role> <ep>        reads waiting on an IN endpoint ("pending <n>")
//   plug <role> | unplug <role>
//   mea layout <analog> <digital> <trailer words> <rate>   unit 0's frames
//   mea pacing paced|free|stepped                          unit 0's engine
//   mea stall 0|1 | mea status <packet> <status>           engine faults
//   mea frames                 whole frames unit 0 sent in its run ("frames <n>")
inline std::optional<std::vector<std::string>> MeaControl(RemoteScenario& machine, std::istringstream& in)
{
    std::string what;
    in >> what;
    emulator::mea::MeaDeviceModel& mea = *machine.mea;
    if (what == "layout") {
        emulator::mea::MeaLayout layout;
        in >> layout.analog >> layout.digital >> layout.trailerWords >> layout.samplerate;
        mea.SetLayout(0, layout);
    } else if (what == "pacing") {
        std::string pacing;
        in >> pacing;
        mea.Engine(0).SetPacing(pacing == "free"      ? emulator::isoch::Pacing::FreeRunning
                                : pacing == "stepped" ? emulator::isoch::Pacing::Stepped
                                                      : emulator::isoch::Pacing::Paced);
    } else if (what == "stall") {
        std::string on;
        in >> on;
        mea.Engine(0).SetStalled(on == "1");
    } else if (what == "status") {
        std::string packet, status;
        in >> packet >> status;
        mea.Engine(0).InjectStatus(std::stoull(packet), ControlNumber(status));
    } else if (what == "frames") {
        return std::vector<std::string>{"frames " + std::to_string(mea.FramesSent(0))};
    } else {
        return std::vector<std::string>{"error unknown"};
    }
    return std::vector<std::string>{"ok"};
}

//   valve plug                                  makes and plugs the valve controller
//   valve notify <wValue> <wIndex>              a change notice pushed on its 0x81
//   valve set <wValue> <wIndex> <value>         a stored word, silently
inline std::optional<std::vector<std::string>> ValveControl(RemoteScenario& machine, std::istringstream& in)
{
    std::string what, a, b, c;
    in >> what >> a >> b >> c;
    if (what == "plug") {
        if (!machine.valve) {
            emulator::devices::DeviceIdentity id;
            id.productId = kValveControllerProduct;
            id.product = "Emulated valve controller";
            id.serialNumber = ValveSerial();
            machine.valve = std::make_unique<emulator::instruments::ValveControllerModel>(id);
        }
        return std::vector<std::string>{machine.valve->Plug(machine.machine) ? "ok" : "error"};
    }
    if (!machine.valve)
        return std::vector<std::string>{"error no device"};
    if (what == "notify")
        return std::vector<std::string>{
            machine.valve->Notify(uint16_t(ControlNumber(a)), uint16_t(ControlNumber(b))) ? "ok" : "error"};
    if (what == "set") {
        machine.valve->SetWord(uint16_t(ControlNumber(a)), uint16_t(ControlNumber(b)), ControlNumber(c));
        return std::vector<std::string>{"ok"};
    }
    return std::vector<std::string>{"error unknown"};
}

inline std::optional<std::vector<std::string>> Control(RemoteScenario& machine, const std::string& line)
{
    std::istringstream in(line);
    std::string op, serial;
    if (line.rfind("mea ", 0) == 0) {
        in >> op;
        return MeaControl(machine, in);
    }
    if (line.rfind("valve ", 0) == 0) {
        in >> op;
        return ValveControl(machine, in);
    }
    in >> op >> serial;
    emulator::EmulatedDevice* device = machine.Device(serial);
    static const std::vector<std::string> known = {"script", "log",  "clearlog", "mask",
                                                   "push",   "written", "plug", "unplug", "pending"};
    if (std::find(known.begin(), known.end(), op) == known.end())
        return std::nullopt;
    if (!device)
        return std::vector<std::string>{"error no device"};
    std::vector<std::string> out;
    if (op == "script") {
        std::string dir, request, value, step, arg;
        in >> dir >> request >> value >> step >> arg;
        const auto v = value == "*" ? std::nullopt : std::optional<uint16_t>(uint16_t(ControlNumber(value)));
        const auto key = dir == "in" ? emulator::RequestKey::In(uint8_t(ControlNumber(request)), v)
                                     : emulator::RequestKey::Out(uint8_t(ControlNumber(request)), v);
        emulator::Answer answer = emulator::Answer::Pass();
        if (step == "stall")
            answer = emulator::Answer::Stall(ControlNumber(arg));
        else if (step == "bytes")
            answer = emulator::Answer::Bytes(FromHex(arg));
        else if (step == "short")
            answer = emulator::Answer::Pass().Short(ControlNumber(arg));
        else if (step == "delay")
            answer = emulator::Answer::Pass().Delay(platform::Millis(ControlNumber(arg)));
        else if (step == "none")
            answer = emulator::Answer::NoResponse();
        device->GetFirmware().Script(key, {answer.Times(1)});
        out.push_back("ok");
    } else if (op == "log") {
        for (const emulator::LoggedRequest& e : device->GetFirmware().Log().Entries())
            out.push_back(FormatLogEntry(e));
        out.push_back("end");
    } else if (op == "clearlog") {
        device->GetFirmware().Log().Clear();
        out.push_back("ok");
    } else if (op == "mask") {
        std::ostringstream text;
        text << "mask 0x" << std::hex << machine.machine.Driver().HeldLockMask(*device);
        out.push_back(text.str());
    } else if (op == "push") {
        std::string ep, hex;
        in >> ep >> hex;
        out.push_back(device->PushPacket(uint8_t(ControlNumber(ep)), FromHex(hex)) ? "ok" : "error");
    } else if (op == "pending") {
        std::string ep;
        in >> ep;
        out.push_back("pending " + std::to_string(device->PendingReads(uint8_t(ControlNumber(ep)))));
    } else if (op == "written") {
        std::string ep;
        in >> ep;
        std::string text = "written";
        for (const auto& w : machine.machine.Driver().Written(*device, uint8_t(ControlNumber(ep))))
            text += " " + std::to_string(w.size());
        out.push_back(text);
    } else {
        std::shared_ptr<emulator::EmulatedDevice> shared =
            device == &machine.mea->Device() ? machine.mea->DevicePtr() : nullptr;
        for (auto& g : machine.generics)
            if (&g->Device() == device)
                shared = g->DevicePtr();
        const bool done = op == "plug" ? machine.machine.Plug(shared) : machine.machine.Unplug(shared);
        out.push_back(done ? "ok" : "error");
    }
    return out;
}

}  // namespace vek::remote::test
