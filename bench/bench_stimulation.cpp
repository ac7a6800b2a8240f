// Stimulus preparation. BM_PrepareData: StimGen_PrepareData on an emulated
// generator of each family (its parameter requests included) for random
// pulse/pause lists with loops of 1e4 to 1e7 points, and the classic
// unrolling of a short list into 1e8 words; points/s of input (classic
// unroll: words/s of output) timed over the call alone (the buffers it
// hands out are freed outside the timing), and the heap use of one call:
// peak_bytes (the
// most bytes alive at once beyond what was alive before the call) and
// peak_per_output_byte (that over the device data's size). BM_BoostWindows:
// the boost windows of the segment family over pulses between pause runs of
// 10, 1e3 and 1e5 points, with and without a repeat.
//
// Goals, as ratios within one run: every BM_PrepareData case at 1e7 points
// keeps at least half its rate at 1e4; BM_BoostWindows with runs of 1e5
// keeps at least half the rate of runs of 10; the word families (list,
// block, classic) peak at most 3x their output.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/stimgen/StimGenModel.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimGenEncodings.h"

namespace {

using D = PVG_DestinationEnum;

struct Family {
    const char* name;
    uint16_t product;
    D destination;
    uint32_t preTimeNs;
    uint32_t maxCount;     // loop counts 2 .. maxCount
    uint32_t loopOneIn;    // one stretch in loopOneIn is a loop
    bool nested;           // loops inside loops now and then
    uint32_t pauseMin;     // pauses of pauseMin .. pauseMax us, in 10 us steps
    uint32_t pauseMax;
};

// The segment lists keep below the 2^24 records a segment control
// addresses at 1e7 points: with the pre-time, pauses of at most the pre-time
// (no split) and loops around one stretch in four (peeling copies one pass).
const Family kFamilies[] = {
    {"list", 0xC5A0, D::channeldata_voltage, 0, 4, 1, true, 100, 200},
    {"block", 0xC544, D::channeldata_voltage, 0, 4, 1, true, 100, 200},
    {"classic", 0xC240, D::channeldata_voltage, 0, 2, 1, true, 100, 200},
    {"segment4", 0xC588, D::channeldata_positive_current, 0, 4, 1, true, 100, 200},
    {"segment6pre", 0xC588, D::channeldata_current_own_sync, 100000, 4, 4, false, 10, 100},
    {"segment11", 0xC588, D::channeldata_current_always_boost_own_sync, 100000, 4, 1, true, 100, 200},
};

// One emulated generator of the family, open, with the parameters
// PrepareData reads.
class Generator {
public:
    explicit Generator(const Family& f)
    {
        vek::emulator::stimgen::StimGenParams params;
        params.productId = f.product;
        params.serialNumber = "BENCHSTIM";
        m_model = std::make_unique<vek::emulator::stimgen::StimGenModel>(params);
        m_model->Fw().Log().SetCapacity(64);
        m_model->SetValue(50, 0, 15);
        m_model->SetValue(51, 0, 1000);
        m_model->SetValue(52, 0, f.preTimeNs);
        m_model->SetValue(54, 0, 32768);
        m_model->SetValue(70, 0, 100000);
        m_model->SetVoltageRange(0, 2500, 0x80000001, 32767);
        m_model->SetCurrentRange(0, 1000, 1, 32767);
        m_machine.Plug(m_model->DevicePtr());
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
        vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
        VekUsb_hal_FreeDeviceListIterator(it);
        uint32_t status = 0;
        m_device = VekUsb_OpenDevice(info, &status, 0);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    ~Generator()
    {
        if (m_device)
            VekUsb_CloseDevice(m_device);
    }
    vekusb_hal_device_t* Handle() const { return m_device; }

private:
    vek::emulator::kdriver::KernelDriverMachine m_machine;
    std::unique_ptr<vek::emulator::stimgen::StimGenModel> m_model;
    vekusb_hal_device_t* m_device = nullptr;
};

struct PointArrays {
    std::vector<int32_t> amplitude;
    std::vector<uint64_t> duration;
    std::vector<uint32_t> sync;
    void Add(int32_t a, uint64_t d)
    {
        amplitude.push_back(a);
        duration.push_back(d);
        sync.push_back(0);
    }
};

// n points of pulses (100-200 us, 0.1-1 mA / 0.1-1 V) and pauses, in
// stretches of 20-200 points, loops of 2 .. maxCount passes around them.
PointArrays RandomPulses(uint64_t n, const Family& f, bool unipolar)
{
    std::mt19937 rng(1234);
    PointArrays p;
    p.amplitude.reserve(n + n / 8);
    p.duration.reserve(n + n / 8);
    p.sync.reserve(n + n / 8);
    uint64_t points = 0;
    while (points < n) {
        const uint32_t stretch = 20 + rng() % 180;
        const bool loop = rng() % f.loopOneIn == 0;
        const bool nested = loop && f.nested && rng() % 4 == 0;
        bool inner = false;
        if (loop)
            p.Add(0, 0);
        for (uint32_t i = 0; i < stretch && points < n; ++i, ++points) {
            if (nested && i == stretch / 2) {
                p.Add(0, 0);
                inner = true;
            }
            const bool pulse = i % 2 == 0;
            if (pulse)
                p.Add(int32_t(100000 + rng() % 900000) * (unipolar || rng() % 2 ? 1 : -1), 100 + 10 * (rng() % 11));
            else
                p.Add(0, f.pauseMin + 10 * (rng() % ((f.pauseMax - f.pauseMin) / 10 + 1)));
        }
        if (inner)
            p.Add(int32_t(2 + rng() % (f.maxCount - 1)), 0);
        if (loop)
            p.Add(int32_t(2 + rng() % (f.maxCount - 1)), 0);
    }
    return p;
}

void Prepare(benchmark::State& state, const Family& f, const PointArrays& p, uint64_t items)
{
    Generator gen(f);
    if (!gen.Handle()) {
        state.SkipWithError("no emulated generator");
        return;
    }
    int64_t peak = 0;
    uint64_t outputBytes = 0;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        int32_t length = 0;
        uint64_t bytes = 0;
        vek::bench::ResetPeak();
        const int64_t before = vek::bench::LiveBytes();
        const auto start = std::chrono::steady_clock::now();
        const uint32_t status = StimGen_PrepareData(gen.Handle(), 0, p.amplitude.data(), p.sync.data(),
                                                    p.duration.data(), int32_t(p.amplitude.size()), f.destination, 1,
                                                    &data, &length, nullptr, nullptr, nullptr, nullptr, &bytes);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        peak = std::max(peak, vek::bench::PeakBytes() - before);
        outputBytes = bytes;
        StimGen_FreePreparedData(&data, nullptr, nullptr, nullptr);
        if (status != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "PrepareData failed with 0x%08X", status);
            state.SkipWithError(text);
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * items));
    state.counters["peak_bytes"] = double(peak);
    state.counters["peak_per_output_byte"] = outputBytes ? double(peak) / double(outputBytes) : 0.0;
    state.counters["output_bytes"] = double(outputBytes);
}

