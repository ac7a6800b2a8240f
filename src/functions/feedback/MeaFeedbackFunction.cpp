/*
 * Passes feedback settings to the signal processor through the parent's device handle, and turns
 * filter designs into loadable coefficient words. The plain setters and getters are single
 * forwards that add no checks of their own, so limits and null handling are those of the Mea_
 * commands. The filter loaders take a longer path: a design becomes a set of doubles, Words
 * converts it for the format of the target index, and Send picks the 16-bit or 32-bit command by
 * that same format. Nothing is kept between calls.
 */
#include "functions/feedback/MeaFeedbackFunction.h"

#include <exception>
#include <vector>

#include "core/Status.h"
#include "filters/CreateFilter.h"
#include "filters/Mkfilter.h"
#include "functions/feedback/FeedbackCoefficients.h"

using namespace vek::feedback;

namespace {

// Converts a set for its filter index; the words to send, or false.
bool Words(uint8_t filter, int32_t count, const double* coefficients, std::vector<int32_t>& words)
{
    // The format comes from the filter index alone, so words made for one index may only be sent
    // to an index of the same format.
    return ConvertCoefficients(FormatOfFilter(filter), count, coefficients, words);
}

// Expects words that Words produced for this same filter index; it looks up the format again but
// does not check the values against it.
uint32_t Send(vekusb_hal_device_t* d, uint8_t filter, const std::vector<int32_t>& words)
{
    // The count is in words, not bytes, for both commands.
    const auto count = static_cast<uint32_t>(words.size());
    if (FormatOfFilter(filter) == CoefficientFormat::Normalized16) {
        // Each element is narrowed silently, so the conversion must already have kept it within
        // -32768..32767; 40000, for instance, would arrive as -25536.
        std::vector<int16_t> narrow(words.begin(), words.end());
        return Mea_FeedbackSetFilterParameter(d, filter, count, narrow.data());
    }
    // Every format other than Normalized16 ends up here, so an index without a format has to be
    // turned away before Send is called.
    return Mea_FeedbackSetFilterParameter32(d, filter, count, words.data());
}

}  // namespace

