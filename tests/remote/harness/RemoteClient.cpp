// vekusb_remote_client: a remote program in a process of its own, for tests
// that kill, stop and continue a client: it reaches the server harness on
// 127.0.0.1 at the given port and runs one scripted stream, printing what
// happens and following control lines on standard input.
//
//   vekusb_remote_client --port P --tag T acquire [analog digital]
//       CMeaUSBDeviceNet of the harness's MEA, whose frames have that many
//       analog channels and digital words (default 256 and 1) and 2 trailer
//       words (every word of each frame in one queue, trailer check on): "streaming" once frames arrive, "error <code>
//       <text>" per error event; "frames" -> "frames <n>" (frames read, each
//       checked against the device's stream from frame 0 on; " bad <i>" added
//       at the first that is not); "stop" -> "stopped <status>", then it exits.
//   vekusb_remote_client --port P --tag T poll
//       a status poll of the MEA's 0x81: "polling", then "packet <hex>" each.
//   vekusb_remote_client --port P --tag T subscribe
//       a CVekUsbListNet of the server: "subscribed", "+<serial>" / "-<serial>".
//
// "quit", and the end of input, end it as "stop" does.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "core/request/VendorRequest.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "remote/RemoteHal.h"
#include "remote/harness/RemoteScenario.h"

using namespace Vek::Usb;

namespace {

std::mutex g_out;
void Line(const std::string& text)
{
    std::lock_guard lock(g_out);
    std::cout << text << '\n' << std::flush;
}

constexpr const char* kHost = "127.0.0.1";

int Acquire(const vek::emulator::mea::MeaLayout& layout)
{
    const uint32_t words = layout.analog + layout.digital + layout.trailerWords;
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> bad{-1};
    std::atomic<bool> told{false};
    CMeaUSBDeviceNet device(
        [&](CVekUsbDacqNet* dacq, int32_t block, int32_t n) {
            int32_t got = 0;
            const auto data = dacq->ChannelBlock().ReadFramesI16(block, 0, n, got);
            for (int32_t i = 0; i < got; ++i) {
                const uint64_t f = frames++;
                const uint16_t first = uint16_t(data[size_t(i) * words]);
                const uint16_t counter = uint16_t(data[size_t(i) * words + layout.analog + layout.digital + 1]);
                if (bad.load() < 0 && (first != vek::emulator::mea::MeaDeviceModel::Sample(0, f) ||
                                       counter != uint16_t(f)))
                    bad = int64_t(f);
            }
            if (got > 0 && !told.exchange(true))
                Line("streaming");
        },
        [&](const std::string& text, int32_t code) { Line("error " + std::to_string(code) + " " + text); });
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY, kHost);
    bool connected = false;
    for (const auto& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == vek::remote::test::MeaSerial())
            connected = device.Connect(entry) == 0;
    if (!connected) {
        Line("error connect");
        return 1;
    }
    if (device.GetConfiguration() == 0)
        device.SetConfiguration(0);
    auto& cb = device.ChannelBlock();
    cb.Init(int32_t(words));
    cb.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, int32_t(words), 100000, 64,
                            SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 0, 0);
    cb.SetCheckChecksum(int32_t(layout.trailerWords), 0);
    const uint32_t started = device.StartDacq();
    if (started != 0) {
        Line("error start " + std::to_string(started));
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "frames") {
            Line("frames " + std::to_string(frames.load()) +
                 (bad.load() >= 0 ? " bad " + std::to_string(bad.load()) : std::string()));
        } else if (line == "stop" || line == "quit") {
            break;
        }
    }
    Line("stopped " + std::to_string(device.StopDacq()));
    return 0;
}

void OnPacket(void*, const uint8_t* data, uint32_t length)
{
    Line("packet " + vek::remote::test::ToHex(std::vector<uint8_t>(data, data + length)));
}

int Poll()
{
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    std::string lower;
    for (char c : vek::remote::test::MeaSerial())
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        uint32_t status = 0;
        if (!device && std::string(name).find(lower) != std::string::npos)
            device = VekUsb_OpenDevice(info, &status, 1);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    CBaseStatusPollLoop* loop = nullptr;
    if (!device || StartStatusPollLoop(&loop, device, 0x81, OnPacket, nullptr, nullptr) != 0) {
        Line("error poll");
        return 1;
    }
    Line("polling");
    std::string line;
    while (std::getline(std::cin, line) && line != "stop" && line != "quit") {
    }
    StopStatusPollLoop(&loop);
    VekUsb_CloseDevice(device);
    Line("stopped 0");
    return 0;
}

int Subscribe()
{
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY, kHost);
    list.DeviceArrival += [](const CVekUsbListEntryNet& e) { Line("+" + e.SerialNumber()); };
    list.DeviceRemoval += [](const CVekUsbListEntryNet& e) { Line("-" + e.SerialNumber()); };
    Line("subscribed");
    std::string line;
    while (std::getline(std::cin, line) && line != "stop" && line != "quit") {
    }
    Line("stopped 0");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string port, mode;
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size())
            port = args[++i];
        else if (args[i] == "--tag" && i + 1 < args.size())
            vek::remote::test::ScenarioTag() = args[++i];
        else if (mode.empty())
            mode = args[i];
        else
            numbers.push_back(vek::remote::test::ControlNumber(args[i]));
    }
    if (port.empty() || VekUsb_remote_SetPort(port.c_str()) != 0) {
        Line("error port");
        return 2;
    }
    if (mode == "acquire") {
        vek::emulator::mea::MeaLayout layout;
        if (numbers.size() >= 2) {
            layout.analog = numbers[0];
            layout.digital = numbers[1];
        }
        return Acquire(layout);
    }
    if (mode == "poll")
        return Poll();
    if (mode == "subscribe")
        return Subscribe();
    Line("error mode");
    return 2;
}
