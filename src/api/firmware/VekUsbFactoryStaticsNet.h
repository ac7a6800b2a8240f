// The object API's static firmware-file operations: version and user-code
// extraction from image files, the FX3 image queries and destination display
// labels. The factory's object API class takes them as its own statics by
// deriving from this class (CVekUsbFactoryNet::GetFirmwareVersionFromFile).
//
// Contract: any thread; calls share no state; the file operations block
// while they read the file. File problems are results (false, 0, empty
// text), never exceptions. FindFirmwareVersionMagicInBuffer throws
// CUsbExceptionNet (0xA010000D, "Parameter out of Range") for a length below 0
// or past the end of the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/firmware/CFirmwareDestinationNet.h"
#include "firmware/Fx3Image.h"

namespace Vek::Usb {

class CVekUsbFactoryStaticsNet {
public:
    static constexpr uint32_t FX3VEKDataAddress = vek::firmware::kFx3VekDataAddress;
    static constexpr uint32_t FX3VEKDataDeviceIdOffset = vek::firmware::kFx3VekDataDeviceIdOffset;
    static constexpr uint32_t FX3VEKDataVersionOffset = vek::firmware::kFx3VekDataVersionOffset;
    static constexpr uint32_t FX3VEKDataIFB2ImageOffset = vek::firmware::kFx3VekDataIFB2ImageOffset;
    static constexpr uint32_t FX3VEKDataIFB1ImageOffset = vek::firmware::kFx3VekDataIFB1ImageOffset;

    // The version text of the marker in the first length bytes of buffer;
    // Position = the index of the last marker met, -1 when none.
    static std::string FindFirmwareVersionMagicInBuffer(const std::vector<uint8_t>& buffer, int32_t length,
                                                        int32_t& Position);
    static bool GetFirmwareVersionFromFile(const std::string& FirmwareFile, uint32_t& Version, int32_t& Position);
    static bool GetFirmwareVersionFromFile(const std::string& FirmwareFile, uint32_t& Version);
    static bool GetFirmwareVersionFromHexFile(const std::string& FirmwareFile, uint32_t& Version);
    static bool GetUsercodeFromBitFile(const std::string& FirmwareFile, uint32_t& Usercode);
    static uint32_t GetChecksumFromFX3Image(const std::string& FirmwareFile);
    static uint32_t GetUSBDeviceIDFromFX3Image(const std::string& FirmwareFile);
    static std::string GetDestinationDisplayLabel(const std::string& RawLabel, CFirmwareDestinationNet dest);
};

}  // namespace Vek::Usb
