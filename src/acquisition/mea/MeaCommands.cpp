#include "acquisition/mea/MeaCommands.h"

#include <cstring>
#include <vector>

#include "core/Status.h"
#include "core/request/VendorId.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using vek::mea::kStatusNoAnswer;
using vek::mea::kUnknownAnswer;

namespace {

constexpr uint8_t kQuery = 0x4E;
constexpr uint8_t kSetRate = 0x23;
constexpr uint8_t kGetRate = 0x46;
constexpr uint8_t kTrigger = 0x25;
constexpr uint8_t kGroup = 0x2D;
constexpr uint8_t kProperty = 0x2E;
constexpr uint32_t kMaxGroup = 255;

// An IN request into a cleared buffer; the transfer's own status (before a
// stall is mapped to the device's last USB error) goes to *transfer when
// given, for the queries that answer a default when the device stalled.
uint32_t In(MeaDevice* d, uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length,
            uint32_t* transfer = nullptr, uint32_t* received = nullptr)
{
    if (length)
        std::memset(buffer, 0, length);
    uint32_t transferred = 0;
    const uint32_t s =
        VekUsb_VendorRequestInEx(d, request, wValue, wIndex, buffer, length, &transferred, transfer);
    if (received)
        *received = transferred > length ? length : transferred;
    return s;
}

uint32_t In32(MeaDevice* d, uint8_t request, uint16_t wValue, uint16_t wIndex, uint32_t* value,
              uint32_t* transfer = nullptr)
{
    uint8_t b[4];
    const uint32_t s = In(d, request, wValue, wIndex, b, 4, transfer);
    std::memcpy(value, b, 4);
    return s;
}

// Whether the device refused the request with a stall.
bool Stalled(uint32_t transfer) { return VekUsb_RequestStalled(transfer); }

uint32_t Out(MeaDevice* d, uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    return VekUsb_VendorRequestOut(d, request, wValue, wIndex, data, length);
}

uint32_t Out32(MeaDevice* d, uint8_t request, uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return Out(d, request, wValue, wIndex, b, 4);
}

uint32_t Out32x2(MeaDevice* d, uint8_t request, uint16_t wValue, uint16_t wIndex, uint32_t a, uint32_t b)
{
    uint8_t bytes[8];
    std::memcpy(bytes, &a, 4);
    std::memcpy(bytes + 4, &b, 4);
    return Out(d, request, wValue, wIndex, bytes, 8);
}

// A plain query: the answer as received.
uint32_t Query(MeaDevice* d, uint16_t wValue, uint16_t wIndex, uint32_t* out)
{
    if (!out)
        return Status_InvalidParameter;
    return In32(d, kQuery, wValue, wIndex, out);
}

// A query whose unknown answer (and, with stallToo, a stall) gives a default.
uint32_t QueryOr(MeaDevice* d, uint16_t wValue, uint16_t wIndex, uint32_t* out, uint32_t fallback, bool stallToo,
                 bool noAnswerToo = false)
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t v = 0;
    uint32_t transfer = 0;
    const uint32_t s = In32(d, kQuery, wValue, wIndex, &v, &transfer);
    if ((s == 0 && v == kUnknownAnswer) || (stallToo && Stalled(transfer)) ||
        (noAnswerToo && s == kStatusNoAnswer)) {
        *out = fallback;
        return 0;
    }
    *out = v;
    return s;
}

uint16_t GroupValue(uint32_t vd, uint32_t sub) { return static_cast<uint16_t>(((vd & 0xFF) << 8) | (sub & 0xFF)); }

uint32_t GroupIn32(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t sub, uint32_t* out)
{
    if (group > kMaxGroup)
        return Status_ParameterOutOfRange;
    if (!out)
        return Status_InvalidParameter;
    return In32(d, kGroup, GroupValue(vd, sub), static_cast<uint16_t>(group), out);
}

bool TwentyFourBit(uint32_t mode) { return mode == 2 || mode == 3 || mode == 10 || mode == 11; }

