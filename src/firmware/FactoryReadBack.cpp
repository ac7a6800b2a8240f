// The factory's reads: image read-back, flash and EEPROM blocks through the
// register windows, user codes in configuration flash, and the compare of an
// image file with a device.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "core/request/VendorRequest.h"
#include "firmware/FileBytes.h"
#include "firmware/ImageVersion.h"
#include "firmware/IntelHexReader.h"
#include "firmware/VekUsbFactory.h"

namespace {

using namespace vek;
using vek::firmware::ToCode;

// A USB control transfer has a 16-bit length field.
constexpr uint32_t kMaxControlLength = 0xFFFF;
// Start of a window of registers: control at the offset itself, address at +4, data from +8. For
// flash these are 0x30, 0x34 and 0x38.
constexpr uint32_t kFlashWindowOffset = 0x30;
constexpr uint32_t kIfbWindow = 0xF00;
constexpr uint32_t kIfbSelectRegister = 0xF10;
constexpr uint32_t kReadCommand24 = 0x03;
constexpr uint32_t kReadCommand32 = 0x13;
constexpr uint32_t kBusy = 0x100;
// Bounds the busy polling by number of reads, not by time.
constexpr int kBusyReads = 1000;
constexpr uint32_t kWordsPerBlock = CVekUsbFactory::kBlockSize / 4;
// What GetUsercodeFromFlash leaves in its output when no code is found.
constexpr uint32_t kUsercodeNone = 0xFFFFFF;
constexpr int kMaxDifferences = 10;

// Declared separately to carry the format attribute, which lets the compiler check arguments
// against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 159 characters plus the terminating zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The caller's buffer of a read-back of `length` bytes: none (with a
// length) or one longer than a control transfer carries is refused, else it
// is cleared, so that a failed or short read leaves no stale bytes.
uint32_t ClearReadBuffer(void* buffer, uint32_t length)
{
    // A null buffer with length 0 passes, and the memset below is then skipped.
    if ((!buffer && length) || length > kMaxControlLength)
        return Status_InvalidParameter;
    if (length)
        std::memset(buffer, 0, length);
    return 0;
}

// A read-back that came with fewer than `length` bytes fails as short.
uint32_t WholeRead(uint32_t status, uint32_t transferred, uint32_t length)
{
    // An error of the request itself takes precedence over the short count.
    return status == 0 && transferred < length ? Status_ErrorShortTransfer : status;
}

// Versions hold major in the high half and minor in the low half: 0x00020003 is printed as 2.03.
uint32_t Major(uint32_t version) { return version >> 16; }
uint32_t Minor(uint32_t version) { return version & 0xFFFFu; }

}  // namespace

// ---- image read-back ----

uint32_t CVekUsbFactory::DownloadFirmware(CFirmwareDestination dest, uint32_t Address, void* buffer, uint32_t length)
{
    // Reads in two steps: request 0x60 outward sets the start address, then 0x60 inward fetches
    // the bytes from there. The handle is checked before the buffer is cleared, so without a
    // device the buffer stays as it was.
    vekusb_hal_device_t* h = GetDeviceHandle();
    if (!h)
        return Status_InvalidDeviceHandle;
    if (const uint32_t status = ClearReadBuffer(buffer, length))
        return status;
    const uint16_t wIndex = uint16_t(ToCode(dest));
    // Both requests under one hold of the lock: no other request of any
    // thread may move the device's read address in between.
    if (const uint32_t lock = VekUsb_hal_LockRequest(h, 0x60); lock != 0)
        return lock;
    uint8_t start[4];
    le::Put32(start, Address);
    uint32_t status = VekUsb_VendorRequestOut(h, 0x60, 0, wIndex, start, sizeof start);
    uint32_t n = 0;
    // Skipped when setting the address failed, as the device would then read from an unknown
    // place.
    if (status == 0)
        status = VekUsb_VendorRequestIn(h, 0x60, 0, wIndex, buffer, length, &n);
    // Everything between lock and unlock runs straight through without a return; a new early exit
    // there must unlock first.
    VekUsb_hal_UnlockRequest(h);
    return WholeRead(status, n, length);
}

