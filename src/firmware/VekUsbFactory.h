// The firmware factory: a device object that service tools use to put
// firmware into a device's destinations, read it back, compare it with an
// image file, read user codes out of configuration flash, and name
// destinations and their serial numbers.
//
// UpdateFirmware connects to the list entry's device, sends the image by the
// path that suits the device and the file, and disconnects:
// - a Cypress controller in its boot loader (vendor 0x04B4): an FX3 boot
//   image into product 0x00F3, an FX2 boot image into 0x8613 and 0x6473 (any
//   other product: false, nothing opened);
// - a ".hex" file (the extension lower-cased): Intel HEX, record by record,
//   with the image checksum and the end marker, then a port cycle;
// - any other file: raw, byte for byte from address 0, then programmed into
//   flash (destination 1, the USB controller: a cold start instead).
// Unless SkipWait, it then waits for the device to come back with a readable
// firmware version, on the library clock: 100 ms ticks (20 after a boot
// image, 100 after an upload), a connect and version read every tenth tick,
// and a last port cycle when the device never answered. The wait's outcome
// does not change the result; its texts show it.
//
// Texts go to the status callback, each one the caller's prefix followed by
// "Could not open file: " + path, "Uploading.. please wait...", "Erasing
// Flash... please wait...", "Flashing... please wait...", "Upload failed.",
// "Write to Flash failed.", "Please Wait ... n ...", "Upgrade finished" or
// the text of a failed connection's status. Progress (0 to 100 percent, never
// falling within one upload) goes to the progress callback. Either callback
// may be null. Both are called on the caller's thread, inside the call.
//
// Failure styles: UpdateFirmware and CompareFirmware report through their
// result and texts (no exception leaves them, whatever the exception
// setting); the block reads and DownloadFirmware return their status; the
// destination name, serial and length queries and the flash information
// queries record theirs (CUsbException when exceptions are enabled);
// ChangeSerialNumber and Coldstart return theirs and never throw.
//
// Contract: a CVekUsb (see core/device/VekUsb.h for its threads): one call
// at a time on one factory; each call connects (UpdateFirmware,
// CompareFirmware) or uses the device it is connected to (the other
// operations) and blocks for its requests and its waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/VekUsb.h"
#include "core/list/VekUsbListEntry.h"
#include "firmware/FirmwareDestination.h"
#include "firmware/VekUsbFactoryStatics.h"

class CVekUsbFactory : public CVekUsb, public CVekUsbFactoryStatics {
public:
    // Status texts and progress percentages of an update or a compare.
    using StatusCallback = void (*)(void* context, const char* text);
    using ProgressCallback = void (*)(void* context, int32_t percent);

    CVekUsbFactory() = default;
    ~CVekUsbFactory() override = default;

    DeviceEnum GetDeviceEnum() override { return VEK_DEVICE_USB; }