// Range x 1000 / gain, formed in 64 bits and kept to 32 (the device's
// ranges reach millions of uV).
int32_t Scaled(int64_t microVolt, uint32_t milliGain)
{
    const int64_t v = microVolt * 1000 / static_cast<int64_t>(milliGain);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// ---- 0x4E ----

uint32_t Mea_GetNumberOfHWADCChannels(MeaDevice* d, uint32_t* n) { return Query(d, 14, 0, n); }
uint32_t Mea_GetNumberOfHWDigitalChannels(MeaDevice* d, uint32_t* n) { return Query(d, 15, 0, n); }
uint32_t Mea_GetNumberOfHWChannels(MeaDevice* d, uint32_t* n, uint32_t* transferStatus)
{
    if (!n)
        return Status_InvalidParameter;
    return In32(d, kQuery, 16, 0, n, transferStatus);
}

uint32_t Mea_GetGain(MeaDevice* d, uint32_t* milliGain)
{
    if (!milliGain)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = In32(d, kQuery, 17, 0, &v);
    if (s != 0) {
        *milliGain = 0;
        return s;
    }
    if (v == kUnknownAnswer) {
        *milliGain = 0;
        return Status_Stall;
    }
    *milliGain = (v & 0x80000000u) ? (v & 0x7FFFFFFFu) : v * 1000u;
    return 0;
}

uint32_t Mea_GetAdcOffset(MeaDevice* d, uint32_t channel, uint32_t* value)
{
    return Query(d, 18, static_cast<uint16_t>(channel), value);
}
uint32_t Mea_GetDacOffset(MeaDevice* d, uint32_t channel, uint32_t* value)
{
    return Query(d, 19, static_cast<uint16_t>(channel), value);
}
uint32_t Mea_GetEnumerationSpeed(MeaDevice* d, uint32_t* value) { return Query(d, 20, 0, value); }
uint32_t Mea_GetVoltageRangeIndex(MeaDevice* d, uint32_t vd, uint32_t* index)
{
    return Query(d, 22, static_cast<uint16_t>(vd), index);
}
uint32_t Mea_GetDataMode(MeaDevice* d, uint32_t vd, uint32_t* mode)
{
    return QueryOr(d, 23, static_cast<uint16_t>(vd), mode, 0, true, true);
}

uint32_t Mea_GetAdcDataFormat(MeaDevice* d, uint32_t vd, uint32_t* bits)
{
    const uint32_t s = QueryOr(d, 26, static_cast<uint16_t>(vd), bits, 16, true);
    if (s == 0 && *bits == 0)
        *bits = 16;
    return s;
}

uint32_t Mea_GetAnalogGain(MeaDevice* d, uint32_t* milliGain)
{
    if (!milliGain)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = In32(d, kQuery, 27, 0, &v);
    *milliGain = (s != 0 || v == kUnknownAnswer) ? 1000 : v;
    return 0;
}

uint32_t Mea_GetMaxSamplingFrequency(MeaDevice* d, uint32_t vd, uint32_t* hz)
{
    return QueryOr(d, 32, static_cast<uint16_t>(vd), hz, 50000, true);
}

uint32_t Mea_GetDefaultSamplingFrequency(MeaDevice* d, uint32_t* hz)
{
    if (!hz)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = In32(d, kQuery, 33, 0, &v);
    if (s != 0) {
        *hz = 50000;
        return s;
    }
    *hz = v == kUnknownAnswer ? 0 : v;
    return 0;
}

uint32_t Mea_GetMinSamplingFrequencyStepsize(MeaDevice* d, uint32_t* hz) { return QueryOr(d, 35, 0, hz, 1000, true); }

uint32_t Mea_GetNumberOfAnalogChannels(MeaDevice* d, uint32_t vd, uint32_t* n)
{
    return Query(d, 0x101, static_cast<uint16_t>(vd), n);
}
uint32_t Mea_GetNumberOfDigitalChannels(MeaDevice* d, uint32_t vd, uint32_t* n)
{
    return Query(d, 0x102, static_cast<uint16_t>(vd), n);
}
uint32_t Mea_GetNumberOfChecksumChannels(MeaDevice* d, uint32_t vd, uint32_t* n)
{
    return Query(d, 0x103, static_cast<uint16_t>(vd), n);
}
uint32_t Mea_GetNumberOfTimestampChannels(MeaDevice* d, uint32_t vd, uint32_t* n)
{
    return QueryOr(d, 0x104, static_cast<uint16_t>(vd), n, 0, false);
}
uint32_t Mea_GetNumberOfChannelsInBlock(MeaDevice* d, uint32_t vd, uint32_t* n)
{
    return Query(d, 0x10F, static_cast<uint16_t>(vd), n);
}
uint32_t Mea_GetNumberOfAudioChannels(MeaDevice* d, uint32_t* n) { return QueryOr(d, 0x120, 0, n, 0, false); }

uint32_t Mea_GetVoltageRangeInMicroVoltForIndex(MeaDevice* d, uint32_t index, int32_t* uV)
{
    if (!uV)
        return Status_InvalidParameter;
    uint32_t v = 0;
    uint32_t transfer = 0;
    const uint32_t s = In32(d, kQuery, 0x130, static_cast<uint16_t>(index), &v, &transfer);
    if (Stalled(transfer) || (s == 0 && v == kUnknownAnswer)) {
        *uV = index > 0 ? -1 : vek::mea::kDefaultMicroVoltRange;
        return 0;
    }
    if (s != 0 || v == 0xFFFFFFFFu) {
        *uV = static_cast<int32_t>(v);
        return s;
    }
    if (v & 0x80000000u) {
        *uV = static_cast<int32_t>(v & 0x7FFFFFFFu);
    } else {
        const uint64_t micro = uint64_t(v) * 1000;
        *uV = micro > INT32_MAX ? INT32_MAX : static_cast<int32_t>(micro);
    }
    return 0;
}

uint32_t Mea_GetSamplerateForIndex(MeaDevice* d, uint32_t index, int32_t* hz)
{
    if (!hz)
        return Status_InvalidParameter;
    uint32_t v = 0;
    uint32_t transfer = 0;
    const uint32_t s = In32(d, kQuery, 0x131, static_cast<uint16_t>(index), &v, &transfer);
    if (Stalled(transfer) || s == kStatusNoAnswer || (s == 0 && v == kUnknownAnswer)) {
        *hz = index > 0 ? -1 : 0;
        return 0;
    }
    *hz = static_cast<int32_t>(v);
    return s;
}

uint32_t Mea_GetRFConnectionStatus(MeaDevice* d, uint32_t* value) { return Query(d, 0x302, 0, value); }

uint32_t Mea_GetHardwareInfoWord(MeaDevice* d, uint32_t word, uint32_t* value)
{
    if (word < 1 || word > 6)
        return Status_ParameterOutOfRange;
    return Query(d, static_cast<uint16_t>(0xF000 + word), 0, value);
}

// ---- acquisition commands ----

uint32_t Mea_SetSamplerate(MeaDevice* d, uint32_t hz, uint32_t oversample, uint32_t vd)
{
    return Out32x2(d, kSetRate, 0, static_cast<uint16_t>(vd), hz, oversample);
}

uint32_t Mea_GetSamplerate(MeaDevice* d, uint32_t vd, int32_t* hz)
{
    if (!hz)
        return Status_InvalidParameter;
    uint8_t b[8];
    const uint32_t s = In(d, kGetRate, 0, static_cast<uint16_t>(vd), b, 8);
    std::memcpy(hz, b, 4);
    return s;
}

uint32_t Mea_SetTriggerPeriod(MeaDevice* d, uint32_t samples, uint32_t vd)
{
    return Out32(d, kTrigger, 0, static_cast<uint16_t>(vd), samples);
}

uint32_t Mea_SetTriggerMaskValue(MeaDevice* d, uint32_t mask, uint32_t value, uint32_t vd)
{
    return Out32x2(d, kTrigger, 1, static_cast<uint16_t>(vd), mask, value);
}

uint32_t Mea_SendString(MeaDevice* d, const char* text, uint32_t length)
{
    if (!text && length)
        return Status_InvalidParameter;
    if (length > 0xFFFF)
        return Status_ParameterOutOfRange;
    return Out(d, kTrigger, 16, 0, text, length);
}

uint32_t Mea_SetPoti(MeaDevice* d, uint32_t channel, uint32_t value, bool writeNvram)
{
    return Out32x2(d, kTrigger, 32, static_cast<uint16_t>(channel), value, writeNvram ? 1 : 0);
}

uint32_t Mea_GetPoti(MeaDevice* d, uint32_t channel, uint32_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    return In32(d, kTrigger, 33, static_cast<uint16_t>(channel), value);
}

uint32_t Mea_SetDigitalSource(MeaDevice* d, uint32_t target, uint32_t channel, uint32_t source)
{
    return Out32(d, static_cast<uint8_t>(target >> 16), static_cast<uint16_t>(target), static_cast<uint16_t>(channel),
                 source);
}

uint32_t Mea_GetDigitalSource(MeaDevice* d, uint32_t target, uint32_t channel, uint32_t* source)
{
    if (!source)
        return Status_InvalidParameter;
    return In32(d, static_cast<uint8_t>(target >> 16), static_cast<uint16_t>(target), static_cast<uint16_t>(channel),
                source);
}

// ---- 0x2D ----

uint32_t Mea_GetNumberOfSupportedGroups(MeaDevice* d, uint32_t vd, uint32_t* n) { return GroupIn32(d, 0, vd, 1, n); }

uint32_t Mea_GetGroupID(MeaDevice* d, uint32_t index, uint32_t vd, uint32_t* id)
{
    if (index > kMaxGroup)
        return Status_ParameterOutOfRange;
    if (!id)
        return Status_InvalidParameter;
    return In32(d, kGroup, GroupValue(vd, 2), static_cast<uint16_t>(index << 8), id);
}

uint32_t Mea_GetGroupNumberOfChannels(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* n)
{
    return GroupIn32(d, group, vd, 3, n);
}
uint32_t Mea_GetGroupType(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* type)
{
    return GroupIn32(d, group, vd, 4, type);
}

uint32_t Mea_EnableChannelsInGroup(MeaDevice* d, uint32_t group, const uint32_t* masks, uint32_t words, uint32_t vd)
{
    if (group > kMaxGroup)
        return Status_ParameterOutOfRange;
    if ((!masks && words) || words > 0xFFFF / 4)
        return Status_InvalidParameter;
    return Out(d, kGroup, GroupValue(vd, 5), static_cast<uint16_t>(group), masks, words * 4);
}

uint32_t Mea_GetEnabledChannelsInGroup(MeaDevice* d, uint32_t group, uint32_t* masks, uint32_t words,
                                       uint32_t* wordsReturned, uint32_t vd)
{
    if (group > kMaxGroup)
        return Status_ParameterOutOfRange;
    if ((!masks && words) || !wordsReturned || words > 0xFFFF / 4)
        return Status_InvalidParameter;
    *wordsReturned = 0;
    if (words)
        std::memset(masks, 0, words * 4);
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, kGroup, GroupValue(vd, 5), static_cast<uint16_t>(group), masks,
                                              words * 4, &transferred);
    *wordsReturned = (transferred > words * 4 ? words * 4 : transferred) / 4;
    return s;
}

