// The robot family devices on their composite emulated robots, real time:
// - BM_RobotGraphConnect: Connect and Disconnect of the oocyte robot's whole
//   graph through the object API (the robot's open and close, the hooks of
//   the robot and its six associated units, the status poll's start and
//   stop with its worker); BM_StatorConnect the same for the stator robot
//   without units. The poll's stop waits for its worker's current wait (up
//   to 10 ms), which dominates both. Goal: the units add under 1 ms to the
//   robot's own cycle.
// - BM_StatorSpeedXY: SetSpeedXY, the scaled speed checked and sent as two
//   bus short commands. Goal: at most twice one robot request (BM_RobotMoveSend).
// - BM_StatorNamedMoveRoundTrip: MoveAbsZ to where Z already is, waited for
//   without limit: the request, the end packet on 0x81, the poll's decode,
//   the waiting command seeing its flag clear. Goal: as BM_RobotMoveRoundTrip
//   (the named layer adds nothing measurable).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"
#include "emulator/robotics/CompositeRobot.h"

namespace {

using namespace Vek::Usb;
namespace emu = vek::emulator::robotics;

template <class Robot>
struct FamilyBench {
    explicit FamilyBench(emu::RobotSystem system)
        : scenario({system}, "FAMBENCH" + std::to_string(::getpid()), vek::emulator::isoch::Pacing::Stepped)
    {
        emu::CompositeRobot& model = scenario.Robot(system);
        model.Device().GetFirmware().Log().SetCapacity(64);
        model.Robot().SetReferenced(true);
        CVekUsbListNet list(static_cast<DeviceEnumNet>(model.Info().family));
        for (const CVekUsbListEntryNet& e : list.GetUsbListEntries())
            if (e.SerialNumber() == model.Serial())
                entry = std::make_unique<CVekUsbListEntryNet>(e);
    }
    emu::RobotScenario scenario;
    std::unique_ptr<CVekUsbListEntryNet> entry;
    Robot robot;
};

template <class Robot>
void ConnectCycles(benchmark::State& state, emu::RobotSystem system)
{
    FamilyBench<Robot> bench(system);
    if (!bench.entry) {
        state.SkipWithError("no emulated robot");
        return;
    }
    for (auto _ : state) {
        if (bench.robot.Connect(*bench.entry) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        bench.robot.Disconnect();
    }
    state.counters["cycles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_RobotGraphConnect(benchmark::State& state)
{
    ConnectCycles<CCendrixDeviceNet>(state, emu::RobotSystem::Cendrix);
}
BENCHMARK(BM_RobotGraphConnect)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StatorConnect(benchmark::State& state) { ConnectCycles<CZarvoStatorDeviceNet>(state, emu::RobotSystem::Stator); }
BENCHMARK(BM_StatorConnect)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StatorSpeedXY(benchmark::State& state)
{
    FamilyBench<CZarvoStatorDeviceNet> bench(emu::RobotSystem::Stator);
    if (!bench.entry || bench.robot.Connect(*bench.entry) != 0) {
        state.SkipWithError("no emulated robot");
        return;
    }
    int32_t v = 0;
    for (auto _ : state)
        bench.robot.SetSpeedXY(100000 + (v++ & 1023));
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatorSpeedXY)->UseRealTime();

void BM_StatorNamedMoveRoundTrip(benchmark::State& state)
{
    FamilyBench<CZarvoStatorDeviceNet> bench(emu::RobotSystem::Stator);
    if (!bench.entry || bench.robot.Connect(*bench.entry) != 0) {
        state.SkipWithError("no emulated robot");
        return;
    }
    bench.robot.MoveAbsZ(0, 0);
    for (auto _ : state)
        bench.robot.MoveAbsZ(0);  // at its target already: the end comes at once
    state.counters["moves/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatorNamedMoveRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
