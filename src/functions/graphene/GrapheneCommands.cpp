/*
 * Reads and writes amplifier settings as small property records over vendor requests, and converts
 * between DAC codes and voltages. A graphene call goes through a helper that turns the optional
 * headstage, and a channel where there is one, into wIndex, then through ReadValue or WriteValue
 * for the four-byte transfer. Voltage calls combine two properties, the resolution and the code
 * pair, and fetch the resolution from the device each time because nothing is cached. The Intan
 * calls use the same property request for writing but read mostly through the value query, with
 * their own record sizes and index packing.
 */
#include "functions/graphene/GrapheneCommands.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::graphene;

namespace {

using Headstage = std::optional<uint32_t>;

// Returned when the device reports a resolution of 0, by which no voltage can be divided.
constexpr uint32_t kNoResolution = 0xA0230009;

// wIndex 0 without a headstage, else the headstage.
bool HeadstageIndex(Headstage headstage, uint16_t* wIndex)
{
    // No headstage and headstage 0 therefore address the same wIndex.
    const uint32_t value = headstage.value_or(0);
    // Without this check the cast would drop the upper bits, and 0x10000 would quietly address
    // headstage 0.
    if (value > 0xFFFF)
        return false;
    *wIndex = static_cast<uint16_t>(value);
    return true;
}

// The channel alone, or packed with the headstage.
bool ChannelIndex(Headstage headstage, uint32_t channel, uint16_t* wIndex)
{
    // Without a headstage the channel may use all 16 bits of wIndex.
    if (!headstage) {
        if (channel > 0xFFFF)
            return false;
        *wIndex = static_cast<uint16_t>(channel);
        return true;
    }
    // Both limits are checked before packing, since a channel reaching bit 12 would change the
    // headstage. Headstage 2 with channel 5 gives 0x2005.
    if (*headstage > kMaxPackedHeadstage || channel > kMaxPackedChannel)
        return false;
    *wIndex = static_cast<uint16_t>((*headstage << 12) | channel);
    return true;
}

// Reads exactly four bytes. The array reference makes the compiler reject a buffer of another
// size.
uint32_t In4(vekusb_hal_device_t* d, uint8_t request, uint16_t wValue, uint16_t wIndex, uint8_t (&b)[4])
{
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, request, wValue, wIndex, b, 4, &transferred);
    if (s != 0)
        return s;
    // A request can succeed and still deliver fewer bytes; that counts as an error, so callers
    // never interpret a partly filled buffer.
    return transferred < 4 ? Status_ErrorShortTransfer : 0;
}

// Writes to out only after a complete read, so the caller's value survives any failure.
template <class T>
uint32_t ReadValue(vekusb_hal_device_t* d, uint16_t property, uint16_t wIndex, T* out)
{
    // Keeps types such as bool or int16_t out, which have their own wrappers in GetBool and
    // GetPair.
    static_assert(sizeof(T) == 4);
    if (!out)
        return Status_InvalidParameter;
    uint8_t b[4] = {};
    if (const uint32_t s = In4(d, kPropertyRequest, property, wIndex, b))
        return s;
    // Copies the bytes in the host's own order and without any alignment demand on the buffer.
    std::memcpy(out, b, 4);
    return 0;
}

// The counterpart of ReadValue: the same four bytes, copied out of the value as they lie in
// memory.
template <class T>
uint32_t WriteValue(vekusb_hal_device_t* d, uint16_t property, uint16_t wIndex, T value)
{
    static_assert(sizeof(T) == 4);
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, wIndex, b, 4);
}

// The headstage range is checked before the pointer, so a call wrong in both ways reports the
// range error.
template <class T>
uint32_t Get(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, T* out)
{
    uint16_t wIndex = 0;
    if (!HeadstageIndex(headstage, &wIndex))
        return Status_ParameterOutOfRange;
    return ReadValue(d, property, wIndex, out);
}

template <class T>
uint32_t Set(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, T value)
{
    uint16_t wIndex = 0;
    if (!HeadstageIndex(headstage, &wIndex))
        return Status_ParameterOutOfRange;
    return WriteValue(d, property, wIndex, value);
}

// Reads a full 32-bit word and takes any nonzero value as true, because the property is four bytes
// wide and a bool is not.
uint32_t GetBool(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, bool* out)
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = Get(d, property, headstage, &v);
    if (s == 0)
        *out = v != 0;
    return s;
}

