// CStimulusFunctionNet: the object API of the stimulus function object
// (native CStimulusFunction, stimulation/StimulusFunction.h): prepares a
// stimulus for the device's generator family and downloads it, sets up,
// starts and stops triggers, reads the stimulator's ranges and memory,
// streams multiplexed data, builds sideband sequences and raises the
// device's stimulus status as PollStatusEvent; with the nested result
// objects that hold the native buffers.
//
// Failures: the array forms check their arguments before any native call
// (std::invalid_argument "Array Lengths do not match" for amplitudes and
// durations, "Unequal array sizes" for the trigger arrays). The other
// operations record their status in the device; a failure throws
// CUsbExceptionNet while the device's exceptions are enabled, and otherwise
// returns 0, false or what was built so far. CreateSideband and
// OpenMultiplexedStream return their status through the device's
// ThrowCUsbExceptionNetOnError. A wrapper without its native function throws
// 0xE0100013.
//
// Lifetime: the result objects own the native buffers; Dispose (and the
// destructor) frees them, after which every property throws 0xE0100013.
// The device wrapper must outlive the function wrapper.
//
// Threads: every method runs on the caller's thread and blocks for its
// requests; PollStatusEvent is raised on the status poll thread (between
// StartPoll and StopPoll, while the device is connected), and its handlers
// may disconnect or dispose the device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/core/NativeCallback.h"
#include "api/functions/MeaFunctionsNet.h"
#include "api/stimulation/PvgStatusNet.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "api/stimulation/StimulusDataPointsNet.h"
#include "stimulation/StimulusFunction.h"

namespace Vek::Usb {

/// The stimulus operations of a device with a stimulator.
class CStimulusFunctionNet : public MeaFunctionNetBase<CStimulusFunction> {
public:
    /// A stimulus prepared for a device: the device data and the points
    /// with every loop unrolled, over the native buffers (move-only).
    class StimulusDeviceDataAndUnrolledData {
    public:
        /// An empty result (no device data, no unrolled points).
        StimulusDeviceDataAndUnrolledData() = default;
        /// Disposes the buffers.
        ~StimulusDeviceDataAndUnrolledData();
        /// Takes the other's buffers and copies; the other is then disposed.
        StimulusDeviceDataAndUnrolledData(StimulusDeviceDataAndUnrolledData&& other) noexcept;
        /// Disposes this result, then takes the other's buffers and copies.
        StimulusDeviceDataAndUnrolledData& operator=(StimulusDeviceDataAndUnrolledData&& other) noexcept;

        /// Frees the native buffers; a second call does nothing.
        void Dispose();
        /// A copy of every byte of the device data: words for the word
        /// families, and for the segment family the 16-byte records, the
        /// terminating one included, then the 4-byte repeat word. Empty when
        /// no device was reached.
        std::vector<uint8_t> DeviceData() const;
        /// The length the device's download takes: bytes for the word
        /// families, records (terminator included) for the segment family.
        int32_t DeviceDataLength() const;
        /// The unrolled points (copied on first use, then cached):
        /// amplitudes as given, sync words (zeros: no sync words are given
        /// here), durations in us.
        const std::vector<int32_t>& UnrolledAmplitude();
        const std::vector<uint32_t>& UnrolledSync();
        const std::vector<uint64_t>& UnrolledDuration();

        /// Internal: the native device data (null once disposed) and its
        /// download length.
        const uint8_t* NativeDeviceData() const { return m_data; }
        int32_t NativeDeviceDataLength() const { return m_length; }

    private:
        friend class CStimulusFunctionNet;
        friend class CDigOutStimulatorFunctionNet;
        friend class CVorlan_StimulatorFunctionNet;
        void Check() const;
        void Take(StimulusDeviceDataAndUnrolledData& other);

        bool m_disposed = false;
        uint8_t* m_data = nullptr;
        int32_t m_length = 0;
        uint64_t m_bytes = 0;
        int32_t* m_unrolledAmplitude = nullptr;
        uint64_t* m_unrolledDuration = nullptr;
        int32_t m_unrolledCount = 0;
        std::optional<std::vector<int32_t>> m_amplitudeCopy;
        std::optional<std::vector<uint32_t>> m_syncCopy;
        std::optional<std::vector<uint64_t>> m_durationCopy;
    };

