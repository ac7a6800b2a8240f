/*
 * Exchanges byte blocks and text with a tester through a single register, one vendor request per
 * call. Reads call the request layer directly because they accept short answers, which ReadExact
 * would refuse; writes go through WriteBytes.
 */
#include "instruments/develop/ExternDTesterDevice.h"

#include "core/request/VendorRequest.h"
#include "instruments/InstrumentRequest.h"

using namespace vek::instruments;
using namespace vek::instruments::develop;

CExternDTesterDevice::~CExternDTesterDevice() = default;

DeviceEnum CExternDTesterDevice::GetDeviceEnum() { return VEK_EXTERN_D_TESTER_DEVICE; }

void CExternDTesterDevice::Read(void* buffer, uint32_t length, uint32_t* transferred)
{
    SetStatusAndThrow(
        VekUsb_VendorRequestIn(GetDeviceHandle(), kInstrumentRequest, kTesterBlock, 0, buffer, length, transferred));
}

std::string CExternDTesterDevice::Read2()
{
    uint8_t block[kTesterTextBlock] = {};
    uint32_t transferred = 0;
    const uint32_t status = VekUsb_VendorRequestIn(GetDeviceHandle(), kInstrumentRequest, kTesterBlock, 0, block,
                                                   sizeof block, &transferred);
    SetStatusAndThrow(status);
    // Only the bytes that arrived are scanned, so 5 bytes without a zero give 5 characters. If
    // SetStatusAndThrow does not throw, a failed read ends here with an empty text.
    return status == 0 ? TextOf(block, transferred, kTesterTextLength) : std::string();
}

void CExternDTesterDevice::Write(const void* data, uint32_t length)
{
    SetStatusAndThrow(WriteBytes(GetDeviceHandle(), kTesterBlock, 0, data, length));
}

void CExternDTesterDevice::Write2(const std::string& text)
{
    SetStatusAndThrow(WriteBytes(GetDeviceHandle(), kTesterBlock, 0, text.data(), RequestLength(text.size())));
}