// A pair {i16, i16}.
uint32_t GetPair(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, int16_t* first, int16_t* second)
{
    // Both pointers are checked before the request, so either both halves are delivered or neither
    // is.
    if (!first || !second)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = Get(d, property, headstage, &v);
    // The first value is the low half and the second the high half, each with its own sign:
    // 0xFFFE0003 gives 3 and -2.
    if (s == 0) {
        *first = static_cast<int16_t>(v & 0xFFFF);
        *second = static_cast<int16_t>(v >> 16);
    }
    return s;
}

uint32_t SetPair(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, int16_t first, int16_t second)
{
    // The step through uint16_t stops sign extension; otherwise a negative first value would fill
    // the upper half and destroy the second. The pair -1 and 2 becomes 0x0002FFFF.
    const uint32_t v = uint32_t(uint16_t(first)) | (uint32_t(uint16_t(second)) << 16);
    return Set(d, property, headstage, v);
}

// Like Get, but wIndex carries the channel, so the allowed range of channels depends on whether a
// headstage is given.
template <class T>
uint32_t GetChannel(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, uint32_t channel, T* out)
{
    uint16_t wIndex = 0;
    if (!ChannelIndex(headstage, channel, &wIndex))
        return Status_ParameterOutOfRange;
    return ReadValue(d, property, wIndex, out);
}

template <class T>
uint32_t SetChannel(vekusb_hal_device_t* d, uint16_t property, Headstage headstage, uint32_t channel, T value)
{
    uint16_t wIndex = 0;
    if (!ChannelIndex(headstage, channel, &wIndex))
        return Status_ParameterOutOfRange;
    return WriteValue(d, property, wIndex, value);
}

// ---- voltages ----

enum class Form { VdVs, VdsVgs };

// Form chooses what the two results mean: the voltages of both codes, or Vds = Vd - Vs and Vgs =
// -Vs.
uint32_t GetVoltages(vekusb_hal_device_t* d, Headstage headstage, Form form, int32_t* first, int32_t* second)
{
    if (!first || !second)
        return Status_InvalidParameter;
    int32_t r = 0;
    // If this first read fails the outputs stay untouched, unlike a failure of the pair read
    // below.
    if (const uint32_t s = Get(d, kVoltageResolution, headstage, &r))
        return s;
    // A pair that was not read counts as {0, 0}.
    int16_t vd = 0, vs = 0;
    // A failure here does not return at once: both outputs are set to 0 and the failing status is
    // still handed back, so callers must look at the status before using the voltages.
    const uint32_t status = GetPair(d, kVdVsDac, headstage, &vd, &vs);
    if (status != 0)
        vd = vs = 0;
    // Widened before multiplying, because a 16-bit code times a 32-bit resolution can exceed 32
    // bits.
    const int64_t res = r;
    // With codes vd = 300, vs = 100 and a resolution of 50, the first form gives 15000 and 5000,
    // the second 10000 and -5000.
    if (form == Form::VdVs) {
        *first = LimitVoltage(int64_t(vd) * res);
        *second = LimitVoltage(int64_t(vs) * res);
    } else {
        *first = LimitVoltage((int64_t(vd) - int64_t(vs)) * res);
        *second = LimitVoltage(-(int64_t(vs) * res));
    }
    return status;
}

// The inverse of GetVoltages: one read for the resolution, then one write of both codes. Codes
// beyond the limit are clamped without an error, so a zero status does not prove that the exact
// voltages were set.
uint32_t SetVoltages(vekusb_hal_device_t* d, Headstage headstage, Form form, int32_t first, int32_t second)
{
    uint16_t wIndex = 0;
    if (!HeadstageIndex(headstage, &wIndex))
        return Status_ParameterOutOfRange;
    int32_t r = 0;
    if (const uint32_t s = Get(d, kVoltageResolution, headstage, &r))
        return s;
    // Must precede every VoltageToCode call, which divides by this value.
    if (r == 0)
        return kNoResolution;
    int16_t a = 0, b = 0;
    // Each voltage maps to its own code, so clamping one leaves the other as asked.
    if (form == Form::VdVs) {
        a = LimitCode(VoltageToCode(first, r));
        b = LimitCode(VoltageToCode(second, r));
    } else {
        // Solves the second form for the codes: vs = -g and vd = dcode - g. Vds 10000 and Vgs
        // -5000 at a resolution of 50 give dcode 200 and g -100, hence codes 300 and 100.
        const int64_t dcode = VoltageToCode(first, r);
        const int64_t g = VoltageToCode(second, r);
        // The difference is formed in 64 bits and clamped only afterwards. If just one of the two
        // codes is clamped, the resulting Vds differs from the requested one.
        a = LimitCode(dcode - g);
        b = LimitCode(-g);
    }
    return SetPair(d, kVdVsDac, headstage, a, b);
}

}  // namespace