    /// A sideband sequence over the native buffers (move-only).
    class SidebandData {
    public:
        /// An empty sequence.
        SidebandData() = default;
        /// Disposes the buffers.
        ~SidebandData();
        /// Takes the other's buffers and copies; the other is then disposed.
        SidebandData(SidebandData&& other) noexcept;
        /// Disposes this sequence, then takes the other's buffers and copies.
        SidebandData& operator=(SidebandData&& other) noexcept;

        /// Frees the native buffers; a second call does nothing.
        void Dispose();
        /// The sideband words and their durations in us (loop markers have
        /// duration 0), copied on first use, then cached.
        const std::vector<int32_t>& Sideband();
        const std::vector<uint64_t>& Duration();

    private:
        friend class CStimulusFunctionNet;
        void Check() const;
        void Take(SidebandData& other);

        bool m_disposed = false;
        int32_t* m_sideband = nullptr;
        uint64_t* m_duration = nullptr;
        int32_t m_count = 0;
        std::optional<std::vector<int32_t>> m_sidebandCopy;
        std::optional<std::vector<uint64_t>> m_durationCopy;
    };

    /// A new native stimulus function on the device's native object (a
    /// device wrapper without one gives a function without a device, which
    /// only unrolls); its status poll is set up to raise PollStatusEvent.
    explicit CStimulusFunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (a CStimulusFunction) and sets up its
    /// status poll to raise PollStatusEvent.
    CStimulusFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);
    /// Disposes.
    ~CStimulusFunctionNet() override;
    /// Deletes the native function with its poll when this wrapper owns it;
    /// a device's own function has its poll stopped and its callbacks taken
    /// away, so it never calls this wrapper again. A second call does nothing.
    void Dispose() override;

    /// The device's stimulus status, raised on the status poll thread when
    /// it changed (and for the first packet after StartPoll, and once after
    /// ForceStatusEvent); only while a handler is added.
    Event<uint32_t, PvgStatusNet, std::vector<int32_t>> PollStatusEvent;

    // ---- status poll ----
    /// Starts reading the device's status packets (endpoint 0x81; nothing
    /// while the device is not connected; a reconnect starts it again).
    /// Never throws for the poll itself.
    void StartPoll();
    /// Stops reading them.
    void StopPoll();
    /// The next status packet raises PollStatusEvent even when nothing changed.
    void ForceStatusEvent();

