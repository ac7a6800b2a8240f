/// @file
/// The object API of an MEA USB device's feedback function: the real-time
/// blocks of its signal processor (IIR filters on the recorded channels,
/// spike detectors, rate counters and detectors, logic blocks, triggers,
/// digital and analog mappings). CMeaDeviceNet publishes the device's own
/// (MeaFeedbackFunctionNet()); the public constructor makes another
/// (MeaFunctionNetBase.h).
///
/// Every method sends the native command of the same name (request 0x68,
/// functions/feedback/FeedbackCommands.h) and hands its status to
/// ThrowCUsbExceptionNetOnError: recorded as the device's status of last
/// command, thrown as CUsbExceptionNet while the device's exceptions are
/// enabled. FeedbackGetSampleTimerCount alone returns its status and never
/// throws. The block fields are the signal processor's own units and pass
/// through unchanged.
///
/// Filters: FeedbackSetIIRFilterParameter converts coefficients into the
/// fixed-point format its filter index chooses (8-15 and 136-143: 16-bit
/// normalised words; 16-23: 32-bit normalised words; 24-31: mixed 16/30-bit
/// words); FeedbackSetMkFilter designs with mkfilter and loads the design;
/// FeedbackSetCreateFilter loads every section of a biquad cascade at
/// consecutive filter indices. A set or design that cannot be loaded fails
/// with 0xFFFFFFFF before anything is sent (see CMeaFeedbackFunction).
/// The analog outputs are AnalogSourceEnumNet (api/acquisition/DacqEnumsNet.h).
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests; no events. Header-only (MeaFunctionNetBase.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/acquisition/DacqEnumsNet.h"
#include "api/filters/CreateFilterNet.h"
#include "api/functions/MeaFunctionNetBase.h"
#include "functions/feedback/MeaFeedbackFunction.h"

namespace Vek::Usb {

/// The real-time feedback blocks of an MEA amplifier's signal processor.
class CMeaFeedbackFunctionNet : public MeaFunctionNetBase<CMeaFeedbackFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CMeaFeedbackFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CMeaFeedbackFunction) and its
    /// ExternalCppFunction flag.
    CMeaFeedbackFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Switches the feedback on or off with its digital output and input
    /// masks (wValue 0x000).
    void FeedbackSetFeedback(uint8_t on, uint16_t digoutmask, uint16_t diginmask)
    {
        Check(Native().FeedbackSetFeedback(on, digoutmask, diginmask));
    }
    /// Reads the sample timer (wValue 0x001): both counts scaled by 100 / 48
    /// (in 64 bits, cut to 32), On true when the device's on byte is not 0.
    /// Returns the status and never throws: 0xE0100500 when the answer is not
    /// exactly 12 bytes, 0xE0100013 without a native function; the outputs
    /// are left as they were on any failure.
    uint32_t FeedbackGetSampleTimerCount(uint32_t& CurrentCount, uint32_t& LastKnownCount, bool& On)
    {
        CMeaFeedbackFunction* native = GetUnManagedPointer();
        if (!native)
            return vek::Status_InvalidDeviceHandle;
        uint32_t current = 0, last = 0;
        uint8_t on = 0;
        const uint32_t status = native->FeedbackGetSampleTimerCount(&current, &last, &on);
        if (status == 0) {
            CurrentCount = current;
            LastKnownCount = last;
            On = on != 0;
        }
        return status;
    }
    /// Maps a result channel onto digital outputs and inputs (wValue 0x002).
    void FeedbackSetDigitalMapping(uint16_t channel, uint16_t outmapping, uint16_t inmapping)
    {
        Check(Native().FeedbackSetDigitalMapping(channel, outmapping, inmapping));
    }
    /// Loads 16-bit coefficient words as they are, as many as the array
    /// holds (wValue 0x100 + filter; more than 32767 words: 0xE0100300).
    void FeedbackSetFilterParameter(uint8_t filter, const std::vector<int16_t>& words)
    {
        Check(Native().FeedbackSetFilterParameter(filter, Count(words.size()), words.data()));
    }
    /// Loads 32-bit coefficient words as they are (more than 16383 words:
    /// 0xE0100300).
    void FeedbackSetFilterParameter32(uint8_t filter, const std::vector<int32_t>& words)
    {
        Check(Native().FeedbackSetFilterParameter32(filter, Count(words.size()), words.data()));
    }
    /// Converts the first `count` coefficients into the filter index's format
    /// and loads them. 0xFFFFFFFF unsent: a count below 0, above the array's
    /// length or odd, an index of no format, a coefficient that is not a
    /// finite number, or (mixed format) one outside [-2, 2).
    void FeedbackSetIIRFilterParameter(uint8_t filter, int32_t count, const std::vector<double>& coefficients)
    {
        CMeaFeedbackFunction& native = Native();
        if (count < 0 || static_cast<size_t>(count) > coefficients.size()) {
            Check(CMeaFeedbackFunction::kRefused);
            return;
        }
        Check(native.FeedbackSetIIRFilterParameter(filter, count, coefficients.data()));
    }
    /// Designs with mkfilter (family "Be", "Bu", "Ch", "Re" or "Pi"; ripple
    /// in dB below 0 or the resonator's Q; band "Lp", "Hp", "Bp", "Bs" or
    /// "Ap"; corner frequencies as fractions of the sample rate) and loads the
    /// numerator followed by the denominator as one set. A design mkfilter
    /// refuses fails with 0xFFFFFFFF unsent.
    void FeedbackSetMkFilter(uint8_t filter, const std::string& filtertype, double cheb_ribble,
                             const std::string& passtype, int32_t order, double alpha1, double alpha2)
    {
        Check(Native().FeedbackSetMkFilter(filter, filtertype.c_str(), cheb_ribble, passtype.c_str(), order, alpha1,
                                           alpha2));
    }
    /// Loads every section of the cascade as a set of six at the filter
    /// indices first, first + 1, ...; stops at the first failing request
    /// (its status is thrown or recorded). A design without sections sends
    /// nothing; a disposed design fails with 0xE0100300.
    void FeedbackSetCreateFilter(uint8_t first, const CCreateFilterNet& design)
    {
        Check(Native().FeedbackSetCreateFilter(first, design.GetCpp()));
    }
    /// Puts a filter (-128..127) on a recorded channel (wValue 0x200).
    void FeedbackSetChannelFilter(int16_t channel, int8_t filter)
    {
        Check(Native().FeedbackSetChannelFilter(static_cast<uint16_t>(channel), filter));
    }
    /// Puts a filter on the channels first to last.
    void FeedbackSetGlobalChannelFilter(int8_t filter, uint16_t firstchannel, uint16_t lastchannel)
    {
        Check(Native().FeedbackSetGlobalChannelFilter(filter, firstchannel, lastchannel));
    }
    /// Takes the filters off every channel.
    void FeedbackSetFilterOff() { Check(Native().FeedbackSetFilterOff()); }
    /// How many spike detectors run (wValue 0x300).
    void FeedbackSetNumberOfSpikeDetectors(uint16_t number) { Check(Native().FeedbackSetNumberOfSpikeDetectors(number)); }
    /// One spike detector (wValue 0x301). The fixed-adapter amplifiers take
    /// thresholds of -32768..32767 only (others: 0xA010000D unsent).
    void FeedbackSetSpikeDetectorThreshold(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel,
                                           uint16_t trigger, uint16_t totzeit, int32_t threshold1,
                                           int32_t threshold2, int16_t slope)
    {
        Check(Native().FeedbackSetSpikeDetectorThreshold(position, sourcechannel, resultchannel, trigger, totzeit,
                                                         threshold1, threshold2, static_cast<uint16_t>(slope)));
    }
    /// How many rate counters run (wValue 0x400).
    void FeedbackSetNumberOfRateCounter(uint16_t number) { Check(Native().FeedbackSetNumberOfRateCounter(number)); }
    /// One rate counter (wValue 0x401).
    void FeedbackSetRateCounter(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel)
    {
        Check(Native().FeedbackSetRateCounter(position, sourcechannel, resultchannel));
    }
    /// How many rate detectors run (wValue 0x410).
    void FeedbackSetNumberOfRateDetectors(uint16_t number) { Check(Native().FeedbackSetNumberOfRateDetectors(number)); }
    /// One rate detector (wValue 0x411).
    void FeedbackSetRateDetector(uint16_t position, uint16_t resultchannel, uint16_t trigger, uint16_t totzeit,
                                 uint16_t pulses, uint32_t duration1, uint32_t duration2)
    {
        Check(Native().FeedbackSetRateDetector(position, resultchannel, trigger, totzeit, pulses, duration1,
                                               duration2));
    }
    /// How many logic blocks run (wValue 0x500).
    void FeedbackSetNumberOfLogics(uint16_t number) { Check(Native().FeedbackSetNumberOfLogics(number)); }
    /// One logic block over five source channels (wValue 0x501). Throws
    /// std::invalid_argument "sourcechannel must have size 5" before any
    /// request when the array holds another number.
    void FeedbackSetLogic(uint16_t position, const std::vector<uint16_t>& sourcechannel, uint16_t resultchannel,
                          uint32_t lookup)
    {
        if (sourcechannel.size() != vek::feedback::kLogicSources)
            throw std::invalid_argument("sourcechannel must have size 5");
        Check(Native().FeedbackSetLogic(position, sourcechannel.data(), resultchannel, lookup));
    }
    /// How many triggers run (wValue 0x600).
    void FeedbackSetNumberOfTriggers(uint16_t number) { Check(Native().FeedbackSetNumberOfTriggers(number)); }
    /// One trigger with its dead time (wValue 0x601).
    void FeedbackSetTrigger(uint16_t position, uint16_t sourcechannel, uint16_t resultchannel, uint16_t trigger,
                            uint16_t totzeit)
    {
        Check(Native().FeedbackSetTrigger(position, sourcechannel, resultchannel, trigger, totzeit));
    }
    /// Maps channels onto an analog output with an offset (wValue 0x700 +
    /// source; a source outside 0..255: 0xA010000D unsent).
    void FeedbackSetAnalogSource(AnalogSourceEnumNet source, uint32_t Channels, uint32_t Offset)
    {
        Check(Native().FeedbackSetAnalogSource(static_cast<AnalogSourceEnum>(source), Channels, Offset));
    }
    /// The scale factors of trigger and dead-time values (wValue 0x800).
    void FeedbackSetTriggerTotzeitFactor(uint16_t trigger_factor, uint16_t totzeit_factor)
    {
        Check(Native().FeedbackSetTriggerTotzeitFactor(trigger_factor, totzeit_factor));
    }
    /// Reads them back (wValue 0x880; an answer of another size than 4
    /// bytes: 0xE0100500, outputs untouched).
    void FeedbackGetTriggerTotzeitFactor(uint16_t& trigger_factor, uint16_t& totzeit_factor)
    {
        uint16_t t = 0, z = 0;
        const uint32_t status = Native().FeedbackGetTriggerTotzeitFactor(&t, &z);
        Check(status);
        if (status == 0) {
            trigger_factor = t;
            totzeit_factor = z;
        }
    }

private:
    void Check(uint32_t status) { ThrowCUsbExceptionNetOnError(status); }
    // An array length as the native count (lengths past one request stay
    // past it, never wrap).
    static uint32_t Count(size_t n) { return n > 0x10000 ? 0x10000u : static_cast<uint32_t>(n); }
};

}  // namespace Vek::Usb
