// The emulated generators' players: each plays the stimulus data of one
// channel, in the word format of one generator family, into a timeline of
// output levels, the way the generator's output stage would. They read the
// stored formats only:
//
// - list words (32 bits, kind in bits 28-31): kind 0 data, code in bits
//   0-15, ticks - 1 in bits 16-27; a data word of 0xFFF followed by a kind-4
//   extension plays the extension's ticks (bits 0-26); kind 1 a loop word
//   (bits 0-15 the body's length in words before it, 16-25 the passes, 26-27
//   the depth of loops inside its body, which must match the body); kind 2
//   (bits 0-27 the body's length) followed by kind 3 (bits 0-27 the passes,
//   0 without end);
// - block words: kind 0 data, code in bits 0-15, count - 1 in bits 16-25,
//   bit 26 counting blocks of 1000 ticks; loops as the list words' pair;
// - classic words (16 bits): an amplitude word is one 20 us sample of its
//   level (sign-magnitude with the DAC's bits; raw with 0 bits); time words
//   (bit 15) lengthen the sample before them by n x 20 us, 20 ms, 20 s or
//   20,000 s (bits 10-11 the unit, bits 0-9 n; 0x8C00 alone 1024 x 20,000 s);
// - segment records {ticks 1-65536, amplitude word, sync word, control}
//   up to a record of four zero words, then the repeat word; a control
//   with a non-zero low byte jumps back after its record to the record in
//   bits 8-31, passes = low byte + 1 in all.
//
// Loops play with one pass counter per loop word or record, started when
// the player first reaches it. A loop without end plays `endlessPasses`
// passes, then the player stops and says so; `maxSteps` words or records
// bound a play. A malformed stream (a length that is no whole number of
// words, an unknown or stray word, a jump outside the stream or across
// another loop's bounds, a bodiless loop, a loop of 0 passes, a depth field
// that does not match, a record of 0 or more than 65536 ticks, no
// terminator or repeat word) is reported and nothing of it is played.
//
// Contract: plain functions; any thread; never throw (beyond std::bad_alloc).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace vek::emulator::stimgen {

// One output level: the code (list and block words: the 16-bit code;
// classic words: the signed level, or the raw word; segment records: the
// amplitude word as a signed number), the sync bits (segment records) and
// how long it lasts (ticks; microseconds for classic words). Equal
// neighbours are merged.
struct PlayedLevel {
    int64_t code = 0;
    uint32_t sync = 0;
    uint64_t duration = 0;
    bool operator==(const PlayedLevel&) const = default;
};
// "{code, sync 0x.., duration}", for test failures.
std::ostream& operator<<(std::ostream& out, const PlayedLevel& level);

struct PlayOptions {
    uint32_t endlessPasses = 2;
    uint64_t maxSteps = uint64_t{1} << 28;
};

struct PlayResult {
    std::vector<PlayedLevel> timeline;
    // Empty for a well-formed stream.
    std::string fault;
    // A loop without end was cut after endlessPasses passes.
    bool endless = false;
    // The play stopped at maxSteps.
    bool truncated = false;
    // Segment records: the repeat word.
    uint32_t repeat = 0;
    // Segment records: how many records the stream holds before the terminator.
    uint64_t records = 0;

    uint64_t TotalDuration() const;
};

PlayResult PlayListWords(std::span<const uint8_t> data, const PlayOptions& options = {});
PlayResult PlayBlockWords(std::span<const uint8_t> data, const PlayOptions& options = {});
// dacBits 1-16: sign-magnitude levels; 0: the raw words.
PlayResult PlayClassicWords(std::span<const uint8_t> data, uint32_t dacBits, const PlayOptions& options = {});
PlayResult PlaySegmentRecords(std::span<const uint8_t> data, const PlayOptions& options = {});

}  // namespace vek::emulator::stimgen
