/*
 * Sends a firmware file to a USB device and waits for the device to answer again. UpdateFirmware
 * packs its arguments into a Session and picks a loader by the listed vendor and product, or by
 * file extension for other vendors. Each loader reads the whole file before it connects, writes
 * through the device handle, disconnects, and then hands over to WaitForDevice unless the caller
 * skips the wait. That wait opens and closes connections of its own, so the loader's connection
 * has to be closed first. The wait's outcome reaches the caller as status text and does not change
 * the returned result.
 */
#include "firmware/VekUsbFactory.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "core/list/DeviceId.h"
#include "core/request/VendorRequest.h"
#include "firmware/FileBytes.h"
#include "firmware/IntelHexReader.h"
#include "platform/Clock.h"

namespace {

using namespace vek;
using vek::firmware::ToCode;

// Texts of the update.
constexpr const char* kTextCouldNotOpen = "Could not open file: ";
constexpr const char* kTextUploading = "Uploading.. please wait...";
constexpr const char* kTextErasing = "Erasing Flash... please wait...";
constexpr const char* kTextFlashing = "Flashing... please wait...";
constexpr const char* kTextUploadFailed = "Upload failed.";
constexpr const char* kTextWriteToFlashFailed = "Write to Flash failed.";
constexpr const char* kTextFinished = "Upgrade finished";

// FX2: the CPU-control register, the image header and the RAM.
constexpr uint32_t kFx2Cpucs = 0xE600;
constexpr size_t kFx2HeaderSize = 8;
constexpr uint32_t kFx2RamSize = 0x10000;
// Each record's 16-bit length field also carries the end flag: 0x8001 means one byte, and the last
// record.
constexpr uint16_t kFx2LastRecord = 0x8000;
constexpr uint16_t kFx2LengthMask = 0x7FFF;
// FX3: magic, then records from byte 4.
constexpr size_t kFx3FirstRecord = 4;

// Raw upload: the flash write's address, destination 1 cold-starts instead.
constexpr uint32_t kFlashWriteAddress = 0xFFF00000u;
constexpr uint32_t kUsbControllerDestination = 1;

// Intel HEX upload.
constexpr uint32_t kHexBufferLimit = 0x200000;
constexpr uint32_t kHexEndMarkerAddress = 0xFFFFFFFFu;
constexpr uint8_t kHexEndMarkerByte = 0;
constexpr uint32_t kHexChecksumBytes = 4;

// Erase check: the product it applies to, the version range and the windows
// of destinations 64 to 70.
constexpr int32_t kEraseCheckProduct = 0xC541;
constexpr uint32_t kEraseCheckFirstVersion = 7;
constexpr uint32_t kEraseCheckLastVersion = 21;
// Indexed by destination code minus 64, so the order and count must match IsWindowDestination:
// code 67 uses base 0x9000.
constexpr uint32_t kWindowBases[] = {0, 0x8000, 0xC000, 0x9000, 0xA000, 0xD000, 0xE000};
constexpr uint32_t kWindowControl = 0x30;
constexpr uint32_t kWindowAddress = 0x34;
constexpr uint32_t kWindowData = 0x38;
constexpr uint32_t kWindowReadCommand = 3;
constexpr uint32_t kWindowBusy = 0x100;
// Counts register reads, not time; there is no sleep between them.
constexpr int kWindowBusyReads = 1000;

// The wait for the device.
constexpr int kTicksAfterBootImage = 20;
constexpr int kTicksAfterUpload = 100;
constexpr platform::Millis kTickMs = 100;
constexpr platform::Millis kFinalCycleMs = 500;

bool IsWindowDestination(uint32_t code) { return code >= 64 && code <= 70; }

}  // namespace

// The arguments of one update. file, entry and prefix are references to the caller's objects, so a
// Session must not outlive the UpdateFirmware call.
struct CVekUsbFactory::Session {
    const std::string& file;
    const CVekUsbListEntry& entry;
    CFirmwareDestination dest;
    StatusCallback status;
    ProgressCallback progress;
    void* context;
    const std::string& prefix;
    bool skipWait;
    uint32_t lockMask;

    void Say(std::string_view text) const
    {
        // The joined text is a temporary that lives until the callback returns; a callback that
        // wants to keep it must copy it.
        if (status)
            status(context, (prefix + std::string(text)).c_str());
    }
    void Progress(int32_t percent) const
    {
        if (progress)
            progress(context, percent);
    }
};

