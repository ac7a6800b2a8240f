// CMeaFeedbackFunction: the real-time feedback blocks of an MEA amplifier's
// signal processor (filters on the recorded channels, spike detectors, rate
// counters and detectors, logic blocks, triggers, digital and analog
// mappings), one of the function objects every CMeaUSBDevice makes for
// itself. Each method sends the command of the same name with the prefix
// Mea_ (FeedbackCommands.h) on the parent's handle and returns its status;
// nothing is recorded and nothing is thrown.
//
// Filters given as numbers: FeedbackSetIIRFilterParameter converts a set of
// coefficients into the format of its filter index (FeedbackCoefficients.h)
// and loads it; a refused set returns 0xFFFFFFFF unsent. Designs:
// - FeedbackSetMkFilter designs with mkfilter (filters/Mkfilter.h) and loads
//   its numerator followed by its denominator as one set; a design mkfilter
//   refuses returns 0xFFFFFFFF unsent (mkfilter writes its reason to the
//   standard error stream);
// - FeedbackSetCreateFilter loads every section of a biquad cascade
//   (filters/CreateFilter.h) as a set of six {b0, b1, b2, a0, a1, a2}, at
//   the filter indices first, first + 1, ...; a design without sections
//   returns 0 unsent. All sections are designed and converted before the
//   first is sent: an index past 255 or of no format, a design the designer
//   refuses or a section that does not convert return 0xFFFFFFFF with
//   nothing sent. Loading stops at the first failing request and returns its
//   status (the sections sent before it stay loaded).
//
// Contract: as CVekUsbFunction's; each method blocks for its requests.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "functions/feedback/FeedbackCommands.h"

class CCreateFilter;

class CMeaFeedbackFunction : public CVekUsbFunction {
public:
    explicit CMeaFeedbackFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    static constexpr uint32_t kRefused = 0xFFFFFFFF;

    uint32_t FeedbackSetFeedback(uint8_t on, uint16_t digoutmask, uint16_t diginmask);
    uint32_t FeedbackSetDigitalMapping(uint16_t channel, uint16_t outmapping, uint16_t inmapping);
    uint32_t FeedbackGetSampleTimerCount(uint32_t* currentCount, uint32_t* lastKnownCount, uint8_t* on);
    uint32_t FeedbackSetFilterParameter(uint8_t filter, uint32_t count, const int16_t* words);
    uint32_t FeedbackSetFilterParameter32(uint8_t filter, uint32_t count, const int32_t* words);
    uint32_t FeedbackSetChannelFilter(uint16_t channel, int8_t filter);
    uint32_t FeedbackSetFilterOff();
    uint32_t FeedbackSetGlobalChannelFilter(int8_t filter, uint16_t firstchannel, uint16_t lastchannel);
    uint32_t FeedbackSetNumberOfSpikeDetectors(uint16_t number);
    uint32_t FeedbackSetSpikeDetectorThreshold(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel,
                                               uint16_t trigger, uint16_t totzeit, int32_t threshold1,
                                               int32_t threshold2, uint16_t slope);
    uint32_t FeedbackSetNumberOfRateCounter(uint16_t number);
    uint32_t FeedbackSetRateCounter(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel);
    uint32_t FeedbackSetNumberOfRateDetectors(uint16_t number);
    uint32_t FeedbackSetRateDetector(uint16_t position, uint16_t resultchannel, uint16_t trigger, uint16_t totzeit,
                                     uint16_t pulses, uint32_t duration1, uint32_t duration2);
    uint32_t FeedbackSetNumberOfLogics(uint16_t number);
    uint32_t FeedbackSetLogic(uint16_t position, const uint16_t sourcechannel[5], uint16_t resultchannel,
                              uint32_t lookup);
    uint32_t FeedbackSetNumberOfTriggers(uint16_t number);
    uint32_t FeedbackSetTrigger(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel, uint16_t trigger,
                                uint16_t totzeit);
    uint32_t FeedbackSetAnalogSource(AnalogSourceEnum source, uint32_t channels, uint32_t offset);
    uint32_t FeedbackSetTriggerTotzeitFactor(uint16_t triggerFactor, uint16_t totzeitFactor);
    uint32_t FeedbackGetTriggerTotzeitFactor(uint16_t* triggerFactor, uint16_t* totzeitFactor);

    // One coefficient set of `count` values (even, at least 0).
    uint32_t FeedbackSetIIRFilterParameter(uint8_t filter, int32_t count, const double* coefficients);
    // mkfilter's six design arguments: family ("Be", "Bu", "Ch", "Re", "Pi"),
    // ripple in dB or the resonator's Q, band ("Lp", "Hp", "Bp", "Bs", "Ap"),
    // order, and the corner frequencies as fractions of the sample rate.
    uint32_t FeedbackSetMkFilter(uint8_t filter, const char* filtertype, double chebRipple, const char* passtype,
                                 int32_t order, double alpha1, double alpha2);
    // A null design: 0xE0100300 unsent.
    uint32_t FeedbackSetCreateFilter(uint8_t firstFilter, const CCreateFilter* design);
};
