/*
 * Pulls version numbers and user codes out of the raw bytes of an image. For a version,
 * FindVersionInImage tries marked text, then the same search in a copy with each 32-bit word
 * reversed, then text at the very end, and packs the result into one number. For a user code,
 * FindUsercodeInBitstream tries a text tag and then walks the binary commands after a preamble.
 * That walk keeps its offset and state with the caller, so that it can go on when more data is
 * there.
 */
#include "firmware/ImageVersion.h"

#include <algorithm>
#include <cstring>

#include "firmware/GzipImage.h"
#include "firmware/HuffmanImage.h"

namespace vek::firmware {
namespace {

constexpr bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
constexpr int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// atoi over [begin, end), wrapping in 32 bits instead of overflowing.
uint32_t AtoiWrapping(const char* p, const char* end)
{
    while (p < end && IsSpace(static_cast<uint8_t>(*p))) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    uint32_t value = 0;
    while (p < end && IsDigit(static_cast<uint8_t>(*p))) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    // Unsigned arithmetic makes "-1" 0xFFFFFFFF; text without digits gives 0.
    return negative ? 0u - value : value;
}

const uint8_t* Find(const uint8_t* begin, const uint8_t* end, const char* pattern, size_t n)
{
    const auto* pat = reinterpret_cast<const uint8_t*>(pattern);
    const uint8_t* hit = std::search(begin, end, pat, pat + n);
    return hit == end ? nullptr : hit;
}

uint32_t ReadBe16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t ReadBe32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

// Looks for the marker "(>)" in one-byte characters or in two-byte ones with a zero after each,
// and collects the digits and dots behind it: "(>)1.23(" gives "1.23". width is the step between
// characters in marker and text alike. With an empty result position may still name a marker that
// was passed over, so judge by the text.
std::string FindFirmwareVersionMagicInBuffer(const uint8_t* data, size_t length, int32_t& position)
{
    position = -1;
    if (data == nullptr) {
        return {};
    }
    size_t i = 0;
    while (i < length) {
        size_t width = 0;
        if (i + 6 < length && data[i] == '(' && data[i + 1] == 0 && data[i + 2] == '>' && data[i + 3] == 0 &&
            data[i + 4] == ')' && data[i + 5] == 0) {
            width = 2;
        } else if (i + 3 < length && data[i] == '(' && data[i + 1] == '>' && data[i + 2] == ')') {
            width = 1;
        }
        if (width == 0) {
            ++i;
            continue;
        }
        const size_t last = i + 3 * width - 1;  // the marker's last byte
        position = static_cast<int32_t>(std::min<size_t>(i, INT32_MAX));
        std::string text;
        bool passedOver = false;
        for (size_t j = last + 1; j < length; j += width) {
            const uint8_t c = data[j];
            if (c == '(') {
                return text;
            }
            // A one-byte marker at 10 ends at 12, so the characters at 13 to 18 count, six at
            // most. A longer run or any other character rejects this marker, and the search goes
            // on after it.
            if ((IsDigit(c) || c == '.') && j < last + 7 * width) {
                text.push_back(static_cast<char>(c));
                continue;
            }
            passedOver = true;
            break;
        }
        if (!passedOver) {
            return text;  // the data ends inside the text
        }
        i = last + 1;
    }
    return {};
}

std::string TrailingVersionText(const uint8_t* data, size_t length)
{
    if (data == nullptr || length < 2) {
        return {};
    }
    const size_t lowest = length > 20 ? length - 20 : 0;
    // The last byte is skipped, as it may be the text's own terminator. In 100 bytes with zeros at
    // 95 and 99 and "1.5" between them, p stops at 95 and the text is 96 to 98. Zeros at both 98
    // and 99 give an empty text.
    size_t p = length - 2;
    while (p > lowest && data[p] != 0) {
        --p;
    }
    // The text begins after the zero byte (or after the lowest byte looked
    // at); a short image whose first byte is not zero begins at its start.
    const size_t start = (data[p] != 0 && p == 0) ? 0 : p + 1;
    size_t end = start;
    while (end < length && data[end] != 0) {
        ++end;
    }
    return std::string(reinterpret_cast<const char*>(data) + start, end - start);
}

// "1.23" gives (1 << 16) + 23 = 0x10017. Only the first dot splits: "1.2.3" has the minor part 2,
// since the number ends at the second dot.
uint32_t ParseVersionText(const std::string& text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return 0;
    }
    const char* s = text.data();
    const uint32_t major = AtoiWrapping(s, s + dot);
    const uint32_t minor = AtoiWrapping(s + dot + 1, s + text.size());
    return (major << 16) + minor;
}

uint32_t FindVersionInImage(const uint8_t* data, size_t length, int32_t& position)
{
    std::string text = FindFirmwareVersionMagicInBuffer(data, length, position);
    if (text.empty()) {
        // Reversing each word turns "1)>(" into "(>)1", which the search can find. Up to 3 bytes
        // after the last whole word are left out, and a position found here counts in the copy,
        // not in data.
        std::vector<uint8_t> reversed(data, data + (length & ~static_cast<size_t>(3)));
        for (size_t i = 0; i + 4 <= reversed.size(); i += 4) {
            std::reverse(reversed.begin() + static_cast<std::ptrdiff_t>(i),
                         reversed.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
        text = FindFirmwareVersionMagicInBuffer(reversed.data(), reversed.size(), position);
    }
    if (text.empty()) {
        position = -1;
        text = TrailingVersionText(data, length);
    }
    return ParseVersionText(text);
}

void UnpackImageForVersion(std::vector<uint8_t>& bytes, const std::string& extensionLower)
{
    std::vector<uint8_t> unpacked;
    // The extension decides only whether gzip is tried. The Huffman decoder checks for its own
    // magic, so a plain image fails there and bytes stays as it was.
    bool done = extensionLower == ".gz" && GunzipImage(bytes.data(), bytes.size(), unpacked) == 0;
    if (!done) {
        done = HuffmanDecodeMemory(bytes.data(), bytes.size(), unpacked) == 0;
    }
    if (done) {
        bytes.swap(unpacked);
    }
}

uint32_t ParseHexNumber(const uint8_t* data, size_t length)
{
    if (data == nullptr) {
        return 0;
    }
    size_t i = 0;
    while (i < length && IsSpace(data[i])) {
        ++i;
    }
    if (i + 2 < length && data[i] == '0' && (data[i + 1] == 'x' || data[i + 1] == 'X') && HexValue(data[i + 2]) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    for (; i < length && HexValue(data[i]) >= 0; ++i) {
        // Held at 0xFFFFFFFF in each step, so a long run of digits saturates and the 64-bit
        // product cannot overflow.
        value = std::min<uint64_t>(value * 16u + static_cast<uint64_t>(HexValue(data[i])), 0xFFFFFFFFu);
    }
    return static_cast<uint32_t>(value);
}

bool FindJbcUsercode(const uint8_t* data, size_t length, uint32_t& usercode)
{
    static constexpr char kTag[] = "USERCODE";
    constexpr size_t kEntry = 1 + 8 + 1;  // zero byte, text, terminator
    if (data == nullptr || length < kEntry) {
        return false;
    }
    // Runs from the last possible start down to 0, so the last entry wins; with a length of 10 the
    // only start is 0. An entry at the very end has no digits after it and yields 0.
    for (size_t i = length - kEntry + 1; i-- > 0;) {
        if (data[i] == 0 && data[i + kEntry - 1] == 0 && std::memcmp(data + i + 1, kTag, 8) == 0) {
            usercode = ParseHexNumber(data + i + kEntry, length - i - kEntry);
            return true;
        }
    }
    return false;
}

bool FindUserIdTag(const uint8_t* data, size_t length, uint32_t& usercode)
{
    static constexpr char kTag[] = "UserID=";
    constexpr size_t kTagLength = sizeof(kTag) - 1;
    if (data == nullptr) {
        return false;
    }
    const uint8_t* hit = Find(data, data + length, kTag, kTagLength);
    if (hit == nullptr) {
        return false;
    }
    // The tag alone counts as found: without a hex digit behind it usercode is 0. "UserID=1A;"
    // gives 26.
    const size_t after = static_cast<size_t>(hit - data) + kTagLength;
    usercode = ParseHexNumber(data + after, length - after);
    return true;
}

size_t FindBitstreamCommands(const uint8_t* data, size_t length)
{
    if (data == nullptr) {
        return length;
    }
    const uint8_t* hit = Find(data, data + length, reinterpret_cast<const char*>(kBitstreamPreamble),
                              sizeof(kBitstreamPreamble));
    return hit == nullptr ? length : static_cast<size_t>(hit - data) + sizeof(kBitstreamPreamble);
}

// Steps from command to command by their sizes until one carries the user code. pos moves by whole
// commands and can end past length when a command's data is not all there. To go on, pass longer
// data with the same start, and the same pos and state.
BitstreamWalkResult WalkBitstreamCommands(const uint8_t* data, size_t length, size_t& pos,
                                          BitstreamWalkState& state, uint32_t& usercode)
{
    if (data == nullptr) {
        return BitstreamWalkResult::NeedMore;
    }
    while (pos < length) {
        const uint8_t* c = data + pos;
        const size_t left = length - pos;
        const uint8_t op = c[0];
        size_t size = 0;
        size_t needed = 1;  // bytes of the command read to learn its size
        switch (op) {
        case 0x22:
        case 0xA2:
        case 0xF6: size = 8; break;
        case 0x3B:
        case 0x46:
        case 0xCE: size = 4; break;
        case 0xE2:
            needed = 7;
            size = 8;
            break;
        case 0x82:
        case 0xB2: needed = 4; break;
        case 0xC2: needed = 8; break;
        case 0xFF:
            size = 4;
            break;
        default: return BitstreamWalkResult::NoResult;
        }
        // Checked before pos or state changes, so that a later call can read the same command in
        // full.
        if (left < needed) {
            return BitstreamWalkResult::NeedMore;
        }
        if (op == 0xFF) {
            if (++state.noOpsInRow > 10) {
                return BitstreamWalkResult::NoResult;
            }
        } else {
            state.noOpsInRow = 0;
        }
        switch (op) {
        case 0xE2:
            // Other values leave frameBits as it was. The size of a later 0x82 command depends on
            // it, so it has to outlive this call.
            if (c[6] == 0x10) {
                state.frameBits = 592;
            } else if (c[6] == 0x20) {
                state.frameBits = 848;
            } else if (c[6] == 0x30) {
                state.frameBits = 1136;
            }
            break;
        // With frameBits 592 and a count of 10 this is 4 + (74 + 3) * 10 = 774 bytes to step over.
        case 0x82: size = 4 + (state.frameBits / 8 + 3) * static_cast<size_t>(ReadBe16(c + 2)); break;
        case 0xB2: size = 6 + 9 * static_cast<size_t>(ReadBe16(c + 2)); break;
        case 0xC2: usercode = ReadBe32(c + 4); return BitstreamWalkResult::UserCode;
        default: break;
        }
        pos += size;
    }
    return BitstreamWalkResult::NeedMore;
}

bool FindUsercodeInBitstream(const uint8_t* data, size_t length, uint32_t& usercode)
{
    usercode = 0xFFFFFF;
    uint32_t code = 0;
    if (FindUserIdTag(data, length, code)) {
        usercode = code;
        return true;
    }
    size_t pos = FindBitstreamCommands(data, length);
    BitstreamWalkState state;
    // A single walk over all the data: NeedMore counts as not found, just as NoResult does, and
    // usercode keeps the value set at the top.
    if (WalkBitstreamCommands(data, length, pos, state, code) == BitstreamWalkResult::UserCode) {
        usercode = code;
        return true;
    }
    return false;
}

}  // namespace vek::firmware