uint32_t CVekUsbFactory::ReadFirmwareBlock(CFirmwareDestination dest, uint32_t Address, void* buffer, uint32_t length)
{
    // Does in one request what DownloadFirmware does in two, by putting the address into the setup
    // fields. That leaves room for 24 address bits.
    vekusb_hal_device_t* h = GetDeviceHandle();
    if (!h)
        return Status_InvalidDeviceHandle;
    if (const uint32_t status = ClearReadBuffer(buffer, length))
        return status;
    if (Address >= 0x1000000u)
        return Status_ParameterOutOfRange;
    // Only the low byte of the destination fits beside the address bits.
    const uint32_t code = ToCode(dest) & 0xFFu;
    // Address 0x123456 with code 0x42 gives wValue 0x3456 and wIndex 0x1242.
    const uint16_t wIndex = uint16_t(((Address >> 16) << 8) | code);
    uint32_t n = 0;
    uint32_t status = VekUsb_VendorRequestIn(h, 0x61, uint16_t(Address & 0xFFFF), wIndex, buffer, length, &n);
    return WholeRead(status, n, length);
}

// ---- register windows ----

uint32_t CVekUsbFactory::ReadBlockFromNVMEM(uint32_t FPGA, uint32_t Offset, uint32_t Address, uint8_t* buffer)
{
    if (!buffer)
        return Status_InvalidParameter;
    std::memset(buffer, 0, kBlockSize);
    // The parts are joined with OR, so the bits of FPGA must not overlap those of the register
    // offsets.
    const uint32_t control = Offset | FPGA;
    // The address is written before the command, because the busy polling below follows the
    // command directly.
    if (const uint32_t s = TryWriteRegister((Offset + 4) | FPGA, Address))
        return s;
    // Addresses up to 0xFFFFFF use the 24-bit read command; 0x1000000 is the first to need the
    // 32-bit one.
    if (const uint32_t s = TryWriteRegister(control, Address > 0xFFFFFFu ? kReadCommand32 : kReadCommand24))
        return s;
    bool idle = false;
    // Stops at the first read with the busy bit clear. A failed register read ends it at once and
    // is not retried.
    for (int i = 0; i < kBusyReads && !idle; ++i) {
        uint32_t value = 0;
        if (const uint32_t s = TryReadRegisterBlock(control, &value, 1))
            return s;
        idle = (value & kBusy) == 0;
    }
    if (!idle)
        return Status_IoTimeout;  // the data would be stale
    uint32_t words[kWordsPerBlock] = {};
    if (const uint32_t s = TryReadRegisterBlock((Offset + 8) | FPGA, words, kWordsPerBlock))
        return s;
    // The first byte sits in the top of each word: 0x11223344 becomes 11 22 33 44. A plain memory
    // copy would reverse the bytes on a little-endian host.
    for (uint32_t i = 0; i < kWordsPerBlock; ++i) {
        buffer[4 * i] = uint8_t(words[i] >> 24);
        buffer[4 * i + 1] = uint8_t(words[i] >> 16);
        buffer[4 * i + 2] = uint8_t(words[i] >> 8);
        buffer[4 * i + 3] = uint8_t(words[i]);
    }
    return 0;
}

uint32_t CVekUsbFactory::ReadBlockFromFlash(uint32_t FPGA, uint32_t Address, uint8_t* buffer)
{
    return ReadBlockFromNVMEM(FPGA, kFlashWindowOffset, Address, buffer);
}

uint32_t CVekUsbFactory::ReadBlockFromIFBGlobalEEprom(uint32_t Address, uint8_t* buffer)
{
    if (!buffer)
        return Status_InvalidParameter;
    // Cleared here as well, because the select register steps can fail before ReadBlockFromNVMEM
    // gets to do it.
    std::memset(buffer, 0, kBlockSize);
    uint32_t saved = 0;
    if (const uint32_t s = TryReadRegisterBlock(kIfbSelectRegister, &saved, 1))
        return s;  // nothing changed: nothing to restore
    // Select value 0 must be in place during the read; the read is skipped if this write fails.
    uint32_t status = TryWriteRegister(kIfbSelectRegister, 0);
    if (status == 0)
        status = ReadBlockFromNVMEM(0, kIfbWindow, Address, buffer);
    // Runs after any outcome from here on, even a failed write of 0, so that later users find the
    // old selection.
    const uint32_t restored = TryWriteRegister(kIfbSelectRegister, saved);
    // The first failure wins; a failed restore is reported even when the data was read well.
    return status != 0 ? status : restored;
}

