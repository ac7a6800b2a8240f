/*
 * Feeds Intel HEX text and files to CIntelHexReader and checks each byte's address, the final
 * status and the line number; the last two tests check the version scan built on the reader.
 * Hand-made input mostly comes from Record, which computes the checksum, so a test can break one
 * property of a line and leave the rest valid. ReadText opens such text in memory and ReadAll
 * drains the reader into a ReadResult, a map ordered by address that can be compared as a whole. A
 * reader has to be opened before it is drained, and its status means end or fault only after
 * ReadRecord has returned false.
 */
#include "firmware/IntelHexReader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "firmware/TempDir.h"

using namespace vek::firmware;
using vek::firmware::test::ReadFixture;
using vek::firmware::test::TempDir;

namespace {

// What one full pass over a reader produced. Zero-length results are left out of both the count
// and the map.
struct ReadResult {
    std::map<uint32_t, uint8_t> bytes;  // address -> byte
    size_t records = 0;
    size_t longestRecord = 0;
    HexStatus status = HexStatus::Ok;
};

// Drains an open reader. ReadRecord returns false both at the normal end and on a fault, so the
// status is fetched after the loop to tell the two apart.
ReadResult ReadAll(CIntelHexReader& reader)
{
    ReadResult result;
    uint8_t data[kHexMaxRecordBytes];
    uint32_t address = 0;
    int32_t length = 0;
    while (reader.ReadRecord(address, length, data)) {
        // A successful call may deliver no data; skipping it keeps records a count of data records
        // only.
        if (length == 0) {
            continue;
        }
        ++result.records;
        result.longestRecord = std::max(result.longestRecord, static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i) {
            // emplace does not overwrite, so a second write to an address returns false here and
            // fails the test, where operator[] would silently hide the overlap.
            EXPECT_TRUE(result.bytes.emplace(address + static_cast<uint32_t>(i), data[i]).second)
                << "address written twice: " << std::hex << address + static_cast<uint32_t>(i);
        }
    }
    result.status = reader.GetStatus();
    return result;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros return without a value and so cannot be used in
// a function that returns a ReadResult.
ReadResult ReadText(const std::string& text)
{
    CIntelHexReader reader;
    EXPECT_TRUE(reader.OpenMemory(text));
    return ReadAll(reader);
}

std::string Fixture(const std::string& name) { return std::string(VEK_FIRMWARE_FIXTURES) + "/" + name; }

// A record line with its checksum.
std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    // Upper-case digits; the test for lower-case input converts the finished line itself.
    static const char* digits = "0123456789ABCDEF";
    // The header is the data count, the address with its high byte first, and the type. The count
    // is one byte, so data may hold at most 255 bytes.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    // The checksum makes all bytes of the line add up to 0 modulo 256. For Record(4, 0, {0x00,
    // 0x20}) the sum is 02 + 04 + 20 = 0x26, which gives 0xDA and the line ":020000040020DA". If
    // the low byte of the sum is 0, 0x100 is cut to 0x00 by the cast.
    bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    for (uint8_t b : bytes) {
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line + "\n";
}

// End record with no data: the sum is 0x01, hence the checksum FF.
const std::string kEnd = ":00000001FF\n";

}  // namespace

// Images written by objcopy and srec_cat: every byte lands at the address it
// had in the binary, whatever address records, record sizes and line ends
// the tool chose.
struct ToolFixture {
    const char* hexFile;
    const char* binFile;
    // Address expected for the first byte of binFile; the others must follow without a gap.
    uint32_t base;
    // Exact size of the largest data record, so a reader that splits or cuts long records fails
    // even if the bytes come out right.
    size_t longestRecord;
    std::vector<std::string> mustContain;  // record kinds the file is meant to exercise
};

class IntelHexToolFixtures : public ::testing::TestWithParam<ToolFixture> {};

TEST_P(IntelHexToolFixtures, EveryByteAtItsAddress)
{
    const ToolFixture& f = GetParam();
    const std::vector<uint8_t> binary = ReadFixture(Fixture(f.binFile));
    const std::vector<uint8_t> hexBytes = ReadFixture(Fixture(f.hexFile));
    // ReadFixture gives an empty vector for a file it cannot open, so a missing fixture is caught
    // here.
    ASSERT_FALSE(binary.empty());
    const std::string hexText(hexBytes.begin(), hexBytes.end());
    // Guards the fixture itself: if it were regenerated without the record kind it stands for, the
    // test would still pass but prove less.
    for (const std::string& kind : f.mustContain) {
        EXPECT_NE(hexText.find(kind), std::string::npos) << f.hexFile << " lacks " << kind;
    }

    CIntelHexReader reader;
    ASSERT_TRUE(reader.Open(Fixture(f.hexFile)));
    const ReadResult result = ReadAll(reader);
    EXPECT_EQ(result.status, HexStatus::EndOfFile) << HexStatusText(result.status) << " at line "
                                                   << reader.GetLineNumber();
    EXPECT_EQ(result.longestRecord, f.longestRecord);
    // Has to be fatal: the loop below indexes binary by the distance from base and relies on equal
    // sizes to stay in range.
    ASSERT_EQ(result.bytes.size(), binary.size());
    uint32_t expected = f.base;
    // The map iterates in ascending address order, so comparing with a running counter shows both
    // the right start and the absence of holes.
    for (const auto& [address, byte] : result.bytes) {
        ASSERT_EQ(address, expected);
        ASSERT_EQ(byte, binary[expected - f.base]) << "at 0x" << std::hex << address;
        ++expected;
    }
}

// The patterns are the start of a record line: ":02000004" is count 02, offset 0000, type 04,
// while ":FF" and ":40" are the counts of 255-byte and 64-byte records.
INSTANTIATE_TEST_SUITE_P(
    Tools, IntelHexToolFixtures,
    ::testing::Values(
        // objcopy: 16-byte records, CR LF, extended segment and start segment records
        ToolFixture{"objcopy_segment.hex", "payload_a.bin", 0x1F800, 16, {":02000002", ":04000003", "\r\n"}},
        // objcopy: extended linear and start linear records
        ToolFixture{"objcopy_linear.hex", "payload_a.bin", 0x10FFC00, 16, {":02000004", ":04000005", "\r\n"}},
        // srec_cat: 255-byte records with 32-bit addresses, crossing a 64 KiB boundary
        ToolFixture{"srec_255_linear.hex", "payload_a.bin", 0x2FF80, 255, {":FF", ":02000004", ":04000005"}},
        // srec_cat: 20-bit segment addresses
        ToolFixture{"srec_segment.hex", "payload_a.bin", 0x2FF80, 32, {":02000002"}},
        // srec_cat: plain 16-bit addresses, 64-byte records
        ToolFixture{"srec_16bit.hex", "payload_b.bin", 0x8000, 64, {":40"}}));

TEST(IntelHexReader, LinearAddressAppliesToFollowingDataRecords)
{
    // The type 04 record supplies the upper 16 bits: 0x0001 gives base 0x10000, and offset 0x0010
    // puts the first byte at 0x10010.
    const ReadResult r = ReadText(":020000040001F9\n:0400100001020304E2\n" + kEnd);
    EXPECT_EQ(r.status, HexStatus::EndOfFile);
    const std::map<uint32_t, uint8_t> want{{0x10010, 1}, {0x10011, 2}, {0x10012, 3}, {0x10013, 4}};
    EXPECT_EQ(r.bytes, want);
}

TEST(IntelHexReader, SegmentAddressIsShiftedByFour)
{
    // segment 0x1234 -> base 0x12340; offset 0xFFF0
    const ReadResult r = ReadText(Record(2, 0, {0x12, 0x34}) + Record(0, 0xFFF0, {0xAA, 0xBB}) + kEnd);
    EXPECT_EQ(r.status, HexStatus::EndOfFile);
    // 0x12340 + 0xFFF0 = 0x22330: the carry out of the low 16 bits must be kept.
    const std::map<uint32_t, uint8_t> want{{0x22330, 0xAA}, {0x22331, 0xBB}};
    EXPECT_EQ(r.bytes, want);
}

TEST(IntelHexReader, LongRecordsAreReadWhole)
{
    // A 0x80-byte and a 255-byte record: no cut, nothing read as a next record.
    std::vector<uint8_t> a(0x80), b(255);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(255 - i);
    }
    const ReadResult r = ReadText(Record(0, 0x0000, a) + Record(0, 0x1000, b) + kEnd);
    EXPECT_EQ(r.status, HexStatus::EndOfFile);
    EXPECT_EQ(r.records, 2u);
    ASSERT_EQ(r.bytes.size(), a.size() + b.size());
    // The last byte of each record is probed, where a cut would show: a[0x7F] is 0x7F, and b[254]
    // is 255 - 254 = 1.
    EXPECT_EQ(r.bytes.at(0x7F), 0x7F);
    EXPECT_EQ(r.bytes.at(0x1000 + 254), 1);
}

