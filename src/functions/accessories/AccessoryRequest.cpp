/*
 * Wraps the request layer's vendor transfers as status-returning reads and writes; ReadExact
 * builds on ReadSome, and ThrowOnError turns a status into an exception for callers that prefer
 * one.
 */
#include "functions/accessories/AccessoryRequest.h"

#include <cstring>
#include <vector>

#include "core/Status.h"
#include "core/UsbException.h"
#include "core/request/VendorRequest.h"

namespace vek::accessories {

uint32_t ReadExact(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                   uint32_t size)
{
    // The answer lands in a scratch buffer, so out stays untouched on failure: with size 4 and 3
    // bytes received, nothing is copied.
    std::vector<uint8_t> answer(size);
    uint32_t received = 0;
    const uint32_t status = ReadSome(device, request, wValue, wIndex, answer.data(), size, &received);
    if (status != 0)
        return status;
    if (received < size)
        return Status_ErrorShortTransfer;
    if (size != 0)
        std::memcpy(out, answer.data(), size);
    return 0;
}

uint32_t ReadSome(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                  uint32_t size, uint32_t* received)
{
    uint32_t transferred = 0;
    // The count is capped at size, so callers can use it as a loop bound. received is written
    // without a null check.
    const uint32_t status = VekUsb_VendorRequestIn(device, request, wValue, wIndex, out, size, &transferred);
    *received = status == 0 ? (transferred < size ? transferred : size) : 0;
    return status;
}

uint32_t Write(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data,
               uint32_t length)
{
    return VekUsb_VendorRequestOut(device, request, wValue, wIndex, length ? data : nullptr, length);
}

void ThrowOnError(uint32_t status)
{
    if (status != 0)
        throw CUsbException(status);
}

}  // namespace vek::accessories