uint32_t Mea_GetGroupPhysicalAnalogUnit(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* unit)
{
    if (group > kMaxGroup)
        return Status_ParameterOutOfRange;
    if (!unit)
        return Status_InvalidParameter;
    if (GroupIn32(d, group, vd, 6, unit) != 0)
        *unit = group < 128 ? 1 : 0;
    return 0;
}

uint32_t Mea_GetGroupSampleSize(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* size)
{
    return GroupIn32(d, group, vd, 7, size);
}

uint32_t Mea_GetGroupAnalogRangeInfos(MeaDevice* d, int32_t group, uint32_t vd, int32_t* max, int32_t* min,
                                      int32_t* exponent)
{
    if (group < 0 || group > int32_t(kMaxGroup))
        return Status_ParameterOutOfRange;
    if (!max || !min || !exponent)
        return Status_InvalidParameter;
    uint8_t b[12];
    if (In(d, kGroup, GroupValue(vd, 8), static_cast<uint16_t>(group), b, 12) == 0) {
        std::memcpy(max, b, 4);
        std::memcpy(min, b + 4, 4);
        std::memcpy(exponent, b + 8, 4);
        return 0;
    }
    *max = *min = *exponent = 0;
    if (group >= 128)
        return 0;
    int32_t range = 0;
    const uint32_t s = Mea_GetVoltageRangeInMicroVolt(d, vd, &range);
    *max = range;
    *min = -range;
    *exponent = -6;
    return s;
}

