/*
 * Turns Intel HEX text into checked records and picks the version out of them. Open and OpenMemory
 * hand the text to Start, and ReadRecord then moves m_pos past one non-blank line per call.
 * Between calls m_base carries the address base set by the last address record, and m_status holds
 * the first fault or the end, which stops further reading until Close. ScanHexImage drives that
 * loop to its end, so its result means something only together with the status it returns.
 */
#include "firmware/IntelHexReader.h"

#include "firmware/FileBytes.h"

namespace vek::firmware {
namespace {

// Value of a hex digit, or 0xFF for any other character.
struct HexDigitTable {
    uint8_t value[256];
    // value() zeroes the array first, because a constexpr constructor had to initialize every
    // member before C++20. 0xFF can mark a non-digit since real values stop at 15.
    constexpr HexDigitTable() : value()
    {
        for (int c = 0; c < 256; ++c) {
            value[c] = 0xFF;
        }
        for (int c = '0'; c <= '9'; ++c) {
            value[c] = static_cast<uint8_t>(c - '0');
        }
        for (int c = 'A'; c <= 'F'; ++c) {
            value[c] = static_cast<uint8_t>(c - 'A' + 10);
            // The lower-case letter lies 32 places higher: 'B' (66) and 'b' (98) both get 11.
            value[c + ('a' - 'A')] = static_cast<uint8_t>(c - 'A' + 10);
        }
    }
};
constexpr HexDigitTable kHexDigits;

constexpr bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
// White space that may trail a record or fill the file after the end record
// (0x1A is the end-of-file mark some older tools append).
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0x1A; }

enum RecordType : uint8_t {
    kData = 0x00,
    kEnd = 0x01,
    kSegmentAddress = 0x02,
    kStartSegment = 0x03,
    kLinearAddress = 0x04,
    kStartLinear = 0x05,
};

}  // namespace

const char* HexStatusText(HexStatus status)
{
    switch (status) {
    case HexStatus::Ok: return "record read";
    case HexStatus::EndOfFile: return "end of file";
    case HexStatus::NotOpen: return "no file open";
    case HexStatus::AlreadyOpen: return "a file is already open";
    case HexStatus::OpenFailed: return "cannot open the file";
    case HexStatus::MissingColon: return "line does not begin with ':'";
    case HexStatus::BadDigit: return "character that is not a hex digit";
    case HexStatus::OddDigitCount: return "odd number of hex digits";
    case HexStatus::ShortRecord: return "byte count runs past the line end";
    case HexStatus::LongRecord: return "line longer than its byte count";
    case HexStatus::BadChecksum: return "bad record checksum";
    case HexStatus::UnknownType: return "unknown record type";
    case HexStatus::ShortAddressRecord: return "address record with fewer than 2 data bytes";
    case HexStatus::AddressOverflow: return "record runs past address 0xFFFFFFFF";
    case HexStatus::DataAfterEnd: return "data after the end record";
    case HexStatus::MissingEndRecord: return "file ends without an end record";
    }
    return "unknown status";
}

bool CIntelHexReader::Open(const std::string& path)
{
    if (m_open) {
        m_status = HexStatus::AlreadyOpen;
        return false;
    }
    std::string text;
    // The file goes into a local first, so a failed read leaves the reader closed. The next
    // ReadRecord would then replace OpenFailed with NotOpen, so read the status before calling it.
    if (!ReadFileText(path, text)) {
        m_status = HexStatus::OpenFailed;
        return false;
    }
    // The move must come before Start: the view has to point into m_owned's own storage, not into
    // the local that dies on return.
    m_owned = std::move(text);
    Start(m_owned);
    return true;
}

bool CIntelHexReader::OpenMemory(std::string_view text)
{
    if (m_open) {
        m_status = HexStatus::AlreadyOpen;
        return false;
    }
    m_owned.clear();
    Start(text);
    return true;
}

void CIntelHexReader::Start(std::string_view text)
{
    m_open = true;
    m_text = text;
    m_pos = 0;
    m_line = 0;
    // A base left from an earlier file would shift every address until the first address record.
    m_base = 0;
    m_status = HexStatus::Ok;
}

