// Laboratory instruments through the object API on emulated devices:
// - BM_PressureCurveProgram/n: one curve of n points (3 x ceil(n / 10)
//   blocks and the count on the sensor bus). Goal: the library's share of a
//   1000-point curve (301 messages) stays under 10 ms; a device answers each
//   message in a millisecond or so, so the bus, not the library, bounds it.
// - BM_TemperatureRead: one temperature controller value (one request 0x28
//   through the table-driven operations). Goal: under 20 us, against a
//   controller polled a few times a second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/instruments/JolDeviceNet.h"
#include "api/instruments/PumpsNet.h"
#include "core/list/DeviceId.h"
#include "emulator/instruments/PumpModels.h"
#include "emulator/instruments/TemperatureControllerModel.h"
#include "emulator/kdriver/KernelDriver.h"

namespace {

using namespace Vek::Usb;

vek::emulator::devices::DeviceIdentity Identity(uint16_t product, const char* stem)
{
    vek::emulator::devices::DeviceIdentity id;
    id.productId = product;
    id.serialNumber = stem + std::to_string(getpid());
    return id;
}

template <class Net>
bool ConnectBySerial(Net& net, DeviceEnumNet family, const std::string& serial)
{
    CVekUsbListNet list(family);
    for (const auto& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial && net.Connect(entry) == 0)
            return true;
    return false;
}

void BM_PressureCurveProgram(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    const auto id = Identity(vek::products::kBvtDevice, "BVB");
    vek::emulator::instruments::BvtModel model(id);
    model.Plug(machine);
    model.GetFirmware().Log().SetCapacity(64);
    CBVTDeviceNet device;
    if (!ConnectBySerial(device, DeviceEnumNet::VEK_BVT_DEVICE, id.serialNumber)) {
        state.SkipWithError("no emulated pressure controller");
        return;
    }
    CProgramPressureCurveNet curve(device);
    const size_t n = size_t(state.range(0));
    std::vector<int32_t> pressures(n, 100), steps(n, 2);
    std::vector<int16_t> durations(n, 50);
    for (auto _ : state)
        curve.Program(vek::emulator::instruments::PumpModel::kBus, vek::emulator::instruments::PumpModel::kSensorAddress,
                      0, pressures, steps, durations);
    state.counters["messages"] = double(3 * ((n + 9) / 10) + 1);
    state.counters["points/s"] = benchmark::Counter(double(state.iterations() * n), benchmark::Counter::kIsRate);
    curve.Dispose();
    device.Dispose();
}
BENCHMARK(BM_PressureCurveProgram)->Arg(25)->Arg(1000)->Arg(65535)->Unit(benchmark::kMicrosecond);

void BM_TemperatureRead(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    const auto id = Identity(vek::products::kJolFirst, "JLB");
    vek::emulator::instruments::TemperatureControllerModel model(id);
    model.Plug(machine);
    model.GetFirmware().Log().SetCapacity(64);
    CJolDeviceNet device;
    if (!ConnectBySerial(device, DeviceEnumNet::VEK_JOL_DEVICE, id.serialNumber)) {
        state.SkipWithError("no emulated temperature controller");
        return;
    }
    int64_t sum = 0;
    for (auto _ : state)
        sum += device.GetValue(0);
    benchmark::DoNotOptimize(sum);
    device.Dispose();
}
BENCHMARK(BM_TemperatureRead);

}  // namespace
