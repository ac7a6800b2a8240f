/// @file
/// CVorlan_StimulatorFunctionNet: the object API of a wireless headstage's
/// stimulator (native CVorlan_StimulatorFunction,
/// functions/wireless/VorlanFunction.h): selects the headstage (time slot),
/// prepares and downloads stimuli, starts and stops its triggers, routes
/// their inputs and slopes, reads the stimulator's ranges and raises its
/// stimulus status as PollStatusEvent.
///
/// Failures: PrepareData and PrepareDataSync check their arrays before any
/// native call (std::invalid_argument "Array Lengths do not match"). The
/// other operations record their status in the device; a failure throws
/// CUsbExceptionNet while the device's exceptions are enabled and otherwise
/// returns 0 (or what was built so far). The trigger routing refuses a bit
/// offset beyond its source's row (0xA0100010) and a value read back in no
/// row (0xA010000F) whatever the setting. A wrapper without its native
/// function throws 0xE0100013.
///
/// The poll's callback is bound to this wrapper only from StartPoll until
/// StopPoll (or Dispose): wrappers that never poll hold no callback entry.
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests; PollStatusEvent is raised on the status poll thread (between
/// StartPoll and StopPoll, while the device is connected); its handlers may
/// call StopPoll or disconnect the device. The device wrapper must outlive
/// the function wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/acquisition/DigitalSourceNet.h"
#include "api/core/NativeCallback.h"
#include "api/functions/MeaFunctionNetBase.h"
#include "api/functions/wireless/VorlanTypesNet.h"
#include "api/stimulation/PvgStatusNet.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "api/stimulation/StimulusFunctionNet.h"
#include "functions/wireless/VorlanFunction.h"

namespace Vek::Usb {

/// The stimulator of the wireless headstage in a receiver slot.
class CVorlan_StimulatorFunctionNet : public MeaFunctionNetBase<CVorlan_StimulatorFunction> {
public:
    /// Bits of the stimulator's sync-out word: the boost, the ground switch
    /// and the two sync outputs.
    static constexpr uint32_t BOOST_BIT = 1;
    static constexpr uint32_t GND_SWITCH_BIT = 2;  ///< the ground switch
    static constexpr uint32_t SYNC_BIT0 = 4;       ///< sync output 0
    static constexpr uint32_t SYNC_BIT1 = 8;       ///< sync output 1

    /// A prepared stimulus (device data and unrolled points).
    using StimulusDeviceDataAndUnrolledData = CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData;

    /// A new native stimulator on the device's native object (none: a
    /// function without a parent), owned by this wrapper.
    explicit CVorlan_StimulatorFunctionNet(CVekUsbNet& device);
    /// Disposes.
    ~CVorlan_StimulatorFunctionNet() override;
    /// Stops the poll, lets go of the callback and deletes the native
    /// function; a second call does nothing.
    void Dispose() override;

    /// The stimulus status: the status word, the decoded record and the
    /// stored values; raised on the status poll thread.
    Event<uint32_t, PvgStatusNet, std::vector<int32_t>> PollStatusEvent;

    // ---- status poll ----
    /// Binds the poll to this wrapper and starts reading the device's status
    /// packets (endpoint 0x81; nothing while not connected, a reconnect
    /// starts it again). Throws 0xE0100100 when every callback entry of the
    /// process is taken.
    void StartPoll();
    /// Stops reading them and lets go of the callback.
    void StopPoll();

    // ---- stimulus data ----
    /// Starts the triggers whose bits are set (bit n = trigger n).
    void SendStart(uint32_t triggerMask);
    /// Stops them (option 0).
    void SendStop(uint32_t triggerMask);
    /// Prepares amplitudes and durations (us) of equal length for the channel
    /// and destination with the repeat count (std::invalid_argument "Array
    /// Lengths do not match" otherwise, before any native call).
    StimulusDeviceDataAndUnrolledData PrepareData(int32_t channel, const std::vector<int32_t>& amplitude,
                                                  const std::vector<uint64_t>& duration,
                                                  PVG_DestinationEnumNet destType, uint32_t repeat);
    /// The same with a sync word per point (all three arrays of one length,
    /// "Array Lengths do not match" otherwise); the unrolled sync words come
    /// with the result.
    StimulusDeviceDataAndUnrolledData PrepareDataSync(int32_t channel, const std::vector<int32_t>& amplitude,
                                                      const std::vector<uint32_t>& Sync,
                                                      const std::vector<uint64_t>& duration,
                                                      PVG_DestinationEnumNet destType, uint32_t repeat);
    /// Replaces the channel's (0-65535) data with the prepared device data.
    void SendPreparedData(int32_t channel, const StimulusDeviceDataAndUnrolledData& data,
                          PVG_DestinationEnumNet destType);
    /// Empties the channel's (0-65535) stored stimulus.
    void ClearChannelData(int32_t channel);

    // ---- the headstage and its stimulator ----
    /// The receiver slot whose headstage the stimulator commands go to.
    void SelectTimeSlot(int32_t slot);
    /// The slot selected.
    int32_t GetTimeSlot();
    /// DAC resolution in bits.
    int32_t GetDACResolution();
    /// One time step in ns.
    int32_t GetTimeResolutionInNanoSeconds();
    /// The channel's voltage range, uV.
    int32_t GetVoltageRangeInMicroVolt(int32_t channel);
    /// The channel's voltage step, uV.
    int32_t GetVoltageResolutionInMicroVolt(int32_t channel);
    /// The channel's current range, nA.
    int32_t GetCurrentRangeInNanoAmp(int32_t channel);
    /// The channel's current step, nA.
    int32_t GetCurrentResolutionInNanoAmp(int32_t channel);
    /// The channel's current step, pA.
    int32_t GetCurrentResolutionInPicoAmp(int32_t channel);
    /// Stimulation outputs.
    int32_t GetNumberOfAnalogChannels();
    /// Sync outputs.
    int32_t GetNumberOfSyncoutChannels();
    /// Trigger inputs.
    int32_t GetNumberOfTriggerInputs();
    /// Free stimulus memory, in the device's units.
    uint32_t GetStimulationPatternMemory();
    /// The boost's lead time, in the device's units.
    uint32_t GetBoostPreTime();
    /// Whether the boost stays on (the device's word).
    uint32_t GetBoostAlwaysOnMode();

    // ---- triggers ----
    /// Routes bit bitOffset of source to trigger input `channel` (0-3) of the
    /// slot's (0-3) stimulator for the event.
    void SetDigitalStimulatorTrigger(int32_t slot, DigitalStimulatorTriggerEventEnumNet event, int32_t channel,
                                     VorlanDigitalSourceEnumNet source, int32_t bitOffset);
    /// The source and bit routed there (both 0 when the read failed).
    void GetDigitalStimulatorTrigger(int32_t slot, DigitalStimulatorTriggerEventEnumNet event, int32_t channel,
                                     VorlanDigitalSourceEnumNet& source, int32_t& bitOffset);
    /// The slope the trigger input reacts to (bit event x 4 + channel, modulo
    /// 32, of the slot's slope word).
    void SetDigitalStimulatorTriggerSlope(int32_t slot, DigitalStimulatorTriggerEventEnumNet event, int32_t channel,
                                          DigitalStimulatorTriggerSlopeEnumNet slope);
    /// The slope set there.
    DigitalStimulatorTriggerSlopeEnumNet GetDigitalStimulatorTriggerSlope(int32_t slot,
                                                                          DigitalStimulatorTriggerEventEnumNet event,
                                                                          int32_t channel);

    /// Internal: whether the poll's callback is bound now.
    bool IsPollCallbackBound() const { return m_pollCallback != nullptr; }

private:
    using PollCallback = NativeCallback<void(void*, uint32_t, const _pvgstatus_t*, int32_t, const int32_t*)>;
    void OnPollStatus(uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values);
    void Unbind();

    std::unique_ptr<PollCallback> m_pollCallback;
};

}  // namespace Vek::Usb