uint32_t Mea_GetGroupAnalogResolutionInfos(MeaDevice* d, int32_t group, uint32_t vd, int32_t* resolution,
                                           int32_t* exponent)
{
    if (group < 0 || group > int32_t(kMaxGroup))
        return Status_ParameterOutOfRange;
    if (!resolution || !exponent)
        return Status_InvalidParameter;
    uint8_t b[8];
    if (In(d, kGroup, GroupValue(vd, 9), static_cast<uint16_t>(group), b, 8) == 0) {
        std::memcpy(resolution, b, 4);
        std::memcpy(exponent, b + 4, 4);
        return 0;
    }
    *resolution = *exponent = 0;
    if (group >= 128)
        return 0;
    uint32_t value = 0;
    int32_t exp = 0;
    const uint32_t s = Mea_GetResolutionPerDigit(d, vd, group < 16 ? 0 : 16, &value, &exp);
    *resolution = static_cast<int32_t>(value);
    *exponent = -exp;
    return s;
}

uint32_t Mea_GetGroupResolutionPerDigit(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value)
{
    return GroupIn32(d, group, vd, 10, value);
}
uint32_t Mea_GetGroupUnit(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value)
{
    return GroupIn32(d, group, vd, 11, value);
}
uint32_t Mea_GetGroupDCOffset(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value)
{
    return GroupIn32(d, group, vd, 13, value);
}
uint32_t Mea_GetGroupADCBitWidth(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value)
{
    return GroupIn32(d, group, vd, 14, value);
}

uint32_t Mea_GetGroupAnalogBitWidth(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* bits)
{
    if (group > kMaxGroup)
        return Status_ParameterOutOfRange;
    if (!bits)
        return Status_InvalidParameter;
    if (GroupIn32(d, group, vd, 16, bits) == 0)
        return 0;
    *bits = 0;
    if (group >= 128)
        return 0;
    return Mea_GetNumberOfDataBits(d, vd, group, bits);
}

// ---- 0x2E ----

uint32_t Mea_GetProperty(MeaDevice* d, uint16_t property, uint16_t wIndex, void* buffer, uint32_t length,
                         uint32_t* transferred)
{
    if ((!buffer && length) || !transferred)
        return Status_InvalidParameter;
    *transferred = 0;
    return VekUsb_VendorRequestIn(d, kProperty, property, wIndex, buffer, length, transferred);
}

uint32_t Mea_GetPropertyEx(MeaDevice* d, uint16_t property, uint16_t wIndex, void* buffer, uint32_t length,
                           uint32_t* transferred, uint32_t* transferStatus)
{
    if (transferStatus)
        *transferStatus = 0;
    if ((!buffer && length) || !transferred)
        return Status_InvalidParameter;
    *transferred = 0;
    return VekUsb_VendorRequestInEx(d, kProperty, property, wIndex, buffer, length, transferred, transferStatus);
}

uint32_t Mea_SetProperty(MeaDevice* d, uint16_t property, uint16_t wIndex, const void* data, uint32_t length)
{
    if (!data && length)
        return Status_InvalidParameter;
    return Out(d, kProperty, property, wIndex, data, length);
}

uint32_t Mea_EnableDigitalIn(MeaDevice* d, uint32_t mask, uint32_t vd)
{
    return Out32(d, kProperty, 1, static_cast<uint16_t>(vd), mask);
}
uint32_t Mea_SetDigitalOut(MeaDevice* d, uint32_t value, uint32_t pulseLength)
{
    return Out32x2(d, kProperty, 2, 0, value, pulseLength);
}
uint32_t Mea_SetNumberOfChannels(MeaDevice* d, uint32_t count, uint32_t vd)
{
    return Out32(d, kProperty, 3, static_cast<uint16_t>(vd), count);
}

