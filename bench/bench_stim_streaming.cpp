// Stimulus streaming through CTavricStreamingNet on the emulated streaming
// generator, its isochronous engines paced in real time. BM_StimStreaming:
// all 8 channels and 8 sync outputs over 8 triggers at high speed (one row
// at the nominal 55,000 samples per second, one at 256,000, the rate that
// fills every 1024-byte OUT packet), and a full-speed row of 4 triggers for
// reference; the queues are refilled from the data event. Each row runs
// twice for 2 s: once for the CPU time, once with the device's consume hook
// for the latencies. Reported: cpu_per_bus = process CPU time per OUT
// transfer (getrusage; the emulator runs in the process too, so this is an
// upper bound) over the transfer's bus time (8 ms), and library_cpu_per_bus
// the same for the engine's two threads alone (their scheduler run time;
// the caller's refill runs on the callback thread); underruns (the device's,
// while the host sent); latency_p50_ms and latency_p99_ms from EnqueueData
// to the device playing the sample (channel 0, every 64th); excess_p99_ms =
// the p99 of each sample's latency less what the pipeline explains for it:
// 10 transfers in flight, plus the samples ahead of it in the queue and the
// device's mean FIFO level, over the rate.
//
// Goals: cpu_per_bus <= 0.05 (20x headroom) in both high-speed rows with no
// underrun; excess_p99_ms <= 8 (one transfer).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <fstream>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/TavricStreamingNet.h"
#include "emulator/stimgen/StreamingModel.h"
#include "emulator/stimgen/StreamingScenario.h"

namespace {

using namespace Vek::Usb;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRing = 8192;
constexpr int64_t kTransferUs = 8000;
constexpr int kRunMs = 2000;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of the library's streaming threads so far (their names begin
// with "TavricStreaming"), from the scheduler's per-thread run time.
double StreamingThreadsCpuSeconds()
{
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("TavricStreaming", 0) != 0)
            continue;
        std::ifstream sched(base + "/schedstat");
        unsigned long long ns = 0;
        if (sched >> ns)
            total += double(ns) / 1e9;
    }
    closedir(dir);
    return total;
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Row {
    bool highSpeed;
    uint32_t triggers;
    uint32_t rate;  // samples per second per trigger
};
const Row kRows[] = {{true, 8, 55000}, {true, 8, 256000}, {false, 4, 55000}};

