/*
 * Forwards the image-file and label operations to the native static class, converting only what
 * differs between the two interfaces. No object or device is involved, so results go straight back
 * to the caller and no status is recorded. The buffer search is the one operation that checks its
 * arguments here, because it turns a vector and a signed length into a raw pointer and an unsigned
 * count.
 */
#include "api/firmware/VekUsbFactoryStaticsNet.h"

#include "api/core/UsbExceptionNet.h"
#include "core/Status.h"
#include "firmware/VekUsbFactoryStatics.h"

namespace Vek::Usb {

std::string CVekUsbFactoryStaticsNet::FindFirmwareVersionMagicInBuffer(const std::vector<uint8_t>& buffer,
                                                                       int32_t length, int32_t& Position)
{
    // A length equal to the buffer size passes, as does 0; for a 4-byte buffer, 5 and -1 both
    // throw. Position is left untouched in that case.
    if (length < 0 || static_cast<size_t>(length) > buffer.size()) {
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    }
    // The cast cannot change the value, since negative lengths were refused above.
    return CVekUsbFactoryStatics::FindFirmwareVersionMagicInBuffer(buffer.data(), static_cast<uint32_t>(length),
                                                                   Position);
}

bool CVekUsbFactoryStaticsNet::GetFirmwareVersionFromFile(const std::string& FirmwareFile, uint32_t& Version,
                                                          int32_t& Position)
{
    return CVekUsbFactoryStatics::GetFirmwareVersionFromFile(FirmwareFile, Version, Position);
}

bool CVekUsbFactoryStaticsNet::GetFirmwareVersionFromFile(const std::string& FirmwareFile, uint32_t& Version)
{
    return CVekUsbFactoryStatics::GetFirmwareVersionFromFile(FirmwareFile, Version);
}

bool CVekUsbFactoryStaticsNet::GetFirmwareVersionFromHexFile(const std::string& FirmwareFile, uint32_t& Version)
{
    // Goes directly to the Intel HEX reader, so the extension dispatch of
    // GetFirmwareVersionFromFile plays no part.
    return CVekUsbFactoryStatics::GetFirmwareVersionFromHexFile(FirmwareFile, Version);
}

bool CVekUsbFactoryStaticsNet::GetUsercodeFromBitFile(const std::string& FirmwareFile, uint32_t& Usercode)
{
    return CVekUsbFactoryStatics::GetUsercodeFromBitFile(FirmwareFile, Usercode);
}

uint32_t CVekUsbFactoryStaticsNet::GetChecksumFromFX3Image(const std::string& FirmwareFile)
{
    return CVekUsbFactoryStatics::GetChecksumFromFX3Image(FirmwareFile);
}

uint32_t CVekUsbFactoryStaticsNet::GetUSBDeviceIDFromFX3Image(const std::string& FirmwareFile)
{
    return CVekUsbFactoryStatics::GetUSBDeviceIDFromFX3Image(FirmwareFile);
}

std::string CVekUsbFactoryStaticsNet::GetDestinationDisplayLabel(const std::string& RawLabel,
                                                                 CFirmwareDestinationNet dest)
{
    // Only the destination needs converting; the label text, with its placeholders, is expanded on
    // the native side.
    return CVekUsbFactoryStatics::GetDestinationDisplayLabel(RawLabel, ToNative(dest));
}

}  // namespace Vek::Usb
