/// @file
/// The object API's static firmware-file operations: version and user-code
/// extraction from image files, the FX3 image queries and destination display
/// labels. The factory's object API class takes them as its own statics by
/// deriving from this class (CVekUsbFactoryNet::GetFirmwareVersionFromFile).
///
/// Contract: any thread; calls share no state; the file operations block
/// while they read the file. File problems are results (false, 0, empty
/// text), never exceptions. FindFirmwareVersionMagicInBuffer throws
/// CUsbExceptionNet (0xA010000D, "Parameter out of Range") for a length below 0
/// or past the end of the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/firmware/CFirmwareDestinationNet.h"
#include "firmware/Fx3Image.h"

namespace Vek::Usb {

/// The firmware factory's operations that need no device (see the file
/// comment for their failure rules).
class CVekUsbFactoryStaticsNet {
public:
    /// @name FX3 image data block
    /// Where an FX3 USB controller image keeps the maker's data block
    /// (address), and the byte offsets of its fields inside it.
    /// @{

    /// The address of the data block in the image (0x40037E00).
    static constexpr uint32_t FX3VEKDataAddress = vek::firmware::kFx3VekDataAddress;
    /// The USB device id (byte 4 of the block).
    static constexpr uint32_t FX3VEKDataDeviceIdOffset = vek::firmware::kFx3VekDataDeviceIdOffset;
    /// The version (byte 8).
    static constexpr uint32_t FX3VEKDataVersionOffset = vek::firmware::kFx3VekDataVersionOffset;
    /// The second interface-board image name (byte 12).
    static constexpr uint32_t FX3VEKDataIFB2ImageOffset = vek::firmware::kFx3VekDataIFB2ImageOffset;
    /// The first interface-board image name (byte 44).
    static constexpr uint32_t FX3VEKDataIFB1ImageOffset = vek::firmware::kFx3VekDataIFB1ImageOffset;
    /// @}

    /// The version text of the marker in the first length bytes of buffer;
    /// Position = the index of the last marker met, -1 when none.
    static std::string FindFirmwareVersionMagicInBuffer(const std::vector<uint8_t>& buffer, int32_t length,
                                                        int32_t& Position);
    /// The version word (major << 16 | minor) of an image file, by its
    /// extension (case ignored): ".hex" the Intel-HEX version record, ".jbc"
    /// the "USERCODE" entry, ".bit" and ".xsvf" the user code, ".lzw" its
    /// first 4 bytes; any other file is unpacked (gzip for ".gz", the
    /// library's Huffman format) and searched for the version marker
    /// "(>)major.minor(", else its trailing version text. Position = the
    /// marker's index in the unpacked bytes (-1 when the version came from
    /// elsewhere). False, with Version 0, when none is found or the file
    /// cannot be read.
    static bool GetFirmwareVersionFromFile(const std::string& FirmwareFile, uint32_t& Version, int32_t& Position);
    /// The same without the position.
    static bool GetFirmwareVersionFromFile(const std::string& FirmwareFile, uint32_t& Version);
    /// The Intel-HEX version record of the file, whatever its extension;
    /// false when the file is not clean Intel HEX or has no version record.
    static bool GetFirmwareVersionFromHexFile(const std::string& FirmwareFile, uint32_t& Version);
    /// The user code of a .bit or .xsvf file: its "UserID=" tag, else the
    /// bitstream's user-code command; false (Usercode 0xFFFFFF) when none.
    static bool GetUsercodeFromBitFile(const std::string& FirmwareFile, uint32_t& Usercode);
    /// The checksum word of an FX3 image file (0 when not found or unreadable).
    static uint32_t GetChecksumFromFX3Image(const std::string& FirmwareFile);
    /// The USB device id in the maker's data block of an FX3 image file (0
    /// when not found or unreadable).
    static uint32_t GetUSBDeviceIDFromFX3Image(const std::string& FirmwareFile);
    /// The text shown for a destination: every "%d" of RawLabel becomes dest
    /// as an unsigned decimal number, then each "$(" postfix expression ")"
    /// its value as a signed decimal number (nothing for -1234).
    static std::string GetDestinationDisplayLabel(const std::string& RawLabel, CFirmwareDestinationNet dest);
};

}  // namespace Vek::Usb
