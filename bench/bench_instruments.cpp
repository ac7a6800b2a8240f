// The latency of a valve controller's state event: from the notice the
// device pushes on endpoint 0x81 to the handler of the event through the
// object API (poll thread, record cut, dispatcher, the value's read under
// the request lock, event). One notice in flight at a time. Goal: at most
// 1 ms per notice, well within the firmware's notice rate of a few hundred
// per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/core/VekUsbListNet.h"
#include "api/instruments/QuarnelValveControllerDeviceNet.h"
#include "core/list/DeviceId.h"
#include "emulator/instruments/ValveControllerModel.h"
#include "emulator/kdriver/KernelDriver.h"

namespace {

using namespace Vek::Usb;

void BM_ValveNoticeToEvent(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::devices::DeviceIdentity identity;
    identity.productId = vek::products::kValveController;
    identity.serialNumber = "QVB" + std::to_string(getpid());
    vek::emulator::instruments::ValveControllerModel model(identity);
    model.Plug(machine);
    model.GetFirmware().Log().SetCapacity(64);
    CVekUsbListNet list(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE);
    CQuarnelValveControllerDeviceNet device;
    for (const auto& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == identity.serialNumber && device.Connect(entry) == 0)
            break;
    if (!device.IsConnected()) {
        state.SkipWithError("no emulated valve controller");
        return;
    }
    std::atomic<uint64_t> events{0};
    device.GetAnalogVoltageEvent += [&](int32_t) { events.fetch_add(1, std::memory_order_release); };
    uint64_t lost = 0;
    for (auto _ : state) {
        const uint64_t before = events.load(std::memory_order_acquire);
        if (!model.Notify(0x2023, 0)) {
            ++lost;
            continue;
        }
        // Bounded: a notice not delivered within about a second counts lost.
        for (int spin = 0; events.load(std::memory_order_acquire) == before; ++spin) {
            if (spin > 1000000) {
                ++lost;
                break;
            }
            std::this_thread::yield();
        }
    }
    if (lost)
        state.SkipWithError("notices lost");
    state.counters["events/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    device.Dispose();
}
BENCHMARK(BM_ValveNoticeToEvent)->UseRealTime();

}  // namespace
