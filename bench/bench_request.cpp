// The cost the library adds to one vendor request: a 4-byte IN request
// through VekUsb_VendorRequestIn (request lock, transfer through the kernel-
// driver backend and the device-file seam, status mapping, unlock) to an
// emulated device that answers at once. Goal: at most 2 us per request on one
// thread, under 2% of a real control transfer of about 125 us.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"

namespace {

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

void BM_VendorRequestIn(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::generic::GenericDevice model(vek::emulator::generic::GenericDevice::MakeDevice("BENCH01"));
    machine.Plug(model.DevicePtr());
    // The log would grow with every request: keep it small.
    model.Device().GetFirmware().Log().SetCapacity(64);
    vekusb_hal_device_t* device = OpenFirst();
    if (!device) {
        state.SkipWithError("no emulated device");
        return;
    }
    uint32_t value = 0, transferred = 0, failures = 0;
    for (auto _ : state) {
        failures += VekUsb_VendorRequestIn(device, 0x41, 0, 0, &value, 4, &transferred) != 0;
        benchmark::DoNotOptimize(value);
    }
    if (failures)
        state.SkipWithError("requests failed");
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    VekUsb_CloseDevice(device);
}
BENCHMARK(BM_VendorRequestIn);

}  // namespace
