// BM_AcquisitionLoop: the emulated MEA device free-running through the
// kernel backend's isochronous loop (data, channel and buffer threads) into
// the ring queues of the acquisition context, with a channel-data callback
// that reads what arrives. Reports the throughput sustained before the first
// overflow (MB/s, the whole run when none came) and the packet-to-callback
// latency: from the moment a packet's bytes were produced to the callback
// that read the frame ending in it (median and 99th percentile, us). The
// emulated device sends at a set rate from its first packet on (the clock of
// its schedule starts when the loop's first read asks for data, not before
// the start, which would only make the start's own time a burst);
// "sustained" means the data path kept up with it until the end (or the
// first overflow). The free-running engine fills the loop's reads in their
// order as the bytes come, so a packet waits for the rest of its buffer
// (128 packets: about 0.1 ms at 4 GB/s) and then for the loop's threads.
// Read the MB/s against BM_Memcpy of the same run.
// Goal: at least 3.9 GB/s (ten times the USB 3 isochronous maximum) and a
// 99th percentile under 2 ms. Runs with the library's default ring (30 of
// 60 buffers of 128 packets) and with a shallow one (8 of 16 of 32).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/DacqContext.h"
#include "acquisition/usb/DacqUsbHal.h"
#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPacketBytes = 3 * 1024;
constexpr uint32_t kTimes = 1u << 20;  // production times kept, by packet number

struct Run {
    DacqContext* ctx = nullptr;
    uint32_t channels = 0;
    uint32_t frameBytes = 0;
    std::vector<uint16_t> buffer;
    std::vector<int64_t> producedNs = std::vector<int64_t>(kTimes, 0);
    std::atomic<uint64_t> producedBytes{0};  // the engine's thread only writes it
    std::atomic<uint64_t> consumedBytes{0};  // written by the buffer thread
    std::atomic<uint64_t> bytesAtOverflow{0};
    std::vector<int64_t> latencyNs;
    std::atomic<int64_t> overflowNs{0};
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> startNs{0};  // the device's first packet (set by the engine's thread)
};

int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void OnChannel(void* user, int32_t handle, int32_t available, int32_t)
{
    auto* r = static_cast<Run*>(user);
    const uint32_t want = std::min<uint32_t>(uint32_t(std::max(available, 0)), uint32_t(r->buffer.size() / r->channels));
    uint32_t read = 0;
    VekUsb_dacq_ReadFrames(r->ctx, handle, 0, reinterpret_cast<uint8_t*>(r->buffer.data()), 2, want, &read);
    const uint64_t consumed = r->consumedBytes.fetch_add(uint64_t(read) * r->frameBytes) + uint64_t(read) * r->frameBytes;
    const uint64_t packet = consumed / kPacketBytes;
    if (packet < kTimes && r->latencyNs.size() < r->latencyNs.capacity())
        r->latencyNs.push_back(Now() - r->producedNs[packet]);
}

void OnError(void* user, const char*, uint32_t code)
{
    auto* r = static_cast<Run*>(user);
    if (code == 3 || (code & ~0x100u) == 512) {
        int64_t expected = 0;
        if (r->overflowNs.compare_exchange_strong(expected, Now()))
            r->bytesAtOverflow = r->consumedBytes.load();
    }
}

