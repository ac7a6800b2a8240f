// The robot units through the object API on emulated devices, real time:
// - BM_RobotDacqValueRead: one clamp value read by the acquisition unit (one
//   0x69 request through the kernel-driver backend to the robot's device).
//   Goal: at most 20 us, as a robot's own request.
// - BM_TeerWholeBufferRead/n: the TEER unit's whole-buffer read of n samples
//   in chunks of 16 (three size reads, then n / 16 chunk reads, copied into
//   the result). Goal: at most 25 us per chunk read, nothing per sample next
//   to it (samples/s reported).
// - BM_TableRoundTrip: a table run on the robot's shared status poll whose
//   end the device sends at once, waited for without limit. Goal: at most one
//   wait step (10 ms) plus 1 ms a table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/TEERFunctionNet.h"
#include "api/robotics/ZarvoDacqNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/robotics/RobotDacqFirmware.h"
#include "emulator/robotics/RobotFirmware.h"
#include "emulator/robotics/TeerFirmware.h"

namespace {

using namespace Vek::Usb;
namespace emu = vek::emulator::robotics;

bool ConnectBySerial(CVekUsbNet& device, DeviceEnumNet family, const std::string& serial)
{
    CVekUsbListNet list(family);
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial)
            return device.Connect(entry) == 0;
    return false;
}

struct UnitBench {
    UnitBench() : robot(serial), model(robot), unit(device)
    {
        machine.Plug(robot.DevicePtr());
        robot.Device().SetConfigurationValue(1);
        robot.Device().GetFirmware().Log().SetCapacity(64);
        unit.AssociateToThis(&device);
        connected = ConnectBySerial(device, DeviceEnumNet::VEK_ZARVO_DEVICE, serial);
    }
    std::string serial = "RDQBENCH" + std::to_string(::getpid());
    vek::emulator::kdriver::KernelDriverMachine machine;
    emu::RobotFirmware robot;
    emu::RobotDacqFirmware model;
    CZarvoDeviceNet device;
    CZarvoDacqNet unit;
    bool connected = false;
};

void BM_RobotDacqValueRead(benchmark::State& state)
{
    UnitBench bench;
    if (!bench.connected) {
        state.SkipWithError("no emulated robot");
        return;
    }
    bench.unit.SetUClamp(-70);
    int64_t sum = 0;
    for (auto _ : state)
        sum += bench.unit.GetUClamp();
    if (sum != -70 * int64_t(state.iterations()))
        state.SkipWithError("wrong value");
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RobotDacqValueRead);

void BM_TableRoundTrip(benchmark::State& state)
{
    UnitBench bench;
    if (!bench.connected) {
        state.SkipWithError("no emulated robot");
        return;
    }
    for (auto _ : state)
        bench.unit.RunTable();
    state.counters["tables/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TableRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_TeerWholeBufferRead(benchmark::State& state)
{
    const std::string serial = "TEERBENCH" + std::to_string(::getpid());
    vek::emulator::devices::DeviceIdentity id;
    id.productId = emu::kRobotProductId;
    id.serialNumber = serial;
    auto lab = vek::emulator::devices::MakeLabDevice(id);
    vek::emulator::kdriver::KernelDriverMachine machine;
    machine.Plug(lab->DevicePtr());
    lab->Device().SetConfigurationValue(1);
    lab->Device().GetFirmware().Log().SetCapacity(64);
    emu::TeerFirmware model(lab->Device());
    const auto n = static_cast<size_t>(state.range(0));
    model.SetSamples(std::vector<int32_t>(n, 7));
    model.SetSizes(static_cast<uint32_t>(n), 4, 64);
    CVekUsbNet device;
    if (!ConnectBySerial(device, DeviceEnumNet::VEK_DEVICE_ANY, serial)) {
        state.SkipWithError("no emulated device");
        return;
    }
    CTEERFunctionNet teer(device);
    for (auto _ : state) {
        state.PauseTiming();
        model.SetSamples(std::vector<int32_t>(n, 7));
        state.ResumeTiming();
        const std::vector<int32_t> samples = teer.GetSampleVoltageBuffer_uV(0);
        if (samples.size() != n) {
            state.SkipWithError("short buffer");
            break;
        }
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(state.iterations()) * double(n), benchmark::Counter::kIsRate);
    state.counters["chunks/s"] =
        benchmark::Counter(double(state.iterations()) * double(n / 16), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TeerWholeBufferRead)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
