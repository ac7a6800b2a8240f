/*
 * Checks the static helpers of CVekUsbFactoryStatics that pull versions, usercodes, checksums and
 * device IDs out of firmware files. Small builders assemble each image in memory, TempDir puts it
 * on disk, and the helper under test gets the path; only the marker search is called on a buffer
 * directly. The larger tests are tables, where a row pairs file contents with the expected
 * results. Output arguments matter as much as return values, since the helpers must set them on
 * failure too.
 */
#include "firmware/VekUsbFactoryStatics.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "firmware/HuffmanTestEncoder.h"
#include "firmware/TempDir.h"

using vek::firmware::test::Bytes;
using vek::firmware::test::HuffmanEncode;
using vek::firmware::test::ReadFixture;
using vek::firmware::test::TempDir;

namespace {

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Packs data in one deflate call. Z_FINISH returns Z_STREAM_END only if all output fits, which is
// why the buffer is sized with deflateBound beforehand and trimmed to total_out afterwards.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data)
{
    z_stream zs{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
    // format; 15 is the largest window.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    // next_in is not const by default in zlib, but deflate only reads from it.
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Low byte first whatever the host's byte order: 0x00040002 becomes 02 00 04 00.
std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// An image with a version marker somewhere in the middle.
std::vector<uint8_t> MarkedImage()
{
    std::vector<uint8_t> image(3000, 0x5A);
    // Reads as version 3.07, so 0x00030007, and the offset 1234 below is the position the helper
    // must report.
    const std::vector<uint8_t> marker = Bytes("(>)3.07(");
    std::copy(marker.begin(), marker.end(), image.begin() + 1234);
    return image;
}

}  // namespace

// GetFirmwareVersionFromFile picks the reader by the file's extension.
TEST(GetFirmwareVersionFromFile, EveryFileKind)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::vector<uint8_t> content;
        bool ok;
        uint32_t version;
        // Offset of the version marker, or -1 where the version came from something else or none
        // was found.
        int32_t position;
    };
    const std::string pic18Hex = ":020000040020DA\n:04000000AA03BB078D\n:00000001FF\n";
    // The usercode 0x0310 splits into its two low bytes, 03 and 10, giving 0x00030010. The
    // bitstream below ends in 02 05 and gives 0x00020005 the same way.
    const std::vector<uint8_t> jbc = Join({Bytes("JBC"), {0}, Bytes("USERCODE"), {0}, Bytes("00000310"), {0},
                                           Bytes("program bytes")});
    const std::vector<uint8_t> bitstream = Join({Bytes("design.ncd"), {0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF},
                                                 {0xC2, 0, 0, 0, 0, 0, 0x02, 0x05}});
    // Text versions are decimal: the 15 in "2.15" becomes 0x0F.
    const std::vector<uint8_t> trailing = Join({std::vector<uint8_t>(100, 0x11), {0}, Bytes("2.15"), {0}});
    // The marker with a zero byte after each character, hence the explicit length of 14. The
    // literal is split before 4 and 2 because "\04" and "\02" would each be read as a single octal
    // escape. Eight leading bytes put the marker at position 8.
    const std::vector<uint8_t> wideMarker = Join({std::vector<uint8_t>(8, 1), Bytes(std::string("(\0>\0)\0" "4\0.\0" "2\0(\0", 14))});
    const std::vector<uint8_t> marked = MarkedImage();
    // For packed images the position counts in the unpacked data, so it stays 1234. The file named
    // q.gz with Huffman content shows that the extension alone must not decide how to unpack.
    const Case cases[] = {
        {"hex version record", "a.hex", Bytes(pic18Hex), true, 0x00030007, -1},
        {"hex, upper-case extension", "b.HEX", Bytes(pic18Hex), true, 0x00030007, -1},
        {"hex without version record", "c.hex", Bytes(":0100000055AA\n:00000001FF\n"), false, 0, -1},
        {"corrupt hex", "d.hex", Bytes(":020000040020DA\n:04000000AA03BB078E\n:00000001FF\n"), false, 0, -1},
        {"jbc usercode", "e.jbc", jbc, true, 0x00030010, -1},
        {"jbc without usercode", "f.jbc", Bytes("nothing of the kind here"), false, 0, -1},
        {"bit walk", "g.bit", bitstream, true, 0x00020005, -1},
        {"xsvf tag", "h.xsvf", Bytes("x;UserID=0x0000010A;"), true, 0x00010000 + 0x0A, -1},
        {"bit without usercode", "i.bit", Bytes("plain"), false, 0, -1},
        {"lzw first word", "j.lzw", Join({Le32(0x00040002), Bytes("rest")}), true, 0x00040002, -1},
        {"lzw too short", "k.lzw", {1, 2, 3}, false, 0, -1},
        {"raw marker", "l.bin", marked, true, 0x00030007, 1234},
        {"raw wide marker", "m.rbf", wideMarker, true, 0x00040002, 8},
        {"raw trailing text", "n", trailing, true, 0x0002000F, -1},
        {"gzip image", "o.gz", Gzip(marked), true, 0x00030007, 1234},
        {"huffman image", "p.img", HuffmanEncode(marked), true, 0x00030007, 1234},
        {"gzip name, huffman content", "q.gz", HuffmanEncode(marked), true, 0x00030007, 1234},
        {"empty file", "r.bin", {}, false, 0, -1},
        {"dot in a folder name only", "dir.hex/s", trailing, true, 0x0002000F, -1},
    };
    // Write does not create folders, so this one has to exist first. Its dot must not be taken for
    // the start of an extension: dir.hex/s has none and is read as a raw image.
    std::filesystem::create_directory(dir.Path("dir.hex"));
    for (const Case& c : cases) {
        const std::string path = dir.Write(c.file, c.content);
        // Neither start value is an expected result, so a helper that leaves an output untouched
        // fails, even in rows where it returns false.
        uint32_t version = 0xDEAD;
        int32_t position = -7;
        EXPECT_EQ(CVekUsbFactoryStatics::GetFirmwareVersionFromFile(path, version, position), c.ok) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(position, c.position) << c.name;
        uint32_t version2 = 0xDEAD;
        EXPECT_EQ(CVekUsbFactoryStatics::GetFirmwareVersionFromFile(path, version2), c.ok) << c.name;
        EXPECT_EQ(version2, c.version) << c.name;
    }
    uint32_t version = 1;
    EXPECT_FALSE(CVekUsbFactoryStatics::GetFirmwareVersionFromFile(dir.Path("missing.bin"), version));
    EXPECT_EQ(version, 0u);
}

