// The digital-out pattern encoder at a tick of 20 us (a 50 kHz interface
// board): each case's points, its words (or the status it stops with, the
// words built so far kept) and its byte length; then the unrolled points,
// and the tick that each board rate gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stimulation/DigOutStimulatorFunction.h"

namespace {

using F = CDigOutStimulatorFunction;

struct Point {
    int32_t amplitude;
    uint64_t duration;
};

struct EncodeCase {
    const char* name;
    std::vector<Point> points;
    uint32_t status;
    std::vector<uint32_t> words;  // checked when status is 0
};

constexpr uint64_t kTick = 20;
constexpr uint64_t k24 = uint64_t(1) << 24;
const Point kStart{0, 0};
Point End(int32_t n) { return {n, 0}; }

std::vector<Point> Many(size_t n)
{
    return std::vector<Point>(n, Point{1, 100});
}

std::vector<EncodeCase> Cases()
{
    std::vector<Point> elevenOpen(11, kStart);
    std::vector<Point> tenOpen(10, kStart);
    tenOpen.push_back({1, 100});
    return {
        {"OnePoint", {{1, 100}}, 0, {0x00000009}},
        {"ExactlyTwoTo24Ticks", {{1, kTick * k24}}, 0, {0x01FFFFFF}},
        {"OneTickMore", {{0, kTick * (k24 + 1)}}, 0, {0x01FFFFFE, 0x00000000}},
        {"ThreeTimesTwoTo24", {{0, kTick * 3 * k24}}, 0, {0x80000001, 0x01FFFFFE, 0x80000000, 0x01FFFFFE}},
        {"LoopOfThree", {kStart, {1, 100}, End(3)}, 0, {0x80000002, 0x00000009, 0x80000000}},
        {"OnlyBitZeroOfTheAmplitude", {{6, 40}, {7, 40}}, 0, {0x00000002, 0x00000003}},
        {"LoopLeftOpen", {kStart, {1, 100}}, 0, {0x00000000, 0x00000009}},
        {"TenOpenLoops", tenOpen, 0, std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
        {"ElevenOpenLoops", elevenOpen, 0xA0230002, {}},
        {"LoopCountOne", {kStart, {1, 100}, End(1)}, 0xA0230007, {}},
        {"LoopCount70000", {kStart, {1, 100}, End(70000)}, 0xA0230004, {}},
        {"NegativeLoopCount", {kStart, {1, 100}, End(-5)}, 0xA0230004, {}},
        {"EndWithoutStart", {{1, 100}, End(2)}, 0xA0230003, {}},
        {"ShorterThanOneTick", {{1, 19}}, 0xA0230007, {}},
        {"MoreThanTwoTo32Ticks", {{1, kTick * ((uint64_t(1) << 32) + 1)}}, 0xA0230004, {}},
        {"ExactlyTwoTo32Ticks", {{1, kTick * (uint64_t(1) << 32)}}, 0, {}},
        {"Counts511", Many(511), 0, {}},
        {"Counts512", Many(512), 0xA0230006, {}},
    };
}

TEST(DigOutEncoder, WordsAndStatuses)
{
    for (const EncodeCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> a;
        std::vector<uint64_t> d;
        for (const Point& p : c.points) {
            a.push_back(p.amplitude);
            d.push_back(p.duration);
        }
        uint32_t* words = nullptr;
        uint32_t bytes = 1;
        EXPECT_EQ(F::EncodePattern(a.data(), d.data(), uint32_t(a.size()), kTick, &words, &bytes), c.status);
        const std::vector<uint32_t> got = words ? std::vector<uint32_t>(words, words + bytes / 4) : std::vector<uint32_t>{};
        if (c.status == 0 && !c.words.empty()) {
            EXPECT_EQ(got, c.words);
        }
        EXPECT_EQ(bytes % 4, 0u);
        F::FreeChannelData(&words, nullptr, nullptr);
    }
}

TEST(DigOutEncoder, LongPointsRepeatTwoTo24TickWords)
{
    // 2^32 ticks: a loop of 255 passes over 2^24 ticks and 2^24 more.
    const int32_t a = 1;
    const uint64_t d = kTick * (uint64_t(1) << 32);
    uint32_t* words = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(F::EncodePattern(&a, &d, 1, kTick, &words, &bytes), 0u);
    EXPECT_EQ(std::vector<uint32_t>(words, words + bytes / 4),
              (std::vector<uint32_t>{0x800000FE, 0x01FFFFFF, 0x80000000, 0x01FFFFFF}));
    F::FreeChannelData(&words, nullptr, nullptr);
}

TEST(DigOutEncoder, UnrolledPoints)
{
    // {1, 40}, loop 2 {0, 20, loop 3 {1, 60}}, an end without a loop, and a
    // loop left open over {0, 80}.
    const std::vector<int32_t> a = {1, 0, 0, 0, 1, 3, 2, 7, 0, 0};
    const std::vector<uint64_t> d = {40, 0, 20, 0, 60, 0, 0, 0, 0, 80};
    uint32_t* amplitude = nullptr;
    uint64_t* duration = nullptr;
    uint32_t n = 0;
    // Points 6-7 are ends: {2, 0} closes the loop of 2, {7, 0} has no loop.
    ASSERT_EQ(F::UnrollPattern(a.data(), d.data(), uint32_t(a.size()), kTick, &amplitude, &duration, &n), 0u);
    const std::vector<uint32_t> ua(amplitude, amplitude + n);
    const std::vector<uint64_t> ud(duration, duration + n);
    EXPECT_EQ(ua, (std::vector<uint32_t>{1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(ud, (std::vector<uint64_t>{40, 20, 60, 60, 60, 20, 60, 60, 60, kTick, 80}))
        << "the open loop: its start word's tick off, then its body once";
    F::FreeChannelData(nullptr, &amplitude, &duration);

    // Loops nested deeper than the encoder takes are refused here too.
    const std::vector<int32_t> deep(12, 0);
    const std::vector<uint64_t> zero(12, 0);
    EXPECT_EQ(F::UnrollPattern(deep.data(), zero.data(), 12, kTick, &amplitude, &duration, &n), 0xA0230002u);
    // So is a stimulus whose unrolled points would not fit 31 bits.
    const std::vector<int32_t> big = {0, 0, 1, 65535, 65535};
    const std::vector<uint64_t> bigD = {0, 0, 20, 0, 0};
    EXPECT_EQ(F::UnrollPattern(big.data(), bigD.data(), 5, kTick, &amplitude, &duration, &n), 0xE0100100u);
}

TEST(DigOutEncoder, TickOfTheBoardRate)
{
    EXPECT_EQ(F::TickOfRate(50000, true), 20u);
    EXPECT_EQ(F::TickOfRate(25000, true), 40u);
    EXPECT_EQ(F::TickOfRate(1000000, true), 1u);
    EXPECT_EQ(F::TickOfRate(1000001, true), 0u) << "refused: no tick under 1 us";
    EXPECT_EQ(F::TickOfRate(0, true), 20u);
    EXPECT_EQ(F::TickOfRate(40000, false), 20u);
}

}  // namespace