void BM_AcquisitionLoop(benchmark::State& state)
{
    using namespace vek;
    const auto channels = static_cast<uint32_t>(state.range(0));
    emulator::mea::MeaLayout layout;
    layout.analog = channels;
    layout.samplerate = 0;  // as fast as the packets go
    emulator::mea::MeaScenario scenario(layout, emulator::isoch::Pacing::FreeRunning);
    VekUsb_dacq_InstallUsbHal();
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        if (!device)
            VekUsb_hal_OpenDevice(info, &device, 1);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    if (!device || VekUsb_hal_SetConfiguration(device, 0) != 0) {
        state.SkipWithError("no emulated MEA device");
        return;
    }

    double mbps = 0, p50 = 0, p99 = 0;
    for (auto _ : state) {
        auto run = std::make_unique<Run>();
        run->channels = channels;
        run->frameBytes = 2 * (channels + layout.digital + layout.trailerWords);
        run->buffer.resize(size_t(channels) * 65536);
        run->latencyNs.reserve(1 << 20);
        run->ctx = VekUsb_dacq_Create();
        int32_t handle = -1;
        VekUsb_dacq_Init(run->ctx, int32_t(run->frameBytes / 2));
        VekUsb_dacq_AddBlock(run->ctx, &handle, 1 << 17, 256, 2, 2);
        VekUsb_dacq_AddChannel(run->ctx, handle, 0, 0, 0, channels);
        VekUsb_dacq_UpdateQueueSize(run->ctx, handle);
        VekUsb_dacq_SetCheckChecksum(run->ctx, layout.trailerWords, 0);
        VekUsb_dacq_SetCallbacks(run->ctx, run.get(), OnChannel, nullptr, OnError);
        // The stream repeats after 65536 frames (16-bit counters, ramps of
        // 64 frames): generated once, then each packet is a copy out of it.
        // The production time of each packet is kept by packet number.
        Run* r = run.get();
        auto stream = std::make_shared<std::vector<uint8_t>>();
        stream->reserve(size_t(65536) * r->frameBytes);
        for (uint64_t f = 0; f < 65536; ++f) {
            const auto frame = emulator::mea::MeaDeviceModel::Frame(layout, false, f);
            stream->insert(stream->end(), frame.begin(), frame.end());
        }
        // The device sends at a set rate (its packets wait for their time on
        // the loop's data thread, which the free-running engine fills them
        // on); the data path has to keep up with it.
        const int64_t nsPer1000Bytes = 1000000 / state.range(4);  // rate in MB/s
        scenario.mea->Engine(0).SetSource([r, stream, nsPer1000Bytes](uint8_t* dst, uint32_t n) -> uint32_t {
            const uint64_t produced = r->producedBytes.load(std::memory_order_relaxed);
            int64_t start = r->startNs.load();
            if (start == 0) {
                start = Now();
                r->startNs = start;
            }
            const int64_t due = start + int64_t(produced / 1000) * nsPer1000Bytes;
            while (!r->stopping.load() && Now() < due)
                std::this_thread::yield();
            if (n != kPacketBytes || r->stopping.load())
                return 0;
            const uint64_t k = produced / kPacketBytes;
            if (k < kTimes)
                r->producedNs[k] = Now();
            r->producedBytes.store(produced + n, std::memory_order_relaxed);
            size_t at = size_t(produced % stream->size());
            uint32_t done = 0;
            while (done < n) {
                const uint32_t take = uint32_t(std::min<size_t>(n - done, stream->size() - at));
                std::memcpy(dst + done, stream->data() + at, take);
                done += take;
                at = 0;
            }
            return n;
        });
        if (VekUsb_dacq_StartLoop(device, run->ctx, 1000, uint32_t(state.range(2)), uint32_t(2 * state.range(2)),
                                  int32_t(state.range(3)), 0) != 0) {
            state.SkipWithError("start failed");
            break;
        }
        platform::SleepMs(state.range(1));
        const int64_t endNs = Now();
        run->stopping = true;
        VekUsb_dacq_StopLoop(device, run->ctx);
        const int64_t overflow = run->overflowNs.load();
        const int64_t until = overflow ? overflow : endNs;
        const int64_t start = run->startNs.load() ? run->startNs.load() : until;
        const double seconds = double(until - start) / 1e9;
        const uint64_t bytes = overflow ? run->bytesAtOverflow.load() : run->consumedBytes.load();
        mbps = double(bytes) / 1e6 / std::max(seconds, 1e-9);
        auto& lat = run->latencyNs;
        std::sort(lat.begin(), lat.end());
        p50 = lat.empty() ? 0 : double(lat[lat.size() / 2]) / 1e3;
        p99 = lat.empty() ? 0 : double(lat[std::min(lat.size() - 1, lat.size() * 99 / 100)]) / 1e3;
        VekUsb_dacq_Destroy(run->ctx);
    }
    state.counters["MBps"] = mbps;
    state.counters["lat_p50_us"] = p50;
    state.counters["lat_p99_us"] = p99;
    VekUsb_hal_CloseDevice(&device);
    VekUsb_dacq_SetHalOps(nullptr);
}

// {channels, run ms, requests in flight (buffers: twice that), packets per
// buffer, the device's rate in MB/s}
BENCHMARK(BM_AcquisitionLoop)
    ->Args({256, 500, 30, 128, 1000})
    ->Args({256, 500, 30, 128, 4000})
    ->Args({256, 500, 8, 32, 1000})
    ->Args({256, 500, 8, 32, 4000})
    ->Args({64, 500, 8, 32, 4000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
