// Firmware image readers: gzip unpacking against zlib's own inflate of the
// same 16 MiB image in the same run (goal: within 10 %), the table-driven
// Huffman decoder on the same data (goal: at least half of zlib's inflate
// speed, as output MB/s) and the Intel HEX reader (MB/s of HEX text).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tests/firmware/HuffmanTestEncoder.h"
#include "firmware/GzipImage.h"
#include "firmware/HuffmanImage.h"
#include "firmware/IntelHexReader.h"

namespace {

// 16,777,216 bytes. BM_HexRead indexes the first 2 MiB of the image without a bounds check, so
// this must not fall below that.
constexpr size_t kImageSize = 16u << 20;

// Something like an FPGA or controller image: runs of fill, repeated blocks
// of configuration words, and stretches of little-structured data.
const std::vector<uint8_t>& Image()
{
    static const std::vector<uint8_t> image = [] {
        // A fixed seed repeats the same generator sequence in every run, which keeps the inputs of
        // separate runs comparable.
        std::mt19937 rng(3);
        std::vector<uint8_t> out;
        out.reserve(kImageSize);
        std::vector<uint8_t> block(64);
        while (out.size() < kImageSize) {
            switch (rng() % 4) {
            case 0:
                // A run of 64 to 575 equal bytes.
                out.insert(out.end(), 64 + rng() % 512, static_cast<uint8_t>(rng() % 2 ? 0xFF : 0x00));
                break;
            case 1:
                // Values 0 to 15 leave the upper four bits of each byte zero.
                for (auto& b : block) {
                    b = static_cast<uint8_t>(rng() % 16);
                }
                // The bound is drawn again at each test. The first pass runs whatever is drawn and
                // r = 8 fails every draw, so the block is written 1 to 8 times, with low counts
                // the likelier.
                for (unsigned r = 0; r < 1 + rng() % 8; ++r) {
                    out.insert(out.end(), block.begin(), block.end());
                }
                break;
            // Draws 2 and 3 both land here, so about half of the pieces are of this kind. With p =
            // 0.05 the values average 19, which leaves the data skewed towards small bytes and
            // still compressible.
            default:
                for (unsigned i = 0; i < 256; ++i) {
                    out.push_back(static_cast<uint8_t>(std::geometric_distribution<unsigned>(0.05)(rng)));
                }
                break;
            }
        }
        // The last piece may run past the target, so the excess is cut off.
        out.resize(kImageSize);
        return out;
    }();
    return image;
}

const std::vector<uint8_t>& GzipImage()
{
    static const std::vector<uint8_t> gz = [] {
        const std::vector<uint8_t>& in = Image();
        z_stream zs{};
        // Window bits 15 give a 32 KiB window, and adding 16 selects the gzip wrapper instead of
        // the zlib one.
        deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound needs the initialised stream. Its upper bound lets the single Z_FINISH call
        // below write the whole output without running out of room.
        std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())));
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }();
    return gz;
}

void BM_ZlibInflate(benchmark::State& state)
{
    const std::vector<uint8_t>& gz = GzipImage();
    // Allocated once and reused, whereas BM_GunzipImage starts each iteration with an empty vector
    // and so also pays for its growth.
    std::vector<uint8_t> out(kImageSize);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, 16 + 15);
        zs.next_in = const_cast<Bytef*>(gz.data());
        zs.avail_in = static_cast<uInt>(gz.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END means the whole stream was decoded and the CRC and length in the gzip
        // trailer matched.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
        }
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts decompressed bytes, not the smaller gzip input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageSize));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

void BM_GunzipImage(benchmark::State& state)
{
    const std::vector<uint8_t>& gz = GzipImage();
    for (auto _ : state) {
        std::vector<uint8_t> out;
        if (vek::firmware::GunzipImage(gz.data(), gz.size(), out) != 0 || out.size() != kImageSize) {
            state.SkipWithError("gunzip failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageSize));
}
BENCHMARK(BM_GunzipImage)->Unit(benchmark::kMillisecond);

// The decoder is a template argument, so both Huffman benchmarks share this loop and its checks.
// Each instantiation has its own static image, encoded from the same data on first use and outside
// the timed loop.
template <int (*Decode)(const uint8_t*, size_t, std::vector<uint8_t>&)>
void HuffmanDecode(benchmark::State& state)
{
    static const std::vector<uint8_t> image = vek::firmware::test::HuffmanEncode(Image());
    for (auto _ : state) {
        std::vector<uint8_t> out;
        if (Decode(image.data(), image.size(), out) != 0 || out.size() != kImageSize) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageSize));
}

void BM_HuffmanDecode(benchmark::State& state) { HuffmanDecode<&vek::firmware::HuffmanDecodeMemory>(state); }
BENCHMARK(BM_HuffmanDecode)->Unit(benchmark::kMillisecond);

// The bit-by-bit tree walk the table-driven decoder is checked against.
void BM_HuffmanDecodeReference(benchmark::State& state)
{
    HuffmanDecode<&vek::firmware::HuffmanDecodeMemoryReference>(state);
}
BENCHMARK(BM_HuffmanDecodeReference)->Unit(benchmark::kMillisecond);

void BM_HexRead(benchmark::State& state)
{
    // 2 MiB of the image as 32-byte records with extended linear addresses.
    static const std::string text = [] {
        const std::vector<uint8_t>& image = Image();
        std::string out;
        char line[128];
        // No upper half of an address can equal this value, so the first pass always writes an
        // address record. Later ones follow at each 64 KiB boundary, 32 in all.
        uint32_t upper = 0xFFFFFFFF;
        for (uint32_t a = 0; a < (2u << 20); a += 32) {
            if ((a >> 16) != upper) {
                upper = a >> 16;
                // Sums the length 2, the type 4 and both data bytes; the zero offset adds nothing.
                // For upper = 1 the sum is 7 and the checksum 0xF9. The outer mask in the next
                // statement turns 0x100 into 00 when the low byte of the sum is zero.
                const unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
                std::snprintf(line, sizeof line, ":02000004%04X%02X\r\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
                out += line;
            }
            unsigned sum = 32 + ((a >> 8) & 0xFF) + (a & 0xFF);
            // Only the low 16 bits of the address fit here. Since 65536 is a multiple of 32, no
            // record crosses into the next upper half.
            std::snprintf(line, sizeof line, ":20%04X00", a & 0xFFFF);
            out += line;
            for (uint32_t i = 0; i < 32; ++i) {
                std::snprintf(line, sizeof line, "%02X", image[a + i]);
                out += line;
                sum += image[a + i];
            }
            std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
            out += line;
        }
        return out + ":00000001FF\r\n";
    }();
    uint8_t data[vek::firmware::kHexMaxRecordBytes];
    for (auto _ : state) {
        vek::firmware::CIntelHexReader reader;
        reader.OpenMemory(text);
        uint32_t address = 0;
        int32_t length = 0;
        size_t bytes = 0;
        while (reader.ReadRecord(address, length, data)) {
            bytes += static_cast<size_t>(length);
        }
        // ReadRecord returning false does not tell the end of the text from an error, so the
        // status is checked too. The byte total shows that no data record was missed.
        if (reader.GetStatus() != vek::firmware::HexStatus::EndOfFile || bytes != (2u << 20)) {
            state.SkipWithError("hex read failed");
        }
        benchmark::DoNotOptimize(bytes);
    }
    // Counts text, not image bytes. A data record takes 77 characters for 32 bytes, so this figure
    // is about 2.4 times the rate in image bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HexRead)->Unit(benchmark::kMillisecond);

}  // namespace
