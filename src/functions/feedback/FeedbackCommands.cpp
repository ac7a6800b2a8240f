/*
 * Sends feedback settings to the device as vendor requests and reads back the sample timer and a
 * pair of factors. A setter lines up its arguments in a Record, in wire order, and Send ships the
 * bytes with a wValue naming the command; filter coefficients go through Words instead. The two
 * reads use ReadExact and fill the caller's outputs only after a complete answer. Argument checks
 * come before the request, so a call refused by them sends nothing.
 */
#include "functions/feedback/FeedbackCommands.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::feedback;

namespace {

// A record laid out little-endian without gaps.
class Record {
public:
    Record& U8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    Record& U16(uint16_t v)
    {
        m_bytes.push_back(static_cast<uint8_t>(v));
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // The shifts fix the byte order whatever the host: 0x01020304 goes out as 04 03 02 01.
    Record& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // An 8-bit filter number sign-extended to 16 bits.
    Record& Filter(int8_t v) { return U16(static_cast<uint16_t>(static_cast<int16_t>(v))); }

    uint32_t Send(vekusb_hal_device_t* d, uint16_t wValue) const
    {
        return VekUsb_VendorRequestOut(d, kRequest, wValue, 0, m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
    }

private:
    std::vector<uint8_t> m_bytes;
};

uint32_t Number(vekusb_hal_device_t* d, uint16_t wValue, uint16_t number) { return Record().U16(number).Send(d, wValue); }

// A read that must come back whole.
uint32_t ReadExact(vekusb_hal_device_t* d, uint16_t wValue, uint8_t* buffer, uint32_t length)
{
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, kRequest, wValue, 0, buffer, length, &transferred);
    if (s != 0)
        return s;
    // A short answer can come with status 0, so it is turned into a failure here. The buffer may
    // then be partly filled, which is why callers pass a local one.
    return transferred == length ? 0 : Status_RequestFailed;
}

// The product is formed in 64 bits because counts above 42949672 would overflow 32 bits when
// multiplied by 100. The division truncates: 48000 gives 100000, and 1 gives 2.
uint32_t Scaled(uint32_t count) { return static_cast<uint32_t>(uint64_t{count} * 100 / 48); }

template <class Word>
uint32_t Words(vekusb_hal_device_t* d, uint8_t filter, uint32_t count, const Word* words)
{
    if (!words && count)
        return Status_InvalidParameter;
    // A control transfer carries at most 65535 bytes, which allows 32767 words of 16 bits or 16383
    // of 32 bits. Dividing the limit avoids multiplying count, which could overflow.
    if (count > 0xFFFF / sizeof(Word))
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t{count} * sizeof(Word));
    for (uint32_t i = 0; i < count; ++i) {
        // Going through the unsigned type keeps the two's complement bits: the 16-bit word -2 is
        // sent as FE FF.
        const auto v = static_cast<std::make_unsigned_t<Word>>(words[i]);
        for (size_t b = 0; b < sizeof(Word); ++b)
            bytes[i * sizeof(Word) + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    // The filter number is added to the wValue, so the data holds coefficients only.
    return VekUsb_VendorRequestOut(d, kRequest, static_cast<uint16_t>(kFilterParameter + filter), 0, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()));
}

}  // namespace

uint32_t Mea_FeedbackSetFeedback(vekusb_hal_device_t* d, uint8_t on, uint16_t digoutmask, uint16_t diginmask)
{
    return Record().U8(on).U16(digoutmask).U16(diginmask).Send(d, kSetFeedback);
}

uint32_t Mea_FeedbackSetDigitalMapping(vekusb_hal_device_t* d, uint16_t channel, uint16_t outmapping,
                                       uint16_t inmapping)
{
    return Record().U16(channel).U16(outmapping).U16(inmapping).Send(d, kDigitalMapping);
}

uint32_t Mea_FeedbackGetSampleTimerCount(vekusb_hal_device_t* d, uint32_t* currentCount, uint32_t* lastKnownCount,
                                         uint8_t* on)
{
    if (!currentCount || !lastKnownCount || !on)
        return Status_InvalidParameter;
    // Bytes 0 to 3 hold the current count, 4 to 7 the last known one and 8 the on flag; 9 to 11
    // are read but not used.
    uint8_t b[12] = {};
    const uint32_t s = ReadExact(d, kSampleTimer, b, sizeof b);
    if (s != 0)
        return s;
    uint32_t current = 0, last = 0;
    std::memcpy(&current, b, 4);
    std::memcpy(&last, b + 4, 4);
    *currentCount = Scaled(current);
    *lastKnownCount = Scaled(last);
    *on = b[8];
    return 0;
}

// Takes 16-bit words, whereas ConvertCoefficients delivers int32_t for every format, so a
// Normalized16 set has to be narrowed first.
uint32_t Mea_FeedbackSetFilterParameter(vekusb_hal_device_t* d, uint8_t filter, uint32_t count,
                                        const int16_t* words)
{
    return Words(d, filter, count, words);
}

uint32_t Mea_FeedbackSetFilterParameter32(vekusb_hal_device_t* d, uint8_t filter, uint32_t count,
                                          const int32_t* words)
{
    return Words(d, filter, count, words);
}

uint32_t Mea_FeedbackSetChannelFilter(vekusb_hal_device_t* d, uint16_t channel, int8_t filter)
{
    return Record().U16(channel).Filter(filter).Send(d, kChannelFilter);
}

// Uses the channel filter command with 0xFFFF as channel and -2 as filter, sent as FF FF FE FF;
// Mea_FeedbackSetChannelFilter with those arguments sends the same bytes.
uint32_t Mea_FeedbackSetFilterOff(vekusb_hal_device_t* d)
{
    return Record().U16(0xFFFF).Filter(-2).Send(d, kChannelFilter);
}

// Shares its wValue with the single-channel command but sends 8 bytes instead of 4, with 0xFFFF in
// the channel's place and the channel range at the end.
uint32_t Mea_FeedbackSetGlobalChannelFilter(vekusb_hal_device_t* d, int8_t filter, uint16_t firstchannel,
                                            uint16_t lastchannel)
{
    return Record().U16(0xFFFF).Filter(filter).U16(firstchannel).U16(lastchannel).Send(d, kChannelFilter);
}

uint32_t Mea_FeedbackSetNumberOfSpikeDetectors(vekusb_hal_device_t* d, uint16_t number)
{
    return Number(d, kSpikeDetectors, number);
}

uint32_t Mea_FeedbackSetSpikeDetectorThreshold(vekusb_hal_device_t* d, uint16_t position, uint16_t sourcechannel,
                                               uint16_t resultchannel, uint16_t trigger, uint16_t totzeit,
                                               int32_t threshold1, int32_t threshold2, uint16_t slope)
{
    // Checked here because the handle is needed to choose the record layout, before Send.
    if (!d)
        return Status_InvalidDeviceHandle;
    Record r;
    r.U16(position).U16(sourcechannel).U16(resultchannel).U16(trigger).U16(totzeit);
    if (Mea_IsFixedAdapterDevice(d)) {
        // Both thresholds are checked before the narrowing below, which would otherwise wrap
        // silently: 40000 + 32768 is 72768 and would go out as 7232.
        for (const int32_t t : {threshold1, threshold2})
            if (t < INT16_MIN || t > INT16_MAX)
                return Status_ParameterOutOfRange;
        // Signed thresholds are shifted into the unsigned range: -32768 becomes 0, 0 becomes 32768
        // and 32767 becomes 65535.
        r.U16(static_cast<uint16_t>(threshold1 + 32768)).U16(static_cast<uint16_t>(threshold2 + 32768));
    } else {
        r.U32(static_cast<uint32_t>(threshold1)).U32(static_cast<uint32_t>(threshold2));
    }
    // slope follows thresholds of either width, so it sits at byte 14 of a 16-byte record or byte
    // 18 of a 20-byte one.
    return r.U16(slope).Send(d, kSpikeDetectorThreshold);
}

uint32_t Mea_FeedbackSetNumberOfRateCounter(vekusb_hal_device_t* d, uint16_t number)
{
    return Number(d, kRateCounters, number);
}

uint32_t Mea_FeedbackSetRateCounter(vekusb_hal_device_t* d, uint16_t position, uint16_t sourcechannel,
                                    uint16_t resultchannel)
{
    return Record().U16(position).U16(sourcechannel).U16(resultchannel).Send(d, kRateCounter);
}

uint32_t Mea_FeedbackSetNumberOfRateDetectors(vekusb_hal_device_t* d, uint16_t number)
{
    return Number(d, kRateDetectors, number);
}

uint32_t Mea_FeedbackSetRateDetector(vekusb_hal_device_t* d, uint16_t position, uint16_t resultchannel,
                                     uint16_t trigger, uint16_t totzeit, uint16_t pulses, uint32_t duration1,
                                     uint32_t duration2)
{
    return Record()
        .U16(position)
        .U16(resultchannel)
        .U16(trigger)
        .U16(totzeit)
        .U16(pulses)
        .U32(duration1)
        .U32(duration2)
        .Send(d, kRateDetector);
}

uint32_t Mea_FeedbackSetNumberOfLogics(vekusb_hal_device_t* d, uint16_t number) { return Number(d, kLogics, number); }

uint32_t Mea_FeedbackSetLogic(vekusb_hal_device_t* d, uint16_t position, const uint16_t sourcechannel[5],
                              uint16_t resultchannel, uint32_t lookup)
{
    // An array parameter is only a pointer, so null is possible; the caller must supply
    // kLogicSources entries.
    if (!sourcechannel)
        return Status_InvalidParameter;
    Record r;
    r.U16(position);
    for (uint32_t i = 0; i < kLogicSources; ++i)
        r.U16(sourcechannel[i]);
    return r.U16(resultchannel).U32(lookup).Send(d, kLogic);
}

uint32_t Mea_FeedbackSetNumberOfTriggers(vekusb_hal_device_t* d, uint16_t number)
{
    return Number(d, kTriggers, number);
}

uint32_t Mea_FeedbackSetTrigger(vekusb_hal_device_t* d, uint16_t position, uint16_t sourcechannel,
                                uint16_t resultchannel, uint16_t trigger, uint16_t totzeit)
{
    return Record().U16(position).U16(sourcechannel).U16(resultchannel).U16(trigger).U16(totzeit).Send(d, kTrigger);
}

uint32_t Mea_FeedbackSetAnalogSource(vekusb_hal_device_t* d, AnalogSourceEnum source, uint32_t channels,
                                     uint32_t offset)
{
    const auto s = static_cast<int32_t>(source);
    // The source is added to the wValue, so a number outside the range would form a wValue not
    // meant for this command.
    if (s < 0 || s > kMaxAnalogSource)
        return Status_ParameterOutOfRange;
    return Record().U32(channels).U32(offset).Send(d, static_cast<uint16_t>(kAnalogSource + s));
}

uint32_t Mea_FeedbackSetTriggerTotzeitFactor(vekusb_hal_device_t* d, uint16_t triggerFactor, uint16_t totzeitFactor)
{
    return Record().U16(triggerFactor).U16(totzeitFactor).Send(d, kSetTriggerTotzeitFactor);
}

uint32_t Mea_FeedbackGetTriggerTotzeitFactor(vekusb_hal_device_t* d, uint16_t* triggerFactor,
                                             uint16_t* totzeitFactor)
{
    if (!triggerFactor || !totzeitFactor)
        return Status_InvalidParameter;
    uint8_t b[4] = {};
    const uint32_t s = ReadExact(d, kGetTriggerTotzeitFactor, b, sizeof b);
    if (s != 0)
        return s;
    // The first factor is in bytes 0 and 1, the second in 2 and 3, the order in which the setter
    // sends them.
    std::memcpy(triggerFactor, b, 2);
    std::memcpy(totzeitFactor, b + 2, 2);
    return 0;
}
