// The MEA accessories through the object API against their emulated
// devices:
// - BM_UssingAvailableChambers: the list of available chambers of a
//   16-slot amplifier (33 requests, the slot count asked before each slot).
//   Goal: at most 2 ms per list, so a user interface can refresh it at will.
// - BM_Sw2to64Channels: all 64 channels of the two-to-64 switch written and
//   read back (the count, two packed blocks). Goal: at most 0.5 ms per round.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/functions/accessories/QuarnelUssingDeviceNet.h"
#include "api/functions/accessories/Sw2to64DeviceNet.h"
#include "core/list/DeviceId.h"
#include "emulator/accessories/Sw2to64Model.h"
#include "emulator/accessories/UssingModel.h"
#include "emulator/kdriver/KernelDriver.h"

namespace {

using namespace Vek::Usb;

template <class Net>
bool ConnectBySerial(Net& net, DeviceEnumNet family, const std::string& serial)
{
    CVekUsbListNet list(family);
    for (const auto& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial && net.Connect(entry) == 0)
            return true;
    return false;
}

void BM_UssingAvailableChambers(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    const std::string serial = "USB" + std::to_string(getpid());
    vek::emulator::accessories::UssingModel model(serial, vek::products::kUssingAmplifier);
    model.Plug(machine);
    model.GetFirmware().Log().SetCapacity(64);
    model.SetSlots(16, 0xA5A5);
    CQuarnelUssingDeviceNet device;
    if (!ConnectBySerial(device, DeviceEnumNet::QUARNEL_USSING_DEVICE, serial)) {
        state.SkipWithError("no emulated Ussing amplifier");
        return;
    }
    size_t chambers = 0;
    for (auto _ : state) {
        const std::vector<int32_t> list = device.QuarnelUssingFunction().GetAvailableChambers();
        chambers = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    if (chambers != 8)
        state.SkipWithError("wrong chamber list");
    state.counters["lists/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UssingAvailableChambers)->UseRealTime();

void BM_Sw2to64Channels(benchmark::State& state)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::devices::DeviceIdentity identity;
    identity.productId = vek::products::kTwoTo64Switch;
    identity.serialNumber = "S64B" + std::to_string(getpid());
    vek::emulator::accessories::Sw2to64Model model(identity);
    model.Plug(machine);
    model.GetFirmware().Log().SetCapacity(64);
    CSw2to64DeviceNet device;
    if (!ConnectBySerial(device, DeviceEnumNet::VEK_SW2TO64_DEVICE, identity.serialNumber)) {
        state.SkipWithError("no emulated two-to-64 switch");
        return;
    }
    std::vector<uint8_t> values(64);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint8_t(i & 0x0F);
    bool same = true;
    for (auto _ : state) {
        device.SetChannels(values);
        same = same && device.GetChannels() == values;
    }
    if (!same)
        state.SkipWithError("channels read back differ");
    state.counters["rounds/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sw2to64Channels)->UseRealTime();

}  // namespace
