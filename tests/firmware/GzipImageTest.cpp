/*
 * Checks the unpacking of gzip images made of one or more members, from fixture files and from
 * streams built in memory. Each case goes through Gunzip, which returns the zlib code together
 * with the output, and a failure must leave that output empty. The last tests cover the size limit
 * and a first guess of the buffer size that is far too small.
 */
#include "firmware/GzipImage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "firmware/TempDir.h"

using namespace vek::firmware;
using vek::firmware::test::ReadFixture;

namespace {

std::vector<uint8_t> Fixture(const std::string& name) { return ReadFixture(std::string(VEK_FIRMWARE_FIXTURES) + "/" + name); }

// Takes a by value, so the caller's vector stays unchanged.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// size zero bytes, gzip-wrapped by zlib itself.
std::vector<uint8_t> GzipZeros(size_t size)
{
    z_stream zs{};
    // In the window bits, 15 is the largest window and the added 16 asks zlib for a gzip header
    // and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> in(1 << 20, 0);
    // Sized once for the worst case, because the loop below never enlarges it.
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(size)) + 1024);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    size_t left = size;
    int rc = Z_OK;
    // The same block of zeros is fed again and again, so the input never exists as a whole. For
    // 3,000,000 bytes the pieces are 1,048,576 twice and then 902,848, which goes in with
    // Z_FINISH. A size of 0 finishes in the first call.
    while (rc != Z_STREAM_END) {
        const size_t n = std::min(left, in.size());
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        left -= n;
        rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        EXPECT_NE(rc, Z_STREAM_ERROR);
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Unpacked {
    int rc;
    std::vector<uint8_t> out;
};

Unpacked Gunzip(const std::vector<uint8_t>& in)
{
    Unpacked u{0, {9, 9}};  // stale content must not survive a failure
    u.rc = GunzipImage(in.data(), in.size(), u.out);
    return u;
}

}  // namespace

TEST(GunzipImage, FilesOfGzipAndPigz)
{
    struct Case {
        const char* file;
        std::vector<uint8_t> content;
    };
    const std::vector<uint8_t> text = Fixture("text1000.txt");
    const std::vector<uint8_t> payload = Fixture("payload_a.bin");
    ASSERT_EQ(text.size(), 1000u);
    const Case cases[] = {
        {"text1000.gz", text},
        {"payload_a.pigz.gz", payload},
        {"multi_member.gz", Concat(text, payload)},  // both members, joined
    };
    for (const Case& c : cases) {
        const Unpacked u = Gunzip(Fixture(c.file));
        EXPECT_EQ(u.rc, Z_OK) << c.file;
        EXPECT_EQ(u.out, c.content) << c.file;
    }
}

TEST(GunzipImage, CutAndCorruptStreamsFail)
{
    std::vector<uint8_t> corrupt = Fixture("text1000.gz");
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::vector<uint8_t> badCrc = Fixture("text1000.gz");
    // A gzip member ends with a 4-byte CRC and a 4-byte length, so the sixth byte from the end
    // lies in the CRC. The compressed data stays intact and only the check can fail.
    badCrc[badCrc.size() - 6] ^= 0x01;
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        int rc;
    };
    // Input that stops too soon gives Z_BUF_ERROR, wrong bytes give Z_DATA_ERROR. An error in or
    // after a later member also discards what the first one produced.
    const Case cases[] = {
        {"cut in the trailer", Fixture("cut_trailer.gz"), Z_BUF_ERROR},
        {"cut in the middle", Fixture("cut_middle.gz"), Z_BUF_ERROR},
        {"second member cut", Concat(Fixture("text1000.gz"), Fixture("cut_middle.gz")), Z_BUF_ERROR},
        {"corrupt deflate data", corrupt, Z_DATA_ERROR},
        {"bad checksum", badCrc, Z_DATA_ERROR},
        {"garbage after the member", Concat(Fixture("text1000.gz"), {'x', 'y', 'z'}), Z_DATA_ERROR},
        {"not gzip", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}, Z_DATA_ERROR},
        {"empty", {}, Z_BUF_ERROR},
    };
    for (const Case& c : cases) {
        const Unpacked u = Gunzip(c.in);
        EXPECT_EQ(u.rc, c.rc) << c.name;
        EXPECT_TRUE(u.out.empty()) << c.name;
    }
}

TEST(GunzipImage, OutputBoundOfFiftyMillionBytes)
{
    // The limit is inclusive: a stream that fills it exactly must still be read to its end and
    // succeed.
    const Unpacked exact = Gunzip(GzipZeros(kGunzipMaxOutput));
    EXPECT_EQ(exact.rc, Z_OK);
    EXPECT_EQ(exact.out.size(), kGunzipMaxOutput);
    // One byte more is refused, not cut.
    const Unpacked over = Gunzip(GzipZeros(kGunzipMaxOutput + 1));
    EXPECT_EQ(over.rc, Z_BUF_ERROR);
    EXPECT_TRUE(over.out.empty());
}

TEST(GunzipImage, TrailerSizeThatLiesOnlyCostsGrowth)
{
    // A wrong length in the trailer fails the member's check; the buffer
    // guess taken from it must not change the outcome for a valid stream
    // whose last member is small while the first is large.
    const std::vector<uint8_t> big = GzipZeros(3'000'000);
    // The last four bytes of the input say 1000 while the real output is 3,001,000 bytes, so the
    // buffer has to grow.
    const Unpacked u = Gunzip(Concat(big, Fixture("text1000.gz")));
    EXPECT_EQ(u.rc, Z_OK);
    ASSERT_EQ(u.out.size(), 3'000'000u + 1000u);
    EXPECT_EQ(u.out[2'999'999], 0);
    EXPECT_EQ(std::vector<uint8_t>(u.out.end() - 1000, u.out.end()), Fixture("text1000.txt"));
}