// The line number survives Close, as only Start resets it. The view is dropped together with the
// text it may point into.
void CIntelHexReader::Close()
{
    m_open = false;
    m_owned.clear();
    m_owned.shrink_to_fit();
    m_text = {};
    m_pos = 0;
    m_status = HexStatus::NotOpen;
}

bool CIntelHexReader::Fail(HexStatus status)
{
    m_status = status;
    return false;
}

// Relies on ReadRecord having already moved m_pos past the end record's line.
bool CIntelHexReader::OnlyWhiteSpaceLeft() const
{
    for (size_t i = m_pos; i < m_text.size(); ++i) {
        if (!IsBlank(m_text[i]) && !IsLineEnd(m_text[i])) {
            return false;
        }
    }
    return true;
}

// address, length and data are written only when the result is true; a fault leaves the caller's
// values as they were.
bool CIntelHexReader::ReadRecord(uint32_t& address, int32_t& length, uint8_t* data)
{
    if (!m_open) {
        return Fail(HexStatus::NotOpen);
    }
    if (m_status != HexStatus::Ok) {
        return false;  // the reader stays at its end or fault
    }
    const std::string_view text = m_text;
    const size_t size = text.size();

    // The next line that is not blank.
    size_t begin = m_pos;
    size_t end = begin;
    for (;;) {
        if (begin >= size) {
            m_pos = size;
            return Fail(HexStatus::MissingEndRecord);
        }
        end = begin;
        while (end < size && !IsLineEnd(text[end])) {
            ++end;
        }
        // Blank lines count too, so the number matches what an editor shows.
        ++m_line;
        size_t last = end;
        while (last > begin && IsBlank(text[last - 1])) {
            --last;
        }
        // The line terminator: LF, CR LF or a lone CR.
        size_t next = end;
        if (next < size) {
            ++next;
            // CR LF is taken as one terminator; otherwise the LF would count as an extra empty
            // line.
            if (text[end] == '\r' && next < size && text[next] == '\n') {
                ++next;
            }
        }
        // Set before the record is checked, because the end record's test looks at what follows
        // from here.
        m_pos = next;
        size_t first = begin;
        while (first < last && IsBlank(text[first])) {
            ++first;
        }
        if (first < last) {
            begin = first;
            end = last;
            break;
        }
        begin = next;
    }

    if (text[begin] != ':') {
        return Fail(HexStatus::MissingColon);
    }
    const size_t digits = end - begin - 1;
    const char* p = text.data() + begin + 1;
    // All characters are checked before any is decoded, so byteAt needs no test of its own. The
    // unsigned char cast keeps bytes from 0x80 up from becoming negative indexes where char is
    // signed.
    for (size_t i = 0; i < digits; ++i) {
        if (kHexDigits.value[static_cast<unsigned char>(p[i])] == 0xFF) {
            return Fail(HexStatus::BadDigit);
        }
    }
    if (digits % 2 != 0) {
        return Fail(HexStatus::OddDigitCount);
    }
    const size_t bytes = digits / 2;
    auto byteAt = [p](size_t i) -> uint8_t {
        return static_cast<uint8_t>((kHexDigits.value[static_cast<unsigned char>(p[2 * i])] << 4) |
                                    kHexDigits.value[static_cast<unsigned char>(p[2 * i + 1])]);
    };
    // count, address (2), type, data, checksum
    if (bytes < 5) {
        return Fail(HexStatus::ShortRecord);
    }
    const size_t count = byteAt(0);
    // For ":020000040800F2" there are 14 digits, so 7 bytes, which equals count 2 plus the 5 fixed
    // ones.
    if (bytes < count + 5) {
        return Fail(HexStatus::ShortRecord);
    }
    if (bytes > count + 5) {
        return Fail(HexStatus::LongRecord);
    }
    const uint32_t offset = (static_cast<uint32_t>(byteAt(1)) << 8) | byteAt(2);
    const uint8_t type = byteAt(3);
    // A local copy, so the caller's buffer stays untouched until the checksum holds. A one-byte
    // count cannot exceed its 255 bytes.
    uint8_t record[kHexMaxRecordBytes];
    unsigned sum = static_cast<unsigned>(count) + byteAt(1) + byteAt(2) + type;
    for (size_t i = 0; i < count; ++i) {
        record[i] = byteAt(4 + i);
        sum += record[i];
    }
    sum += byteAt(4 + count);
    // The checksum byte brings the sum to a multiple of 256: 02+00+00+04+08+00 is 0x0E, and 0xF2
    // makes it 0x100.
    if ((sum & 0xFF) != 0) {
        return Fail(HexStatus::BadChecksum);
    }

    switch (type) {
    case kData: {
        const uint64_t start = static_cast<uint64_t>(m_base) + offset;
        // The sum is 64 bits wide so it cannot wrap. A record may end exactly at the top: start
        // 0xFFFFFFF0 with 16 bytes passes, with 17 it fails.
        if (start + count > 0x100000000ull) {
            return Fail(HexStatus::AddressOverflow);
        }
        address = static_cast<uint32_t>(start);
        length = static_cast<int32_t>(count);
        for (size_t i = 0; i < count; ++i) {
            data[i] = record[i];
        }
        return true;
    }
    case kEnd:
        return Fail(OnlyWhiteSpaceLeft() ? HexStatus::EndOfFile : HexStatus::DataAfterEnd);
    case kSegmentAddress:
    case kLinearAddress: {
        if (count < 2) {
            return Fail(HexStatus::ShortAddressRecord);
        }
        const uint32_t value = (static_cast<uint32_t>(record[0]) << 8) | record[1];
        // The new base replaces the old one rather than adding to it: value 0x1000 gives 0x10000
        // as a segment and 0x10000000 as a linear base.
        m_base = type == kSegmentAddress ? value << 4 : value << 16;
        address = 0;
        length = 0;
        return true;
    }
    case kStartSegment:
    case kStartLinear:
        address = 0;
        length = 0;
        return true;
    default:
        return Fail(HexStatus::UnknownType);
    }
}

