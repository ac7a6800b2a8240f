/*
 * Checks the ways a version is found in a firmware image: text after a "(>)" marker, text at the
 * end of the image, and a hexadecimal usercode in a JBC file or a bitstream. Images are put
 * together in memory from small byte pieces. Version texts and usercodes both end up in one form,
 * with the major number in the high 16 bits and the minor in the low 16. The bitstream tests walk
 * commands one after another, first in whole buffers and then in pieces with the state carried
 * between calls.
 */
#include "firmware/ImageVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/TempDir.h"

using namespace vek::firmware;
using vek::firmware::test::Bytes;

namespace {

// Each character is followed by a zero byte, the low byte first, so the marker "(>)" takes six
// bytes.
std::vector<uint8_t> Wide(const std::string& s)
{
    std::vector<uint8_t> out;
    for (char c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One to three bytes left over at the end keep their place. Applying this twice gives the input
// back.
std::vector<uint8_t> ReversedGroups(std::vector<uint8_t> v)
{
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        std::reverse(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    return v;
}

}  // namespace

// The position is the offset of the marker, or -1 when none counts. It is separate from the text:
// a marker whose text is empty or too long still reports its offset with an empty string.
TEST(FindFirmwareVersionMagicInBuffer, MarkerForms)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::string text;
        int32_t position;
    };
    const std::vector<uint8_t> junk = Bytes("\x01\x02junk");
    // A marker with nothing after it does not count, but text that runs into the end of the data
    // does. In the passed-over case the "x" spoils the first text, and the search goes on to the
    // marker at offset 9.
    const Case cases[] = {
        {"8-bit", Join({junk, Bytes("(>)3.07(")}), "3.07", 6},
        {"16-bit", Join({junk, Wide("(>)12.345("), {0, 0}}), "12.345", 6},
        {"16-bit reads only the low bytes", Join({Wide("(>)"), {'1', 0x7F, '.', 0x7F, '2', 0x7F, '(', 0}}), "1.2", 0},
        {"six characters is the 8-bit limit", Bytes("(>)123.45("), "123.45", 0},
        {"seven is too many", Bytes("(>)1234.56("), "", 0},
        {"seven characters in the 16-bit form", Join({Wide("(>)1234.56("), {0}}), "1234.56", 0},
        {"passed-over marker, then a good one", Bytes("(>)1x.0( (>)2.10("), "2.10", 9},
        {"data ending inside the text", Bytes("ab(>)4.5"), "4.5", 2},
        {"empty text", Bytes("(>)(rest"), "", 0},
        {"no marker", Bytes("(>no marker here)"), "", -1},
        {"marker as the last bytes", Bytes("xx(>)"), "", -1},
        {"wide marker at the end", Join({Bytes("x"), Wide("(>)")}), "", -1},
    };
    for (const Case& c : cases) {
        // Neither a valid offset nor -1, so a call that leaves the position unset would show.
        int32_t position = -2;
        EXPECT_EQ(FindFirmwareVersionMagicInBuffer(c.data.data(), c.data.size(), position), c.text) << c.name;
        EXPECT_EQ(position, c.position) << c.name;
    }
}

TEST(FindFirmwareVersionMagicInBuffer, ShortBuffersReadNothingOutside)
{
    // Every prefix of a marker image, each in a buffer of exactly its size
    // (the sanitizers see any read past it).
    const std::vector<uint8_t> full = Join({Wide("(>)1.2("), Bytes("(>)3.4(")});
    for (size_t n = 0; n <= full.size(); ++n) {
        std::vector<uint8_t> exact(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        int32_t position = 0;
        (void)FindFirmwareVersionMagicInBuffer(exact.data(), exact.size(), position);
        (void)TrailingVersionText(exact.data(), exact.size());
        uint32_t code = 0;
        (void)FindJbcUsercode(exact.data(), exact.size(), code);
        (void)FindUserIdTag(exact.data(), exact.size(), code);
        (void)FindUsercodeInBitstream(exact.data(), exact.size(), code);
    }
    int32_t position = 0;
    EXPECT_EQ(FindFirmwareVersionMagicInBuffer(nullptr, 0, position), "");
}

TEST(TrailingVersionText, Forms)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::string text;
    };
    // In the last case the 28 bytes have no zero near enough before the text. It therefore starts
    // at "i", byte 9, and ends before the final zero. A single byte is too short to give any text.
    const Case cases[] = {
        {"text between zero bytes", Join({Bytes("image"), {0}, Bytes("2.15"), {0}}), "2.15"},
        {"no terminating zero", Join({Bytes("image"), {0}, Bytes("2.15")}), "2.15"},
        {"short image without zero", Bytes("3.1"), "3.1"},
        {"one byte", Bytes("7"), ""},
        {"at most 20 bytes back", Join({{0}, Bytes("abcdefghijklmnopqrstuvwxyz"), {0}}),
         "ijklmnopqrstuvwxyz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrailingVersionText(c.data.data(), c.data.size()), c.text) << c.name;
    }
}

TEST(ParseVersionText, MajorDotMinor)
{
    // The part after the dot is a whole decimal number, not a fraction: "3.07" has minor 7 and
    // "2.15" has minor 15, which is 0x0F. Without a dot the result is 0, and a second dot ends the
    // minor number.
    EXPECT_EQ(ParseVersionText("3.07"), 0x00030007u);
    EXPECT_EQ(ParseVersionText("2.15"), 0x0002000Fu);
    EXPECT_EQ(ParseVersionText("12"), 0u);
    EXPECT_EQ(ParseVersionText(".5"), 5u);
    EXPECT_EQ(ParseVersionText("1.2.3"), 0x00010002u);
    // Far too many digits wrap instead of overflowing.
    // Far too many digits wrap in 32 bits instead of overflowing.
    EXPECT_EQ(ParseVersionText("99999999999999999999.1"), 0xFFFF0001u);
}

TEST(FindVersionInImage, MarkerReversedGroupsAndTrailingText)
{
    // The marker follows four header bytes, and the 20 bytes divide evenly into groups of four, so
    // the reversed copy below has no tail left unswapped.
    const std::vector<uint8_t> plain = Join({Bytes("hdr."), Bytes("(>)3.07("), Bytes("tail....")});
    int32_t position = 0;
    EXPECT_EQ(FindVersionInImage(plain.data(), plain.size(), position), 0x00030007u);
    EXPECT_EQ(position, 4);

    // Stored with every 4-byte group reversed (a 32-bit memory image read
    // the other way round), the marker is found in the reversed copy.
    const std::vector<uint8_t> swapped = ReversedGroups(plain);
    EXPECT_EQ(FindVersionInImage(swapped.data(), swapped.size(), position), 0x00030007u);
    EXPECT_EQ(position, 4);

    const std::vector<uint8_t> trailing = Join({Bytes("no marker"), {0}, Bytes("2.15"), {0}});
    EXPECT_EQ(FindVersionInImage(trailing.data(), trailing.size(), position), 0x0002000Fu);
    // The version came from the trailing text, so there is no marker offset to report.
    EXPECT_EQ(position, -1);
}

TEST(ParseHexNumber, AsStrtoulReadsIt)
{
    struct Case {
        std::string text;
        uint32_t value;
    };
    // Leading white space and "0x" are skipped and reading stops at the first character that is no
    // hex digit. Unlike the decimal parsers, a number that is too large is held at 0xFFFFFFFF
    // instead of wrapping.
    const Case cases[] = {{"00000310", 0x310},     {"  0x1aB", 0x1AB},     {"0xZ", 0},
                          {"FFFFFFFFF", 0xFFFFFFFF}, {"12 34", 0x12},     {"", 0},
                          {"0x", 0},                 {"\t7fg", 0x7F}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = Bytes(c.text);
        EXPECT_EQ(ParseHexNumber(b.data(), b.size()), c.value) << c.text;
    }
}

TEST(FindJbcUsercode, SearchesBackwardsForTheEntry)
{
    // The fixed part is ten bytes, a zero, the name and another zero, and the hex digits follow
    // it.
    const std::vector<uint8_t> entry = Join({{0}, Bytes("USERCODE"), {0}, Bytes("00000310"), {0}});
    uint32_t code = 0;
    const std::vector<uint8_t> file = Join({Bytes("JBC header"), entry, Bytes("more program")});
    ASSERT_TRUE(FindJbcUsercode(file.data(), file.size(), code));
    EXPECT_EQ(code, 0x310u);
    // The low byte of the usercode becomes the minor number and the byte above it the major: 0x310
    // gives 3 and 0x10, so the minor is 16 and not 10.
    EXPECT_EQ(UsercodeToVersion(code), 0x00030010u);
    // The last entry counts (the search runs backwards).
    const std::vector<uint8_t> two =
        Join({entry, {0}, Bytes("USERCODE"), {0}, Bytes("00000501"), Bytes("padding..")});
    // The digits run straight into the "p" of the padding here, and the value is still read
    // correctly.
    ASSERT_TRUE(FindJbcUsercode(two.data(), two.size(), code));
    EXPECT_EQ(code, 0x501u);
    // The entry needs its zero byte before and its terminator after.
    const std::vector<uint8_t> loose = Join({Bytes("xUSERCODE"), {0}, Bytes("00000310"), Bytes("padding..")});
    EXPECT_FALSE(FindJbcUsercode(loose.data(), loose.size(), code));
    // The entry as the last 10 bytes: nothing after it to parse.
    const std::vector<uint8_t> atEnd = Join({{0}, Bytes("USERCODE"), {0}});
    ASSERT_TRUE(FindJbcUsercode(atEnd.data(), atEnd.size(), code));
    EXPECT_EQ(code, 0u);
}

TEST(UserIdTag, ParsesTheHexNumberAfterIt)
{
    // There is no preamble and no usercode command in these bytes, so the number can only come
    // from the UserID text.
    const std::vector<uint8_t> bit = Join({{0, 9, 0x0F, 0xF0}, Bytes("top;UserID=0x00000205;Version=2"), {0}});
    uint32_t code = 0;
    ASSERT_TRUE(FindUsercodeInBitstream(bit.data(), bit.size(), code));
    EXPECT_EQ(code, 0x205u);
}

namespace {

// Bitstream commands of the forms the walk knows.
std::vector<uint8_t> Preamble() { return {0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF}; }
std::vector<uint8_t> NoOp() { return {0xFF, 0xFF, 0xFF, 0xFF}; }
// The size byte selects the frame length for later frame commands: 0x20 means 848 bits and 0x30
// means 1136. Other values leave it as it was, 592 at the start.
std::vector<uint8_t> DeviceId(uint8_t size) { return {0xE2, 0, 0, 0, 0x41, 0x11, size, 0x43}; }
std::vector<uint8_t> Frames(uint16_t n, uint32_t frameBits)
{
    std::vector<uint8_t> c{0x82, 0x91, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    // Each frame takes its bits in bytes plus 3, so three 592-bit frames are 77 * 3 = 231 bytes
    // after the 4-byte command. The filler is the usercode opcode, so a walk that skips too little
    // would report a false code.
    c.resize(4 + (frameBits / 8 + 3) * n, 0xC2);  // frame bytes that look like commands
    return c;
}
std::vector<uint8_t> Usercode(uint32_t code)
{
    return {0xC2, 0, 0, 0, static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
            static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
}

}  // namespace

TEST(BitstreamWalk, CommandsUpToTheUsercode)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool found;
        uint32_t code;
    };
    // The count 2 in the fourth byte stands for two 9-byte units after a 6-byte head, 24 bytes in
    // all.
    std::vector<uint8_t> b2{0xB2, 0, 0, 2};
    b2.resize(6 + 9 * 2, 0xC2);
    std::vector<uint8_t> elevenNoOps, tenNoOps;
    for (int i = 0; i < 11; ++i) {
        elevenNoOps = Join({elevenNoOps, NoOp()});
    }
    for (int i = 0; i < 10; ++i) {
        tenNoOps = Join({tenNoOps, NoOp()});
    }
    // The junk ends with 0x22, an opcode in other cases, to show that nothing before the preamble
    // is run as a command. In the last case 65,535 frames of 145 bytes reach far past the buffer,
    // so the valid usercode behind them must not be found.
    const Case cases[] = {
        {"usercode right after the preamble", Join({Preamble(), Usercode(0x205)}), true, 0x205},
        {"junk before the preamble", Join({Bytes("header text\x22"), Preamble(), Usercode(0x11223344)}), true,
         0x11223344},
        {"8- and 4-byte commands",
         Join({Preamble(), {0x22, 1, 2, 3, 4, 5, 6, 7}, {0xA2, 0, 0, 0, 0, 0, 0, 0}, {0xF6, 0, 0, 0, 0, 0, 0, 0},
               {0x3B, 0, 0, 0}, {0x46, 0, 0, 0}, {0xCE, 0, 0, 0}, Usercode(7)}),
         true, 7},
        {"default frame size", Join({Preamble(), Frames(3, 592), Usercode(1)}), true, 1},
        {"848-bit frames", Join({Preamble(), DeviceId(0x20), Frames(2, 848), Usercode(2)}), true, 2},
        {"1136-bit frames", Join({Preamble(), DeviceId(0x30), Frames(2, 1136), Usercode(3)}), true, 3},
        {"unknown device id keeps the size", Join({Preamble(), DeviceId(0x77), Frames(1, 592), Usercode(4)}), true, 4},
        {"B2 command", Join({Preamble(), b2, Usercode(5)}), true, 5},
        {"ten no-ops pass", Join({Preamble(), tenNoOps, Usercode(6)}), true, 6},
        {"eleven no-ops end the walk", Join({Preamble(), elevenNoOps, Usercode(6)}), false, 0xFFFFFF},
        {"unknown opcode", Join({Preamble(), {0x10, 0, 0, 0}, Usercode(6)}), false, 0xFFFFFF},
        {"no preamble", Usercode(6), false, 0xFFFFFF},
        {"usercode cut short", Join({Preamble(), {0xC2, 0, 0, 0, 1, 2, 3}}), false, 0xFFFFFF},
        {"frames running past the end", Join({Preamble(), DeviceId(0x30), {0x82, 0, 0xFF, 0xFF}, Usercode(9)}),
         false, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        // Starts at 0, so the expected 0xFFFFFF proves that a failed search writes the code as
        // well.
        uint32_t code = 0;
        EXPECT_EQ(FindUsercodeInBitstream(c.data.data(), c.data.size(), code), c.found) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    EXPECT_EQ(UsercodeToVersion(0x00000205), 0x00020005u);
}

TEST(BitstreamWalk, GoesOnWhereThePreviousPieceEnded)
{
    // A stream read in pieces (as from flash): NeedMore tells where the next
    // piece must start; the state carries the frame size and no-op count.
    const std::vector<uint8_t> stream = Join({DeviceId(0x20), Frames(3, 848), NoOp(), Usercode(0xABCD)});
    // The frame command takes 4 + 109 * 3 = 331 bytes, more than the largest piece, so it crosses
    // the end of a piece at every size.
    for (size_t piece : {8u, 16u, 50u, 256u}) {
        BitstreamWalkState state;
        size_t start = 0;
        uint32_t code = 0;
        BitstreamWalkResult r = BitstreamWalkResult::NeedMore;
        int calls = 0;
        // The call limit turns a walk that keeps asking for more without moving on into a failed
        // test instead of an endless loop.
        while (r == BitstreamWalkResult::NeedMore && start < stream.size() && ++calls < 1000) {
            const size_t n = std::min(piece, stream.size() - start);
            std::vector<uint8_t> buffer(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                        stream.begin() + static_cast<std::ptrdiff_t>(start + n));
            size_t pos = 0;
            r = WalkBitstreamCommands(buffer.data(), buffer.size(), pos, state, code);
            // The walk counts pos from the start of its buffer, so adding it gives the offset in
            // the stream. Bytes it did not consume are handed over again with the next piece.
            start += pos;
        }
        EXPECT_EQ(r, BitstreamWalkResult::UserCode) << "piece " << piece;
        EXPECT_EQ(code, 0xABCDu) << "piece " << piece;
    }
}