uint32_t CMeaFeedbackFunction::FeedbackSetFeedback(uint8_t on, uint16_t digoutmask, uint16_t diginmask)
{
    return Mea_FeedbackSetFeedback(GetDeviceHandle(), on, digoutmask, diginmask);
}
uint32_t CMeaFeedbackFunction::FeedbackSetDigitalMapping(uint16_t channel, uint16_t outmapping, uint16_t inmapping)
{
    return Mea_FeedbackSetDigitalMapping(GetDeviceHandle(), channel, outmapping, inmapping);
}
uint32_t CMeaFeedbackFunction::FeedbackGetSampleTimerCount(uint32_t* currentCount, uint32_t* lastKnownCount,
                                                           uint8_t* on)
{
    return Mea_FeedbackGetSampleTimerCount(GetDeviceHandle(), currentCount, lastKnownCount, on);
}
// Raw words skip the conversion and the format lookup: the caller must choose between this and the
// 32-bit variant to suit the filter index.
uint32_t CMeaFeedbackFunction::FeedbackSetFilterParameter(uint8_t filter, uint32_t count, const int16_t* words)
{
    return Mea_FeedbackSetFilterParameter(GetDeviceHandle(), filter, count, words);
}
uint32_t CMeaFeedbackFunction::FeedbackSetFilterParameter32(uint8_t filter, uint32_t count, const int32_t* words)
{
    return Mea_FeedbackSetFilterParameter32(GetDeviceHandle(), filter, count, words);
}
uint32_t CMeaFeedbackFunction::FeedbackSetChannelFilter(uint16_t channel, int8_t filter)
{
    return Mea_FeedbackSetChannelFilter(GetDeviceHandle(), channel, filter);
}
uint32_t CMeaFeedbackFunction::FeedbackSetFilterOff() { return Mea_FeedbackSetFilterOff(GetDeviceHandle()); }
uint32_t CMeaFeedbackFunction::FeedbackSetGlobalChannelFilter(int8_t filter, uint16_t firstchannel,
                                                              uint16_t lastchannel)
{
    return Mea_FeedbackSetGlobalChannelFilter(GetDeviceHandle(), filter, firstchannel, lastchannel);
}
uint32_t CMeaFeedbackFunction::FeedbackSetNumberOfSpikeDetectors(uint16_t number)
{
    return Mea_FeedbackSetNumberOfSpikeDetectors(GetDeviceHandle(), number);
}
uint32_t CMeaFeedbackFunction::FeedbackSetSpikeDetectorThreshold(uint16_t position, uint16_t sourcechannel,
                                                                 uint16_t resultchannel, uint16_t trigger,
                                                                 uint16_t totzeit, int32_t threshold1,
                                                                 int32_t threshold2, uint16_t slope)
{
    return Mea_FeedbackSetSpikeDetectorThreshold(GetDeviceHandle(), position, sourcechannel, resultchannel, trigger,
                                                 totzeit, threshold1, threshold2, slope);
}
uint32_t CMeaFeedbackFunction::FeedbackSetNumberOfRateCounter(uint16_t number)
{
    return Mea_FeedbackSetNumberOfRateCounter(GetDeviceHandle(), number);
}
uint32_t CMeaFeedbackFunction::FeedbackSetRateCounter(uint16_t position, uint16_t sourcechannel,
                                                      uint16_t resultchannel)
{
    return Mea_FeedbackSetRateCounter(GetDeviceHandle(), position, sourcechannel, resultchannel);
}
uint32_t CMeaFeedbackFunction::FeedbackSetNumberOfRateDetectors(uint16_t number)
{
    return Mea_FeedbackSetNumberOfRateDetectors(GetDeviceHandle(), number);
}
uint32_t CMeaFeedbackFunction::FeedbackSetRateDetector(uint16_t position, uint16_t resultchannel, uint16_t trigger,
                                                       uint16_t totzeit, uint16_t pulses, uint32_t duration1,
                                                       uint32_t duration2)
{
    return Mea_FeedbackSetRateDetector(GetDeviceHandle(), position, resultchannel, trigger, totzeit, pulses,
                                       duration1, duration2);
}
uint32_t CMeaFeedbackFunction::FeedbackSetNumberOfLogics(uint16_t number)
{
    return Mea_FeedbackSetNumberOfLogics(GetDeviceHandle(), number);
}
// The [5] in the parameter is only a pointer to the compiler, so a shorter array is not caught;
// the caller must supply five readable entries.
uint32_t CMeaFeedbackFunction::FeedbackSetLogic(uint16_t position, const uint16_t sourcechannel[5],
                                                uint16_t resultchannel, uint32_t lookup)
{
    return Mea_FeedbackSetLogic(GetDeviceHandle(), position, sourcechannel, resultchannel, lookup);
}
uint32_t CMeaFeedbackFunction::FeedbackSetNumberOfTriggers(uint16_t number)
{
    return Mea_FeedbackSetNumberOfTriggers(GetDeviceHandle(), number);
}
uint32_t CMeaFeedbackFunction::FeedbackSetTrigger(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel,
                                                  uint16_t trigger, uint16_t totzeit)
{
    return Mea_FeedbackSetTrigger(GetDeviceHandle(), position, sourcechannel, resultchannel, trigger, totzeit);
}
uint32_t CMeaFeedbackFunction::FeedbackSetAnalogSource(AnalogSourceEnum source, uint32_t channels, uint32_t offset)
{
    return Mea_FeedbackSetAnalogSource(GetDeviceHandle(), source, channels, offset);
}
uint32_t CMeaFeedbackFunction::FeedbackSetTriggerTotzeitFactor(uint16_t triggerFactor, uint16_t totzeitFactor)
{
    return Mea_FeedbackSetTriggerTotzeitFactor(GetDeviceHandle(), triggerFactor, totzeitFactor);
}
uint32_t CMeaFeedbackFunction::FeedbackGetTriggerTotzeitFactor(uint16_t* triggerFactor, uint16_t* totzeitFactor)
{
    return Mea_FeedbackGetTriggerTotzeitFactor(GetDeviceHandle(), triggerFactor, totzeitFactor);
}