uint32_t Mea_SetNumberOfAnalogChannels(MeaDevice* d, uint32_t headstage1, uint32_t headstage2,
                                       uint32_t signalProcessor, uint32_t interfaceBoard, uint32_t vd)
{
    const uint32_t words[4] = {headstage1, headstage2, signalProcessor, interfaceBoard};
    uint8_t b[16];
    std::memcpy(b, words, 16);
    return Out(d, kProperty, 3, static_cast<uint16_t>(vd), b, 16);
}

uint32_t Mea_EnableTimestamp(MeaDevice* d, bool enable, uint32_t vd)
{
    return Out32(d, kProperty, 4, static_cast<uint16_t>(vd), enable ? 1 : 0);
}
uint32_t Mea_EnableChecksum(MeaDevice* d, bool enable, uint32_t vd)
{
    return Out32(d, kProperty, 5, static_cast<uint16_t>(vd), enable ? 1 : 0);
}
uint32_t Mea_SetVoltageRangeByIndex(MeaDevice* d, uint32_t vd, uint32_t index)
{
    return Out32(d, kProperty, 13, static_cast<uint16_t>(vd), index);
}
uint32_t Mea_SetDataMode(MeaDevice* d, uint32_t vd, uint32_t mode)
{
    return Out32(d, kProperty, 23, static_cast<uint16_t>(vd), mode);
}

bool Mea_IsFixedAdapterDevice(const MeaDevice* d)
{
    const uint8_t* desc = VekUsb_hal_GetDeviceDescriptor(d);
    if (!desc)
        return false;
    const uint16_t vendor = static_cast<uint16_t>(desc[8] | (desc[9] << 8));
    const uint16_t product = static_cast<uint16_t>(desc[10] | (desc[11] << 8));
    return vendor == vek::kMakerVendorId && ((product >= 0xC504 && product <= 0xC508) || product == 0xC540);
}

uint32_t Mea_GetAdapterType(MeaDevice* d, uint32_t* type)
{
    if (!type)
        return Status_InvalidParameter;
    if (Mea_IsFixedAdapterDevice(d)) {
        *type = 9999;
        return 0;
    }
    uint32_t transfer = 0;
    const uint32_t s = In32(d, kProperty, 26, 0, type, &transfer);
    if (Stalled(transfer) || s == kStatusNoAnswer) {
        *type = 9999;
        return 0;
    }
    return s;
}

uint32_t Mea_GetMeaLayout(MeaDevice* d, uint32_t* layout)
{
    if (!layout)
        return Status_InvalidParameter;
    return In32(d, kProperty, 27, 0, layout);
}

uint32_t Mea_HasSwitchForInternalReference(MeaDevice* d, uint32_t headstage, uint32_t* value,
                                           uint32_t* transferStatus)
{
    if (!value)
        return Status_InvalidParameter;
    return In32(d, kProperty, 70, static_cast<uint16_t>(headstage), value, transferStatus);
}

uint32_t Mea_DisableInternalReference(MeaDevice* d, uint32_t headstage, bool disable)
{
    return Out32(d, kProperty, 71, static_cast<uint16_t>(headstage), disable ? 1 : 0);
}

uint32_t Mea_GetFilterInfo(MeaDevice* d, uint32_t group, uint32_t index, uint32_t* cornermHz, uint32_t* packed)
{
    if (!cornermHz || !packed)
        return Status_InvalidParameter;
    uint8_t b[8];
    const uint32_t s = In(d, kProperty, 99, static_cast<uint16_t>(((group & 0xFF) << 8) | (index & 0xFF)), b, 8);
    std::memcpy(cornermHz, b, 4);
    std::memcpy(packed, b + 4, 4);
    return s;
}

uint32_t Mea_SetVoltageRangeForIndex(MeaDevice* d, uint16_t index, uint32_t range)
{
    return Out32(d, kProperty, 216, index, range);
}

// ---- 0x2E: audio, channel map and wireless headstage properties ----

namespace {

constexpr uint32_t kMaxTransfer = 0xFFFF;
constexpr uint8_t kReceivers = 2;
constexpr uint8_t kRfConfigurations = 4;  // the running form sits 4 configurations above

// A property answer of `length` bytes (1, 2 or 4) into *out, little-endian.
template <typename T>
uint32_t PropertyIn(MeaDevice* d, uint16_t property, uint16_t wIndex, T* out)
{
    if (!out)
        return Status_InvalidParameter;
    uint8_t b[sizeof(T)];
    const uint32_t s = In(d, kProperty, property, wIndex, b, sizeof(T));
    std::memcpy(out, b, sizeof(T));
    return s;
}

template <typename T>
uint32_t PropertyOut(MeaDevice* d, uint16_t property, uint16_t wIndex, T value)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    return Out(d, kProperty, property, wIndex, b, sizeof(T));
}

// count items of `size` bytes in one transfer.
bool FitsTransfer(const void* items, uint32_t count, uint32_t size)
{
    return (items || count == 0) && count <= kMaxTransfer / size;
}

bool RfAddressOk(uint8_t receiver, uint8_t configuration)
{
    return receiver < kReceivers && configuration < kRfConfigurations;
}