bool CVekUsbFactory::UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntry& listEntry,
                                    CFirmwareDestination dest, StatusCallback status, ProgressCallback progress,
                                    void* context, const std::string& prefix, bool SkipWait, uint32_t LockMask)
{
    Session s{FirmwareFile, listEntry, dest, status, progress, context, prefix, SkipWait, LockMask};
    // A throw skips the Disconnect inside the loaders, so the common exit below closes the
    // connection for them. It may also run before any Connect, for instance when memory runs out
    // while the file is read.
    try {
        const DeviceId id = listEntry.GetDeviceId();
        if (id.IdVendor == products::kCypressVendorId) {
            if (id.IdProduct == products::kCypressFx3)
                return LoadFx3(s);
            if (id.IdProduct == products::kCypressFx2Lp || id.IdProduct == products::kCypressFx1)
                return LoadFx2(s);
            return false;
        }
        if (firmware::FileExtensionLower(FirmwareFile) == ".hex")
            return UploadHex(s);
        return UploadRaw(s);
    } catch (const std::exception&) {
    } catch (const CUsbException&) {
    }
    // Out of memory, or a device call that threw: the update failed.
    Disconnect();
    return false;
}

// ---- boot images of the Cypress controllers ----

bool CVekUsbFactory::LoadFx3(Session& s)
{
    std::vector<uint8_t> image;
    if (!firmware::ReadFileBytes(s.file, image)) {
        s.Say(kTextCouldNotOpen + s.file);
        return false;
    }
    if (image.size() < 2 || image[0] != 'C' || image[1] != 'Y')
        return false;
    // Every record must lie within the file and a record of length 0 must
    // end the list before anything is written.
    struct Record {
        uint32_t address;
        size_t offset;
        uint32_t length;
    };
    std::vector<Record> records;
    uint32_t entry = 0;
    bool ended = false;
    for (size_t pos = kFx3FirstRecord; !ended;) {
        // The min stops the unsigned subtraction from wrapping when the file is shorter than pos:
        // a 2-byte "CY" file leaves 0, not a huge remainder.
        if (image.size() - std::min(pos, image.size()) < 8)
            return false;
        const uint32_t words = le::Get32(image.data() + pos);
        const uint32_t address = le::Get32(image.data() + pos + 4);
        pos += 8;
        if (words == 0) {
            // The record of length 0 carries no data; its address is where execution starts once
            // all the others are written.
            entry = address;
            ended = true;
            break;
        }
        // In 32 bits a count of 0x40000000 words would wrap to 0 bytes and pass the checks; in 64
        // bits it is 0x100000000 and fails.
        const uint64_t bytes = uint64_t(words) * 4;
        // Within the file, and within the controller's 32-bit address space.
        if (bytes > image.size() - pos || address + bytes > 0x100000000ull)
            return false;
        records.push_back({address, pos, uint32_t(bytes)});
        pos += size_t(bytes);
    }
    if (Connect(s.entry, s.lockMask) != 0)
        return false;
    s.Say(kTextUploading);
    bool ok = true;
    for (const Record& r : records)
        if (VekUsb_CypressRamWrite(GetDeviceHandle(), r.address, image.data() + r.offset, r.length) != 0) {
            ok = false;
            break;
        }
    // Execution starts only after every record has been written, so a partly loaded image is never
    // run.
    if (ok)
        ok = VekUsb_CypressRamExecute(GetDeviceHandle(), entry) == 0;
    Disconnect();
    if (!s.skipWait)
        WaitForDevice(s, kTicksAfterBootImage);
    return ok;
}

