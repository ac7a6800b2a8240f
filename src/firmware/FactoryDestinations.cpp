// The factory's destination operations: counts, codes, names, serial numbers
// and their lengths, the serial change and the cold start.
#include <cstring>

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "firmware/VekUsbFactory.h"

namespace {

using vek::firmware::ToCode;
using vek::firmware::ToDestination;

}  // namespace

// Passes the library's count straight through; no status is recorded with the parent device.
uint32_t CVekUsbFactory::GetNumDestinations() { return VekUsb_GetNumDestinations(GetDeviceHandle()); }

CFirmwareDestination CVekUsbFactory::GetDestination(uint32_t index)
{
    // The code is converted as it comes, without a status being recorded, so callers have to judge
    // the destination returned.
    return ToDestination(VekUsb_GetDestinationCode(GetDeviceHandle(), index));
}

CFirmwareDestination CVekUsbFactory::GetDestination(const std::string& name)
{
    return ToDestination(VekUsb_GetDestinationByName(GetDeviceHandle(), name.c_str()));
}

std::string CVekUsbFactory::GetDestinationName(uint32_t index)
{
    char text[kTextBufferSize] = {};
    const uint32_t status = VekUsb_GetDestinationNameByIndex(GetDeviceHandle(), index, text, sizeof text);
    // After a failure the buffer may hold part of a name; cutting it at the first character makes
    // the result an empty string.
    if (status != 0)
        text[0] = '\0';
    // Recorded after the text is settled, since this call may throw or return.
    SetStatusAndThrow(status);
    return text;
}

std::string CVekUsbFactory::GetDestinationName(CFirmwareDestination dest)
{
    char text[kTextBufferSize] = {};
    const uint32_t status = VekUsb_GetDestinationNameByCode(GetDeviceHandle(), ToCode(dest), text, sizeof text);
    if (status != 0)
        text[0] = '\0';
    SetStatusAndThrow(status);
    return text;
}

std::string CVekUsbFactory::GetDestinationSerialNumber(CFirmwareDestination dest)
{
    char text[kTextBufferSize] = {};
    const uint32_t status = VekUsb_GetDestinationSerialNumber(GetDeviceHandle(), ToCode(dest), text, sizeof text);
    if (status != 0)
        text[0] = '\0';
    SetStatusAndThrow(status);
    return text;
}

void CVekUsbFactory::SetDestinationSerialNumber(CFirmwareDestination dest, const std::string& serial)
{
    // Refused before the cast to uint32_t, so a huge size cannot be cut down to a plausible one.
    // 65535 characters still pass this check.
    if (serial.size() > 0xFFFF) {
        SetStatusAndThrow(vek::Status_InvalidParameter);
        return;
    }
    // Data and size are passed separately, so the length does not depend on a terminating zero.
    SetStatusAndThrow(VekUsb_SetDestinationSerialNumber(GetDeviceHandle(), ToCode(dest), serial.data(),
                                                        uint32_t(serial.size())));
}

// Serves both length queries; the flag picks the library call, and the failure handling is shared.
uint32_t CVekUsbFactory::DestinationLength(CFirmwareDestination dest, bool maximum)
{
    uint32_t n = 0;
    const uint32_t status = maximum
                                ? VekUsb_GetDestinationSerialNumberMaxLength(GetDeviceHandle(), ToCode(dest), &n)
                                : VekUsb_GetDestinationSerialNumberMinLength(GetDeviceHandle(), ToCode(dest), &n);
    // Drops whatever the failed call may have written, so a failure reads as length 0.
    if (status != 0)
        n = 0;
    SetStatusAndThrow(status);
    return n;
}

uint32_t CVekUsbFactory::GetDestinationSerialNumberMinLength(CFirmwareDestination dest)
{
    return DestinationLength(dest, false);
}

uint32_t CVekUsbFactory::GetDestinationSerialNumberMaxLength(CFirmwareDestination dest)
{
    return DestinationLength(dest, true);
}

uint32_t CVekUsbFactory::ChangeSerialNumber(const uint16_t* text, uint32_t count)
{
    // The status goes back to the caller and is not recorded here, unlike in
    // SetDestinationSerialNumber.
    return VekUsb_ChangeSerialNumber(GetDeviceHandle(), text, count);
}

uint32_t CVekUsbFactory::Coldstart(CFirmwareDestination dest)
{
    // Just the low 16 bits of the code are passed: 0x12345 would go out as 0x2345.
    return VekUsb_Coldstart(GetDeviceHandle(), ToCode(dest) & 0xFFFFu);
}
