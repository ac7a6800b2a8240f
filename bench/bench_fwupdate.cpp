// Firmware transfers to the emulated flash device through the kernel-driver
// backend:
// - BM_UploadMemory: 16 MiB in 256-byte memory blocks (VekUsb_UploadMemory).
//   Goal: requests/s at least 0.8 x BM_VendorRequestIn's of the same run (a
//   block request carries 258 bytes where that one carries 4).
// - BM_CompareFirmware50MB: CVekUsbFactoryNet::CompareFirmware of a 50 MB raw
//   image equal to the flash (version checks, 195,313 pieces of two requests
//   each). Goal: at most 1.25 x (requests x BM_VendorRequestIn's time per
//   request): the compare adds little beyond its transfers (the differences'
//   texts are off its path).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/core/VekUsbListNet.h"
#include "api/firmware/VekUsbFactoryNet.h"
#include "core/request/VendorRequest.h"
#include "emulator/flash/FlashDevice.h"
#include "emulator/kdriver/KernelDriver.h"

namespace {

using vek::emulator::flash::FlashDestination;
using vek::emulator::flash::FlashDevice;

std::unique_ptr<FlashDevice> MakeFlash(uint32_t size)
{
    vek::emulator::devices::DeviceIdentity id;
    id.serialNumber = "FWBENCH1";
    auto flash = std::make_unique<FlashDevice>(id);
    FlashDestination d;
    d.code = 0;
    d.name = "DSP";
    d.version = 0x00010002;
    d.flashSize = size;
    d.memorySize = size;
    flash->AddDestination(d);
    // The log would grow with every request: keep it small.
    flash->Device().GetFirmware().Log().SetCapacity(64);
    return flash;
}

vekusb_hal_device_t* OpenFirst()
{
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
    VekUsb_hal_FreeDeviceListIterator(it);
    uint32_t status = 0;
    vekusb_hal_device_t* device = VekUsb_OpenDevice(info, &status, 0);
    VekUsb_hal_FreeDeviceInfo(info);
    return device;
}

void BM_UploadMemory(benchmark::State& state)
{
    constexpr uint32_t kSize = 16u << 20;
    vek::emulator::kdriver::KernelDriverMachine machine;
    auto flash = MakeFlash(kSize);
    machine.Plug(flash->DevicePtr());
    vekusb_hal_device_t* device = OpenFirst();
    if (!device) {
        state.SkipWithError("no emulated device");
        return;
    }
    std::vector<uint8_t> image(kSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 31 + (i >> 9));
    uint32_t failures = 0;
    for (auto _ : state)
        failures += VekUsb_UploadMemory(device, 0, image.data(), kSize, 0, nullptr, nullptr) != 0;
    if (failures)
        state.SkipWithError("uploads failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
    state.counters["requests/s"] =
        benchmark::Counter(double(state.iterations()) * (kSize / 256), benchmark::Counter::kIsRate);
    VekUsb_CloseDevice(device);
}
BENCHMARK(BM_UploadMemory)->Unit(benchmark::kMillisecond);

void BM_CompareFirmware50MB(benchmark::State& state)
{
    constexpr uint32_t kSize = 50000000;
    vek::emulator::kdriver::KernelDriverMachine machine;
    auto flash = MakeFlash(kSize);
    std::vector<uint8_t> image(kSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 131 + (i >> 11));
    const char marker[] = "(>)1.02(";
    std::memcpy(image.data() + 64, marker, sizeof marker - 1);
    flash->SetFlash(0, 0, image);
    machine.Plug(flash->DevicePtr());

    char path[] = "/tmp/vekusb_bench_fw_XXXXXX";
    const int fd = mkstemp(path);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    const bool written = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (out)
        std::fclose(out);
    if (!written) {
        state.SkipWithError("cannot write the image file");
        return;
    }
    Vek::Usb::CVekUsbListNet list(Vek::Usb::DeviceEnumNet::VEK_DEVICE_USB);
    const Vek::Usb::CVekUsbListEntryNet entry = list.GetUsbListEntry(0);
    Vek::Usb::CVekUsbFactoryNet factory;
    uint32_t failures = 0;
    for (auto _ : state) {
        std::string errors, protocol;
        failures += !factory.CompareFirmware(path, entry, Vek::Usb::CFirmwareDestinationNet::DSP, nullptr, nullptr,
                                             "", 0xFFFFFFFF, errors, protocol);
    }
    std::remove(path);
    if (failures)
        state.SkipWithError("the compare found differences");
    const double requests = 2.0 * ((kSize + 255) / 256);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
    state.counters["requests"] = requests;
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()) * requests, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompareFirmware50MB)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