void BM_PrepareData(benchmark::State& state)
{
    const Family& f = kFamilies[state.range(0)];
    const uint64_t n = uint64_t(state.range(1));
    state.SetLabel(f.name);
    const bool unipolar = f.destination == D::channeldata_positive_current;
    const PointArrays p = RandomPulses(n, f, unipolar);
    Prepare(state, f, p, n);
}
BENCHMARK(BM_PrepareData)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {10000, 100000, 1000000, 10000000}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// 1e4 points of 20 us in a loop of 1e4 passes: 1e8 classic words.
void BM_PrepareData_ClassicUnroll(benchmark::State& state)
{
    PointArrays p;
    p.Add(0, 0);
    for (int i = 0; i < 10000; ++i)
        p.Add(i % 2 ? 0 : 1000 + i, 20);
    p.Add(10000, 0);
    state.SetLabel("classic 1e8 words");
    Prepare(state, kFamilies[2], p, 100000000);
}
BENCHMARK(BM_PrepareData_ClassicUnroll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Pulses of 50 us between runs of `run` pauses of 10 us, 2e6 points in all,
// boost pre-time 100 us; repeat 0 or 1 (then the last pauses look at the
// stimulus's start).
void BM_BoostWindows(benchmark::State& state)
{
    using vek::stimgen::StimBuffer;
    using vek::stimgen::SyncPoint;
    const uint64_t run = uint64_t(state.range(0));
    const uint32_t repeatGiven = uint32_t(state.range(1));
    constexpr uint64_t kPoints = 2000000;
    StimBuffer<SyncPoint> in;
    in.Reserve(kPoints);
    while (in.Size() < kPoints) {
        in.AppendUnchecked({1000, 0, 50});
        for (uint64_t k = 0; k < run && in.Size() < kPoints; ++k)
            in.AppendUnchecked({0, 0, 10});
    }
    for (auto _ : state) {
        StimBuffer<SyncPoint> out;
        uint32_t repeat = repeatGiven;
        if (vek::stimgen::StimGen_BuildBoostWindows(in, out, 100, &repeat) != 0) {
            state.SkipWithError("BuildBoostWindows failed");
            return;
        }
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_BoostWindows)
    ->ArgsProduct({{10, 1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
