// What the remote path costs over the loopback interface, against a device
// server in the same process: one 64-byte vendor IN request through the
// request layer (three exchanges: lock, request, unlock) and a 64 KiB pipe
// write (pieces of 4096 bytes, one exchange each). Goals: a remote vendor
// request within 150 us (a real control transfer takes about 125 us, so a
// remote device stays usable for command traffic), and pipe writes of at
// least 50 MB/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "remote/RemoteHal.h"
#include "remote/server/Server.h"

namespace {

struct ServedDevice {
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::generic::GenericDevice model{vek::emulator::generic::GenericDevice::MakeDevice("BENCHRPC1")};
    vekusb_server_t* server = nullptr;
    vekusb_hal_device_t* device = nullptr;

    ServedDevice()
    {
        machine.Plug(model.DevicePtr());
        model.Device().GetFirmware().Log().SetCapacity(64);
        vekusb_server_settings_t settings;
        settings.port = "0";
        if (VekUsb_server_StartWith(settings, &server) != 0)
            return;
        uint16_t port = 0;
        VekUsb_server_GetPort(server, &port);
        VekUsb_remote_SetPort(std::to_string(port).c_str());
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator("127.0.0.1");
        vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
        VekUsb_hal_FreeDeviceListIterator(it);
        uint32_t status = 0;
        device = VekUsb_OpenDevice(info, &status, 0);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    ~ServedDevice()
    {
        VekUsb_CloseDevice(device);
        if (server)
            VekUsb_server_Stop(&server);
        VekUsb_remote_SetPort(nullptr);
    }
};

void BM_RemoteVendorRequestIn(benchmark::State& state)
{
    ServedDevice served;
    if (!served.device) {
        state.SkipWithError("no served device");
        return;
    }
    uint8_t buffer[64];
    uint32_t transferred = 0, failures = 0;
    for (auto _ : state) {
        failures += VekUsb_VendorRequestIn(served.device, 0xA0, 0x100, 0, buffer, sizeof buffer, &transferred) != 0;
        benchmark::DoNotOptimize(buffer);
    }
    if (failures)
        state.SkipWithError("requests failed");
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteVendorRequestIn)->Unit(benchmark::kMicrosecond);

void BM_RemotePipeWrite(benchmark::State& state)
{
    ServedDevice served;
    vekusb_hal_pipe_t* pipe = nullptr;
    if (!served.device || VekUsb_hal_SetConfiguration(served.device, 0) != 0 ||
        VekUsb_hal_OpenPipe(served.device, 0x02, &pipe) != 0) {
        state.SkipWithError("no served pipe");
        return;
    }
    const std::vector<uint8_t> data(65536, 0x5A);
    uint32_t failures = 0;
    for (auto _ : state)
        failures += VekUsb_hal_WritePipe(pipe, data.data(), uint32_t(data.size())) != 0;
    if (failures)
        state.SkipWithError("writes failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    VekUsb_hal_ClosePipe(&pipe);
}
// The emulated driver keeps every write: a fixed count bounds its memory.
BENCHMARK(BM_RemotePipeWrite)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