bool CVekUsbFactory::GetUsercodeFromFlash(uint32_t FPGA, uint32_t Address, uint32_t& usercode)
{
    // Set before any read, so each false return leaves the no-code value.
    usercode = kUsercodeNone;
    // Looks in two ways at the first two blocks: a user ID tag is tried first, then the bitstream
    // commands are walked, with more flash read as needed.
    std::vector<uint8_t> data(2 * kBlockSize, 0);
    if (ReadBlockFromFlash(FPGA, Address, data.data()) != 0 ||
        ReadBlockFromFlash(FPGA, Address + kBlockSize, data.data() + kBlockSize) != 0)
        return false;
    uint32_t code = 0;
    if (firmware::FindUserIdTag(data.data(), data.size(), code)) {
        usercode = code;
        return true;
    }
    // Lives outside the loop, so a walk broken off at the end of one block continues in the next.
    firmware::BitstreamWalkState state;
    size_t pos = firmware::FindBitstreamCommands(data.data(), data.size());
    // Held in 64 bits so that adding pos cannot wrap past the 32-bit address range before it is
    // checked.
    uint64_t base = Address;  // flash address of data[0]
    // Starts at 2 for the two blocks already read; the limit below keeps odd flash contents from
    // causing endless reads.
    for (uint32_t reads = 2;; ++reads) {
        switch (firmware::WalkBitstreamCommands(data.data(), data.size(), pos, state, code)) {
        case firmware::BitstreamWalkResult::UserCode:
            usercode = code;
            return true;
        case firmware::BitstreamWalkResult::NoResult:
            return false;
        case firmware::BitstreamWalkResult::NeedMore:
            break;
        }
        // Go on with the 256 bytes where the next command starts.
        base += pos;
        if (reads >= kMaxUsercodeFlashReads || base > 0xFFFFFFFFull)
            return false;
        data.assign(kBlockSize, 0);
        if (ReadBlockFromFlash(FPGA, uint32_t(base), data.data()) != 0)
            return false;
        // The new data[0] is the command at base, so the offset starts over.
        pos = 0;
    }
}

uint32_t CVekUsbFactory::GetXilinxFlashOffset(CFirmwareDestination dest)
{
    // This value is returned if the call leaves offset unwritten and SetStatusAndThrow does not
    // throw.
    uint32_t offset = 0xFFFFFFFFu;
    SetStatusAndThrow(VekUsb_GetXilinxFlashOffset(GetDeviceHandle(), ToCode(dest), &offset));
    return offset;
}

uint32_t CVekUsbFactory::GetXilinxFlashReadCommand(CFirmwareDestination dest)
{
    uint32_t command = 0;
    SetStatusAndThrow(VekUsb_GetXilinxFlashReadCommand(GetDeviceHandle(), ToCode(dest), &command));
    return command;
}

// ---- compare ----

struct CVekUsbFactory::Compare {
    // State shared by one compare run. The strings are references to the caller's, so the object
    // must not outlive CompareFirmware, and text is appended to what they already hold.
    const std::string& file;
    CFirmwareDestination dest;
    ProgressCallback progress;
    void* context;
    std::string& errors;
    std::string& protocol;
    // Every text method updates it; CompareFirmware hands the final value to the status callback.
    std::string last;  // the last text produced
    int differences = 0;