bool CVekUsbFactory::LoadFx2(Session& s)
{
    std::vector<uint8_t> image;
    if (!firmware::ReadFileBytes(s.file, image)) {
        s.Say(kTextCouldNotOpen + s.file);
        return false;
    }
    if (Connect(s.entry, s.lockMask) != 0)
        return false;
    s.Say(kTextUploading);
    vekusb_hal_device_t* h = GetDeviceHandle();
    const uint8_t hold = 1;
    // Writing 1 to the CPU-control register holds the processor in reset while its RAM is
    // replaced.
    bool ok = VekUsb_CypressRamWrite(h, kFx2Cpucs, &hold, 1) == 0;

    // Gather contiguous records into blocks; the record with bit 15 set is
    // the last. The whole list is checked before anything but the hold is
    // written, so a broken image leaves the CPU held.
    struct Block {
        uint32_t start = 0;
        bool readFirst = false;  // starts one byte early, that byte read back
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
    bool last = false;
    // An image shorter than the header leaves last false, which fails the load below.
    if (ok && image.size() >= kFx2HeaderSize) {
        for (size_t pos = kFx2HeaderSize; !last;) {
            if (image.size() - pos < 4) {
                ok = false;
                break;
            }
            // Lengths and addresses are big-endian here, unlike the FX3 image: bytes 80 01 E6 00
            // mean one last byte for address 0xE600.
            const uint16_t field = uint16_t((image[pos] << 8) | image[pos + 1]);
            const uint32_t address = uint32_t((image[pos + 2] << 8) | image[pos + 3]);
            const uint32_t n = field & kFx2LengthMask;
            last = (field & kFx2LastRecord) != 0;
            pos += 4;
            // A record may end exactly at 0x10000. pos cannot be past the end here, because the 4
            // header bytes were checked first.
            if (n > image.size() - pos || address + n > kFx2RamSize) {
                ok = false;
                break;
            }
            const bool appends = !blocks.empty() &&
                                 blocks.back().start + blocks.back().bytes.size() == address;
            if (!appends) {
                Block b;
                // Keeps every block's start even. A 3-byte record at 0x0101 becomes a 4-byte block
                // at 0x0100, and a next record at 0x0104 still appends to it, since the added byte
                // counts in the size.
                b.readFirst = (address & 1) != 0;
                b.start = b.readFirst ? address - 1 : address;
                if (b.readFirst)
                    b.bytes.push_back(0);
                blocks.push_back(std::move(b));
            }
            blocks.back().bytes.insert(blocks.back().bytes.end(), image.begin() + static_cast<ptrdiff_t>(pos),
                                       image.begin() + static_cast<ptrdiff_t>(pos + n));
            pos += n;
        }
    }
    // Without a record marked last the list is incomplete and no block is written.
    ok = ok && last;
    for (size_t i = 0; ok && i < blocks.size(); ++i) {
        Block& b = blocks[i];
        // The placeholder is filled just before its own block is written, so it picks up what
        // earlier blocks stored at that address. Blocks go out in file order for the same reason.
        if (b.readFirst && VekUsb_CypressRamRead(h, b.start, b.bytes.data(), 1) != 0)
            ok = false;
        else if (VekUsb_CypressRamWrite(h, b.start, b.bytes.data(), uint32_t(b.bytes.size())) != 0)
            ok = false;
    }
    Disconnect();
    if (!s.skipWait)
        WaitForDevice(s, kTicksAfterBootImage);
    return ok;
}

// ---- uploads into a device of the maker ----

bool CVekUsbFactory::EraseCheck(Session& s, uint32_t productId)
{
    // True means the upload may go on, also where the check does not apply: another product, a
    // code outside 64 to 79, a version that cannot be read or one outside 7 to 21. Codes 71 to 79
    // get the erase message but no window check.
    const uint32_t code = ToCode(s.dest);
    if (productId != uint32_t(kEraseCheckProduct) || (code & 0xFFF0u) != 64)
        return true;
    uint32_t version = 0;
    if (GetFirmwareVersion(s.dest, version) != 0 || version < kEraseCheckFirstVersion ||
        version > kEraseCheckLastVersion)
        return true;
    s.Say(kTextErasing);
    if (!IsWindowDestination(code))
        return true;
    vekusb_hal_device_t* h = GetDeviceHandle();
    const uint32_t base = kWindowBases[code - 64];
    uint32_t offset = 0xFFFFFFFFu;
    if (VekUsb_GetXilinxFlashOffset(h, code, &offset) != 0)
        return false;
    static constexpr uint8_t kErased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // A 4-byte upload of 0xFF comes before the read-back; the word read through the window
    // afterwards must be all ones.
    if (VekUsb_UploadMemory(h, code, kErased, sizeof kErased, 0, s.progress, s.context) != 0)
        return false;
    // Any register failure, or a window that stays busy, fails the check.
    if (TryWriteRegister(base + kWindowAddress, offset) != 0 ||
        TryWriteRegister(base + kWindowControl, kWindowReadCommand) != 0)
        return false;
    bool idle = false;
    // The data register is read only after the busy bit has cleared, as until then the read
    // command is still running.
    for (int i = 0; i < kWindowBusyReads && !idle; ++i) {
        uint32_t control = 0;
        if (TryReadRegisterBlock(base + kWindowControl, &control, 1) != 0)
            return false;
        idle = (control & kWindowBusy) == 0;
    }
    if (!idle)
        return false;
    uint32_t word = 0;
    if (TryReadRegisterBlock(base + kWindowData, &word, 1) != 0)
        return false;
    return word == 0xFFFFFFFFu;
}

bool CVekUsbFactory::UploadRaw(Session& s)
{
    std::vector<uint8_t> image;
    if (!firmware::ReadFileBytes(s.file, image)) {
        s.Say(kTextCouldNotOpen + s.file);
        return false;
    }
    // The device calls take a 32-bit length, so a larger file is refused before the cast below
    // could cut it.
    if (image.size() > std::numeric_limits<uint32_t>::max()) {
        s.Say(kTextUploadFailed);
        return false;
    }
    const uint32_t length = uint32_t(image.size());
    if (const uint32_t status = Connect(s.entry, s.lockMask); status != 0) {
        s.Say(GetErrorText(status));
        return false;
    }
    const uint32_t code = ToCode(s.dest);
    // Needs the open connection, and must precede the real upload because it uploads bytes of its
    // own to the same destination.
    if (!EraseCheck(s, uint32_t(s.entry.GetDeviceId().IdProduct))) {
        s.Say(kTextUploadFailed);
        Disconnect();
        return false;
    }
    s.Say(kTextUploading);
    if (VekUsb_UploadMemory(GetDeviceHandle(), code, image.data(), length, 0, s.progress, s.context) != 0) {
        s.Say(kTextUploadFailed);
        Disconnect();
        return false;
    }
    s.Say(kTextFlashing);
    bool ok = true;
    if (code == kUsbControllerDestination) {
        VekUsb_Coldstart(GetDeviceHandle(), kUsbControllerDestination);
    } else if (VekUsb_WriteToFlash(GetDeviceHandle(), code, kFlashWriteAddress, length) != 0) {
        s.Say(kTextWriteToFlashFailed);
        ok = false;
    }
    Disconnect();
    if (!s.skipWait)
        WaitForDevice(s, kTicksAfterUpload);
    return ok;
}

bool CVekUsbFactory::UploadHex(Session& s)
{
    // One read of the file serves the scan and the upload.
    std::string text;
    // Both readers below keep only a view of this string, so it must stay alive and unchanged
    // until the upload is over.
    if (!firmware::ReadFileText(s.file, text)) {
        s.Say(kTextCouldNotOpen + s.file);
        return false;
    }
    firmware::CIntelHexReader scanner;
    scanner.OpenMemory(text);
    // The first pass supplies what the second needs in advance: the controller kind for the filler
    // and the range rule, and the record count for the progress.
    const firmware::HexImageScan scan = firmware::ScanHexImage(scanner);
    if (scan.status != firmware::HexStatus::EndOfFile) {
        // A corrupt image is never sent, not even in part.
        s.Say(kTextUploadFailed);
        return false;
    }
    const bool pic32 = scan.picType == PicType::PIC32;
    firmware::CIntelHexReader reader;
    reader.OpenMemory(text);
    if (Connect(s.entry, s.lockMask) != 0) {
        s.Say(kTextUploadFailed);
        return false;
    }
    vekusb_hal_device_t* h = GetDeviceHandle();
    const uint32_t code = ToCode(s.dest);
    uint32_t size = 0;
    // A size below the checksum's 4 bytes counts as a failed size request.
    const bool sizeKnown = GetDestinationMemorySize(s.dest, size) == 0 && size >= kHexChecksumBytes;
    VekUsb_PrepareDestinationUpload(h, code);
    std::vector<uint8_t> buffer;
    if (sizeKnown && size < kHexBufferLimit) {
        buffer.resize(size);
        // Bytes the image does not set still count in the checksum: an untouched group of 4 adds
        // 0x3FC for PIC32 and 0x2FD for the other kinds.
        const uint8_t last = pic32 ? 0xFF : 0x00;
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = (i % 4 == 3) ? last : 0xFF;
    }
    s.Say(kTextUploading);
    s.Progress(0);

    bool ok = true;
    uint32_t uploaded = 0;
    uint32_t address = 0;
    int32_t n = 0;
    uint8_t data[firmware::kHexMaxRecordBytes];
    while (ok && reader.ReadRecord(address, n, data)) {
        // Address and start records come back with length 0 and have nothing to send.
        if (n <= 0)
            continue;
        // Image offsets are signed and 64 bits wide: only [0, size) reaches
        // the buffer, whatever the address.
        int64_t offset = address;
        // Addresses from 0x1FC00000 are counted back from the end of the memory, those from
        // 0x1D000000 by their low 22 bits. With size 0x80000, a 16-byte record at 0x1FC00010
        // starts at offset 0x7FFE0, and one at 0x1D001000 at 0x1000.
        if (address >= 0x1FC00000u)
            offset = int64_t(size) - int64_t(address & 0x3FFFFFu) - n;
        else if (address >= 0x1D000000u)
            offset = int64_t(address & 0x3FFFFFu);
        if (sizeKnown) {
            for (int32_t i = 0; i < n && ok; ++i) {
                const int64_t o = offset + i;
                // For PIC32 one byte outside the memory stops the upload before its record is
                // sent. For other kinds such bytes are left out of the checksum, while the record
                // still goes to the device under its full address.
                if (o >= 0 && o < int64_t(size)) {
                    if (!buffer.empty())
                        buffer[size_t(o)] = data[i];
                } else if (pic32) {
                    ok = false;
                }
            }
            if (!ok)
                break;
        }
        if (VekUsb_UploadMemory(h, code, data, uint32_t(n), address, nullptr, nullptr) != 0) {
            ok = false;
            break;
        }
        ++uploaded;
        if (scan.dataRecords > 0)
            s.Progress(int32_t(uint64_t(uploaded) * 100 / scan.dataRecords));
    }
    if (ok && !buffer.empty()) {
        // The PIC32 sum takes in the whole buffer; the others leave out the last 4 bytes, where
        // the checksum itself is written.
        const size_t summed = pic32 ? buffer.size() : buffer.size() - kHexChecksumBytes;
        uint32_t checksum = 0;
        for (size_t i = 0; i < summed; ++i)
            checksum += buffer[i];
        uint8_t word[kHexChecksumBytes];
        le::Put32(word, checksum);
        ok = VekUsb_WriteMemoryBlock(h, code, size - kHexChecksumBytes, word, sizeof word) == 0;
    }
    // The end marker goes out only after all data and any checksum were accepted; a failure before
    // this point leaves it unsent.
    if (ok) {
        const uint8_t marker = kHexEndMarkerByte;
        ok = VekUsb_WriteMemoryBlock(h, code, kHexEndMarkerAddress, &marker, 1) == 0;
    }
    if (ok) {
        s.Say(kTextFlashing);
        // Must come before Disconnect, since it acts on the connected device.
        CyclePort();
    }
    Disconnect();
    if (!ok) {
        s.Say(kTextUploadFailed);
        return false;
    }
    if (!s.skipWait)
        WaitForDevice(s, kTicksAfterUpload);
    return true;
}

// ---- the wait ----

bool CVekUsbFactory::ReadVersionOf(CFirmwareDestination dest)
{
    DriverVersion_t list;
    GetVersion(list, dest);
    // Only the success of the version request counts, not the version number itself.
    return list.EntryOf(dest) != nullptr && list.GetStatus(dest) == 0;
}

void CVekUsbFactory::WaitForDevice(Session& s, int ticks)
{
    // After a Bootstrap update the polling asks the DSP for its version instead; the last try
    // after the port cycle asks for the updated destination itself.
    const CFirmwareDestination during =
        ToCode(s.dest) == ToCode(CFirmwareDestination::Bootstrap) ? CFirmwareDestination::DSP : s.dest;
    bool back = false;
    for (int tick = 1; tick < ticks && !back; ++tick) {
        // The number shown rises once per 10 ticks, about every second: ticks 1 to 10 show 1, tick
        // 11 shows 2.
        s.Say("Please Wait ... " + std::to_string((tick + 9) / 10) + " ...");
        platform::SleepMs(kTickMs);
        if (tick % 10 != 0)
            continue;
        if (Connect(s.entry, s.lockMask) == 0) {
            // A device that connects but gives no version does not count as back, and the polling
            // goes on.
            back = ReadVersionOf(during);
            Disconnect();
        }
    }
    // The last resort: cycle the port if the device still connects, give it 500 ms, then try once
    // more.
    if (!back) {
        if (Connect(s.entry, s.lockMask) == 0) {
            CyclePort();
            Disconnect();
        }
        platform::SleepMs(kFinalCycleMs);
        if (Connect(s.entry, s.lockMask) == 0) {
            back = ReadVersionOf(s.dest);
            Disconnect();
        }
    }
    if (back)
        s.Say(kTextFinished);
}
