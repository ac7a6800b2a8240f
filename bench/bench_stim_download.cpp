// Downloads of prepared stimulus data through the emulated kernel-driver
// backend. BM_StimDownload: 1 MB through each family of transport (memory
// port register writes of 200 words, segment registers of three time-slot
// writes a record, control transfers of 256 bytes on a 0xC26x generator,
// bulk chunks with the 6-byte header); MB/s, requests/s, and ratio_to_request_in
// = requests/s over the rate of 4-byte IN requests (BM_VendorRequestIn's
// request) to the same device, sent between the downloads. BM_StimDownloadQuery: a
// 4-byte query from a second thread while memory-port downloads run on
// another: its p99 latency (us) and that over the mean duration of one
// download request (p99_in_requests).
//
// Goals, as ratios within one run: memory-port requests reach at least 0.8x
// the rate of the 4-byte IN request; the request lock is held per request,
// never across a download, so the query's p99 is at most two download
// requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/stimgen/StimGenModel.h"
#include "stimulation/transport/StimGenDownload.h"

namespace {

using D = PVG_DestinationEnum;
constexpr uint32_t kBytes = 1 << 20;

struct Transport {
    const char* name;
    uint16_t product;
    D destination;
    int32_t length;     // records (segment family) or bytes
    uint64_t requests;  // per download
};

// 65536 records of 16 bytes: 1 MB of segments; the others 1 MB of words.
const Transport kTransports[] = {
    {"memory_port", 0xC5A0, D::channeldata_voltage, int32_t(kBytes), 1 + kBytes / 800 + 1},
    {"segment_registers", 0xC588, D::channeldata_current, int32_t(kBytes / 16), 3 * (kBytes / 16) + 6},
    {"control_c26x", 0xC261, D::channeldata_voltage, int32_t(kBytes), kBytes / 256},
    {"header_bulk", 0xC240, D::channeldata_voltage, int32_t(kBytes), (kBytes / 2 + 1999) / 2000},
};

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

struct Rig {
    vek::emulator::kdriver::KernelDriverMachine machine;
    std::unique_ptr<vek::emulator::stimgen::StimGenModel> model;
    vekusb_hal_device_t* device = nullptr;
    std::vector<uint8_t> data;

    explicit Rig(const Transport& t)
    {
        vek::emulator::stimgen::StimGenParams params;
        params.productId = t.product;
        params.serialNumber = "BENCHDL";
        model = std::make_unique<vek::emulator::stimgen::StimGenModel>(params);
        model->SetValue(23, 0, 0xFFFFFFFF);  // every segment usable
        model->SetValue(208, 0, 4);          // time slot word: port 0
        model->Fw().Log().SetCapacity(64);
        model->Download().KeepBulkWrites(false);
        machine.Driver().SetKeepWritten(false);
        machine.Plug(model->DevicePtr());
        device = OpenFirst();
        data.assign(t.product == 0xC588 ? kBytes + 4 : kBytes, 0);
        for (size_t i = 0; i + 16 <= kBytes; i += 16) {
            // Segment records of 1000 ticks; as words, any pattern will do.
            data[i] = 0xE8;
            data[i + 1] = 0x03;
            data[i + 4] = uint8_t(i >> 4);
        }
    }
    ~Rig()
    {
        if (device)
            VekUsb_CloseDevice(device);
    }
};

void BM_StimDownload(benchmark::State& state)
{
    const Transport& t = kTransports[state.range(0)];
    state.SetLabel(t.name);
    Rig rig(t);
    if (!rig.device) {
        state.SkipWithError("no emulated device");
        return;
    }
    // The 4-byte IN requests run between the downloads, outside the timing,
    // so both rates see the same load of the machine.
    const uint32_t inPerIteration = uint32_t(std::min<uint64_t>(t.requests, 20000));
    uint32_t failures = 0, value = 0, transferred = 0;
    double downloadSeconds = 0, inSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        failures += StimGen_SendPreparedData(rig.device, 0, rig.data.data(), t.length, t.destination) != 0;
        const auto downloaded = std::chrono::steady_clock::now();
        state.PauseTiming();
        const auto inStart = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < inPerIteration; ++i)
            VekUsb_VendorRequestIn(rig.device, 0x41, 0, 0, &value, 4, &transferred);
        inSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - inStart).count();
        state.ResumeTiming();
        downloadSeconds += std::chrono::duration<double>(downloaded - start).count();
    }
    if (failures)
        state.SkipWithError("downloads failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    const double rate = double(state.iterations() * t.requests) / downloadSeconds;
    const double requestIn = double(state.iterations() * inPerIteration) / inSeconds;
    state.counters["requests/s"] = rate;
    state.counters["request_in/s"] = requestIn;
    state.counters["ratio_to_request_in"] = rate / requestIn;
}
BENCHMARK(BM_StimDownload)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_StimDownloadQuery(benchmark::State& state)
{
    const Transport& t = kTransports[0];
    Rig rig(t);
    if (!rig.device) {
        state.SkipWithError("no emulated device");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> downloads{0};
    std::atomic<double> downloadSeconds{0};
    std::thread downloader([&] {
        while (!stop) {
            const auto start = std::chrono::steady_clock::now();
            StimGen_SendPreparedData(rig.device, 0, rig.data.data(), t.length, t.destination);
            downloadSeconds = downloadSeconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++downloads;
        }
    });
    std::vector<double> latencies;
    latencies.reserve(1 << 16);
    uint32_t value = 0, transferred = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        VekUsb_VendorRequestIn(rig.device, 0x29, 23, 0, &value, 4, &transferred);
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    stop = true;
    downloader.join();
    if (latencies.empty() || downloads == 0) {
        state.SkipWithError("no downloads ran");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))];
    const double perRequest = downloadSeconds / double(downloads * t.requests) * 1e6;
    state.counters["p99_us"] = p99;
    state.counters["download_request_us"] = perRequest;
    state.counters["p99_in_requests"] = p99 / perRequest;
}
BENCHMARK(BM_StimDownloadQuery)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
