/*
 * Programs and reads back the amplifier's range, amplification and gain tables. Public methods
 * choose a request code and pass through one of four private helpers, for an indexed 8-byte record
 * or a single 32-bit word; the 16-byte frequency ranges are packed in place, with their two limits
 * coded. Reads refuse null outputs before sending and otherwise write every output, 0 on failure.
 */
#include "functions/accessories/PgaDevice.h"

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "functions/accessories/AccessoryRequest.h"

using namespace vek::accessories;
using vek::le::Get16;
using vek::le::Get32;
using vek::le::Put16;
using vek::le::Put32;

namespace vek::accessories {

// 5000 becomes 5, while 1500 becomes 0x800005DC. Decoding restores the input exactly for multiples
// of 1000 and for other values below 2^31.
uint32_t EncodePgaFrequency(uint32_t frequency)
{
    return frequency % 1000 == 0 ? frequency / 1000 : frequency | 0x80000000u;
}

// Inverse of EncodePgaFrequency: 5 gives 5000 and 0x800005DC gives 1500. Bit 31 alone decides
// which form applies.
uint32_t DecodePgaFrequency(uint32_t value)
{
    return (value & 0x80000000u) ? value & 0x7FFFFFFFu : value * 1000u;
}

}  // namespace vek::accessories

namespace {

// Keeps the low 16 bits, so index 0x10002 addresses entry 2.
uint16_t Index(uint32_t index) { return uint16_t(index & 0xFFFF); }

}  // namespace

CPgaDevice::~CPgaDevice() = default;
DeviceEnum CPgaDevice::GetDeviceEnum() { return VEK_PGA_DEVICE; }

// Record layout: a in bytes 0 to 3, b in 4 and 5, c in 6 and 7. b and c are cut silently, so a b
// of 0x12345 goes out as 0x2345. ReadTriple must keep the same offsets.
uint32_t CPgaDevice::SendTriple(uint16_t wValue, uint32_t index, uint32_t a, uint32_t b, uint32_t c)
{
    uint8_t r[8];
    Put32(r, a);
    Put16(r + 4, uint16_t(b & 0xFFFF));
    Put16(r + 6, uint16_t(c & 0xFFFF));
    return Write(GetDeviceHandle(), kPgaRequest, wValue, Index(index), r, sizeof r);
}

uint32_t CPgaDevice::ReadTriple(uint16_t wValue, uint32_t index, uint32_t* a, uint32_t* b, uint32_t* c)
{
    if (!a || !b || !c)
        return vek::Status_InvalidParameter;
    uint8_t r[8];
    const uint32_t status = ReadExact(GetDeviceHandle(), kPgaRequest, wValue, Index(index), r, sizeof r);
    // ReadExact succeeds only with all 8 bytes, so the record is never decoded from a partial
    // answer.
    const bool ok = status == 0;
    *a = ok ? Get32(r) : 0;
    *b = ok ? Get16(r + 4) : 0;
    *c = ok ? Get16(r + 6) : 0;
    return status;
}

uint32_t CPgaDevice::SendWord(uint16_t wValue, uint32_t value)
{
    uint8_t r[4];
    Put32(r, value);
    return Write(GetDeviceHandle(), kPgaRequest, wValue, 0, r, sizeof r);
}

uint32_t CPgaDevice::ReadWord(uint16_t wValue, uint32_t* value)
{
    // On this path no request is sent.
    if (!value)
        return vek::Status_InvalidParameter;
    uint8_t r[4];
    const uint32_t status = ReadExact(GetDeviceHandle(), kPgaRequest, wValue, 0, r, sizeof r);
    *value = status == 0 ? Get32(r) : 0;
    return status;
}

uint32_t CPgaDevice::SetGain(uint32_t channel, uint32_t a, uint32_t b, uint32_t c)
{
    return SendTriple(kPgaSetGain, channel, a, b, c);
}

// Carries no channel or data; gains are sent beforehand with SetGain.
uint32_t CPgaDevice::ApplyGains() { return Write(GetDeviceHandle(), kPgaRequest, kPgaApplyGains, 0, nullptr, 0); }

uint32_t CPgaDevice::DefineNumFrequencyRanges(uint32_t n) { return SendWord(kPgaDefineNumFrequencyRanges, n); }

uint32_t CPgaDevice::DefineFrequencyRange(uint32_t index, uint32_t low, uint32_t high, uint32_t c, uint32_t d)
{
    uint8_t r[16];
    // Each limit is coded on its own, so one range can mix forms: 500 goes out as 0x800001F4 and
    // 5000 as 5. c and d are sent as they are.
    Put32(r, EncodePgaFrequency(low));
    Put32(r + 4, EncodePgaFrequency(high));
    Put32(r + 8, c);
    Put32(r + 12, d);
    return Write(GetDeviceHandle(), kPgaRequest, kPgaDefineFrequencyRange, Index(index), r, sizeof r);
}

uint32_t CPgaDevice::DefineNumAmplifications(uint32_t n) { return SendWord(kPgaDefineNumAmplifications, n); }

uint32_t CPgaDevice::DefineAmplification(uint32_t index, uint32_t a, uint32_t b, uint32_t c)
{
    return SendTriple(kPgaDefineAmplification, index, a, b, c);
}

uint32_t CPgaDevice::GetNumFrequencyRanges(uint32_t* n) { return ReadWord(kPgaGetNumFrequencyRanges, n); }

uint32_t CPgaDevice::GetFrequencyRange(uint32_t index, uint32_t* low, uint32_t* high, uint32_t* c, uint32_t* d)
{
    // All four pointers are required, even if the caller wants just the limits; with one missing,
    // none of the outputs is written.
    if (!low || !high || !c || !d)
        return vek::Status_InvalidParameter;
    uint8_t r[16];
    const uint32_t status = ReadExact(GetDeviceHandle(), kPgaRequest, kPgaGetFrequencyRange, Index(index), r, sizeof r);
    const bool ok = status == 0;
    *low = ok ? DecodePgaFrequency(Get32(r)) : 0;
    *high = ok ? DecodePgaFrequency(Get32(r + 4)) : 0;
    *c = ok ? Get32(r + 8) : 0;
    *d = ok ? Get32(r + 12) : 0;
    return status;
}

uint32_t CPgaDevice::GetNumAmplifications(uint32_t* n) { return ReadWord(kPgaGetNumAmplifications, n); }

uint32_t CPgaDevice::GetAmplification(uint32_t index, uint32_t* a, uint32_t* b, uint32_t* c)
{
    return ReadTriple(kPgaGetAmplification, index, a, b, c);
}

uint32_t CPgaDevice::GetGain(uint32_t channel, uint32_t* a, uint32_t* b, uint32_t* c)
{
    return ReadTriple(kPgaGetGain, channel, a, b, c);
}
