/*
 * Checks sizes and field values for vendor control requests and moves their bytes. Callers size a
 * transfer and narrow a 16-bit field first, then hand the results to the send or read calls;
 * ReadExact demands the full length, while ReadUpTo accepts a short answer and reports it.
 */
#include "robotics/UnitRequest.h"

#include <cstring>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

namespace vek::robotics {

uint32_t TransferLength(uint64_t count, uint64_t size, uint32_t* length)
{
    // Both factors stay below 2^32, so the product fits 64 bits.
    if (count > 0xFFFFFFFFu || size > 0xFFFFFFFFu || count * size > kMaxTransfer)
        return Status_InvalidParameter;
    *length = static_cast<uint32_t>(count * size);
    return 0;
}

uint32_t ToWord(uint32_t value, uint16_t* field)
{
    if (value > 0xFFFF)
        return Status_ParameterOutOfRange;
    *field = static_cast<uint16_t>(value);
    return 0;
}

uint32_t SendBytes(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data,
                   uint32_t length)
{
    return VekUsb_VendorRequestOut(device, request, wValue, wIndex, data, length);
}

uint32_t ReadExact(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
                   uint32_t length)
{
    uint32_t got = 0;
    uint32_t status = VekUsb_VendorRequestIn(device, request, wValue, wIndex, buffer, length, &got);
    // A request that succeeds with too few bytes becomes an error here, so 3 of 4 bytes received
    // clears all 4 below and no partial value is left.
    if (status == 0 && got < length)
        status = Status_ErrorShortTransfer;
    if (status != 0 && buffer && length != 0)
        std::memset(buffer, 0, length);
    return status;
}

uint32_t ReadUpTo(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
                  uint32_t length, uint32_t* transferred)
{
    uint32_t got = 0;
    const uint32_t status = VekUsb_VendorRequestIn(device, request, wValue, wIndex, buffer, length, &got);
    // Bytes counted by a failed request are reported as 0.
    if (transferred)
        *transferred = status == 0 ? got : 0;
    return status;
}

}  // namespace vek::robotics
