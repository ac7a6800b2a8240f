// The robot's motion protocol on the emulated robot, real time:
// - BM_RobotStatusDecode: one 64-byte move-end packet through the status
//   decoder and the object API's event (a copy into a new vector and one
//   handler). Goal: under 200 ns a packet, nothing next to the poll's 10 ms.
// - BM_RobotMoveSend: a move sent without waiting (one 0x67 request through
//   the kernel-driver backend); the robot answers each with an end packet
//   that the poll thread decodes meanwhile. Goal: at most 20 us.
// - BM_RobotMoveRoundTrip: a move that ends at once, waited for without
//   limit: the request, the robot's end packet on endpoint 0x81, the poll
//   thread's decode, and the waiting command seeing its flag clear. Goal: at
//   most one wait step (10 ms) plus 1 ms a move.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/robotics/RobotFirmware.h"

namespace {

using namespace Vek::Usb;
namespace emu = vek::emulator::robotics;

struct RobotBench {
    RobotBench() : robot("ROBBENCH" + std::to_string(::getpid()))
    {
        machine.Plug(robot.DevicePtr());
        robot.Device().SetConfigurationValue(1);
        robot.Device().GetFirmware().Log().SetCapacity(64);
        robot.SetReferenced(true);
        CVekUsbListNet list(DeviceEnumNet::VEK_ZARVO_DEVICE);
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == "ROBBENCH" + std::to_string(::getpid()))
                connected = device.Connect(entry) == 0;
    }
    vek::emulator::kdriver::KernelDriverMachine machine;
    emu::RobotFirmware robot;
    CZarvoDeviceNet device;
    bool connected = false;
};

void BM_RobotStatusDecode(benchmark::State& state)
{
    CZarvoDeviceNet device;
    std::atomic<uint64_t> bytes{0};
    device.ZarvoStatusEvent += [&](std::vector<uint8_t> data) { bytes += data.size(); };
    CZarvoStatusPollLoop& loop = *device.GetZarvoDevice()->GetLoopPointer();
    std::vector<uint8_t> packet = emu::MoveEndPacket(0);
    packet.resize(64);
    for (auto _ : state) {
        loop.SetMoveBusy(true);
        loop.OnStatusData(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    if (bytes != uint64_t(state.iterations()) * 64 || loop.GetMoveBusy())
        state.SkipWithError("packets not decoded");
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RobotStatusDecode);

void BM_RobotMoveSend(benchmark::State& state)
{
    RobotBench bench;
    if (!bench.connected) {
        state.SkipWithError("no emulated robot");
        return;
    }
    for (auto _ : state)
        bench.device.MoveAbs(1, 1, 0, 0, 0);
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RobotMoveSend);

void BM_RobotMoveRoundTrip(benchmark::State& state)
{
    RobotBench bench;
    if (!bench.connected) {
        state.SkipWithError("no emulated robot");
        return;
    }
    bench.device.MoveAbs(1, 1, 0, 0, 0);
    for (auto _ : state)
        bench.device.MoveAbs(1, 1, 0, 0);  // at its target already: the end comes at once
    state.counters["moves/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RobotMoveRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
