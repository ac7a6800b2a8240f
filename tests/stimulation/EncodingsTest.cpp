// The stimulus encodings on emulated generators of each family, natively:
// the words each family writes for the cases that fix its format, the sync
// words and repeat word of the segment pipelines with the caller's sync
// words, the unrolled points past the first growth of their arrays, and the
// legacy word streams decoded back into points.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/Status.h"
#include "stimulation/StimGenRig.h"
#include "stimulation/transport/StimGenLegacyWords.h"

namespace vek::testing {
namespace {

using D = PVG_DestinationEnum;

// One row of the word table: the emulated generator to build, the points, destination and repeat
// count handed to PrepareNative, and the exact stream expected back.
struct WordCase {
    const char* name;
    GenSetup setup;
    PointList points;
    D destination;
    uint32_t repeat;
    // Held as 32-bit values even for the 16-bit family, so that one table serves all; the test
    // widens the classic words before it compares.
    std::vector<uint32_t> words;  // 16-bit words for the classic family
};

// Takes the setup by value and returns the changed copy, so it can wrap a setup inside a table
// row.
GenSetup WithPreTime(GenSetup s, uint32_t ns)
{
    s.boostPreTimeNs = ns;
    return s;
}

// 20 us ticks.
GenSetup SlowSegmentGen()
{
    GenSetup s = SegmentGen();
    // Sets how many whole ticks a point in microseconds gives: 200 us is 10 ticks, 60 us is 3, and
    // 15 us is none at all, which is the case the table needs.
    s.timeResolutionNs = 20000;
    return s;
}

// Every row gets a fresh generator, is prepared once and is compared word for word, then by
// reported length, whose unit depends on the family. A change to any stream format shows up here
// first, under the name of the row.
TEST(Encodings, EachFamilyWritesItsWordsForTheCasesThatFixTheFormat)
{
    // A list or block word holds ticks less one above a 16-bit amplitude: 5 ticks of 0x1234 give
    // 0x00041234. A short list loop word holds passes, then words to go back: 0x10030002 is 3
    // passes over 2 words. A segment record is duration, amplitude, sync and loop, the loop being
    // (first record << 8) + further passes. So 200,000 ticks after one pause are 65536 with (1 <<
    // 8) + 2, three passes or 196,608, and a record of 3392. Four zeros end the records and the
    // repeat word follows.
    const WordCase cases[] = {
        {"list: 50 us is 5 ticks", ListGen(), PointList().Add(0x1234, 50), D::rawdata, 0, {0x00041234}},
        {"list: 100,000 us through the extension", ListGen(), PointList().Add(0x55, 100000), D::rawdata, 0,
         {0x0FFF0055, 0x40002710}},
        {"list: 2^27 ticks and more in pairs of at most 0x07FFFFFF",
         ListGen(), PointList().Add(0x55, 10ull * (0x07FFFFFF + 5000)), D::rawdata, 0,
         {0x0FFF0055, 0x47FFFFFF, 0x0FFF0055, 0x40001388}},
        {"list: voltage code", ListGen(), PointList().Add(-5000, 10), D::channeldata_voltage, 0, {0x0000FFFB}},
        {"list: a loop of 3 passes over two words", ListGen(),
         PointList().Add(0, 0).Add(1, 10).Add(2, 20).Add(3, 0), D::rawdata, 0, {0x00000001, 0x00010002, 0x10030002}},
        {"list: 2000 passes take the pair", ListGen(), PointList().Add(0, 0).Add(1, 10).Add(2, 20).Add(2000, 0),
         D::rawdata, 0, {0x00000001, 0x00010002, 0x20000002, 0x300007D0}},
        {"list: without end", ListGen(), PointList().Add(0, 0).Add(1, 10).Add(-1, 0), D::rawdata, 0,
         {0x00000001, 0x20000001, 0x30000000}},
        {"list: depth 1 inside a short loop", ListGen(),
         PointList().Add(0, 0).Add(1, 10).Add(0, 0).Add(2, 10).Add(2, 0).Add(3, 0), D::rawdata, 0,
         {0x00000001, 0x00000002, 0x10020001, 0x14030003}},
        {"list: an end without an open loop is ignored", ListGen(), PointList().Add(1, 10).Add(5, 0), D::rawdata, 0,
         {0x00000001}},
        {"list: a point under one tick writes nothing", ListGen(), PointList().Add(1, 9).Add(2, 10), D::rawdata, 0,
         {0x00000002}},
        {"block: 50,000 us at 20 us ticks", BlockGen(), PointList().Add(0x42, 50000), D::rawdata, 0,
         {0x04010042, 0x01F30042}},
        {"block: zero code added to a voltage", BlockGen(), PointList().Add(-2000, 20), D::channeldata_voltage, 0,
         {0x00007FFE}},
        {"block: positive voltage has no zero code", BlockGen(), PointList().Add(-2000, 20).Add(3000, 20),
         D::channeldata_positive_voltage, 0, {0x00000000, 0x00000003}},
        {"block: a loop", BlockGen(), PointList().Add(0, 0).Add(1, 20).Add(4, 0), D::rawdata, 0,
         {0x00000001, 0x20000001, 0x30000004}},
        {"classic: 1,000,020 us is a sample and 50 units of 20 ms", ClassicGen(), PointList().Add(5, 1000020),
         D::rawdata, 0, {0x0005, 0x8432}},
        {"classic: 20 us and less is the sample alone", ClassicGen(), PointList().Add(5, 20).Add(6, 7), D::rawdata, 0,
         {0x0005, 0x0006}},
        {"classic: every unit, the last 19 us dropped", ClassicGen(),
         PointList().Add(1, 20 + 20480000000000ull + 20000000000ull + 20000000 + 20000 + 20 + 19), D::rawdata, 0,
         {0x0001, 0x8C00, 0x8C01, 0x8801, 0x8401, 0x8001}},
        {"classic: sign-magnitude of a negative voltage", ClassicGen(), PointList().Add(-5000, 20),
         D::channeldata_voltage, 0, {0x4005}},
        {"classic: a loop unrolled", ClassicGen(), PointList().Add(0, 0).Add(1, 20).Add(2, 40).Add(2, 0), D::rawdata, 0,
         {0x0001, 0x0002, 0x8001, 0x0001, 0x0002, 0x8001}},
        {"classic: a loop without end leaves nothing of its body", ClassicGen(),
         PointList().Add(0, 0).Add(1, 20).Add(-1, 0).Add(3, 20), D::rawdata, 0, {0x0003}},
        {"classic: a loop still open at the end plays once", ClassicGen(), PointList().Add(0, 0).Add(1, 20).Add(2, 20),
         D::rawdata, 0, {0x0001, 0x0002}},
        {"segment: 2^24 + 2^16 + 5 ticks chain self-repeats of at most 256 passes", SegmentGen(),
         PointList().Add(7000, (1ull << 24) + (1ull << 16) + 5), D::channeldata_positive_current_own_sync, 0,
         {65536, 7, 0, (0 << 8) | 255, 65536, 7, 0, 0, 5, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"segment: a pause loop before the first pulse counts every pass toward the pre-time",
         WithPreTime(SegmentGen(), 100000), PointList().Add(0, 0).Add(0, 40).Add(3, 0).Add(5000, 50),
         D::channeldata_current_always_boost_own_sync, 1, {40, 0, 1, (0 << 8) + 2, 50, 5, 3, 0, 0, 0, 0, 0, 1}},
        {"segment: a point under one tick writes no record (it would end the records)", SlowSegmentGen(),
         PointList().Add(0, 200).Add(0, 15).Add(7000, 60), D::channeldata_positive_current_own_sync, 0,
         {10, 0, 0, 0, 3, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"segment: 200,000 ticks", SegmentGen(), PointList().Add(0, 10).Add(7000, 200000),
         D::channeldata_positive_current_own_sync, 9,
         {10, 0, 0, 0, 65536, 7, 0, (1 << 8) + 2, 3392, 7, 0, 0, 0, 0, 0, 0, 9}},
        {"segment: 131,072 ticks", SegmentGen(), PointList().Add(7000, 131072), D::channeldata_positive_current_own_sync,
         0, {65536, 7, 0, 1, 0, 0, 0, 0, 0}},
        {"segment: destination 4 sets 0x4 by amplitude and 0x8 everywhere", SegmentGen(),
         PointList().Add(0, 10).Add(2000, 5), D::channeldata_positive_current, 0,
         {10, 0, 8, 0, 5, 2, 0xC, 0, 0, 0, 0, 0, 0}},
        {"segment: destination 11 with a 30 us pause before a pre-time of 100 us", WithPreTime(SegmentGen(), 100000),
         PointList().Add(0, 30).Add(5000, 50), D::channeldata_current_always_boost_own_sync, 1,
         {70, 0, 1, 0, 30, 0, 1, 0, 50, 5, 3, 0, 0, 0, 0, 0, 3}},
        {"segment: a loop ending on a loop repeats the inner body once more", SegmentGen(),
         PointList().Add(0, 0).Add(1000, 10).Add(0, 0).Add(2000, 5).Add(3, 0).Add(2, 0),
         D::channeldata_positive_current_own_sync, 0,
         {10, 1, 0, 0, 5, 2, 0, (1 << 8) + 1, 5, 2, 0, (0 << 8) + 1, 0, 0, 0, 0, 0}},
    };
    // One machine outlives all the generators of the loop.
    StimMachine machine;
    int n = 0;
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        GenSetup setup = c.setup;
        // Gives each generator on the shared machine a serial number of its own, W0, W1 and so on,
        // so that no two cases can be mistaken for one another.
        setup.serial = "W" + std::to_string(n++);
        NativeGen gen(machine, setup);
        ASSERT_NE(gen.Handle(), nullptr);
        const Prepared p = PrepareNative(gen.Handle(), c.points, c.destination, c.repeat);
        // An ASSERT, since the words of a failed call would say nothing; it leaves the whole test,
        // so the rows after it do not run.
        ASSERT_EQ(p.status, 0u);
        // The product tells the family, and with it the word width to read the stream in.
        if (setup.product == ClassicGen().product) {
            const std::vector<uint16_t> words = p.Words16();
            // Widened to 32 bits only to match the type of the table; no value changes.
            EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), c.words);
            // Classic lengths count bytes: six words report 12.
            EXPECT_EQ(p.length, int32_t(2 * words.size()));
        } else {
            EXPECT_EQ(p.Words32(), c.words);
            const bool segment = setup.product == SegmentGen().product;
            // Segment lengths count records of four words, terminator included. The division drops
            // the single repeat word at the end: 13 words give 3, which is two records and the
            // terminator. List and block lengths count bytes.
            EXPECT_EQ(p.length, int32_t(segment ? c.words.size() / 4 : 4 * c.words.size()));
        }
    }
}

// The count of the long loop form shares its word with the leading 0x3, which leaves 28 bits. A
// larger count would spill into that marker, so both families must refuse it with an error instead
// of writing a different word.
TEST(Encodings, LoopWordsRefuseCountsTheirFieldCannotHold)
{
    StimMachine machine;
    GenSetup block = BlockGen();
    // Keeps the block generator apart from the list generator on the same machine.
    block.serial = "BLK";
    NativeGen list(machine, ListGen()), blocks(machine, block);
    ASSERT_NE(list.Handle(), nullptr);
    ASSERT_NE(blocks.Handle(), nullptr);
    for (const NativeGen* gen : {&list, &blocks}) {
        // The smallest count that needs a 29th bit, and the largest an int32_t can hold.
        for (int32_t count : {0x10000000, 0x7FFFFFFF}) {
            PointList points;
            points.Add(0, 0).Add(1, 20).Add(count, 0);
            const Prepared p = PrepareNative(gen->Handle(), points, D::rawdata, 0, false, false);
            EXPECT_EQ(p.status, 0xA0230004u) << count;
        }
        // The other side of the limit: 0x0FFFFFFF fills the field exactly, so it must be accepted.
        PointList largest;
        largest.Add(0, 0).Add(1, 20).Add(0x0FFFFFFF, 0);
        const Prepared p = PrepareNative(gen->Handle(), largest, D::rawdata, 0, false, false);
        ASSERT_EQ(p.status, 0u);
        // The loop's closing word is the last of the stream: 0x30000000 with all 28 count bits
        // set.
        EXPECT_EQ(p.Words32().back(), 0x3FFFFFFFu);
    }
}

// Checks sizes only, so it holds whatever the amplitudes are. The sizes leave no room for a lead
// or a split record: each point must stay one record.
TEST(Encodings, SegmentStreamOfPointsWithoutLoopsIsFourWordsEachAndTheTerminator)
{
    StimMachine machine;
    NativeGen gen(machine, SegmentGen());
    ASSERT_NE(gen.Handle(), nullptr);
    // Zero points is a valid stimulus too: it still writes the terminator and the repeat word, 20
    // bytes, with a length of 1.
    for (int n : {0, 1, 7}) {
        PointList points;
        // Amplitude and duration differ from point to point, so no two neighbours are alike.
        for (int i = 0; i < n; ++i)
            points.Add(1000 * (i + 1), 10 + i);
        const Prepared p = PrepareNative(gen.Handle(), points, D::channeldata_current);
        ASSERT_EQ(p.status, 0u);
        // In bytes: four words for each point, four for the terminator and one for the repeat
        // word. Seven points give 4 * 33 = 132.
        EXPECT_EQ(p.data.size(), size_t(4 * (4 * n + 5)));
        // In records, the terminator counted and the repeat word not.
        EXPECT_EQ(p.length, n + 1);
    }
}

TEST(Encodings, SegmentPipelinesKeepTheCallersSyncWordsWhereTheirDestinationSaysSo)
{
    // Points {pause 40, pulse 10, pause 200} with sync words 0x30 on each,
    // pre-time 100 us, repeat 1.
    PointList points;
    // The last word is 0x33 to show what becomes of the caller's two lowest bits. Destinations
    // that pass the words through keep 0x33, destination 6 writes 0x30 for the unboosted part of
    // the pause, and the always-boost one writes 0x31.
    points.Add(0, 40, 0x30).Add(3000, 10, 0x30).Add(0, 200, 0x33);
    struct Case {
        D destination;
        std::vector<uint32_t> words;  // records and the repeat word
    };
    // The pause of 40 is shorter than the pre-time of 100, so the boosting destinations put a lead
    // of 60 in front. Where boost is not permanent, the last pause is also split, 140 plain and 60
    // boosted, to prepare the next pass; with permanent boost it stays whole at 200. Streams with
    // a lead end in a repeat word of 3, the others in 1, though the caller asks for 1 each time.
    const Case cases[] = {
        // Destination 6: lead of 60, the leading pause boosted, the pulse
        // with 0x1 and 0x2, the last pause boosted for what the start of
        // the next pass lacks (the stimulus repeats: 100 - 40 = 60).
        {D::channeldata_current_own_sync,
         {60, 0, 1, 0, 40, 0, 0x31, 0, 10, 3, 0x33, 0, 140, 0, 0x30, 0, 60, 0, 0x31, 0, 0, 0, 0, 0, 3}},
        {D::channeldata_positive_current_own_sync, {40, 0, 0x30, 0, 10, 3, 0x30, 0, 200, 0, 0x33, 0, 0, 0, 0, 0, 1}},
        {D::channeldata_current_own_boost_gnd_sync, {40, 0, 0x30, 0, 10, 3, 0x30, 0, 200, 0, 0x33, 0, 0, 0, 0, 0, 1}},
        {D::channeldata_current_always_boost_own_sync,
         {60, 0, 1, 0, 40, 0, 0x31, 0, 10, 3, 0x33, 0, 200, 0, 0x31, 0, 0, 0, 0, 0, 3}},
        // Destination 1 ignores the caller's sync words.
        {D::channeldata_current,
         {60, 0, 1, 0, 40, 0, 0x9, 0, 10, 3, 0xF, 0, 140, 0, 0x8, 0, 60, 0, 0x9, 0, 0, 0, 0, 0, 3}},
    };
    StimMachine machine;
    NativeGen gen(machine, WithPreTime(SegmentGen(), 100000));
    ASSERT_NE(gen.Handle(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.destination));
        // The fifth argument is true here and in the unrolling test, the two whose points carry
        // sync words.
        const Prepared p = PrepareNative(gen.Handle(), points, c.destination, 1, true);
        ASSERT_EQ(p.status, 0u);
        EXPECT_EQ(p.Words32(), c.words);
    }
}