TEST(GetFirmwareVersionFromHexFile, WhateverTheExtension)
{
    TempDir dir;
    // The version record has the layout for address 0x400000: words 0x0102 and 0x0010 give
    // 0x01020010, although the name ends in .txt.
    const std::string path = dir.Write("image.txt", ":020000040040BA\n:06000000020100001000E7\n:00000001FF\n");
    uint32_t version = 0;
    ASSERT_TRUE(CVekUsbFactoryStatics::GetFirmwareVersionFromHexFile(path, version));
    EXPECT_EQ(version, 0x01020010u);
}

TEST(GetUsercodeFromBitFile, PresetWhenNothingIsFound)
{
    TempDir dir;
    uint32_t code = 0;
    EXPECT_FALSE(CVekUsbFactoryStatics::GetUsercodeFromBitFile(dir.Write("a.bit", "no code"), code));
    // Not found is marked by 0xFFFFFF, which has 24 bits set, not 32.
    EXPECT_EQ(code, 0xFFFFFFu);
    EXPECT_FALSE(CVekUsbFactoryStatics::GetUsercodeFromBitFile(dir.Path("missing.bit"), code));
    EXPECT_EQ(code, 0xFFFFFFu);
    EXPECT_TRUE(CVekUsbFactoryStatics::GetUsercodeFromBitFile(dir.Write("b.bit", "UserID=ABCDEF12"), code));
    EXPECT_EQ(code, 0xABCDEF12u);
}

