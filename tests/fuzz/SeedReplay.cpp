// Every seed of one fuzz target's corpus, run once through the target's
// entry point (the target aborts on a broken invariant, the sanitizer builds
// see what it reads or writes out of bounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzSeeds, EachSeedRunsOnceThroughTheTarget)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> seeds;
    for (const auto& entry : fs::directory_iterator(VEK_FUZZ_CORPUS))
        if (entry.is_regular_file())
            seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << VEK_FUZZ_CORPUS;
    for (const fs::path& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Named before it runs: a seed that crashes the target is the last one shown.
        std::fprintf(stderr, "seed %s (%zu bytes)\n", seed.filename().c_str(), bytes.size());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << seed;
    }
}