// Amplitude, sync and duration are separate arrays that must grow together; a copy that loses or
// shifts entries in one of them would break the alternating pattern checked below.
TEST(Encodings, UnrolledPointsPastTheFirstGrowthKeepEveryAmplitudeAndSync)
{
    PointList points;
    // 60,000 passes over two points unroll to 120,000, and the two differ in all three values.
    points.Add(0, 0).Add(1, 10, 0xA).Add(2, 30, 0xB).Add(60000, 0);
    // Without a generator there is no family to write words for; the call succeeds and hands back
    // the unrolled points.
    const Prepared p = PrepareNative(nullptr, points, D::rawdata, 0, true);
    ASSERT_EQ(p.status, 0u);
    ASSERT_EQ(p.amplitude.size(), 120000u);
    ASSERT_EQ(p.sync.size(), 120000u);
    ASSERT_EQ(p.duration.size(), 120000u);
    for (size_t i = 0; i < p.amplitude.size(); ++i) {
        // The body starts at index 0, so even entries are its first point and odd ones its second.
        // ASSERT stops at the first mismatch instead of reporting up to 120,000.
        ASSERT_EQ(p.amplitude[i], i % 2 ? 2 : 1) << i;
        ASSERT_EQ(p.sync[i], i % 2 ? 0xBu : 0xAu) << i;
        ASSERT_EQ(p.duration[i], i % 2 ? 30u : 10u) << i;
    }
    EXPECT_TRUE(p.data.empty());
}

