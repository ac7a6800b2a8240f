#include "firmware/HuffmanImage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "firmware/HuffmanTestEncoder.h"
#include "firmware/TempDir.h"

using namespace vek::firmware;
using namespace vek::firmware::test;

namespace {

using Decoder = int (*)(const uint8_t*, size_t, std::vector<uint8_t>&);

struct Decoded {
    int rc;
    std::vector<uint8_t> out;
};

Decoded Decode(Decoder decoder, const std::vector<uint8_t>& image)
{
    Decoded d{0, {1, 2, 3}};  // stale content must not survive a failure
    d.rc = decoder(image.data(), image.size(), d.out);
    return d;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned alphabet, uint32_t seed)
{
    std::mt19937 rng(seed);
    // Skewed: small values far more often, so code lengths differ widely.
    std::geometric_distribution<unsigned> dist(0.08);
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        b = static_cast<uint8_t>(dist(rng) % alphabet);
    }
    return out;
}

std::vector<bool> Bits(const std::string& s)
{
    std::vector<bool> bits;
    for (char c : s) {
        bits.push_back(c == '1');
    }
    return bits;
}

}  // namespace

// Both decoders on the same images: the table-driven one must give exactly
// the reference walk's result, success or failure.
class HuffmanDecoders : public ::testing::TestWithParam<Decoder> {};

TEST_P(HuffmanDecoders, RoundTripsImagesOfManyShapes)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> all(4096);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<uint8_t>(i * 7);
    }
    // Fibonacci weights give a degenerate tree with codes far longer than one
    // table look-up.
    std::vector<uint8_t> deep;
    uint64_t a = 1, b = 1;
    for (int s = 0; s < 22; ++s) {  // codes of up to 21 bits
        deep.insert(deep.end(), static_cast<size_t>(a), static_cast<uint8_t>(s));
        const uint64_t c = a + b;
        a = b;
        b = c;
    }
    const Case cases[] = {
        {"empty", {}},
        {"one symbol", std::vector<uint8_t>(1000, 0x42)},
        {"two symbols", {1, 2, 2, 1, 1, 1, 2}},
        {"all 256 symbols", all},
        {"skewed text", RandomBytes(100000, 64, 1)},
        {"deep tree", deep},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = HuffmanEncode(c.data);
        const Decoded d = Decode(GetParam(), image);
        EXPECT_EQ(d.rc, 0) << c.name;
        EXPECT_EQ(d.out, c.data) << c.name;
    }
}

TEST_P(HuffmanDecoders, StreamEndingEarlyGivesShorterData)
{
    const std::vector<uint8_t> data = RandomBytes(5000, 40, 2);
    const std::vector<HuffmanEntry> codes = BuildHuffmanCodes(data);
    std::vector<uint8_t> stream = EncodeHuffmanStream(codes, data);
    stream.resize(stream.size() / 2);
    const Decoded d = Decode(GetParam(), MakeHuffmanImage(codes, static_cast<uint32_t>(data.size()), stream));
    ASSERT_EQ(d.rc, 0);
    ASSERT_LT(d.out.size(), data.size());
    ASSERT_GT(d.out.size(), data.size() / 4);
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
}

TEST_P(HuffmanDecoders, DeclaredLengthStopsTheDecode)
{
    // The stream holds 8 symbols; only 5 are declared; the padding bits after
    // them would lead nowhere and must not be read.
    const std::vector<HuffmanEntry> codes{{'a', Bits("0")}, {'b', Bits("10")}};
    // a b a a b a a a, then 11 (no code)
    const std::vector<uint8_t> stream = PackBits(Bits("0100010000" "11"));
    const Decoded d = Decode(GetParam(), MakeHuffmanImage(codes, 5, stream));
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.out, Bytes("abaab"));
    // With all of it declared the decode walks into the missing branch.
    EXPECT_EQ(Decode(GetParam(), MakeHuffmanImage(codes, 100, stream)).rc, 1);
}