// kRefused means the set was never sent, while any other value is the status of the one load
// request. The coefficients are only read during the call.
uint32_t CMeaFeedbackFunction::FeedbackSetIIRFilterParameter(uint8_t filter, int32_t count,
                                                             const double* coefficients)
{
    std::vector<int32_t> words;
    if (!Words(filter, count, coefficients, words))
        return kRefused;
    return Send(GetDeviceHandle(), filter, words);
}

// Works in three steps: ask how many coefficients each side needs, design into two arrays of that
// size, then join them and load them as one IIR set.
uint32_t CMeaFeedbackFunction::FeedbackSetMkFilter(uint8_t filter, const char* filtertype, double chebRipple,
                                                   const char* passtype, int32_t order, double alpha1, double alpha2)
{
    // The arrays are sized for the design asked for (a resonator writes 3
    // whatever the order), and mkfilter is told how much they hold.
    const int32_t n = mkfilter_coefficient_count(filtertype, passtype, order);
    // This has to come before the arrays are made, because a negative count cast to size_t would
    // ask for an enormous allocation.
    if (n < 1)
        return kRefused;
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    // Only a design that filled exactly n values per side goes on; any other result would leave
    // the set partly unwritten or refused.
    if (mkfilter(filtertype, chebRipple, passtype, order, alpha1, alpha2, x.data(), y.data(), n) != n)
        return kRefused;
    // The set holds both halves, so n = 3 gives six values: three of the numerator, then three of
    // the denominator.
    std::vector<double> set(2 * size_t(n));
    mkfilter_coef_in_one_set(n, x.data(), y.data(), set.data());
    return FeedbackSetIIRFilterParameter(filter, 2 * n, set.data());
}

// Runs in two passes, first designing and converting every section, then sending them, so a bad
// section cannot leave a half-loaded cascade behind.
uint32_t CMeaFeedbackFunction::FeedbackSetCreateFilter(uint8_t firstFilter, const CCreateFilter* design)
{
    if (!design)
        return vek::Status_InvalidParameter;
    const int32_t sections = design->GetSectionCount();
    if (sections < 1)
        return 0;
    // Keeps the casts to uint8_t below from wrapping round to filter 0. With firstFilter 250, six
    // sections end at 255 and pass, while seven would reach 256 and are refused.
    if (int32_t{firstFilter} + sections - 1 > 0xFF)
        return kRefused;
    // One word list per section, held until the whole cascade has been converted.
    std::vector<std::vector<int32_t>> loads(static_cast<size_t>(sections));
    try {
        for (int32_t i = 0; i < sections; ++i) {
            const CFilterCoefficients c = design->GetBiQuad(i);
            // Same layout as the mkfilter set, numerator before denominator; swapping the halves
            // would still convert but load a different filter.
            const double set[6] = {c.b0, c.b1, c.b2, c.a0, c.a1, c.a2};
            if (!Words(static_cast<uint8_t>(firstFilter + i), 6, set, loads[size_t(i)]))
                return kRefused;
        }
    } catch (const std::exception&) {
        return kRefused;  // the designer refused its parameters
    }
    // The status check in the loop condition ends the pass at the first failure, so later sections
    // are not attempted.
    uint32_t status = 0;
    for (int32_t i = 0; i < sections && status == 0; ++i)
        status = Send(GetDeviceHandle(), static_cast<uint8_t>(firstFilter + i), loads[size_t(i)]);
    return status;
}