// ---- legacy word streams ----

struct DecodeCase {
    const char* name;
    std::vector<uint16_t> words;
    // When given, one entry for each word, because the decoder is told a single count for both
    // arrays. Their presence also changes how a word is read: 0x8001 is then a sample, not a time.
    std::vector<uint64_t> durations;  // empty: none
    D destination;
    std::vector<int32_t> amplitudes;
    std::vector<uint64_t> pointDurations;
};

// A sample word starts a point of 20 us and the time words after it lengthen that point, so
// 0x0064, 0x8005 is one point of 20 + 5 * 20 = 120 us.
TEST(LegacyWords, DecodeIntoPointsOfTheChannelsRange)
{
    // Range 1,000,000 uV in 32767 steps, a 15-bit DAC.
    GenSetup setup = ClassicGen();
    setup.voltageSteps = 32767;
    StimMachine machine;
    NativeGen gen(machine, setup);
    ASSERT_NE(gen.Handle(), nullptr);
    // One step is 1,000,000 / 32767, about 30.52 uV, and the fraction is cut toward zero: 100
    // steps are 3051.9 and give 3051, or -3051 with bit 0x4000 set. Sync words are not scaled. A
    // time word with nothing before it has no point to lengthen, and a count of zero stands for
    // 1024 units.
    const DecodeCase cases[] = {
        {"a sample and 100 us", {0x0064, 0x8005}, {}, D::channeldata_voltage, {3051}, {120}},
        {"the sign bit", {0x4064}, {}, D::channeldata_voltage, {-3051}, {20}},
        {"a leading time word is dropped", {0x8001, 0x0010}, {}, D::channeldata_voltage, {488}, {20}},
        {"with durations bit 15 is an amplitude bit", {0x8001}, {77}, D::channeldata_voltage, {30}, {77}},
        {"sync words pass unchanged", {0x0003, 0x8002, 0x00F0}, {}, D::syncoutdata, {3, 0xF0}, {60, 20}},
        {"0x8C00 alone is 1024 units of 20,000 s", {0x0001, 0x8C00}, {}, D::rawdata, {1}, {20 + 20480000000000ull}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> amplitudes;
        std::vector<uint64_t> durations;
        // A null duration array, not an empty one, is what selects the reading with time words
        // inside the stream.
        ASSERT_EQ(StimGen_DecodeLegacyWords(gen.Handle(), 0, c.words.data(), c.durations.empty() ? nullptr : c.durations.data(),
                                            uint32_t(c.words.size()), c.destination, &amplitudes, &durations),
                  0u);
        EXPECT_EQ(amplitudes, c.amplitudes);
        EXPECT_EQ(durations, c.pointDurations);
    }
}

// Three generators, each with one property that rules out scaling a voltage, then a destination
// and an argument that are refused. The exact codes are checked, since they tell the causes apart.
TEST(LegacyWords, RefuseWhatTheyCannotDecode)
{
    StimMachine machine;
    GenSetup noSteps = ClassicGen();
    noSteps.voltageSteps = 0;
    noSteps.voltageRangeMilliVolt = 0;  // 8 zero bytes: no steps
    noSteps.serial = "NS";
    GenSetup wide = ClassicGen();
    // The decoder takes neither a DAC of 17 bits nor, below, one of 0 bits; both report a
    // parameter out of range.
    wide.dacBits = 17;
    wide.serial = "WD";
    GenSetup none = ClassicGen();
    none.dacBits = 0;
    none.serial = "ND";
    NativeGen a(machine, noSteps), b(machine, wide), c(machine, none);
    // A sample and a time word, so a successful decode gives one point, not two.
    const uint16_t words[] = {0x0001, 0x8001};
    std::vector<int32_t> amplitudes;
    std::vector<uint64_t> durations;
    EXPECT_EQ(StimGen_DecodeLegacyWords(a.Handle(), 0, words, nullptr, 2, D::channeldata_voltage, &amplitudes, &durations),
              0xA0230009u);
    // Sync words need no range.
    EXPECT_EQ(StimGen_DecodeLegacyWords(a.Handle(), 0, words, nullptr, 2, D::syncoutdata, &amplitudes, &durations), 0u);
    // The time word went into the duration, so one amplitude is left, and the refused call before
    // it left nothing behind in the result.
    EXPECT_EQ(amplitudes, std::vector<int32_t>{1});
    EXPECT_EQ(StimGen_DecodeLegacyWords(b.Handle(), 0, words, nullptr, 2, D::channeldata_voltage, &amplitudes, &durations),
              Status_ParameterOutOfRange);
    EXPECT_EQ(StimGen_DecodeLegacyWords(c.Handle(), 0, words, nullptr, 2, D::channeldata_voltage, &amplitudes, &durations),
              Status_ParameterOutOfRange);
    // The same generator now answers with another code than for the voltage: here the destination
    // is the reason, not the steps.
    EXPECT_EQ(StimGen_DecodeLegacyWords(a.Handle(), 0, words, nullptr, 2, D::channeldata_positive_current, &amplitudes,
                                        &durations),
              0xA0230005u);
    // A count of 2 without words; raw data needs no range, so the null pointer is what is refused.
    EXPECT_EQ(StimGen_DecodeLegacyWords(a.Handle(), 0, nullptr, nullptr, 2, D::rawdata, &amplitudes, &durations),
              Status_InvalidParameter);
}

// Encodes random voltages and decodes them again, so the two directions are checked against each
// other and not against fixed words.
TEST(LegacyWords, ClassicWordsDecodeBackWithinAStepAnd20Microseconds)
{
    // A new seed for each run; it is printed even when the test passes, and put in every failure
    // message, so that a run can be repeated with the same points.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("classic round trip seed %u\n", seed);
    std::mt19937 rng(seed);
    for (uint32_t bits : {15u, 12u}) {
        GenSetup setup = ClassicGen();
        setup.dacBits = bits;
        setup.voltageRangeMilliVolt = 2500;
        // One bit of the DAC is the sign, so the largest magnitude is 16383 for 15 bits and 2047
        // for 12.
        setup.voltageSteps = (1u << (bits - 1)) - 1;
        setup.serial = "CL" + std::to_string(bits);
        StimMachine machine;
        NativeGen gen(machine, setup);
        ASSERT_NE(gen.Handle(), nullptr);
        PointList points;
        // Amplitudes cover the full range of 2,500,000 uV in both directions, and durations run
        // from 1 us to 3 s, so some may fall below the 20 us of a single sample.
        for (int i = 0; i < 300; ++i)
            points.Add(int32_t(rng() % 5000001) - 2500000, 1 + rng() % 3000000);
        const Prepared p = PrepareNative(gen.Handle(), points, D::channeldata_voltage);
        ASSERT_EQ(p.status, 0u);
        const std::vector<uint16_t> words = p.Words16();
        std::vector<int32_t> amplitudes;
        std::vector<uint64_t> durations;
        ASSERT_EQ(StimGen_DecodeLegacyWords(gen.Handle(), 0, words.data(), nullptr, uint32_t(words.size()),
                                            D::channeldata_voltage, &amplitudes, &durations),
                  0u);
        // However many time words a point took, it must come back as one point; the comparison by
        // index below relies on equal sizes.
        ASSERT_EQ(amplitudes.size(), points.amplitude.size());
        // One step lost to the encoding's truncation, under 1 uV to the decoding's.
        const double step = 2500000.0 / setup.voltageSteps + 1;
        for (size_t i = 0; i < amplitudes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(std::abs(double(amplitudes[i]) - points.amplitude[i]), step);
            const uint64_t d = points.duration[i];
            // A sample cannot last less than 20 us, so a shorter point comes back as 20. Longer
            // ones lose what is left over after whole units of 20 us, at most 19: 59 us comes back
            // as 40.
            EXPECT_LE(durations[i], std::max<uint64_t>(d, 20));
            // The subtraction is unsigned, so a duration that came back too long wraps to a huge
            // value and fails here as well.
            EXPECT_LT(std::max<uint64_t>(d, 20) - durations[i], 20u);
        }
    }
}

}  // namespace
}  // namespace vek::testing
