// The baseline every other benchmark reads its speed against: memcpy of the
// same machine in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void BM_Memcpy(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<char> src(size, 'x');
    std::vector<char> dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(16 << 20);
