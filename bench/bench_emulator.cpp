// The emulator's share of a vendor request: a 4-byte IN control transfer
// served by the firmware alone, and the same transfer as an I/O control
// through the device-file seam (handle lookup, request record, driver model,
// firmware, copy back). Read against BM_Memcpy of the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "emulator/DeviceManager.h"
#include "emulator/Scenario.h"
#include "platform/DeviceFile.h"
#include "platform/SystemErrorText.h"

namespace {

using namespace vek;

// Gives request 0x41 a handler that answers with the request's own wValue. Both benchmarks install
// it, so the difference between their times is the cost of the device-file path and not of the
// handler.
void InstallAnswer(emulator::Firmware& fw)
{
    fw.On(emulator::RequestKey::In(0x41), [](const emulator::SetupPacket& s, std::span<const uint8_t>) {
        return emulator::ControlReply::Value(s.value);
    });
    fw.Log().SetCapacity(1024);
}

// A device file whose one I/O control carries {bRequest, wValue, wIndex} and
// answers the IN transfer into the output buffer.
class TransferFile : public emulator::EmulatedFile {
public:
    using EmulatedFile::EmulatedFile;

protected:
    // Rebuilds the setup packet from the input block and takes wLength from the size of the
    // caller's output buffer. The 16-bit fields are little-endian: bytes 0x34, 0x12 at offsets 1
    // and 2 give a wValue of 0x1234.
    void OnIoControl(const std::shared_ptr<platform::IoRequest>& r) override
    {
        const auto in = r->Input();
        // The code below reads in[0] to in[4], so a block of another size is completed with an
        // error before the device sees it.
        if (in.size() != 5) {
            r->Complete(platform::kErrorInvalidParameter);
            return;
        }
        const auto setup = emulator::SetupPacket::VendorIn(in[0], static_cast<uint16_t>(in[1] | in[2] << 8),
                                                           static_cast<uint16_t>(in[3] | in[4] << 8),
                                                           static_cast<uint16_t>(r->OutputCapacity()));
        const emulator::ControlResult res = Device().Control(setup);
        // Each path through this method completes the request exactly once. A failed control
        // transfer becomes a general failure for the caller.
        r->Complete(res.Ok() ? platform::kErrorSuccess : platform::kErrorGenFailure, res.data);
    }
};

class TransferModel : public emulator::DriverModel {
public:
    // Opens the interface itself and nothing below it: with a sub-path, out stays untouched and
    // the open fails. Each successful open makes a new TransferFile bound to the device.
    uint32_t OpenFile(const std::shared_ptr<emulator::EmulatedDevice>& device, std::string_view subPath, uint32_t,
                      std::shared_ptr<platform::DriverFile>& out) override
    {
        if (!subPath.empty())
            return platform::kErrorFileNotFound;
        out = std::make_shared<TransferFile>(device);
        return platform::kErrorSuccess;
    }
};

// Calls the firmware directly, with no device, file or driver model in between, which makes it the
// baseline for BM_DeviceFileControlIn.
void BM_FirmwareControlIn(benchmark::State& state)
{
    emulator::Firmware fw;
    InstallAnswer(fw);
    const auto setup = emulator::SetupPacket::VendorIn(0x41, 1, 0, 4);
    for (auto _ : state) {
        emulator::ControlResult r = fw.Control(setup);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FirmwareControlIn);

void BM_DeviceFileControlIn(benchmark::State& state)
{
    emulator::DeviceManager machine;
    auto device = emulator::MakeDefaultDevice();
    InstallAnswer(device->GetFirmware());
    const std::string cls(platform::kKernelDriverInterfaceClass);
    machine.Plug(device, {{cls, std::make_shared<TransferModel>()}});
    platform::FileHandle file;
    if (platform::OpenDeviceFile(machine.InterfacePath(*device, cls).value_or(""), platform::kOpenOverlapped, file) !=
        platform::kErrorSuccess) {
        state.SkipWithError("the emulated device file did not open");
        return;
    }
    // Created once before the loop, so that making the event is not part of the measured time.
    platform::Overlapped ov(platform::Event::Create(false, false));
    // Request 0x41, wValue 1 and wIndex 0; with the four-byte answer as wLength, the same setup
    // packet as in BM_FirmwareControlIn.
    const std::array<uint8_t, 5> block{0x41, 1, 0, 0, 0};
    std::array<uint8_t, 4> answer{};
    for (auto _ : state) {
        uint32_t returned = 0;
        const uint32_t status = platform::DeviceIoControl(file, 0x70DD2004, block.data(), 5, answer.data(), 4,
                                                          &returned, &ov);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(answer);
    }
    platform::CloseDeviceFile(file);
    // One item is one transfer, so the items per second of the two benchmarks compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeviceFileControlIn);

}  // namespace