namespace vek::graphene {

// Divides with rounding to the nearest code, halves away from zero; r must not be 0. Half of r is
// added towards the sign of the quotient because integer division cuts towards zero: with r = 100,
// 149 gives 1, 150 gives 2 and -150 gives -2.
int64_t VoltageToCode(int64_t v, int64_t r)
{
    // |v| < 2^31 and |r| <= 2^31: no step overflows 64 bits.
    const bool sameSign = (v < 0) == (r < 0);
    return (sameSign ? v + r / 2 : v - r / 2) / r;
}

// Clamps in 64 bits before narrowing, so a large code ends at the limit instead of wrapping to
// another sign. The range is symmetric about zero.
int16_t LimitCode(int64_t code) { return static_cast<int16_t>(std::clamp<int64_t>(code, -kCodeLimit, kCodeLimit)); }

// Saturates instead of wrapping: code 32767 at a resolution of 100000 would be 3276700000 and is
// reported as 2147483647.
int32_t LimitVoltage(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace vek::graphene

// ---- graphene: DAC codes and settings ----

uint32_t Graphene_GetVdVsDAC(vekusb_hal_device_t* d, int16_t* vd, int16_t* vs)
{
    // An empty headstage selects wIndex 0; the OfHeadstage variants pass their number, which
    // converts implicitly to a filled optional.
    return GetPair(d, kVdVsDac, std::nullopt, vd, vs);
}
uint32_t Graphene_GetVdVsDACOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t* vd, int16_t* vs)
{
    return GetPair(d, kVdVsDac, headstage, vd, vs);
}
uint32_t Graphene_SetVdVsDAC(vekusb_hal_device_t* d, int16_t vd, int16_t vs)
{
    return SetPair(d, kVdVsDac, std::nullopt, vd, vs);
}
uint32_t Graphene_SetVdVsDACOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t vd, int16_t vs)
{
    return SetPair(d, kVdVsDac, headstage, vd, vs);
}
uint32_t Graphene_GetVoltageReached(vekusb_hal_device_t* d, bool* reached)
{
    return GetBool(d, kVoltageReached, std::nullopt, reached);
}
uint32_t Graphene_GetVoltageReachedOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, bool* reached)
{
    return GetBool(d, kVoltageReached, headstage, reached);
}
uint32_t Graphene_GetVoltageRange(vekusb_hal_device_t* d, int32_t* range)
{
    return Get(d, kVoltageRange, std::nullopt, range);
}
uint32_t Graphene_GetVoltageRangeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* range)
{
    return Get(d, kVoltageRange, headstage, range);
}
uint32_t Graphene_SetVoltageRange(vekusb_hal_device_t* d, int32_t range)
{
    return Set(d, kVoltageRange, std::nullopt, range);
}
uint32_t Graphene_SetVoltageRangeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t range)
{
    return Set(d, kVoltageRange, headstage, range);
}
uint32_t Graphene_GetVoltageResolution(vekusb_hal_device_t* d, int32_t* resolution)
{
    return Get(d, kVoltageResolution, std::nullopt, resolution);
}
uint32_t Graphene_GetVoltageResolutionOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* resolution)
{
    return Get(d, kVoltageResolution, headstage, resolution);
}
// Later voltage calls read this value again, so changing it alters the voltages reported for
// unchanged DAC codes.
uint32_t Graphene_SetVoltageResolution(vekusb_hal_device_t* d, int32_t resolution)
{
    return Set(d, kVoltageResolution, std::nullopt, resolution);
}
uint32_t Graphene_SetVoltageResolutionOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t resolution)
{
    return Set(d, kVoltageResolution, headstage, resolution);
}
// Offsets are raw 16-bit values. The voltage conversions here do not take them into account.
uint32_t Graphene_GetDACOffset(vekusb_hal_device_t* d, int16_t* first, int16_t* second)
{
    return GetPair(d, kDacOffset, std::nullopt, first, second);
}
uint32_t Graphene_GetDACOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t* first, int16_t* second)
{
    return GetPair(d, kDacOffset, headstage, first, second);
}
uint32_t Graphene_SetDACOffset(vekusb_hal_device_t* d, int16_t first, int16_t second)
{
    return SetPair(d, kDacOffset, std::nullopt, first, second);
}
uint32_t Graphene_SetDACOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t first, int16_t second)
{
    return SetPair(d, kDacOffset, headstage, first, second);
}
uint32_t Graphene_GetCur2VolResistance(vekusb_hal_device_t* d, uint32_t* resistance)
{
    return Get(d, kCur2VolResistance, std::nullopt, resistance);
}
uint32_t Graphene_GetCur2VolResistanceOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* resistance)
{
    return Get(d, kCur2VolResistance, headstage, resistance);
}
uint32_t Graphene_GetADCOffset(vekusb_hal_device_t* d, uint32_t channel, int32_t* offset)
{
    return GetChannel(d, kAdcOffset, std::nullopt, channel, offset);
}
// With a headstage, the channel has to fit the packed index, a narrower range than in the plain
// variant.
uint32_t Graphene_GetADCOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, int32_t* offset)
{
    return GetChannel(d, kAdcOffset, headstage, channel, offset);
}
uint32_t Graphene_SetADCOffset(vekusb_hal_device_t* d, uint32_t channel, int32_t offset)
{
    return SetChannel(d, kAdcOffset, std::nullopt, channel, offset);
}
uint32_t Graphene_SetADCOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, int32_t offset)
{
    return SetChannel(d, kAdcOffset, headstage, channel, offset);
}
uint32_t Graphene_GetADCGain(vekusb_hal_device_t* d, uint32_t channel, uint32_t* gain)
{
    return GetChannel(d, kAdcGain, std::nullopt, channel, gain);
}
uint32_t Graphene_GetADCGainOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, uint32_t* gain)
{
    return GetChannel(d, kAdcGain, headstage, channel, gain);
}
uint32_t Graphene_SetADCGain(vekusb_hal_device_t* d, uint32_t channel, uint32_t gain)
{
    return SetChannel(d, kAdcGain, std::nullopt, channel, gain);
}
uint32_t Graphene_SetADCGainOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, uint32_t gain)
{
    return SetChannel(d, kAdcGain, headstage, channel, gain);
}

