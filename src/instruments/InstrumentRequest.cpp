/*
 * Wraps vendor control transfers so that instrument code deals in whole answers, 32-bit words and
 * texts instead of raw byte counts. Word reads go through the exact-size read and then the
 * little-endian decoder, while writes go straight to the request layer. Nothing here keeps state;
 * a failure reaches the caller only as the returned status.
 */
#include "instruments/InstrumentRequest.h"

#include <cstring>
#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

namespace vek::instruments {

uint32_t ReadExact(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                   uint32_t size)
{
    // The answer lands in a local buffer first, so a failed or short transfer leaves out
    // untouched.
    std::vector<uint8_t> answer(size);
    uint32_t transferred = 0;
    const uint32_t status =
        VekUsb_VendorRequestIn(device, request, wValue, wIndex, answer.data(), size, &transferred);
    if (status != 0)
        return status;
    if (transferred < size)
        return Status_ErrorShortTransfer;
    // memcpy needs valid pointers even for zero bytes, so an empty read skips it.
    if (size != 0)
        std::memcpy(out, answer.data(), size);
    return 0;
}

uint32_t ReadWord(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t& value)
{
    uint8_t bytes[4];
    const uint32_t status = ReadExact(device, kInstrumentRequest, wValue, wIndex, bytes, sizeof bytes);
    if (status == 0)
        value = Get32(bytes);
    return status;
}

uint32_t WriteWord(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return VekUsb_VendorRequestOut(device, kInstrumentRequest, wValue, wIndex, bytes, sizeof bytes);
}

uint32_t WriteBytes(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, const void* data,
                    uint32_t length)
{
    return VekUsb_VendorRequestOut(device, kInstrumentRequest, wValue, wIndex, length ? data : nullptr, length);
}

std::string TextOf(const uint8_t* bytes, uint32_t length, uint32_t limit)
{
    // The zero byte may be absent, so the scan also stops at the smaller of length and limit.
    const uint32_t n = length < limit ? length : limit;
    uint32_t end = 0;
    while (end < n && bytes[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char*>(bytes), end);
}

uint32_t ToWIndex(int64_t value, uint16_t& wIndex)
{
    if (value < 0 || value > 0xFFFF)
        return Status_ParameterOutOfRange;
    wIndex = static_cast<uint16_t>(value);
    return 0;
}

}  // namespace vek::instruments