TEST_P(HuffmanDecoders, HeaderEndingAtTheTableGivesEmptyImage)
{
    const Decoded d = Decode(GetParam(), MakeHuffmanImage({{'x', Bits("1")}, {'y', Bits("0")}}, 0, {}));
    EXPECT_EQ(d.rc, 0);
    EXPECT_TRUE(d.out.empty());
    // No table at all: only a root; fine while nothing is to be decoded.
    EXPECT_EQ(Decode(GetParam(), MakeHuffmanImage({}, 0, {})).rc, 0);
    EXPECT_EQ(Decode(GetParam(), MakeHuffmanImage({}, 1, {0x00})).rc, 1);
}

TEST_P(HuffmanDecoders, HugeDeclaredLengthIsBoundedByTheStream)
{
    // 0xFFFFFFFF declared, 3 stream bytes: at most 24 one-bit symbols.
    const Decoded d = Decode(GetParam(), MakeHuffmanImage({{'z', Bits("0")}}, 0xFFFFFFFF, {0, 0, 0}));
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.out, std::vector<uint8_t>(24, 'z'));
}

TEST_P(HuffmanDecoders, MalformedImagesAreRefused)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    std::vector<uint8_t> goodImage = MakeHuffmanImage({{'a', Bits("0")}, {'b', Bits("1")}}, 2, {0x02});
    std::vector<uint8_t> badMagic = goodImage;
    badMagic[3] = 0x57;
    std::vector<HuffmanEntry> tooMany(257);
    for (size_t i = 0; i < tooMany.size(); ++i) {
        tooMany[i].symbol = static_cast<uint8_t>(i);
        tooMany[i].bits = std::vector<bool>(9, false);
        for (unsigned bit = 0; bit < 9; ++bit) {
            tooMany[i].bits[bit] = ((i >> bit) & 1u) != 0;
        }
    }
    const Case cases[] = {
        {"bad magic", badMagic},
        {"short header", {0x61, 0xF6, 0x1C, 0x56, 0, 0, 0}},
        {"nothing", {}},
        {"more than 256 entries", MakeHuffmanImage(tooMany, 10, {0})},
        {"count past the table", MakeHuffmanImage({{'a', Bits("0")}}, 1, {}, 0x61F61C56, 2)},
        {"code bytes cut", std::vector<uint8_t>(goodImage.begin(), goodImage.begin() + 12 + 2 + 1 + 1)},
        {"code length 0", MakeHuffmanImage({{'a', {}}, {'b', Bits("1")}}, 1, {0})},
        {"duplicate code", MakeHuffmanImage({{'a', Bits("01")}, {'b', Bits("01")}}, 1, {0})},
        {"code through a leaf", MakeHuffmanImage({{'a', Bits("0")}, {'b', Bits("01")}}, 1, {0})},
        {"code ending on an inner node", MakeHuffmanImage({{'a', Bits("01")}, {'b', Bits("0")}}, 1, {0})},
        {"path to no code", MakeHuffmanImage({{'a', Bits("00")}, {'b', Bits("01")}}, 4, {0xFF})},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(GetParam(), c.image);
        EXPECT_EQ(d.rc, 1) << c.name;
        EXPECT_TRUE(d.out.empty()) << c.name;
    }
    EXPECT_EQ(Decode(GetParam(), goodImage).out, Bytes("ab"));
}

INSTANTIATE_TEST_SUITE_P(TableAndReference, HuffmanDecoders,
                         ::testing::Values(&HuffmanDecodeMemory, &HuffmanDecodeMemoryReference));

TEST(HuffmanDecoders, AgreeOnDamagedImages)
{
    // Random damage to valid images (table and stream): whatever the reference
    // walk answers, the table-driven decoder answers the same.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        const std::vector<uint8_t> data = RandomBytes(50 + rng() % 3000, 2 + rng() % 200, rng());
        std::vector<uint8_t> image = HuffmanEncode(data);
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            image[12 + rng() % (image.size() - 12)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        if (rng() % 3 == 0) {
            image.resize(12 + rng() % (image.size() - 12));
        }
        const Decoded ref = Decode(&HuffmanDecodeMemoryReference, image);
        const Decoded fast = Decode(&HuffmanDecodeMemory, image);
        ASSERT_EQ(fast.rc, ref.rc) << "round " << round;
        ASSERT_EQ(fast.out, ref.out) << "round " << round;
    }
}
