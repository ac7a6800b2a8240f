// The emulated generators' players on hand-written streams of each word
// format: what a well-formed stream plays (loops, long points, merged
// levels, loops without end cut at their bound) and the malformed streams
// each refuses to play.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/stimgen/StimulusPlayers.h"

namespace vek::emulator::stimgen {
namespace {

using Timeline = std::vector<PlayedLevel>;

// Low byte first, as the players read their 32-bit words.
std::vector<uint8_t> Bytes32(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// The classic format has 16-bit words, so its streams need their own packing.
std::vector<uint8_t> Bytes16(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

// Level a for n ticks and b for m ticks, `passes` times.
Timeline Alternate(int64_t a, uint64_t n, int64_t b, uint64_t m, int passes)
{
    // Each entry is value, sync level and ticks. The values a and b must differ, since the players
    // merge equal neighbours and the expected list would then be too long.
    Timeline t;
    for (int k = 0; k < passes; ++k) {
        t.push_back({a, 0, n});
        t.push_back({b, 0, m});
    }
    return t;
}

// Shared by the list and block tests, whose streams are both made of 32-bit words.
struct WordCase {
    const char* name;
    std::vector<uint32_t> words;
    Timeline expected;
};

// The top four bits give a word's kind. Kind 0 is data: the value in the low 16 bits and the ticks
// less one in the 12 above, so 0x00041234 plays 0x1234 for 5 ticks. A data word with 0xFFF may be
// followed by a kind 4 word, which then gives the whole length: 0x40002710 makes it 10,000 ticks,
// not 4096 more.
TEST(ListWordPlayer, PlaysDataExtensionsAndBothLoopForms)
{
    // A loop word follows its body and counts passes in total. 0x10030002 plays the two words
    // before it 3 times; the long form splits this into 0x20000002 for the body and 0x300007D0 for
    // 2000 passes. A body length counts inner loop words too, so 0x14020003 covers two data words
    // and the short loop between them, and its bit 26 records that nesting.
    const WordCase cases[] = {
        {"50 us at 10 us ticks", {(4u << 16) | 0x1234}, {{0x1234, 0, 5}}},
        {"a data word of 0xFFF plays 4096 ticks alone", {0x0FFF0007}, {{7, 0, 4096}}},
        {"10,000 ticks through the extension", {0x0FFF0010, 0x40002710}, {{0x10, 0, 10000}}},
        {"extension pairs follow each other", {0x0FFF0003, 0x47FFFFFF, 0x0FFF0003, 0x40001000},
         {{3, 0, 0x07FFFFFFull + 0x1000}}},
        {"short loop of 3 passes over two words", {0x00000001, 0x00010002, 0x10030002}, Alternate(1, 1, 2, 2, 3)},
        {"long loop of 2000 passes", {0x00000001, 0x00010002, 0x20000002, 0x300007D0},
         Alternate(1, 1, 2, 2, 2000)},
        {"a loop around a loop, its depth field 1",
         {0x00000001, 0x10020001, 0x00000002, 0x14020003},
         {{1, 0, 2}, {2, 0, 1}, {1, 0, 2}, {2, 0, 1}}},
        {"a long loop around a long loop",
         {0x00000001, 0x20000001, 0x30000003, 0x00000002, 0x20000004, 0x30000002},
         {{1, 0, 3}, {2, 0, 1}, {1, 0, 3}, {2, 0, 1}}},
        {"equal neighbours merge", {0x00020005, 0x00000005}, {{5, 0, 4}}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayListWords(Bytes32(c.words));
        EXPECT_EQ(r.fault, "");
        EXPECT_FALSE(r.endless);
        EXPECT_EQ(r.timeline, c.expected);
    }
}

TEST(ListWordPlayer, LoopWithoutEndStopsAtItsBound)
{
    // A pass count of 0 means no end, so the option decides how many passes appear. The last word,
    // 0x00000009, is never reached and must not show up in the timeline.
    PlayOptions options;
    options.endlessPasses = 3;
    const PlayResult r = PlayListWords(Bytes32({0x00000001, 0x00000002, 0x20000002, 0x30000000, 0x00000009}), options);
    EXPECT_EQ(r.fault, "");
    EXPECT_TRUE(r.endless);
    EXPECT_EQ(r.timeline, Alternate(1, 1, 2, 1, 3));
}

TEST(BlockWordPlayer, PlaysBlocksRestsAndLoops)
{
    // Bit 26 switches the length from ticks to blocks of 1000 ticks; either way the field holds
    // one less than the length. 0x0401 is 2 blocks and 0x01F3 is 500 ticks, together 2500 at the
    // same value. The largest field here, 0x3FE, gives 1023 blocks.
    const WordCase cases[] = {
        {"two blocks and 500 ticks", {0x04010000 | 0x8000, 0x01F30000 | 0x8000}, {{0x8000, 0, 2500}}},
        {"1023 blocks in one word", {0x07FE0001}, {{1, 0, 1023000}}},
        {"a loop of 3 passes", {0x00000001, 0x00010002, 0x20000002, 0x30000003}, Alternate(1, 1, 2, 2, 3)},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayBlockWords(Bytes32(c.words));
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(r.timeline, c.expected);
    }
    // No options are passed, so the default bound applies: two passes of one tick, merged into one
    // entry.
    const PlayResult endless = PlayBlockWords(Bytes32({0x00000001, 0x20000001, 0x30000000}));
    EXPECT_TRUE(endless.endless);
    EXPECT_EQ(endless.timeline, (Timeline{{1, 0, 2}}));
}

TEST(ClassicWordPlayer, PlaysSamplesLengthenedByTimeWords)
{
    // `bits` is the DAC width, which places the sign bit: 0x4000 for 15 bits, 0x0800 for 12. A
    // width of 0 leaves the words as plain unsigned values.
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        uint32_t bits;
        Timeline expected;
    };
    // Times are in microseconds and a sample lasts 20. A word with bit 15 set lengthens the sample
    // before it: bits 10 and 11 choose the unit, from 20 us up in steps of 1000, and the low ten
    // bits count it, with 0 standing for 1024. So 0x8432 adds 50 units of 20 ms to the first 20
    // us, giving 1,000,020.
    const Case cases[] = {
        {"one sample", {0x0064}, 15, {{100, 0, 20}}},
        {"50 units of 20 ms", {0x0064, 0x8432}, 15, {{100, 0, 1000020}}},
        {"every unit", {0x0001, 0x8C01, 0x8801, 0x8401, 0x8001}, 15, {{1, 0, 20 + 20000000000 + 20000000 + 20000 + 20}}},
        {"0x8C00 alone is 1024 units", {0x0001, 0x8C00}, 15, {{1, 0, 20 + 1024 * 20000000000ull}}},
        {"the sign bit of a 15-bit DAC", {0x4064}, 15, {{-100, 0, 20}}},
        {"the sign bit of a 12-bit DAC", {0x0864, 0x0064}, 12, {{-100, 0, 20}, {100, 0, 20}}},
        {"equal samples merge", {0x0005, 0x8001, 0x0005}, 15, {{5, 0, 60}}},
        {"raw words", {0x7FFF, 0x0003}, 0, {{0x7FFF, 0, 20}, {3, 0, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayClassicWords(Bytes16(c.words), c.bits);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(r.timeline, c.expected);
    }
}

// A record stream: the records, the terminator, the repeat word.
std::vector<uint8_t> Records(const std::vector<std::vector<uint32_t>>& records, uint32_t repeat)
{
    // A record is four words: ticks, value, sync level and jump. An all-zero record ends the list,
    // and the repeat word comes after it.
    std::vector<uint32_t> words;
    for (const auto& r : records)
        words.insert(words.end(), r.begin(), r.end());
    words.insert(words.end(), {0, 0, 0, 0, repeat});
    return Bytes32(words);
}

TEST(SegmentPlayer, PlaysSelfRepeatsJumpsAndReportsTheRepeatWord)
{
    // The jump word holds the target record above its low byte and the number of extra passes in
    // it. Record 0 names itself with 2 extra passes: 3 x 65536 + 3392 = 200,000 ticks.
    const PlayResult long200k = PlaySegmentRecords(Records({{65536, 7, 3, (0 << 8) + 2}, {3392, 7, 3, 0}}, 5));
    EXPECT_EQ(long200k.fault, "");
    EXPECT_EQ(long200k.timeline, (Timeline{{7, 3, 200000}}));
    // The repeat word is only reported; the timeline above holds a single pass. The terminator is
    // not counted as a record.
    EXPECT_EQ(long200k.repeat, 5u);
    EXPECT_EQ(long200k.records, 2u);

    // {10 ticks of 1, 5 of -2} twice, then record 2 repeating itself.
    const PlayResult loop = PlaySegmentRecords(
        Records({{10, 1, 0, 0}, {5, uint32_t(-2), 1, (0 << 8) | 1}, {4, 9, 0, (2 << 8) | 2}}, 0));
    EXPECT_EQ(loop.fault, "");
    // One extra pass from record 1 back to record 0 plays the pair twice, and record 2 plays 3 x 4
    // = 12 ticks. The value -2 shows that the value word is read as signed.
    EXPECT_EQ(loop.timeline, (Timeline{{1, 0, 10}, {-2, 1, 5}, {1, 0, 10}, {-2, 1, 5}, {9, 0, 12}}));

    // A low byte of 0 never jumps, whatever the target says.
    const PlayResult noJump = PlaySegmentRecords(Records({{10, 1, 0, 0}, {5, 2, 0, 0x7700}}, 0));
    EXPECT_EQ(noJump.fault, "");
    EXPECT_EQ(noJump.timeline, (Timeline{{1, 0, 10}, {2, 0, 5}}));
}

// Holds bytes instead of words, so that a stream can also end in the middle of a word.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

TEST(StimulusPlayers, MalformedStreamsAreReportedAndNotPlayed)
{
    // Most rows change one detail of a stream that would play. 0x10020005 asks for five words
    // where only one precedes it, and 0x10020003 spans an inner loop without the bit 26 that the
    // valid nested stream carries. In the pair case, a body of one word would begin at the
    // extension word and cut it off from its data word.
    const MalformedCase list[] = {
        {"a length of no whole words", {1, 2, 3}},
        {"a bodiless short loop", Bytes32({0x00000001, 0x10020000})},
        {"a loop reaching before the stream", Bytes32({0x00000001, 0x10020005})},
        {"a loop of 0 passes", Bytes32({0x00000001, 0x10000001})},
        {"a depth field that does not match", Bytes32({0x00000001, 0x10020001, 0x00000002, 0x10020003})},
        {"a depth field for no loop inside", Bytes32({0x00000001, 0x14020001})},
        {"a stray extension word", Bytes32({0x00000001, 0x40000005})},
        {"an extension of 0 ticks", Bytes32({0x0FFF0001, 0x40000000})},
        {"a length word without its count", Bytes32({0x00000001, 0x20000001})},
        {"a count word alone", Bytes32({0x00000001, 0x30000002})},
        {"a word of kind 5", Bytes32({0x50000000})},
        {"a body starting inside a pair", Bytes32({0x0FFF0001, 0x40002000, 0x10020001})},
        {"loops crossing", Bytes32({0x00000001, 0x00000002, 0x10020001, 0x00000003, 0x10020003})},
    };
    for (const MalformedCase& c : list) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayListWords(c.bytes);
        EXPECT_NE(r.fault, "");
        // A fault yields no partial timeline, even where the words before it were valid.
        EXPECT_TRUE(r.timeline.empty());
    }
    const MalformedCase block[] = {
        {"a bodiless loop", Bytes32({0x20000000, 0x30000002})},
        {"bit 27 in a data word", Bytes32({0x08000001})},
        {"a short loop word, which block words lack", Bytes32({0x00000001, 0x10020001})},
    };
    for (const MalformedCase& c : block) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayBlockWords(c.bytes);
        EXPECT_NE(r.fault, "");
        EXPECT_TRUE(r.timeline.empty());
    }
    // All rows play at 12 bits. There the sign is bit 11, so 0x1000 has a bit with no meaning,
    // though it would be plain magnitude at 15 bits.
    const MalformedCase classic[] = {
        {"a time word before the first sample", Bytes16({0x8001, 0x0001})},
        {"an odd length", {1}},
        {"bits above the sign bit of a 12-bit DAC", Bytes16({0x1000})},
    };
    for (const MalformedCase& c : classic) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayClassicWords(c.bytes, 12);
        EXPECT_NE(r.fault, "");
        EXPECT_TRUE(r.timeline.empty());
    }
    std::vector<uint8_t> noRepeat = Records({{10, 1, 0, 0}}, 0);
    // Cuts exactly the repeat word and leaves the terminator in place.
    noRepeat.resize(noRepeat.size() - 4);
    std::vector<uint8_t> extra = Records({{10, 1, 0, 0}}, 0);
    extra.push_back(0);
    // Jumps may go only to the record itself or an earlier one, and their ranges must nest. In the
    // last row, record 2 returns to 0 and record 3 to 1, so the ranges 0 to 2 and 1 to 3 overlap
    // without either holding the other.
    const MalformedCase segment[] = {
        {"no terminator", Bytes32({10, 1, 0, 0})},
        {"no repeat word", noRepeat},
        {"bytes after the repeat word", extra},
        {"a jump forward", Records({{10, 1, 0, (1 << 8) | 1}, {10, 2, 0, 0}}, 0)},
        {"a jump past the stream", Records({{10, 1, 0, (9 << 8) | 1}}, 0)},
        {"a record of more than 65536 ticks", Records({{65537, 1, 0, 0}}, 0)},
        {"a record of 0 ticks", Records({{0, 1, 0, 0}}, 0)},
        {"loops crossing", Records({{1, 1, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, (0 << 8) | 1}, {1, 4, 0, (1 << 8) | 1}}, 0)},
    };
    for (const MalformedCase& c : segment) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlaySegmentRecords(c.bytes);
        EXPECT_NE(r.fault, "");
        EXPECT_TRUE(r.timeline.empty());
    }
}

TEST(StimulusPlayers, StepBoundStopsAPlay)
{
    PlayOptions options;
    options.maxSteps = 100;
    // The count is 0x0FFFFFFF passes, over 268 million. Values 1 and 2 alternate and never merge,
    // so without the bound the timeline would grow with each step. Reaching it sets `truncated`
    // and, unlike a malformed stream, leaves the fault empty.
    const PlayResult r = PlayListWords(Bytes32({0x00000001, 0x00000002, 0x20000002, 0x3FFFFFFF}), options);
    EXPECT_EQ(r.fault, "");
    EXPECT_TRUE(r.truncated);
    EXPECT_LE(r.timeline.size(), 100u);
}

}  // namespace
}  // namespace vek::emulator::stimgen
