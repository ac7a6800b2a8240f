// Cost of filter design: a whole cascade is designed once per section asked
// for, so a device load of n sections costs n designs; the direct-form
// designer and the fixed-point words for comparison.
#include <benchmark/benchmark.h>

#include "filters/CreateFilter.h"
#include "filters/FilterCoefficients.h"
#include "filters/Mkfilter.h"

static void BM_CascadeAllSections(benchmark::State& state)
{
    // The argument is the filter order. The number of GetBiQuad calls in each iteration comes from
    // GetSectionCount, so the two registered orders also compare different call counts.
    const auto order = static_cast<int32_t>(state.range(0));
    const Bessel3dBFilterLowPass bessel(order, 25000, 3000, 1);
    for (auto _ : state) {
        for (int32_t i = 0; i < bessel.GetSectionCount(); ++i) {
            CFilterCoefficients s = bessel.GetBiQuad(i);
            // Marks the section as used, since the compiler could otherwise drop a result nobody
            // reads.
            benchmark::DoNotOptimize(s);
        }
    }
}
BENCHMARK(BM_CascadeAllSections)->Arg(2)->Arg(10);

static void BM_CascadeButterworthBandPass(benchmark::State& state)
{
    const ButterworthFilterBandPass bp(10, 25000, 1000, 300, 1);
    for (auto _ : state) {
        // One section per iteration, unlike the loop above. Index 9 is the tenth section, counting
        // from 0.
        CFilterCoefficients s = bp.GetBiQuad(9);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_CascadeButterworthBandPass);

static void BM_MkfilterButterworth(benchmark::State& state)
{
    const auto order = static_cast<int32_t>(state.range(0));
    double x[80];
    double y[80];
    for (auto _ : state) {
        // The last argument is the length of both arrays, so the three 80s must change together.
        benchmark::DoNotOptimize(mkfilter("Bu", 0, "Bp", order, 0.1, 0.2, x, y, 80));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MkfilterButterworth)->Arg(4)->Arg(32);

static void BM_SectionWords(benchmark::State& state)
{
    const CFilterCoefficients c(0.01, 0.02, 0.01, -1.9, 0.91);
    const s_FilterAttributes layout{1, 16, 30, 1, 33, 33};
    for (auto _ : state) {
        // XOR folds the five words into one value, so a single DoNotOptimize keeps all five
        // conversions alive.
        uint64_t w = c.GetUintB(0, layout) ^ c.GetUintB(1, layout) ^ c.GetUintB(2, layout) ^
                     c.GetUintA(1, layout) ^ c.GetUintA(2, layout);
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_SectionWords);