uint16_t RfIndex(uint8_t receiver, uint8_t configuration)
{
    return static_cast<uint16_t>(configuration * 2 + receiver);
}

}  // namespace

uint32_t Mea_SetAudioChannels(MeaDevice* d, const vek::mea::AudioChannel* entries, uint32_t count, uint16_t wIndex)
{
    if (!FitsTransfer(entries, count, 8))
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(count) * 8);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(bytes.data() + 8 * i, &entries[i].groupAndChannel, 4);
        std::memcpy(bytes.data() + 8 * i + 4, &entries[i].amplification, 4);
    }
    return Out(d, kProperty, 6, wIndex, bytes.data(), count * 8);
}

uint32_t Mea_GetAudioChannels(MeaDevice* d, uint16_t wIndex, vek::mea::AudioChannel* entries, uint32_t count,
                              uint32_t* received)
{
    if (!FitsTransfer(entries, count, 8) || !received)
        return Status_InvalidParameter;
    *received = 0;
    std::vector<uint8_t> bytes(size_t(count) * 8);
    uint32_t got = 0;
    const uint32_t s = In(d, kProperty, 9, wIndex, bytes.data(), count * 8, nullptr, &got);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(&entries[i].groupAndChannel, bytes.data() + 8 * i, 4);
        std::memcpy(&entries[i].amplification, bytes.data() + 8 * i + 4, 4);
    }
    *received = got / 8;
    return s;
}

uint32_t Mea_ResetChannelmap(MeaDevice* d, uint16_t wIndex) { return Out(d, kProperty, 7, wIndex, nullptr, 0); }

uint32_t Mea_SetChannelmap(MeaDevice* d, uint8_t position, uint8_t channel, uint16_t device)
{
    const uint8_t b[2] = {position, channel};
    return Out(d, kProperty, 8, device, b, 2);
}

uint32_t Mea_GetHWSelectedChannels(MeaDevice* d, uint16_t wIndex, uint8_t* selection, uint32_t length,
                                   uint32_t* received)
{
    if (!FitsTransfer(selection, length, 1) || !received)
        return Status_InvalidParameter;
    *received = 0;
    return In(d, kProperty, 10, wIndex, selection, length, nullptr, received);
}

uint32_t Mea_SetHWSelectedChannels(MeaDevice* d, const uint8_t* selection, uint32_t length, uint16_t wIndex)
{
    if (!FitsTransfer(selection, length, 1))
        return Status_InvalidParameter;
    return Out(d, kProperty, 10, wIndex, selection, length);
}

uint32_t Mea_SetRFLostBehaviour(MeaDevice* d, uint8_t stopOnFailure, uint16_t wIndex)
{
    return PropertyOut(d, 11, wIndex, stopOnFailure);
}

uint32_t Mea_GetHeadstageOnOff(MeaDevice* d, uint16_t wIndex, uint16_t* onOff)
{
    return PropertyIn(d, 12, wIndex, onOff);
}
uint32_t Mea_SetHeadstageOnOff(MeaDevice* d, uint16_t onOff, uint16_t wIndex)
{
    return PropertyOut(d, 12, wIndex, onOff);
}

uint32_t Mea_GetRFFrequencyHeadstage(MeaDevice* d, uint8_t receiver, uint16_t* frequency)
{
    return PropertyIn(d, 14, receiver, frequency);
}
uint32_t Mea_SetRFFrequencyHeadstage(MeaDevice* d, uint8_t receiver, uint16_t frequency)
{
    return PropertyOut(d, 14, receiver, frequency);
}

uint32_t Mea_GetRFFrequencyReceiver(MeaDevice* d, uint8_t receiver, uint8_t configuration, uint16_t* frequency)
{
    if (!frequency)
        return Status_InvalidParameter;
    *frequency = 0;
    if (!RfAddressOk(receiver, configuration))
        return Status_ParameterOutOfRange;
    return PropertyIn(d, 15, RfIndex(receiver, configuration), frequency);
}

uint32_t Mea_SetRFFrequencyReceiver(MeaDevice* d, uint8_t receiver, uint8_t configuration, uint16_t frequency)
{
    if (!RfAddressOk(receiver, configuration))
        return Status_ParameterOutOfRange;
    return PropertyOut(d, 15, RfIndex(receiver, uint8_t(configuration + kRfConfigurations)), frequency);
}

uint32_t Mea_SetRFFrequencyReceiverEeprom(MeaDevice* d, uint8_t receiver, uint8_t configuration, uint16_t frequency)
{
    if (!RfAddressOk(receiver, configuration))
        return Status_ParameterOutOfRange;
    return PropertyOut(d, 15, RfIndex(receiver, configuration), frequency);
}

uint32_t Mea_GetSerialNumberHeadstage(MeaDevice* d, uint16_t* serial) { return PropertyIn(d, 16, 0, serial); }
uint32_t Mea_SetSerialNumberHeadstage(MeaDevice* d, uint16_t serial) { return PropertyOut(d, 16, 0, serial); }
uint32_t Mea_GetSelectedHeadstage(MeaDevice* d, uint8_t* headstage) { return PropertyIn(d, 17, 0, headstage); }
uint32_t Mea_SetSelectedHeadstage(MeaDevice* d, uint8_t headstage) { return PropertyOut(d, 17, 0, headstage); }
uint32_t Mea_ScanForHeadstages(MeaDevice* d) { return Out(d, kProperty, 18, 0, nullptr, 0); }
uint32_t Mea_GetScanHeadstagesResult(MeaDevice* d, uint8_t* result) { return PropertyIn(d, 19, 0, result); }

