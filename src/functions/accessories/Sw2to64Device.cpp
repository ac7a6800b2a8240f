/*
 * Reads and sets the switch's channels, either singly with the channel in wIndex or as one block
 * with two channels per byte. Every status passes through ThrowOnError, so code after such a call
 * runs only on success.
 */
#include "functions/accessories/Sw2to64Device.h"

#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "functions/accessories/AccessoryRequest.h"

using namespace vek::accessories;

namespace {

// Rounds up so that an odd last channel gets a byte of its own: 4 channels take 2 bytes and 5 take
// 3.
uint32_t PackedBytes(uint16_t n) { return (uint32_t(n) + 1) / 2; }

}  // namespace

CSw2to64Device::~CSw2to64Device() = default;
DeviceEnum CSw2to64Device::GetDeviceEnum() { return VEK_SW2TO64_DEVICE; }

uint16_t CSw2to64Device::GetNumber()
{
    uint8_t r[2];
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, kSw2to64Number, 0, r, sizeof r));
    return vek::le::Get16(r);
}

void CSw2to64Device::GetChannels(uint16_t n, uint8_t* values)
{
    if (!values && n != 0)
        ThrowOnError(vek::Status_InvalidParameter);
    std::vector<uint8_t> packed(PackedBytes(n));
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, kSw2to64GetChannels, 0, packed.data(),
                           uint32_t(packed.size())));
    // Starts only after the full block has arrived, so a failure leaves values untouched. With n =
    // 3, the bytes 0x21 and 0x03 unpack to 1, 2, 3, and the test against n prevents a write to
    // values[3].
    for (uint32_t k = 0; k < packed.size(); ++k) {
        values[2 * k] = packed[k] & 0x0F;
        if (2 * k + 1 < n)
            values[2 * k + 1] = uint8_t(packed[k] >> 4);
    }
}

void CSw2to64Device::SetChannels(uint16_t n, const uint8_t* values)
{
    if (!values && n != 0)
        ThrowOnError(vek::Status_InvalidParameter);
    std::vector<uint8_t> packed(PackedBytes(n));
    for (uint32_t k = 0; k < packed.size(); ++k) {
        // Masking keeps a large value out of its neighbour's nibble: 18 is packed as 2. For odd n
        // the last high nibble stays 0.
        uint8_t b = values[2 * k] & 0x0F;
        if (2 * k + 1 < n)
            b = uint8_t(b + ((values[2 * k + 1] << 4) & 0xF0));
        packed[k] = b;
    }
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kSw2to64SetChannels, 0, packed.data(),
                       uint32_t(packed.size())));
}

uint8_t CSw2to64Device::GetChannel(uint16_t channel)
{
    uint8_t value = 0;
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, kSw2to64GetChannel, channel, &value, 1));
    return value;
}

// The byte is sent whole; the cut to 4 bits happens only in SetChannels.
void CSw2to64Device::SetChannel(uint16_t channel, uint8_t value)
{
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kSw2to64SetChannel, channel, &value, 1));
}