// ---- graphene: voltages ----

uint32_t Graphene_GetVdVs(vekusb_hal_device_t* d, int32_t* vd, int32_t* vs)
{
    return GetVoltages(d, std::nullopt, Form::VdVs, vd, vs);
}
uint32_t Graphene_GetVdVsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* vd, int32_t* vs)
{
    return GetVoltages(d, headstage, Form::VdVs, vd, vs);
}
uint32_t Graphene_GetVdsVgs(vekusb_hal_device_t* d, int32_t* vds, int32_t* vgs)
{
    return GetVoltages(d, std::nullopt, Form::VdsVgs, vds, vgs);
}
uint32_t Graphene_GetVdsVgsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* vds, int32_t* vgs)
{
    return GetVoltages(d, headstage, Form::VdsVgs, vds, vgs);
}
uint32_t Graphene_SetVdVs(vekusb_hal_device_t* d, int32_t vd, int32_t vs)
{
    return SetVoltages(d, std::nullopt, Form::VdVs, vd, vs);
}
uint32_t Graphene_SetVdVsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t vd, int32_t vs)
{
    return SetVoltages(d, headstage, Form::VdVs, vd, vs);
}
// Rewrites both DAC codes, even if only one of the two voltages is meant to change.
uint32_t Graphene_SetVdsVgs(vekusb_hal_device_t* d, int32_t vds, int32_t vgs)
{
    return SetVoltages(d, std::nullopt, Form::VdsVgs, vds, vgs);
}
uint32_t Graphene_SetVdsVgsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t vds, int32_t vgs)
{
    return SetVoltages(d, headstage, Form::VdsVgs, vds, vgs);
}

// ---- Intan ----

namespace {

// For records that are not one four-byte value, including empty ones; WriteValue covers the rest.
uint32_t PropertyOut(vekusb_hal_device_t* d, uint16_t property, uint16_t wIndex, const void* data, uint32_t length)
{
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, wIndex, data, length);
}

// Checks the index before narrowing it, since 0x10000 would otherwise ask for entry 0.
uint32_t Query(vekusb_hal_device_t* d, uint16_t item, uint32_t index, uint32_t* out)
{
    if (!out)
        return Status_InvalidParameter;
    if (index > 0xFFFF)
        return Status_ParameterOutOfRange;
    return VekUsb_QueryValue(d, item, static_cast<uint16_t>(index), out);
}

}  // namespace