PicType HexVersionRecordKind(uint32_t address)
{
    switch (address) {
    case kHexVersionAddressPic18: return PicType::PIC18;
    case kHexVersionAddressPic24: return PicType::PIC24;
    case kHexVersionAddressPic32: return PicType::PIC32;
    default: return PicType::UnknownPic;
    }
}

HexImageScan ScanHexImage(CIntelHexReader& reader)
{
    HexImageScan scan;
    uint8_t data[kHexMaxRecordBytes];
    uint32_t address = 0;
    int32_t length = 0;
    while (reader.ReadRecord(address, length, data)) {
        if (length <= 0) {
            continue;
        }
        ++scan.dataRecords;
        const PicType kind = HexVersionRecordKind(address);
        if (kind == PicType::PIC18 && length >= 4) {
            scan.version = (static_cast<uint32_t>(data[1]) << 16) + data[3];
        } else if ((kind == PicType::PIC24 || kind == PicType::PIC32) && length >= 6) {
            // Bytes 34 12 .. .. 78 56 give major 0x1234 and minor 0x5678, so version 0x12345678;
            // bytes 2 and 3 are not used.
            const uint32_t major = data[0] | (static_cast<uint32_t>(data[1]) << 8);
            const uint32_t minor = data[4] | (static_cast<uint32_t>(data[5]) << 8);
            scan.version = (major << 16) + minor;
        } else {
            continue;
        }
        scan.hasVersion = true;
        scan.picType = kind;
    }
    // After a fault the fields still hold what was found before it, so callers must check for
    // EndOfFile first.
    scan.status = reader.GetStatus();
    return scan;
}

HexImageScan ScanHexFile(const std::string& path)
{
    CIntelHexReader reader;
    if (!reader.Open(path)) {
        HexImageScan scan;
        scan.status = reader.GetStatus();
        return scan;
    }
    return ScanHexImage(reader);
}

}  // namespace vek::firmware
