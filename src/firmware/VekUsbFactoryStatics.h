// The static operations of the firmware factory that need no device: version
// and user-code extraction from image files, the FX3 image queries and
// destination display labels. The factory device class takes them as its own
// statics by deriving from this class (CVekUsbFactory::GetFirmwareVersionFromFile).
//
// Contract (every operation):
// - Any thread; calls share no state. The file operations block while they
//   read the file (whole, into memory); nothing else blocks.
// - No exception leaves them: an unreadable file, a corrupt image or a lack
//   of memory is reported through the result (false, 0 or empty text).
#pragma once

#include <cstdint>
#include <string>

#include "firmware/FirmwareDestination.h"
#include "firmware/Fx3Image.h"

class CVekUsbFactoryStatics {
public:
    static constexpr uint32_t FX3VEKDataAddress = vek::firmware::kFx3VekDataAddress;
    static constexpr uint32_t FX3VEKDataDeviceIdOffset = vek::firmware::kFx3VekDataDeviceIdOffset;
    static constexpr uint32_t FX3VEKDataVersionOffset = vek::firmware::kFx3VekDataVersionOffset;
    static constexpr uint32_t FX3VEKDataIFB2ImageOffset = vek::firmware::kFx3VekDataIFB2ImageOffset;
    static constexpr uint32_t FX3VEKDataIFB1ImageOffset = vek::firmware::kFx3VekDataIFB1ImageOffset;

    // The version word (major << 16 | minor) of an image file, by its
    // lower-cased extension:
    //   .hex          the version record of the Intel-HEX image (false when
    //                 there is none or the file is not clean Intel HEX)
    //   .jbc          the "USERCODE" entry, as a version word
    //   .bit, .xsvf   GetUsercodeFromBitFile, as a version word (0 on failure)
    //   .lzw          the first 4 bytes, little-endian (false when shorter)
    //   any other     unpacked (gzip for .gz, else or then the Huffman format,
    //                 else as it is); the version marker, the marker in 4-byte
    //                 reversed order, else the trailing version text; true
    //                 whenever the file was read and is not empty
    // position = the index of the version marker in the (unpacked) data, -1
    // when the version did not come from a marker. version is 0 on failure.
    static bool GetFirmwareVersionFromFile(const std::string& path, uint32_t& version, int32_t& position);
    static bool GetFirmwareVersionFromFile(const std::string& path, uint32_t& version);
    // The Intel-HEX version scan alone (whatever the extension).
    static bool GetFirmwareVersionFromHexFile(const std::string& path, uint32_t& version);
    // The version marker's text in a buffer (see ImageVersion.h); position =
    // the index of the last marker met, -1 when none.
    static std::string FindFirmwareVersionMagicInBuffer(const uint8_t* data, uint32_t length, int32_t& position);
    // The user code of a .bit or .xsvf file: the "UserID=" tag, else the
    // bitstream command walk. usercode is 0xFFFFFF when the result is false.
    static bool GetUsercodeFromBitFile(const std::string& path, uint32_t& usercode);

    // The checksum word of an FX3 image file, and the device id of its data
    // block; 0 when not found or the file cannot be read.
    static uint32_t GetChecksumFromFX3Image(const std::string& path);
    static uint32_t GetUSBDeviceIDFromFX3Image(const std::string& path);

    // The text shown for a destination: every "%d" becomes dest as an unsigned
    // decimal number; then, from the left, each "$(" expression ")" (the
    // shortest with at least one character between, on one line) becomes the
    // value of its postfix expression (tokens split at spaces) as a signed
    // decimal number, or nothing when the value is -1234.
    static std::string GetDestinationDisplayLabel(const std::string& RawLabel, CFirmwareDestination dest);
};
