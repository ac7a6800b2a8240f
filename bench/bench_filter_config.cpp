// Loading a two-section filter into an emulated device's filter slot: the
// layout query, the conversion of ten words and the 108-byte record, two
// vendor requests in all (an IN and an OUT, the OUT a little dearer in the
// emulator). Goal: at most four times BM_VendorRequestIn per load, so that
// the conversion and the record cost next to nothing beside the transfers.
#include <benchmark/benchmark.h>

#include "core/device/VekUsb.h"
#include "core/list/VekUsbList.h"
#include "emulator/devices/FilterSlots.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "filters/device/FilterConfiguration.h"

namespace {

void BM_SetFilterParameterTwoSections(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::generic::GenericDevice model(vek::emulator::generic::GenericDevice::MakeDevice("BENCH02"));
    vek::emulator::devices::FilterSlots slots(model.Device());
    machine.Plug(model.DevicePtr());
    model.Device().GetFirmware().Log().SetCapacity(64);

    CVekUsbList list(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
    CVekUsb device;
    if (list.GetNumberOfDevices() == 0 || device.Connect(list.GetUsbListEntry(0)) != 0) {
        state.SkipWithError("no emulated device");
        return;
    }
    device.EnableExceptions(false);
    CFilterConfiguration config(&device);
    const CFilterCoefficients low(0.0675, 0.135, 0.0675, -1.143, 0.413);
    const CFilterCoefficients high(0.948, -1.896, 0.948, -1.893, 0.898);
    const CFilterProperty property(3000000, 4, FilterBandEnum::Lowpass, FilterFamilyEnum::Bessel,
                                   FilterTypeEnum::Hardware, 1);
    uint32_t failures = 0;
    for (auto _ : state) {
        config.SetFilterParameter(1, 2, low, high, property);
        failures += device.GetStatusOfLastCommand() != 0;
    }
    if (failures)
        state.SkipWithError("loads failed");
    state.counters["loads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SetFilterParameterTwoSections);

}  // namespace