// One eight-byte record with the upper index first, so both ends of the band change in a single
// request.
uint32_t IntanMea_SetBandwidthByIndex(vekusb_hal_device_t* d, uint32_t upperIndex, uint32_t lowerIndex)
{
    uint8_t b[8];
    std::memcpy(b, &upperIndex, 4);
    std::memcpy(b + 4, &lowerIndex, 4);
    return PropertyOut(d, intan::kBandwidthByIndex, 0, b, sizeof b);
}
uint32_t IntanMea_SetDSPHighPassByIndex(vekusb_hal_device_t* d, uint32_t index)
{
    return WriteValue(d, intan::kDspHighPassByIndex, 0, index);
}
// The request itself is the command: it carries no data.
uint32_t IntanMea_AmplifierSettle(vekusb_hal_device_t* d) { return PropertyOut(d, intan::kAmplifierSettle, 0, nullptr, 0); }
// The register number travels in wIndex and the value as data. No chip is named here, unlike in
// the matching read.
uint32_t IntanMea_SetIntanRegister(vekusb_hal_device_t* d, uint32_t registerNumber, uint32_t value)
{
    if (registerNumber > 0xFFFF)
        return Status_ParameterOutOfRange;
    return WriteValue(d, intan::kIntanRegister, static_cast<uint16_t>(registerNumber), value);
}
// Sends a single byte, passed through as given, which is why WriteValue does not fit.
uint32_t IntanMea_SetDiagnosticMode(vekusb_hal_device_t* d, uint8_t onoff)
{
    return PropertyOut(d, intan::kDiagnosticMode, 0, &onoff, 1);
}
uint32_t IntanMea_BeginImpedanceCheck(vekusb_hal_device_t* d, const uint32_t* configValues, uint32_t count)
{
    // A null pointer is allowed only with a count of 0. The limit keeps the byte length within 16
    // bits: 16383 words make 65532 bytes, one more would make 65536. Checking before the
    // multiplication also rules out a 32-bit overflow.
    if ((count != 0 && !configValues) || count > 0xFFFF / 4)
        return Status_InvalidParameter;
    return PropertyOut(d, intan::kImpedanceCheck, 0, configValues, count * 4);
}
uint32_t IntanMea_GetUpperFrequencyByIndex(vekusb_hal_device_t* d, uint32_t index, uint32_t* frequency)
{
    return Query(d, intan::kUpperFrequencyByIndex, index, frequency);
}
uint32_t IntanMea_GetLowerFrequencyByIndex(vekusb_hal_device_t* d, uint32_t index, uint32_t* frequency)
{
    return Query(d, intan::kLowerFrequencyByIndex, index, frequency);
}
// The wider result type leaves room for -1 as a separate marker beside the full unsigned range.
uint32_t IntanMea_GetDSPHighPassByIndex(vekusb_hal_device_t* d, uint32_t index, int64_t* highPass)
{
    if (!highPass)
        return Status_InvalidParameter;
    uint32_t raw = 0;
    const uint32_t s = Query(d, intan::kDspHighPassQuery, index, &raw);
    // Only the all-ones word becomes -1; 0xFFFFFFFE still comes out as the positive 4294967294. On
    // failure the caller's value is left alone.
    if (s == 0)
        *highPass = raw == 0xFFFFFFFFu ? -1 : int64_t(raw);
    return s;
}
// Range errors are reported before a null pointer, which is only noticed in Query.
uint32_t IntanMea_GetIntanRegister(vekusb_hal_device_t* d, uint32_t chip, uint32_t registerNumber, uint32_t* value)
{
    if (chip > intan::kMaxChipOrRegister || registerNumber > intan::kMaxChipOrRegister)
        return Status_ParameterOutOfRange;
    // The chip sits above the low eight bits, so chip 1 and register 5 ask for index 0x105. The
    // limits checked above keep the two parts from running into each other.
    return Query(d, intan::kIntanRegisterQuery, (chip << 8) + registerNumber, value);
}
// Unlike the register read, the channel is the whole query index and may use all 16 bits.
uint32_t IntanMea_GetImpedanceResult(vekusb_hal_device_t* d, uint32_t channel, uint32_t* result)
{
    return Query(d, intan::kImpedanceResult, channel, result);
}