uint32_t Mea_GetFilterParametersHeadstage(MeaDevice* d, uint16_t headstage, int32_t* values, uint32_t count)
{
    if (!FitsTransfer(values, count, 4))
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(count) * 4);
    const uint32_t s = In(d, kProperty, 20, headstage, bytes.data(), count * 4);
    if (count)
        std::memcpy(values, bytes.data(), bytes.size());
    return s;
}

uint32_t Mea_SetFilterParametersHeadstage(MeaDevice* d, uint16_t headstage, const int32_t* values, uint32_t count)
{
    if (!FitsTransfer(values, count, 4))
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(count) * 4);
    if (count)
        std::memcpy(bytes.data(), values, bytes.size());
    return Out(d, kProperty, 20, headstage, bytes.data(), count * 4);
}

uint32_t Mea_GetHasChecksum(MeaDevice* d, uint16_t wIndex, uint32_t* value) { return PropertyIn(d, 21, wIndex, value); }
uint32_t Mea_SetHasChecksum(MeaDevice* d, uint32_t value, uint16_t wIndex) { return PropertyOut(d, 21, wIndex, value); }
uint32_t Mea_GetResetFilter(MeaDevice* d, uint16_t wIndex, uint32_t* value) { return PropertyIn(d, 22, wIndex, value); }
uint32_t Mea_SetResetFilter(MeaDevice* d, uint32_t value, uint16_t wIndex) { return PropertyOut(d, 22, wIndex, value); }

uint32_t Mea_GetWirelessAmplifierType(MeaDevice* d, uint16_t wIndex, uint16_t* type)
{
    return PropertyIn(d, 28, wIndex, type);
}
uint32_t Mea_SetWirelessAmplifierType(MeaDevice* d, uint16_t type, uint16_t wIndex)
{
    return PropertyOut(d, 28, wIndex, type);
}
uint32_t Mea_GetWirelessAmplifierDebugMode(MeaDevice* d, uint16_t wIndex, uint32_t* mode)
{
    return PropertyIn(d, 29, wIndex, mode);
}
uint32_t Mea_SetWirelessAmplifierDebugMode(MeaDevice* d, uint32_t mode, uint16_t wIndex)
{
    return PropertyOut(d, 29, wIndex, mode);
}
uint32_t Mea_GetRFPower(MeaDevice* d, uint16_t wIndex, uint16_t* power) { return PropertyIn(d, 30, wIndex, power); }
uint32_t Mea_SetRFPower(MeaDevice* d, uint16_t power, uint16_t wIndex) { return PropertyOut(d, 30, wIndex, power); }

uint32_t Mea_GetDigitalData(MeaDevice* d, uint32_t* value, uint32_t* mask)
{
    if (!value || !mask)
        return Status_InvalidParameter;
    uint8_t b[8];
    const uint32_t s = In(d, kProperty, 59, 0, b, 8);
    std::memcpy(value, b, 4);
    std::memcpy(mask, b + 4, 4);
    return s;
}

uint32_t Mea_SetDigitalData(MeaDevice* d, uint32_t value, uint32_t mask)
{
    return Out32x2(d, kProperty, 59, 0, value, mask);
}

// ---- derived values ----

uint32_t Mea_GetAnalogValueUnit(MeaDevice*, uint32_t, uint32_t, uint32_t* unit)
{
    if (!unit)
        return Status_InvalidParameter;
    *unit = 1;
    return 0;
}

namespace {

// A value derived from the data mode: the mode query's status, its value
// mapped by `derive`.
uint32_t FromDataMode(MeaDevice* d, uint32_t vd, uint32_t* out, uint32_t (*derive)(uint32_t mode))
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t mode = 0;
    const uint32_t s = Mea_GetDataMode(d, vd, &mode);
    *out = derive(mode);
    return s;
}

}  // namespace

uint32_t Mea_GetNumberOfDataBits(MeaDevice* d, uint32_t vd, uint32_t, uint32_t* bits)
{
    return FromDataMode(d, vd, bits, [](uint32_t mode) { return TwentyFourBit(mode) ? 24u : 16u; });
}

uint32_t Mea_GetDataFormat(MeaDevice* d, uint32_t vd, uint32_t, uint32_t* bits)
{
    return FromDataMode(d, vd, bits, [](uint32_t mode) { return TwentyFourBit(mode) ? 32u : 16u; });
}

uint32_t Mea_GetAdcZero(MeaDevice* d, uint32_t vd, uint32_t, uint32_t* zero)
{
    return FromDataMode(d, vd, zero, [](uint32_t mode) {
        return mode == 0 ? 32768u : (mode == 2 || mode == 3) ? 0x800000u : 0u;
    });
}

