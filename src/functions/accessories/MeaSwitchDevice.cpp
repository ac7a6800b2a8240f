/*
 * Reads and writes the electrode switch pattern, as raw bytes or as one bool per switch, and sets
 * the channel tester's signal parameters. The bool forms convert and then go through the byte
 * forms, so both share the same requests and error path. Failures leave as exceptions from
 * ThrowOnError.
 */
#include "functions/accessories/MeaSwitchDevice.h"

#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "functions/accessories/AccessoryRequest.h"

using namespace vek::accessories;

CMeaSwitchDevice::~CMeaSwitchDevice() = default;
DeviceEnum CMeaSwitchDevice::GetDeviceEnum() { return VEK_MEA_SWITCH_DEVICE; }

uint16_t CMeaSwitchDevice::GetNumber()
{
    uint8_t bytes[2];
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, kSwitchNumber, 0, bytes, sizeof bytes));
    return vek::le::Get16(bytes);
}

void CMeaSwitchDevice::GetPattern(uint8_t* pattern)
{
    // Checked here because ReadExact copies into its output without a null check.
    if (!pattern)
        ThrowOnError(vek::Status_InvalidParameter);
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, kSwitchGetPattern, 0, pattern, kPatternBytes));
}

void CMeaSwitchDevice::GetPatternBool(bool* switches)
{
    if (!switches)
        ThrowOnError(vek::Status_InvalidParameter);
    // Reading into a local first means that a failed request throws before switches is touched.
    // Afterwards all 128 entries are written: byte 1 equal to 0x04 sets switches[10] and clears
    // the other seven of that byte.
    uint8_t pattern[kPatternBytes];
    GetPattern(pattern);
    for (uint32_t i = 0; i < kPatternBytes; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            switches[8 * i + j] = (pattern[i] >> j) & 1;
}

void CMeaSwitchDevice::SetPattern(const uint8_t* pattern, uint32_t length)
{
    if (!pattern && length != 0)
        ThrowOnError(vek::Status_InvalidParameter);
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kSwitchSetPattern, 0, pattern, length));
}

void CMeaSwitchDevice::SetPattern(const bool* switches, uint32_t count)
{
    if (!switches && count != 0)
        ThrowOnError(vek::Status_InvalidParameter);
    // (count + 7) / 8 without wrapping; a pattern beyond one request is
    // refused by the request layer.
    const uint32_t bytes = count / 8 + (count % 8 ? 1 : 0);
    // Tested before the buffer is allocated; the largest accepted pattern is 65535 bytes, or
    // 524280 switches.
    if (bytes > 0xFFFF)
        ThrowOnError(vek::Status_InvalidParameter);
    // Starts zeroed, so the loop needs to set bits only for closed switches: switch 10 sets bit 2
    // of byte 1.
    std::vector<uint8_t> packed(bytes, 0);
    for (uint32_t n = 0; n < count; ++n)
        if (switches[n])
            packed[n / 8] = uint8_t(packed[n / 8] | (1u << (n % 8)));
    // The uint8_t pointer selects the byte overload, so this does not recurse. A count of 0
    // arrives there as length 0, which is accepted.
    SetPattern(packed.data(), bytes);
}

CChannelTestDevice::~CChannelTestDevice() = default;
DeviceEnum CChannelTestDevice::GetDeviceEnum() { return VEK_CHANNELTEST_DEVICE; }

void CChannelTestDevice::SetWaveform(uint32_t waveform)
{
    // The value travels in wIndex without a data stage, so 0x10001 is sent as 1.
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kTesterWaveform, uint16_t(waveform & 0xFFFF), nullptr, 0));
}

void CChannelTestDevice::SetFrequency(uint32_t frequency)
{
    // Sent as four data bytes because a 32-bit frequency would not fit in wIndex.
    uint8_t bytes[4];
    vek::le::Put32(bytes, frequency);
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kTesterFrequency, 0, bytes, sizeof bytes));
}

void CChannelTestDevice::SetAmplitude(uint32_t amplitude)
{
    ThrowOnError(
        Write(GetDeviceHandle(), kInstrumentRequest, kTesterAmplitude, uint16_t(amplitude & 0xFFFF), nullptr, 0));
}

void CChannelTestDevice::SetAttenuation(uint32_t attenuation)
{
    ThrowOnError(
        Write(GetDeviceHandle(), kInstrumentRequest, kTesterAttenuation, uint16_t(attenuation & 0xFFFF), nullptr, 0));
}
