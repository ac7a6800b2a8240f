// CDigOutStimulatorFunctionNet: the object API of the digital-out
// stimulator (native CDigOutStimulatorFunction,
// stimulation/DigOutStimulatorFunction.h): on/off patterns per digital
// output channel of an amplifier system, prepared from stimulus points and
// downloaded, with each channel's repeat and trigger slopes.
//
// Failures: PrepareChannelData checks its arrays before any native call
// (std::invalid_argument "Array Lengths do not match"); every other failure
// is recorded in the device and thrown as CUsbExceptionNet while the
// device's exceptions are enabled (getters then answer 0 or false). A
// wrapper without its native function throws 0xE0100013.
//
// Threads: every method runs on the caller's thread and blocks for its
// requests; no events. The device wrapper must outlive the function wrapper.
#pragma once

#include <cstdint>
#include <vector>

#include "api/functions/MeaFunctionsNet.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "api/stimulation/StimulusFunctionNet.h"
#include "stimulation/DigOutStimulatorFunction.h"

namespace Vek::Usb {

/// The digital-out stimulator of a device.
class CDigOutStimulatorFunctionNet : public MeaFunctionNetBase<CDigOutStimulatorFunction> {
public:
    /// A new native stimulator on the device's native object, owned by this
    /// wrapper.
    explicit CDigOutStimulatorFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CDigOutStimulatorFunction).
    CDigOutStimulatorFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Empties the channel's (0-65535) pattern (command 0x600).
    void ClearChannel(int32_t NrChannel);
    /// Encodes a pattern: points of an output state (bit 0 of the
    /// amplitude) and a duration in us, duration 0 marking loops (amplitude 0
    /// opens one, n closes it with n passes); the tick is the interface
    /// board's sample period. The result holds the pattern words as
    /// DeviceData (DeviceDataLength their bytes) and the points with every
    /// loop unrolled. Arrays of different lengths: std::invalid_argument
    /// "Array Lengths do not match"; encoder statuses in
    /// stimulation/DigOutStimulatorFunction.h.
    CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData PrepareChannelData(const std::vector<int32_t>& Amplitude,
                                                                               const std::vector<uint64_t>& Duration);
    /// Clears the channel, then sends the result's pattern words.
    void SendChannelData(int32_t NrChannel, const CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData& data);
    /// The number of digital-out channels.
    uint32_t GetNumberOfChannels();
    /// Whether the channel's pattern repeats until it is stopped.
    void SetGlobalRepeat(int32_t NrChannel, bool repeat);
    /// Whether the channel's pattern repeats (false after a failure).
    bool GetGlobalRepeat(int32_t NrChannel);
    /// The edge of the trigger that starts the channel's pattern.
    void SetStartTriggerSlope(int32_t NrChannel, DigitalStimulatorTriggerSlopeEnumNet Condition);
    /// The edge that starts the channel's pattern (Falling after a failure).
    DigitalStimulatorTriggerSlopeEnumNet GetStartTriggerSlope(int32_t NrChannel);
    /// The edge of the trigger that stops the channel's pattern.
    void SetStopTriggerSlope(int32_t NrChannel, DigitalStimulatorTriggerSlopeEnumNet Condition);
    /// The edge that stops the channel's pattern (Falling after a failure).
    DigitalStimulatorTriggerSlopeEnumNet GetStopTriggerSlope(int32_t NrChannel);
};

}  // namespace Vek::Usb