uint32_t Mea_GetGainOfGroup(MeaDevice* d, uint32_t group, uint32_t* milliGain)
{
    if (!milliGain)
        return Status_InvalidParameter;
    if (group == 0)
        return Mea_GetGain(d, milliGain);
    if (group == 16)
        return Mea_GetAnalogGain(d, milliGain);
    *milliGain = 0;
    return Status_RequestFailed;
}

namespace {

// The range of the unit's selected index through `forIndex`; a device
// without the index query has the one default range.
uint32_t RangeOfUnit(MeaDevice* d, uint32_t vd, int32_t* out, int32_t fallback,
                     uint32_t (*forIndex)(MeaDevice*, uint32_t, int32_t*))
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t index = 0;
    uint32_t transfer = 0;
    const uint32_t s = In32(d, kQuery, 22, static_cast<uint16_t>(vd), &index, &transfer);
    if (Stalled(transfer) || (s == 0 && index == kUnknownAnswer)) {
        *out = fallback;
        return 0;
    }
    if (s != 0) {
        *out = 0;
        return s;
    }
    return forIndex(d, index, out);
}

}  // namespace

uint32_t Mea_GetVoltageRangeInMicroVolt(MeaDevice* d, uint32_t vd, int32_t* uV)
{
    return RangeOfUnit(d, vd, uV, vek::mea::kDefaultMicroVoltRange, Mea_GetVoltageRangeInMicroVoltForIndex);
}

uint32_t Mea_GetVoltageRangeInMilliVoltForIndex(MeaDevice* d, uint32_t index, int32_t* mV)
{
    if (!mV)
        return Status_InvalidParameter;
    int32_t uV = 0;
    const uint32_t s = Mea_GetVoltageRangeInMicroVoltForIndex(d, index, &uV);
    *mV = uV == -1 ? -1 : static_cast<int32_t>((int64_t(uV) + 500) / 1000);
    return s;
}

uint32_t Mea_GetVoltageRangeInMilliVolt(MeaDevice* d, uint32_t vd, int32_t* mV)
{
    return RangeOfUnit(d, vd, mV, vek::mea::kDefaultMicroVoltRange / 1000, Mea_GetVoltageRangeInMilliVoltForIndex);
}

static uint32_t HardwareRange(MeaDevice* d, uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent, int sign)
{
    if (!range || !exponent)
        return Status_InvalidParameter;
    *range = 0;
    *exponent = 0;
    int32_t uV = 0;
    uint32_t s = Mea_GetVoltageRangeInMicroVolt(d, vd, &uV);
    if (s != 0)
        return s;
    uint32_t gain = 0;
    s = Mea_GetGainOfGroup(d, group, &gain);
    if (s != 0)
        return s;
    if (gain == 0)
        return Status_RequestFailed;
    *range = Scaled(int64_t(sign) * uV, gain);
    *exponent = 6;
    return 0;
}

uint32_t Mea_GetHardwareMaxRange(MeaDevice* d, uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent)
{
    return HardwareRange(d, vd, group, range, exponent, 1);
}

uint32_t Mea_GetHardwareMinRange(MeaDevice* d, uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent)
{
    return HardwareRange(d, vd, group, range, exponent, -1);
}

uint32_t Mea_GetResolutionPerDigit(MeaDevice* d, uint32_t vd, uint32_t group, uint32_t* value, int32_t* exponent)
{
    if (!value || !exponent)
        return Status_InvalidParameter;
    *value = 0;
    *exponent = 0;
    int32_t range = 0;
    uint32_t s = Mea_GetVoltageRangeInMicroVolt(d, vd, &range);
    if (s != 0)
        return s;
    uint32_t bits = 0;
    s = Mea_GetNumberOfDataBits(d, vd, group, &bits);
    if (s != 0)
        return s;
    uint32_t gain = 0;
    s = Mea_GetGainOfGroup(d, group, &gain);
    if (s != 0)
        return s;
    // A range of 0 would never leave the scaling loop, a negative one would
    // overflow it.
    if (range <= 0)
        return Status_ParameterOutOfRange;
    const uint64_t step = bits >= 1 && bits <= 32 ? uint64_t(1) << (bits - 1) : 0;
    if (step == 0 || gain == 0)
        return Status_RequestFailed;
    constexpr uint64_t kLimit = 0xCCCCCCC;
    int32_t exp = 3;
    uint64_t v = static_cast<uint64_t>(range);
    while (v / step < kLimit) {
        ++exp;
        v *= 10;
    }
    uint64_t q = v / step;
    while (q / gain < kLimit) {
        ++exp;
        q *= 10;
    }
    const uint64_t result = q / gain;
    *value = result > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(result);
    *exponent = exp;
    return 0;
}

uint32_t Mea_GetFilterProperty(MeaDevice* d, uint32_t group, uint32_t index, vek::mea::FilterInfo* out)
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t corner = 0, packed = 0;
    const uint32_t s = Mea_GetFilterInfo(d, group, index, &corner, &packed);
    out->cornerFrequencymHz = corner;
    out->info = 0;
    out->order = packed >> 24;
    out->filterBand = (packed >> 16) & 0xFF;
    out->filterFamily = (packed >> 8) & 0xFF;
    out->filterType = (packed >> 1) & 0x7F;
    out->filterActive = packed & 1;
    return s;
}
