// Test frames with known contents: sample f(channel, frame) for every channel,
// an optional trailer with the frame counter, and the values a ring queue must
// then hold for each channel.
//
// Frame layout: one header word, then `channels` samples of `streamSize`
// bytes from byte 2 on, padding to a whole word, then the trailer words and
// `trailerOffset` words after them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vek::test {

struct FrameGen {
    uint32_t channels = 7;
    uint32_t streamSize = 2;  // 2, 3 or 4
    uint32_t trailerWords = 0;  // 0, 2 or 4
    uint32_t trailerOffset = 0;
    uint32_t firstCounter = 100;

    static constexpr uint32_t kChannelByte = 2;

    uint32_t SampleBytes() const { return (channels * streamSize + 1) / 2 * 2; }
    uint32_t FrameBytes() const { return kChannelByte + SampleBytes() + 2 * (trailerWords + trailerOffset); }
    uint32_t FrameWords() const { return FrameBytes() / 2; }

    // The raw sample (streamSize bytes, little-endian) of channel ch in frame n;
    // the top bit is set for about half of them so that widening shows its sign.
    uint32_t Raw(uint32_t ch, uint32_t n) const
    {
        uint32_t x = (ch + 1) * 0x9E3779B1u ^ (n + 7) * 0x85EBCA77u;
        x ^= x >> 13;
        x *= 0xC2B2AE3Du;
        x ^= x >> 16;
        if (streamSize < 4)
            x &= (1u << (8 * streamSize)) - 1;
        // Keep the trailer marker out of the sample words, so that only the
        // damage a test makes triggers a resynchronisation.
        if ((x & 0xFFFF) == 0xFEEF)
            x ^= 1;
        return x;
    }

    // The value the ring holds for that sample, as queueSize bytes.
    uint32_t Expected(uint32_t ch, uint32_t n, uint32_t queueSize, bool isSigned) const
    {
        const uint32_t raw = Raw(ch, n);
        if (queueSize == 2 || streamSize == 4)
            return raw;
        const uint32_t bits = 8 * streamSize;
        const bool negative = (raw >> (bits - 1)) & 1;
        if (isSigned && negative)
            return raw | ~((1u << bits) - 1);
        return raw;
    }

    std::vector<uint8_t> Frame(uint32_t n) const { return FrameWithCounter(n, firstCounter + n); }

    std::vector<uint8_t> FrameWithCounter(uint32_t n, uint32_t counter) const
    {
        std::vector<uint8_t> f(FrameBytes(), 0);
        f[0] = 0x5A;
        f[1] = static_cast<uint8_t>(n);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const uint32_t raw = Raw(ch, n);
            std::memcpy(&f[kChannelByte + ch * streamSize], &raw, streamSize);
        }
        const uint32_t t = kChannelByte + SampleBytes();
        auto put = [&](uint32_t word, uint16_t v) { std::memcpy(&f[t + 2 * word], &v, 2); };
        if (trailerWords == 2) {
            put(0, 0xFEEF);
            put(1, static_cast<uint16_t>(counter));
        } else if (trailerWords == 4) {
            put(0, 0xFEEF);
            put(1, static_cast<uint16_t>(counter >> 16));
            put(2, static_cast<uint16_t>(counter));
            put(3, 0x0110);
        }
        return f;
    }

    std::vector<uint8_t> Stream(uint32_t frames) const
    {
        std::vector<uint8_t> s;
        for (uint32_t n = 0; n < frames; ++n) {
            const auto f = Frame(n);
            s.insert(s.end(), f.begin(), f.end());
        }
        return s;
    }
};

}  // namespace vek::test