void BM_StimStreaming(benchmark::State& state)
{
    const Row row = kRows[state.range(0)];
    vek::emulator::stimgen::StimGenParams params;
    params.productId = 0xC240;
    params.serialNumber = "BENCHSTREAM";
    params.isochOutPacket = row.highSpeed ? 1024 : 1023;
    params.isochInPacket = 80;
    vek::emulator::stimgen::StreamingScenario sc(
        params, row.highSpeed ? vek::emulator::kdriver::PortSpeed::High : vek::emulator::kdriver::PortSpeed::Full,
        vek::emulator::isoch::Pacing::Paced);
    auto& model = sc.Streaming();
    model.KeepConsumed(false);
    model.SetRate(vek::emulator::stimgen::kAllTriggers, row.rate);

    CTavricStreamingNet device(kRing);
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    bool connected = false;
    for (const auto& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == params.serialNumber)
            connected = device.Connect(entry) == 0;
    if (!connected) {
        state.SkipWithError("no streaming generator");
        return;
    }
    // Trigger t plays channel t and sync output t.
    std::vector<uint32_t> channels, syncs, zeros, autostart, thresholds;
    for (uint32_t t = 0; t < row.triggers; ++t) {
        channels.push_back(1u << t);
        syncs.push_back(1u << t);
        zeros.push_back(0);
        autostart.push_back(1);
        thresholds.push_back(50);
    }
    device.SetupTrigger(channels, syncs, zeros, autostart, thresholds);

    // Channel 0's samples by index: when each was enqueued and how many
    // samples of the queue were ahead of it (the consume hook reads them).
    const size_t most = size_t(row.rate) * (kRunMs / 1000 + 4);
    std::vector<int64_t> enqueued(most, 0);
    std::vector<uint32_t> ahead(most, 0);
    std::atomic<uint64_t> sent0{0};
    // Per trigger, reused (sized within their capacity: no allocation).
    std::vector<std::vector<int16_t>> blocks(8, std::vector<int16_t>(kRing, 0x1234));
    std::vector<std::vector<uint16_t>> syncBlocks(8, std::vector<uint16_t>(kRing, 1));
    auto topUp = [&](uint32_t t) {
        const uint32_t space = device.GetDataQueueSpace(t);
        if (t == 0) {
            const uint64_t first = sent0.load();
            const uint32_t used = kRing - 1 - space;
            const int64_t now = NowNs();
            for (uint32_t i = 0; i < space && first + i < most; ++i) {
                enqueued[first + i] = now;
                ahead[first + i] = used + i;
            }
            sent0 += space;
        }
        blocks[t].resize(space, 0x1234);
        device.EnqueueData(t, blocks[t]);
        syncBlocks[t].resize(device.GetSyncoutQueueSpace(t), 1);
        device.EnqueueSyncout(t, syncBlocks[t]);
    };
    device.OnTavricDataHandlerEvent += [&](uint32_t t) {
        if (t < row.triggers)
            topUp(t);
    };
    struct Latency {
        double ms, explainedQueueMs;
    };
    std::vector<Latency> latencies;
    latencies.reserve(most / 64 + 1);
    std::atomic<uint64_t> played0{0};
    auto hook = [&](const vek::emulator::stimgen::ConsumedSample& s) {
        if (s.sync || s.channel != 0)
            return;
        const uint64_t n = played0++;
        if (n < most && enqueued[n] != 0 && (n & 63) == 0)
            latencies.push_back({double(NowNs() - enqueued[n]) / 1e6, double(ahead[n]) / row.rate * 1000});
    };

    // One run of kRunMs: the process's CPU time over it, the transfers, the
    // device's underruns while the host sent, its mean FIFO level (frames).
    struct RunResult {
        double cpu = 0, libraryCpu = 0;
        uint64_t transfers = 0, underruns = 0;
        double level = 0;
    };
    auto run = [&](bool timed) {
        RunResult r;
        sent0 = 0;
        played0 = 0;
        std::fill(enqueued.begin(), enqueued.end(), 0);
        for (uint32_t t = 0; t < row.triggers; ++t)
            topUp(t);
        model.SetConsumeHook(timed ? std::function<void(const vek::emulator::stimgen::ConsumedSample&)>(hook)
                                   : std::function<void(const vek::emulator::stimgen::ConsumedSample&)>());
        const size_t before = model.Out().Transfers().size();
        const uint64_t under0 = model.TotalUnderruns();
        const double cpu0 = CpuSeconds();
        if (device.StartLoop() != 1)
            return r;
        const auto end = Clock::now() + std::chrono::milliseconds(kRunMs);
        // Sampled after the first second, when the pipeline has filled.
        const auto settled = Clock::now() + std::chrono::milliseconds(1000);
        uint64_t samples = 0;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (Clock::now() > settled) {
                r.level += double(model.Level(0));
                ++samples;
            }
        }
        r.underruns = model.TotalUnderruns() - under0;
        r.transfers = model.Out().Transfers().size() - before;
        r.libraryCpu = StreamingThreadsCpuSeconds();  // the loop's threads, before they end
        device.StopLoop();
        r.cpu = CpuSeconds() - cpu0;
        model.SetConsumeHook({});
        r.level = samples ? r.level / double(samples) : 0;
        return r;
    };

    RunResult cpuRun, latencyRun;
    for (auto _ : state) {
        cpuRun = run(false);
        latencyRun = run(true);
    }
    if (cpuRun.transfers == 0) {
        state.SkipWithError("the loop did not run");
        return;
    }
    const double bus = double(cpuRun.transfers) * double(kTransferUs) / 1e6;
    state.counters["cpu_per_bus"] = cpuRun.cpu / bus;
    state.counters["library_cpu_per_bus"] = cpuRun.libraryCpu / bus;
    state.counters["underruns"] = double(cpuRun.underruns + latencyRun.underruns);
    // Latency beyond what the pipeline explains for each sample: 10
    // transfers in flight, the samples of the queue ahead of it and the
    // device's FIFO, over the rate.
    const double pipelineMs = 10.0 * double(kTransferUs) / 1000 + latencyRun.level / row.rate * 1000;
    std::vector<double> total, excess;
    for (const Latency& l : latencies) {
        total.push_back(l.ms);
        excess.push_back(l.ms - l.explainedQueueMs - pipelineMs);
    }
    std::sort(total.begin(), total.end());
    std::sort(excess.begin(), excess.end());
    auto pct = [](const std::vector<double>& v, double p) { return v.empty() ? 0.0 : v[size_t(p * double(v.size() - 1))]; };
    state.counters["latency_p50_ms"] = pct(total, 0.5);
    state.counters["latency_p99_ms"] = pct(total, 0.99);
    state.counters["excess_p50_ms"] = pct(excess, 0.5);
    state.counters["excess_p99_ms"] = pct(excess, 0.99);
    state.counters["transfers"] = double(cpuRun.transfers);
    state.SetLabel(row.highSpeed ? (row.rate == 55000 ? "high speed, nominal" : "high speed, full packets")
                                 : "full speed, 4 triggers");
}
BENCHMARK(BM_StimStreaming)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