TEST(IntelHexReader, LowerCaseLineEndsBlankLinesAndStartRecords)
{
    // Drops the newline Record appends, so that a different line end can be put in its place.
    auto bare = [](std::string line) {
        line.pop_back();
        return line;
    };
    std::string lower = bare(Record(0, 0x10, {0xAB, 0xCD}));
    for (char& c : lower) {
        // std::tolower is defined only for unsigned char values and EOF, hence the cast; the colon
        // passes through unchanged.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // CR LF, a blank line, a lone CR, trailing blanks, start records 05 and 03.
    const std::string text = lower + "\r\n\r\n" + bare(Record(5, 0, {0, 0, 0x10, 0})) + "\r" +
                             bare(Record(3, 0, {0, 0, 0, 0})) + "  \t\n" + Record(0, 0x20, {0x01}) + kEnd + "\n\n";
    const ReadResult r = ReadText(text);
    EXPECT_EQ(r.status, HexStatus::EndOfFile);
    // Only data bytes may appear: the contents of the start records must not reach the map, and
    // the blank lines after the end record must not count as data.
    const std::map<uint32_t, uint8_t> want{{0x10, 0xAB}, {0x11, 0xCD}, {0x20, 0x01}};
    EXPECT_EQ(r.bytes, want);
}

// Files with one fault each: the reader stops with the status that names it
// and hands out nothing of the faulty record.
struct FaultCase {
    // Also becomes the suffix of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    std::string text;
    HexStatus status;
    // What GetLineNumber must return once the reader has stopped; 0 for empty text, where there is
    // no line to read.
    size_t line;
};

class IntelHexFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(IntelHexFaults, StopsWithClearStatus)
{
    const FaultCase& c = GetParam();
    CIntelHexReader reader;
    ASSERT_TRUE(reader.OpenMemory(c.text));
    const ReadResult r = ReadAll(reader);
    EXPECT_EQ(r.status, c.status) << HexStatusText(r.status);
    EXPECT_EQ(reader.GetLineNumber(), c.line);
    // kGood fills addresses 0 to 3, and cases whose bad line or following record carries data
    // place it at 0x100, so a byte found there has slipped past the fault.
    EXPECT_EQ(r.bytes.count(0x100), 0u) << "the faulty record's data was handed out";
    // Further calls keep the status.
    uint8_t data[kHexMaxRecordBytes];
    uint32_t address = 0;
    int32_t length = 0;
    EXPECT_FALSE(reader.ReadRecord(address, length, data));
    EXPECT_EQ(reader.GetStatus(), c.status);
}

const std::string kGood = Record(0, 0, {1, 2, 3, 4});

// Each text is otherwise well formed. The bad checksum line adds up to 0xAF and would need 0x51
// instead of AA, while the type 6 record has a right checksum, so only its type can be refused. In
// PastTopAddress the base 0xFFFF0000 plus 0xFFFF is 0xFFFFFFFF: the first byte still fits and the
// second would need an address beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    OneFault, IntelHexFaults,
    ::testing::Values(
        FaultCase{"BadChecksum", kGood + ":0401000011223344AA\n" + kEnd, HexStatus::BadChecksum, 2},
        FaultCase{"OddDigitCount", kGood + ":0401000011223344550\n" + kEnd, HexStatus::OddDigitCount, 2},
        FaultCase{"CountPastLineEnd", kGood + ":0801000011223344AA\n" + kEnd, HexStatus::ShortRecord, 2},
        FaultCase{"LineLongerThanCount", kGood + ":0201000011223344AA\n" + kEnd, HexStatus::LongRecord, 2},
        FaultCase{"TooShortForHeader", kGood + ":0001\n" + kEnd, HexStatus::ShortRecord, 2},
        FaultCase{"UnknownType", kGood + Record(6, 0x100, {1}) + kEnd, HexStatus::UnknownType, 2},
        FaultCase{"DataAfterEnd", kGood + kEnd + Record(0, 0x100, {1}), HexStatus::DataAfterEnd, 2},
        FaultCase{"ShortLinearAddress", kGood + Record(4, 0, {1}) + Record(0, 0x100, {1}) + kEnd,
                  HexStatus::ShortAddressRecord, 2},
        FaultCase{"ShortSegmentAddress", kGood + Record(2, 0, {}) + Record(0, 0x100, {1}) + kEnd,
                  HexStatus::ShortAddressRecord, 2},
        FaultCase{"NotAHexDigit", kGood + ":04010000112G3344AA\n" + kEnd, HexStatus::BadDigit, 2},
        FaultCase{"MissingColon", kGood + "04010000112233445E\n" + kEnd, HexStatus::MissingColon, 2},
        FaultCase{"CutBeforeEndRecord", kGood + Record(0, 0x200, {1}), HexStatus::MissingEndRecord, 2},
        FaultCase{"EmptyFile", "", HexStatus::MissingEndRecord, 0},
        FaultCase{"PastTopAddress", Record(4, 0, {0xFF, 0xFF}) + Record(0, 0xFFFF, {1, 2}) + kEnd,
                  HexStatus::AddressOverflow, 2}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST(IntelHexReader, OpenAndCloseRules)
{
    TempDir dir;
    const std::string path = dir.Write("a.hex", kGood + kEnd);
    CIntelHexReader reader;
    uint8_t data[kHexMaxRecordBytes];
    uint32_t address = 0;
    int32_t length = 0;
    EXPECT_FALSE(reader.ReadRecord(address, length, data));
    EXPECT_EQ(reader.GetStatus(), HexStatus::NotOpen);
    // A failed open must leave the reader closed, or the Open of the real file below would be
    // refused.
    EXPECT_FALSE(reader.Open(dir.Path("missing.hex")));
    EXPECT_EQ(reader.GetStatus(), HexStatus::OpenFailed);
    ASSERT_TRUE(reader.Open(path));
    // The refused second Open must not close the file that is already open; IsOpen checks that
    // next.
    EXPECT_FALSE(reader.Open(path));
    EXPECT_EQ(reader.GetStatus(), HexStatus::AlreadyOpen);
    EXPECT_TRUE(reader.IsOpen());
    reader.Close();
    // Closing twice has to be harmless.
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    ASSERT_TRUE(reader.Open(path));
    ASSERT_TRUE(reader.ReadRecord(address, length, data));
    EXPECT_EQ(length, 4);
    EXPECT_FALSE(reader.ReadRecord(address, length, data));
    EXPECT_EQ(reader.GetStatus(), HexStatus::EndOfFile);
}

TEST(IntelHexReader, ReopenStartsAtAddressBaseZero)
{
    // Base 0x0005 moves the byte to 0x50010. The second text has no address record, so a base
    // surviving Close would show up as the same address again.
    const std::string first = Record(4, 0, {0x00, 0x05}) + Record(0, 0x10, {7}) + kEnd;
    const std::string second = Record(0, 0x10, {7}) + kEnd;
    CIntelHexReader reader;
    ASSERT_TRUE(reader.OpenMemory(first));
    EXPECT_EQ(ReadAll(reader).bytes.begin()->first, 0x50010u);
    reader.Close();
    ASSERT_TRUE(reader.OpenMemory(second));
    EXPECT_EQ(ReadAll(reader).bytes.begin()->first, 0x10u);
}

// The version scan: the address of the record tells the kind and the layout
// of the version; the last version record wins; a record too short for its
// version bytes carries none.
TEST(HexImageScan, VersionRecordsOfEveryKind)
{
    struct Case {
        std::string text;
        bool hasVersion;
        uint32_t version;
        PicType kind;
    };
    // Data at 0x200000: the second and fourth bytes, 03 and 07, form 0x00030007; AA and BB must be
    // ignored.
    const std::string pic18 = Record(4, 0, {0x00, 0x20}) + Record(0, 0, {0xAA, 0x03, 0xBB, 0x07});
    // Data at 0x400000: two little-endian 16-bit words at offsets 0 and 4, 0x0102 and 0x0010, form
    // 0x01020010.
    const std::string pic24 = Record(4, 0, {0x00, 0x40}) + Record(0, 0, {0x02, 0x01, 0, 0, 0x10, 0x00});
    // Data at 0x1FC00000 + 0x2FE0, read with the same word offsets: 0x0005 and 0x0063. The nines
    // and the trailing 1 are filler that must not affect the result.
    const std::string pic32 = Record(4, 0, {0x1F, 0xC0}) + Record(0, 0x2FE0, {0x05, 0x00, 9, 9, 0x63, 0x00, 1});
    // Five bytes only: the word at offset 4 lacks its high byte, so no version may be reported.
    const std::string shortPic24 = Record(4, 0, {0x00, 0x40}) + Record(0, 0, {0x02, 0x01, 0, 0, 0x10});
    const Case cases[] = {
        {pic18 + kEnd, true, 0x00030007, PicType::PIC18},
        {pic24 + kEnd, true, 0x01020010, PicType::PIC24},
        {pic32 + kEnd, true, 0x00050063, PicType::PIC32},
        {pic18 + pic32 + kEnd, true, 0x00050063, PicType::PIC32},
        {shortPic24 + kEnd, false, 0, PicType::UnknownPic},
        {kGood + kEnd, false, 0, PicType::UnknownPic},
    };
    for (const Case& c : cases) {
        CIntelHexReader reader;
        ASSERT_TRUE(reader.OpenMemory(c.text));
        const HexImageScan scan = ScanHexImage(reader);
        // A missing version is not a fault; the scan still has to reach the end record.
        EXPECT_EQ(scan.status, HexStatus::EndOfFile);
        EXPECT_EQ(scan.hasVersion, c.hasVersion) << c.text;
        EXPECT_EQ(scan.version, c.version) << c.text;
        EXPECT_EQ(scan.picType, c.kind) << c.text;
    }
}

TEST(HexImageScan, CountsDataRecordsAndReportsFaults)
{
    TempDir dir;
    // The address record between the two data records must not be counted, hence 2 and not 3.
    const HexImageScan good = ScanHexFile(dir.Write("a.hex", kGood + Record(4, 0, {0, 1}) + kGood + kEnd));
    EXPECT_EQ(good.status, HexStatus::EndOfFile);
    EXPECT_EQ(good.dataRecords, 2u);
    // The bytes add up to 0x0E, so the right checksum would be F2, not FF.
    const HexImageScan bad = ScanHexFile(dir.Write("b.hex", kGood + ":0400000001020304FF\n" + kEnd));
    EXPECT_EQ(bad.status, HexStatus::BadChecksum);
    EXPECT_EQ(ScanHexFile(dir.Path("none.hex")).status, HexStatus::OpenFailed);
}