    // ---- triggers ----
    /// Starts the triggers whose bits are set (bit n = trigger n).
    void SendStart(uint32_t triggermap);
    /// Stops the triggers whose bits are set; the low 16 bits of options
    /// travel with the request.
    void SendStop(uint32_t triggermap, int32_t options);
    /// SendStop with options 0.
    void SendStop(uint32_t triggermap);
    /// Trigger records from first_trigger on, one per array entry: the
    /// analog channels (bit n = channel n) and sync outputs each trigger
    /// starts and its number of passes; the arrays must be of equal length
    /// (std::invalid_argument "Unequal array sizes").
    void SetupTrigger(uint32_t first_trigger, const std::vector<uint32_t>& channelmap,
                      const std::vector<uint32_t>& syncoutmap, const std::vector<uint32_t>& repeat);
    /// One trigger record.
    void SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat);

    // ---- stimulus data ----
    /// Empties the channel's (0-65535) stored stimulus (command 18) or sync
    /// data (command 20).
    void ClearChannelData(int32_t channel);
    /// Empties the channel's stored sync data (command 20).
    void ClearSyncData(int32_t channel);
    /// Prepares the points for the channel (0-65535) and destination and
    /// replaces the channel's stored data with them; the buffers are freed
    /// in every case. Statuses of the preparation (StimGenEncodings.h) and
    /// of the download (StimGenDownload.h).
    void PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points, PVG_DestinationEnumNet destType);
    /// The same from arrays of amplitudes and durations (us) of equal
    /// length (std::invalid_argument "Array Lengths do not match").
    void PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                            const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType);
    /// As PrepareAndSendData, adding to the channel's data (the segment
    /// family has no append: 0xA010000E).
    void PrepareAndAppendData(uint32_t channel, StimulusDataPointsNet& points, PVG_DestinationEnumNet destType);
    /// The same from arrays of equal length ("Array Lengths do not match").
    void PrepareAndAppendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                              const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType);
    /// Replaces (doClear) or extends the channel's data.
    void ClearChannel_PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points,
                                         PVG_DestinationEnumNet destType, bool doClear);
    /// The same from arrays of equal length ("Array Lengths do not match").
    void ClearChannel_PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                         const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType,
                                         bool doClear);
    /// Replaces the channel's data with a prepared result's device data.
    void SendPreparedData(int32_t channel, const StimulusDeviceDataAndUnrolledData& data,
                          PVG_DestinationEnumNet destType);

    // ---- queries ----
    /// DAC resolution in bits.
    int32_t GetDACResolution();
    /// Whether the channel's output is unipolar.
    bool GetOutputIsUnipolar(uint32_t channel);
    /// Voltage range (uV) and one voltage step (uV) of the channel.
    int32_t GetVoltageRangeInMicroVolt(uint32_t channel);
    /// One voltage step of the channel in uV.
    int32_t GetVoltageResolutionInMicroVolt(uint32_t channel);
    /// Current range (nA), one current step in nA and in pA.
    int32_t GetCurrentRangeInNanoAmp(uint32_t channel);
    /// One current step of the channel in nA.
    int32_t GetCurrentResolutionInNanoAmp(uint32_t channel);
    /// One current step of the channel in pA (range / (steps + 1)).
    int32_t GetCurrentResolutionInPicoAmp(uint32_t channel);
    /// Stimulus memory in all and still free, in the device's units.
    uint32_t GetTotalMemory();
    /// Stimulus memory still free, in the device's units (command 23).
    uint32_t GetAvailableMemory();
    /// Number of analog outputs.
    int32_t GetNumberOfAnalogChannels();

    // ---- the multiplexed stream ----
    /// Empties the device's multiplexed data (command 33).
    void ClearMultiplexedData();
    /// Opens a stream to the device's first bulk OUT endpoint: 0, or the
    /// status (0xA0100011 without such an endpoint), thrown while exceptions
    /// are enabled.
    uint32_t OpenMultiplexedStream();
    /// Closes the stream (0xE0100600 when none is open).
    void CloseMultiplexedStream();
    /// Writes the interleaved 16-bit samples in one transfer (0xE0100600
    /// without an open stream).
    void SendMultiplexedData(const std::vector<uint16_t>& data);
    /// Channels per block of the multiplexed stream (command 79).
    int32_t GetMultiplexedDataChannelsInBlock();

    /// Prepares the points for the channel (0-65535) and destination of the
    /// device's generator: reads the DAC resolution, the range record and
    /// the family's parameters (time resolution, zero code, polarity, boost
    /// pre-time), then encodes. A device that is not connected gives the
    /// unrolled points alone. Statuses as StimGen_PrepareData's
    /// (stimulation/transport/StimGenEncodings.h).
    StimulusDeviceDataAndUnrolledData PrepareData(int32_t channel, StimulusDataPointsNet& points,
                                                  PVG_DestinationEnumNet destType);
    /// The same from arrays of amplitudes and durations (us) of equal
    /// length; std::invalid_argument "Array Lengths do not match" otherwise,
    /// before any native call.
    StimulusDeviceDataAndUnrolledData PrepareData(int32_t channel, const std::vector<int32_t>& amplitude,
                                                  const std::vector<uint64_t>& duration,
                                                  PVG_DestinationEnumNet destType);
    /// The sideband of a stimulus-active list (see StimGen_CreateSideband):
    /// StimulusActive and Duration (us) of equal length, Syncout empty or of
    /// the same length (std::invalid_argument "Array Lengths do not match"
    /// otherwise); hold times of bits 0x1, 0x8 and 0x10 in us.
    SidebandData CreateSideband(const std::vector<int32_t>& StimulusActive, const std::vector<int32_t>& Syncout,
                                const std::vector<uint64_t>& Duration, uint32_t Bit0Time, uint32_t Bit3Time,
                                uint32_t Bit4Time);

private:
    void InitPoll();
    void OnPollStatus(uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values);

    NativeCallback<void(void*, uint32_t, const _pvgstatus_t*, int32_t, const int32_t*)> m_pollCallback;
};

}  // namespace Vek::Usb