    void Error(const std::string& text)
    {
        // Goes to the error text alone, as Note goes to the protocol alone; findings about the
        // device contents go to both.
        errors += text;
        last = text;
    }
    void Note(const std::string& text)
    {
        protocol += text;
        last = text;
    }
    void Both(const std::string& text)
    {
        errors += text;
        protocol += text;
        last = text;
    }
    void Progress(int32_t percent) const
    {
        // The callback may be null.
        if (progress)
            progress(context, percent);
    }
    // One differing byte; false once the tenth has stopped the compare.
    bool Difference(uint32_t address, uint8_t inFile, uint8_t inDevice)
    {
        Both(Format("Memory differs: Address: 0x%08X File: 0x%02X Device: 0x%02X\n", address, inFile, inDevice));
        // Differences 1 to 9 return true and the compare goes on; the tenth is still listed, then
        // the closing lines follow.
        if (++differences < kMaxDifferences)
            return true;
        Both("...\n");
        Both("Too many differences: stopped\n");
        return false;
    }
    // The version check both compares start with.
    bool Versions(bool fileRead, uint32_t fileVersion, bool deviceRead, uint32_t deviceVersion)
    {
        // The file is judged before the device, and neither version is used until both reads are
        // known to have worked.
        if (!fileRead) {
            Error("Could not read firmware version from file\n");
            return false;
        }
        if (!deviceRead) {
            Error("Could not get firmware version from device\n");
            return false;
        }
        // Different versions end the compare here, before any memory is read back.
        if (fileVersion != deviceVersion) {
            Both(Format("Firmware versions differ between file (%u.%02u) and device (%u.%02u)\n", Major(fileVersion),
                        Minor(fileVersion), Major(deviceVersion), Minor(deviceVersion)));
            return false;
        }
        Note(Format("Same firmware version in device and file: %u.%02u\n", Major(fileVersion), Minor(fileVersion)));
        return true;
    }
};

bool CVekUsbFactory::CompareFirmware(const std::string& FirmwareFile, const CVekUsbListEntry& listEntry,
                                     CFirmwareDestination dest, StatusCallback status, ProgressCallback progress,
                                     void* context, const std::string& /*prefix: not used*/, uint32_t LockMask,
                                     std::string& ErrorText, std::string& Protokoll)
{
    // Filled by position, so the order must match the members of Compare.
    Compare c{FirmwareFile, dest, progress, context, ErrorText, Protokoll, {}, 0};
    bool equal = false;
    bool connected = false;
    try {
        if (Connect(listEntry, LockMask) != 0) {
            c.Error("Could not connect to device\n");
        } else {
            connected = true;
            // The extension is lowered first, so .HEX is also compared record by record; any other
            // file is taken as a raw image from address 0.
            equal = firmware::FileExtensionLower(FirmwareFile) == ".hex" ? CompareRecords(c) : CompareBytes(c);
        }
    } catch (const std::exception&) {
        equal = false;
    } catch (const CUsbException&) {
        equal = false;
    }
    // Placed after the try block so that it also runs after an exception, but not when Connect
    // failed.
    if (connected)
        Disconnect();
    // Set directly, so this sentence reaches the status callback without being added to the
    // protocol.
    if (equal)
        c.last = "Firmwares are equal between file and device";
    // The text can still be empty, for example when Connect throws before anything was reported.
    if (status && !c.last.empty())
        status(context, c.last.c_str());
    return equal;
}

bool CVekUsbFactory::CompareBytes(Compare& c)
{
    uint32_t fileVersion = 0;
    const bool fileRead = GetFirmwareVersionFromFile(c.file, fileVersion);
    uint32_t deviceVersion = 0;
    const bool deviceRead = GetFirmwareVersion(c.dest, deviceVersion) == 0;
    if (!c.Versions(fileRead, fileVersion, deviceRead, deviceVersion))
        return false;
    std::vector<uint8_t> image;
    if (!firmware::ReadFileBytes(c.file, image)) {
        c.Error("Could not open firmware file\n");
        return false;
    }
    // Block addresses are 32 bits wide, so a larger image is refused before its size is cast.
    if (image.size() > 0xFFFFFFFFull) {
        c.Error("Could not open firmware file\n");
        return false;
    }
    const uint32_t size = uint32_t(image.size());
    // Rounds up: with 256-byte blocks, 600 bytes make 3 blocks, and the last one holds 88.
    const uint32_t blocks = (size + kBlockSize - 1) / kBlockSize;
    uint8_t piece[kBlockSize];
    for (uint32_t k = 0; k < blocks; ++k) {
        // Computed in 64 bits, as k * 100 could exceed 32. Three blocks report 0, 33 and 66.
        c.Progress(int32_t(uint64_t(k) * 100 / blocks));
        const uint32_t address = k * kBlockSize;
        const uint32_t n = std::min(kBlockSize, size - address);
        // The one-request read is a fallback for devices or addresses where the first fails; both
        // must fail to stop the compare. It also refills the buffer from scratch.
        if (DownloadFirmware(c.dest, address, piece, n) != 0 && ReadFirmwareBlock(c.dest, address, piece, n) != 0) {
            c.Error("DownloadFirmware failed\n");
            return false;
        }
        // Equal blocks are passed over whole; the byte loop runs just for a block that differs.
        if (std::memcmp(piece, image.data() + address, n) == 0)
            continue;
        for (uint32_t i = 0; i < n; ++i)
            if (piece[i] != image[address + i] && !c.Difference(address + i, image[address + i], piece[i]))
                return false;
    }
    // Up to nine differences get this far, and they still make the result not equal.
    if (c.differences)
        return false;
    c.Note(Format("Firmware is equal, length = 0x%08X\n", size));
    return true;
}