    // ---- update ----
    // True when the image went in: every RAM write and the start of a boot
    // image, every record with the checksum and the end marker of a HEX
    // image, the transfer and the flash write (or cold start) of a raw one.
    bool UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntry& listEntry, CFirmwareDestination dest,
                        StatusCallback status, ProgressCallback progress, void* context,
                        const std::string& prefix, bool SkipWait, uint32_t LockMask);

    // ---- read-back and compare ----
    // Compares the image file with the destination's contents (".hex":
    // record by record, any other file: byte by byte); appends its findings
    // to ErrorText and Protokoll; the status callback gets the last text. At
    // most 10 differences are listed. True when they are equal.
    bool CompareFirmware(const std::string& FirmwareFile, const CVekUsbListEntry& listEntry, CFirmwareDestination dest,
                         StatusCallback status, ProgressCallback progress, void* context,
                         const std::string& prefix, uint32_t LockMask, std::string& ErrorText,
                         std::string& Protokoll);
    // Reads length bytes of the destination's image from Address: request
    // 0x60 OUT with the start address, then 0x60 IN of length bytes, both
    // under one hold of the request lock. 0xE0100900 when fewer bytes came;
    // 0xE0100300 for a length above 65535 or a missing buffer.
    uint32_t DownloadFirmware(CFirmwareDestination dest, uint32_t Address, void* buffer, uint32_t length);
    // The older read-back, request 0x61 (addresses below 16 MiB).
    uint32_t ReadFirmwareBlock(CFirmwareDestination dest, uint32_t Address, void* buffer, uint32_t length);

    // ---- flash and EEPROM blocks (256 bytes; the buffer is zeroed first) ----
    static constexpr uint32_t kBlockSize = 256;
    // Reads through the register window at FPGA | Offset (control), + 4
    // (address), + 8 (data): 0, a register failure, or 0xE01F0007 when the
    // window stays busy (the buffer is then zero).
    uint32_t ReadBlockFromNVMEM(uint32_t FPGA, uint32_t Offset, uint32_t Address, uint8_t* buffer);
    uint32_t ReadBlockFromFlash(uint32_t FPGA, uint32_t Address, uint8_t* buffer);
    // The interface-board EEPROM: register 0xF10 is saved, zeroed for the
    // read and restored (when it could be read).
    uint32_t ReadBlockFromIFBGlobalEEprom(uint32_t Address, uint8_t* buffer);
    // The user code in the configuration flash from Address: the "UserID="
    // tag in the first 512 bytes, else the bitstream command walk, reading on
    // in 256-byte blocks (at most kMaxUsercodeFlashReads reads in all). False
    // (usercode 0xFFFFFF) when a read fails or the walk ends without one.
    bool GetUsercodeFromFlash(uint32_t FPGA, uint32_t Address, uint32_t& usercode);
    static constexpr uint32_t kMaxUsercodeFlashReads = 4096;

    // Request 0x4E items 0x201 and 0x202 of the destination (records; a
    // stalled offset query answers 0xFFFFFFFF with success).
    uint32_t GetXilinxFlashOffset(CFirmwareDestination dest);
    uint32_t GetXilinxFlashReadCommand(CFirmwareDestination dest);

    // ---- destinations ----
    uint32_t GetNumDestinations();
    // 0xFFFFFFFF (UnknownDest) when there is none.
    CFirmwareDestination GetDestination(uint32_t index);
    CFirmwareDestination GetDestination(const std::string& name);
    // Texts of at most 99 characters; empty when the query failed (records).
    std::string GetDestinationName(uint32_t index);
    std::string GetDestinationName(CFirmwareDestination dest);
    std::string GetDestinationSerialNumber(CFirmwareDestination dest);
    // Sends the text's bytes without a terminating NUL (records).
    void SetDestinationSerialNumber(CFirmwareDestination dest, const std::string& serial);
    // 0 when the request fails (records).
    uint32_t GetDestinationSerialNumberMinLength(CFirmwareDestination dest);
    uint32_t GetDestinationSerialNumberMaxLength(CFirmwareDestination dest);
    // count UTF-16 code units with request 0x55 (returns).
    uint32_t ChangeSerialNumber(const uint16_t* text, uint32_t count);
    // Request 0x53 for the destination's low 16 bits, outside the request
    // lock (returns).
    uint32_t Coldstart(CFirmwareDestination dest);

    // Texts of destinations travel in buffers of this size.
    static constexpr uint32_t kTextBufferSize = 100;

private:
    struct Session;
    bool LoadFx3(Session& s);
    bool LoadFx2(Session& s);
    bool UploadRaw(Session& s);
    bool UploadHex(Session& s);
    bool EraseCheck(Session& s, uint32_t productId);
    void WaitForDevice(Session& s, int ticks);
    bool ReadVersionOf(CFirmwareDestination dest);

    struct Compare;
    bool CompareBytes(Compare& c);
    bool CompareRecords(Compare& c);

    uint32_t DestinationLength(CFirmwareDestination dest, bool maximum);
};
