// The cost of one device-bus message through the object API: a motor
// controller's position read (CVekBus_MotorControlNet -> flat function ->
// one 0x66 request through the kernel-driver backend to the emulated bus
// master and its motor controller). Goal: at most 3 us per message on one
// thread, the bus layers adding under 1 us to the plain request
// (BM_VendorRequestIn). And a 1024-sample ADC loop (32 pieces of 32): goal
// under 100 us, the loop adding nothing measurable per piece.
#include <benchmark/benchmark.h>

#include <memory>

#include "api/core/VekUsbListNet.h"
#include "api/core/VekUsbNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "api/robotics/VekBus_SensorNet.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/robotics/BusMaster.h"
#include "emulator/robotics/MotorController.h"
#include "emulator/robotics/SensorBoard.h"

namespace {

using namespace Vek::Usb;
namespace emu = vek::emulator::robotics;

struct BusBench {
    BusBench() : model(vek::emulator::generic::GenericDevice::MakeDevice("BUSBENCH")), master(model.Device())
    {
        machine.Plug(model.DevicePtr());
        model.Device().GetFirmware().Log().SetCapacity(64);
        master.Attach(0, 3, motor);
        master.Attach(0, 4, sensor);
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == "BUSBENCH")
                connected = device.Connect(entry) == 0;
    }
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::generic::GenericDevice model;
    emu::BusMaster master;
    std::shared_ptr<emu::MotorController> motor = std::make_shared<emu::MotorController>();
    std::shared_ptr<emu::SensorBoard> sensor = std::make_shared<emu::SensorBoard>();
    CVekUsbNet device;
    bool connected = false;
};

void BM_BusGetMCCurrentPosition(benchmark::State& state)
{
    BusBench bench;
    if (!bench.connected) {
        state.SkipWithError("no emulated device");
        return;
    }
    CVekBus_MotorControlNet mc(bench.device);
    bench.motor->SetPosition(1, 1234);
    int64_t sum = 0;
    for (auto _ : state)
        sum += mc.GetMCCurrentPosition(0, 3, 1);
    if (sum != int64_t(state.iterations()) * 1234)
        state.SkipWithError("wrong answers");
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusGetMCCurrentPosition);

void BM_BusGetADCsLoop1024(benchmark::State& state)
{
    BusBench bench;
    if (!bench.connected) {
        state.SkipWithError("no emulated device");
        return;
    }
    CVekBus_SensorNet sensor(bench.device);
    size_t samples = 0;
    for (auto _ : state)
        samples += sensor.GetADCsLoop(0, 4, 1024).size();
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusGetADCsLoop1024);

}  // namespace