bool CVekUsbFactory::CompareRecords(Compare& c)
{
    // The file is read twice: this scan finds the version and counts the data records, and the
    // reader below then delivers the bytes.
    const firmware::HexImageScan scan = firmware::ScanHexFile(c.file);
    const bool fileRead = scan.status == firmware::HexStatus::EndOfFile && scan.hasVersion;
    uint32_t deviceVersion = 0;
    const bool deviceRead = GetFirmwareVersion(c.dest, deviceVersion) == 0;
    if (!c.Versions(fileRead, scan.version, deviceRead, deviceVersion))
        return false;
    firmware::CIntelHexReader reader;
    if (!reader.Open(c.file)) {
        c.Error("Could not open firmware file\n");
        return false;
    }
    // Runs of equal bytes: opened at their first address, closed at their
    // last (at a difference, a skipped record, a gap or the end).
    bool inRun = false;
    uint32_t runLast = 0;
    // Does nothing when no run is open, so it can be called at every possible end. It completes a
    // line begun earlier, as in "Address: 0x00000000 - 0x0000000F are equal".
    auto closeRun = [&] {
        if (inRun)
            c.Note(Format("0x%08X are equal\n", runLast));
        inRun = false;
    };
    uint32_t done = 0;
    uint32_t address = 0;
    int32_t n = 0;
    uint8_t data[firmware::kHexMaxRecordBytes];
    uint8_t device[firmware::kHexMaxRecordBytes];
    while (reader.ReadRecord(address, n, data)) {
        // Records without data bytes are neither compared nor counted.
        if (n <= 0)
            continue;
        // Guards the division when the scan counted no data records.
        if (scan.dataRecords)
            c.Progress(int32_t(uint64_t(done) * 100 / scan.dataRecords));
        ++done;
        // The version has already been compared, so a record holding it is noted and not read from
        // the device.
        if (firmware::HexVersionRecordKind(address) != PicType::UnknownPic) {
            closeRun();
            c.Note(Format("Skipped address 0x%08X in file, it contains the version: %u.%02u\n", address,
                          Major(scan.version), Minor(scan.version)));
            continue;
        }
        if (DownloadFirmware(c.dest, address, device, uint32_t(n)) != 0) {
            // The open line is finished first, or later protocol text would be joined to it.
            closeRun();
            c.Error("DownloadFirmware failed\n");
            return false;
        }
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t at = address + uint32_t(i);
            if (device[i] == data[i]) {
                // Detects a gap between records: after 0x0F, a byte at 0x20 ends the run and
                // starts a new one, while 0x10 extends it across the record boundary.
                if (inRun && at != runLast + 1)
                    closeRun();
                if (!inRun)
                    c.Note(Format("Address: 0x%08X - ", at));
                inRun = true;
                runLast = at;
                continue;
            }
            closeRun();
            // The tenth difference leaves at once; the run was closed just before, so the protocol
            // line is complete.
            if (!c.Difference(at, data[i], device[i]))
                return false;
        }
    }
    closeRun();
    // ReadRecord also returns false on a bad record. Anything but a proper end of file means part
    // of the image was not compared, so the result cannot be equal.
    if (reader.GetStatus() != firmware::HexStatus::EndOfFile) {
        c.Error("Could not open firmware file\n");
        return false;
    }
    return c.differences == 0;
}
