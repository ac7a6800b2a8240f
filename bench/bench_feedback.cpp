// The feedback function's filter loads. BM_FeedbackConvertCoefficients turns
// a set of twelve coefficients into the words of one format; goal: below a
// tenth of BM_VendorRequestIn, so that the conversion never shows beside the
// request that carries it. BM_FeedbackSetCreateFilter designs a fifth-order
// Butterworth cascade and loads its three sections into the emulated MEA
// amplifier (three OUT requests and three designs of the cascade); goal: at
// most five times BM_VendorRequestIn per load.
#include <benchmark/benchmark.h>

#include <vector>

#include "acquisition/mea/MeaDevice.h"
#include "core/list/VekUsbList.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "filters/CreateFilter.h"
#include "functions/MeaFunctions.h"
#include "functions/feedback/FeedbackCoefficients.h"

namespace {

using vek::feedback::CoefficientFormat;

void BM_FeedbackConvertCoefficients(benchmark::State& state)
{
    const auto format = static_cast<CoefficientFormat>(state.range(0));
    const std::vector<double> set = {0.0201, 0.0402, 0.0201, 1.0,   -1.561, 0.6414,
                                     0.8371, -1.674, 0.8371, 1.0, -1.647, 0.7007};
    std::vector<int32_t> words;
    for (auto _ : state) {
        const bool ok = vek::feedback::ConvertCoefficients(format, int32_t(set.size()), set.data(), words);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["sets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedbackConvertCoefficients)
    ->Arg(int(CoefficientFormat::Normalized16))
    ->Arg(int(CoefficientFormat::Normalized32))
    ->Arg(int(CoefficientFormat::Mixed));

void BM_FeedbackSetCreateFilter(benchmark::State& state)
{
    VekUsb_functions_InstallMeaFunctions();
    vek::emulator::mea::MeaScenario scenario({16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped);
    scenario.mea->Device().GetFirmware().Log().SetCapacity(64);
    CVekUsbList list(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
    CMeaUSBDevice device;
    if (list.GetNumberOfDevices() == 0 || device.Connect(list.GetUsbListEntry(0)) != 0 ||
        !device.GetFeedbackFunction()) {
        state.SkipWithError("no emulated MEA device");
        return;
    }
    const ButterworthFilterLowPass design(5, 50000, 1000, 1.0);
    uint32_t failures = 0;
    for (auto _ : state)
        failures += device.GetFeedbackFunction()->FeedbackSetCreateFilter(8, &design) != 0;
    if (failures)
        state.SkipWithError("loads failed");
    state.counters["loads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedbackSetCreateFilter);

}  // namespace