TEST(FindFirmwareVersionMagicInBufferStatic, NullAndLength)
{
    const std::vector<uint8_t> data = Bytes("..(>)1.23(..");
    int32_t position = 0;
    // The data is exactly 12 bytes long, and the marker starts after the two dots.
    EXPECT_EQ(CVekUsbFactoryStatics::FindFirmwareVersionMagicInBuffer(data.data(), 12, position), "1.23");
    EXPECT_EQ(position, 2);
    // A null buffer must be refused whatever the length says, and the earlier position 2 has to be
    // reset to -1.
    EXPECT_EQ(CVekUsbFactoryStatics::FindFirmwareVersionMagicInBuffer(nullptr, 100, position), "");
    EXPECT_EQ(position, -1);
}

namespace {

// An FX3 boot image: "CY", control bytes, records, the terminating record
// and the checksum word.
std::vector<uint8_t> Fx3Image(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& records,
                              uint32_t checksum, size_t cut = 0)
{
    std::vector<uint8_t> image{'C', 'Y', 0x1C, 0xB0};
    for (const auto& [address, words] : records) {
        // The length field counts 32-bit words, not bytes, and stands before the address.
        image = Join({image, Le32(static_cast<uint32_t>(words.size())), Le32(address)});
        for (uint32_t w : words) {
            image = Join({image, Le32(w)});
        }
    }
    // A length of 0 ends the records, and the checksum word follows its address. The value is
    // stored as given, not computed, so the tests show that the helper returns the stored word.
    image = Join({image, Le32(0), Le32(0x40000000), Le32(checksum)});
    // Drops bytes from the very end, so a cut of 2 leaves half a checksum word.
    image.resize(image.size() - cut);
    return image;
}

}  // namespace

TEST(Fx3Image, ChecksumAndDeviceId)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t checksum;
        uint32_t deviceId;
    };
    // Placed at 0x40037E00; the device ID is expected from its second word, at 0x40037E04.
    const std::vector<uint32_t> block{0x11111111, 0x0000C541, 0x00030007, 0x100, 0x200};
    // In the larger record, two words of 7 take up the 8 bytes from 0x40037DF8, so the block
    // starts at the third word and the ID is 0xBEEF. A cut checksum must not hide the device ID,
    // while a record claiming 100 words with only one present yields neither value.
    const Case cases[] = {
        {"data block record", Fx3Image({{0x40000000, {1, 2, 3}}, {0x40037E00, block}}, 0xCAFEF00D), 0xCAFEF00D,
         0xC541},
        {"data block inside a larger record",
         Fx3Image({{0x40037DF8, {7, 7, 0x22222222, 0x0000BEEF}}}, 0x12345678), 0x12345678, 0xBEEF},
        {"no data block", Fx3Image({{0x40000000, {1}}}, 0x1), 0x1, 0},
        {"checksum cut off", Fx3Image({{0x40037E00, block}}, 0x99, 2), 0, 0xC541},
        {"record past the end", Join({{'C', 'Y', 0, 0}, Le32(100), Le32(0x40037E00), Le32(5)}), 0, 0},
        {"not CY", Join({{'C', 'X', 0, 0}, Le32(0), Le32(0), Le32(5)}), 0, 0},
        {"tiny", {'C'}, 0, 0},
    };
    for (const Case& c : cases) {
        // The same name serves every row; Write replaces the old contents, so no bytes of a longer
        // image remain.
        const std::string path = dir.Write("fw.img", c.image);
        EXPECT_EQ(CVekUsbFactoryStatics::GetChecksumFromFX3Image(path), c.checksum) << c.name;
        EXPECT_EQ(CVekUsbFactoryStatics::GetUSBDeviceIDFromFX3Image(path), c.deviceId) << c.name;
    }
    EXPECT_EQ(CVekUsbFactoryStatics::GetChecksumFromFX3Image(dir.Path("missing.img")), 0u);
    EXPECT_EQ(CVekUsbFactoryStatics::GetUSBDeviceIDFromFX3Image(dir.Path("missing.img")), 0u);
}
