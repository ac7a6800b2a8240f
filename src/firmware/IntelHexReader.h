// Reader of Intel HEX image files: one data record at a time, with its full
// 32-bit address.
//
// Every record is checked before its data is handed out: the leading ':', hex
// digits only, an even digit count, a byte count that matches the line, and
// the record checksum. Extended segment (02, base = segment << 4) and extended
// linear (04, base = upper << 16) address records set the base added to each
// data record's 16-bit address; start address records (03, 05) are read and
// skipped. The file must close with an end record (01) followed by nothing but
// white space. Lines may be of any length and end in LF, CR LF or CR; blank
// lines are skipped. Any fault stops the reader with a status that names it,
// so that a corrupt image is never taken for a short one.
//
// Contract:
// - One reader belongs to one thread at a time; readers share nothing.
// - Open reads the whole file into memory and blocks for that read only;
//   ReadRecord never blocks. OpenMemory reads text that the caller keeps alive
//   and unchanged until Close.
// - ReadRecord returns true for each record read (length 0 for records that
//   carry no data: callers skip them), false at the end record, on a fault or
//   when no file is open; GetStatus tells which (HexStatus::EndOfFile is the
//   one clean end). After a false every further call returns false with the
//   same status, until Close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/FirmwareDestination.h"

namespace vek::firmware {

// The most data bytes one record can carry (its byte count is one byte).
inline constexpr size_t kHexMaxRecordBytes = 255;

enum class HexStatus {
    Ok,                  // a record was read
    EndOfFile,           // the end record was read and only white space follows
    NotOpen,             // no file is open
    AlreadyOpen,         // Open on a reader that has a file open
    OpenFailed,          // the file cannot be opened or read
    MissingColon,        // a line does not begin with ':'
    BadDigit,            // a character that is not a hex digit
    OddDigitCount,       // a line with an odd number of hex digits
    ShortRecord,         // the byte count runs past the line end
    LongRecord,          // the line holds more bytes than its count says
    BadChecksum,         // the record checksum does not match
    UnknownType,         // a record type other than 00 to 05
    ShortAddressRecord,  // an 02 or 04 record with fewer than 2 data bytes
    AddressOverflow,     // a data record that runs past address 0xFFFFFFFF
    DataAfterEnd,        // something other than white space after the end record
    MissingEndRecord,    // the file ends without an end record (a cut file)
};

// A short English text for status ("bad record checksum"); never null.
const char* HexStatusText(HexStatus status);

class CIntelHexReader {
public:
    CIntelHexReader() = default;
    CIntelHexReader(const CIntelHexReader&) = delete;
    CIntelHexReader& operator=(const CIntelHexReader&) = delete;

    // Fails (false, status AlreadyOpen or OpenFailed) when a file is open or
    // the file cannot be read. Resets the address base to 0.
    bool Open(const std::string& path);
    // The same over text in memory (see the contract above).
    bool OpenMemory(std::string_view text);
    // Closes the file when one is open; safe to call twice.
    void Close();
    bool IsOpen() const { return m_open; }

    // Reads the next record: address = base + its 16-bit address, length = its
    // data byte count (0 for records without data), data = its bytes. data
    // must hold kHexMaxRecordBytes bytes.
    bool ReadRecord(uint32_t& address, int32_t& length, uint8_t* data);

    // Why the last ReadRecord returned false (Ok after a true).
    HexStatus GetStatus() const { return m_status; }
    // The 1-based number of the line read last (the faulty one after a fault).
    size_t GetLineNumber() const { return m_line; }

private:
    void Start(std::string_view text);
    bool Fail(HexStatus status);
    bool OnlyWhiteSpaceLeft() const;

    std::string m_owned;
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_line = 0;
    uint32_t m_base = 0;
    bool m_open = false;
    HexStatus m_status = HexStatus::NotOpen;
};

// The data records at these addresses carry an image's version and tell the
// microcontroller kind.
inline constexpr uint32_t kHexVersionAddressPic18 = 0x200000;
inline constexpr uint32_t kHexVersionAddressPic24 = 0x400000;
inline constexpr uint32_t kHexVersionAddressPic32 = 0x1FC02FE0;

// The microcontroller kind of a version record address (UnknownPic for any
// other address).
PicType HexVersionRecordKind(uint32_t address);

// What one pass over an Intel HEX image tells.
struct HexImageScan {
    HexStatus status = HexStatus::NotOpen;  // EndOfFile: the whole image was read cleanly
    uint32_t dataRecords = 0;               // data records with at least one byte
    bool hasVersion = false;                // a version record was found
    uint32_t version = 0;                   // major << 16 | minor of the last one
    PicType picType = PicType::UnknownPic;  // kind of the last version record
};

// Reads every record of an open reader to its end (the reader is left at its
// end, not closed). Version records:
//   0x200000 (PIC18):              (byte 1 << 16) + byte 3
//   0x400000, 0x1FC02FE0 (PIC24/32): (LE u16 at bytes 0-1 << 16) + LE u16 at bytes 4-5
// A record at such an address too short for its version bytes carries none.
// When several match, the last one wins.
HexImageScan ScanHexImage(CIntelHexReader& reader);
// The same over a file (status OpenFailed when it cannot be read).
HexImageScan ScanHexFile(const std::string& path);

}  // namespace vek::firmware
