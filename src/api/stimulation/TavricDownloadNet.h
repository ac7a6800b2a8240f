// CTavricDownloadBasicNet and CTavricDownloadNet: the object API of the
// download-mode stimulus generators (native CTavricDownload,
// stimulation/TavricDownload.h). A download device connects in download
// mode (configuration 1 below product 0xC280, command 97) with its status
// poll running, takes prepared stimuli per channel through Stimulus (a
// CStimulusFunctionNet on the same device) or as bytes, binds channels and
// sync outputs to triggers, starts and stops them, and reports the trigger
// states as TavricPollStatusEvent.
//
// Failures: as CTavricBasicNet's: every method records its status in the
// device; a failure throws CUsbExceptionNet while exceptions are enabled
// (EnableExceptions), and otherwise returns 0, false or empty with the
// status kept as GetStatusOfLastCommand(). Array arguments are checked
// before any request: std::invalid_argument "Unequal array sizes" for
// trigger arrays and word streams of different lengths, "Array Lengths do
// not match" for amplitudes and durations. A wrapper without its native
// device answers 0xE0100013.
//
// Threads: every method runs on the caller's thread and blocks for its
// requests. TavricPollStatusEvent and MwPollStatusEvent are raised on the
// status poll thread (from connect to disconnect); a handler may disconnect
// or dispose the device.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/core/NativeCallback.h"
#include "api/stimulation/PvgStatusNet.h"
#include "api/stimulation/StimulusFunctionNet.h"
#include "api/stimulation/TavricBasicNet.h"
#include "stimulation/TavricDownload.h"

namespace Vek::Usb {

/// A stimulus generator in download mode: triggers, sweep counts, status,
/// memory use, channel data and retrigger modes, with Stimulus for preparing
/// and downloading stimuli.
class CTavricDownloadBasicNet : public CTavricBasicNet {
public:
    /// Adopts the container's native device (a CTavricDownloadBasic, or the
    /// download methods throw 0xE0100013) and makes Stimulus on it.
    explicit CTavricDownloadBasicNet(CVekUsbPointerContainer container);
    /// Disposes.
    ~CTavricDownloadBasicNet() override;

    /// Releases Stimulus's native function, then the device (see
    /// CVekUsbNet::Dispose); a second call does nothing. Any thread, also a
    /// handler of the device's events.
    void Dispose() override;

    /// The stimulus function of this device (prepare, download, sideband,
    /// multiplexed stream, its own status poll).
    CStimulusFunctionNet& Stimulus() { return *m_stimulus; }

    /// Trigger records from first_trigger on, one per array entry: the
    /// analog channels (bit n = channel n) and sync outputs each trigger
    /// starts and its passes (repeat); arrays of equal length
    /// (std::invalid_argument "Unequal array sizes").
    void SetupTrigger(uint32_t first_trigger, const std::vector<uint32_t>& channelmap,
                      const std::vector<uint32_t>& syncoutmap, const std::vector<uint32_t>& repeat);
    /// One trigger record.
    void SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat);
    /// The trigger records of every trigger input (as many entries as
    /// GetNumberOfTriggerInputs answers; fields the device did not send are
    /// 0). A count whose answer exceeds 65535 bytes fails with 0xA010000D
    /// before anything is allocated.
    void GetTrigger(std::vector<uint32_t>& channelmap, std::vector<uint32_t>& syncoutmap,
                    std::vector<uint32_t>& repeat);
    /// The passes each trigger has played and the times it was triggered,
    /// one entry per trigger input (the same count check).
    void GetSweepCount(std::vector<uint32_t>& sweeps, std::vector<uint32_t>& triggers);
    /// The next status packet raises TavricPollStatusEvent even when nothing
    /// changed.
    void ForceStatusEvent();
    /// Clears the states of the triggers in the map (triggers 0-7; above
    /// 0xFF: 0xA010000D).
    void ResetStatus(uint32_t triggermap);
    /// Stimulus memory the channel's data (sync data) uses.
    uint32_t GetMemoryUsageDAC(uint32_t Channel);
    /// Stimulus memory the channel's sync data uses.
    uint32_t GetMemoryUsageSyncout(uint32_t Channel);
    /// Empties the channel's stimulus data (command 18) or sync data (20).
    void ClearChannelData(uint32_t channel);
    /// Empties the channel's sync data (command 20).
    void ClearSyncData(uint32_t channel);
    /// A legacy 16-bit word stream (sign-magnitude amplitude words and time
    /// words) decoded into points, prepared for the device's own family and
    /// stored as the channel's stimulus; tData holds a duration in us per
    /// word (then no word is a time word), or is empty. Another length than
    /// pData's: std::invalid_argument "Unequal array sizes".
    void SendChannelData(uint32_t channel, const std::vector<uint16_t>& pData, const std::vector<uint64_t>& tData);
    /// The same as the channel's sync-out data (each word is a sync value).
    void SendSyncData(uint32_t channel, const std::vector<uint16_t>& pData, const std::vector<uint64_t>& tData);
    /// Whether a finished trigger is reset on its own (commands 40, 39).
    void EnableAutoReset();
    /// Finished triggers keep their state until ResetStatus (command 39).
    void DisableAutoReset();
    /// What every trigger does when it is triggered again by itself or by
    /// another trigger.
    void SetupRetriggerMode(RetriggerActionEnumNet same_trigger, RetriggerActionEnumNet other_trigger);
    /// The same for one trigger (negative: all).
    void SetupRetriggerMode(int8_t trigger, RetriggerActionEnumNet same_trigger, RetriggerActionEnumNet other_trigger);

    /// Internal: the native device (null without one or when it is no
    /// download device).
    CTavricDownloadBasic* GetDownloadBasic() const { return dynamic_cast<CTavricDownloadBasic*>(GetTavric()); }

protected:
    /// The native device; throws CUsbExceptionNet (0xE0100013) without one.
    CTavricDownloadBasic& DownloadBasic() const;
    /// The trigger-input count for a read of records of this size, checked
    /// (0xA010000D recorded, 0 returned, for an answer beyond 65535 bytes).
    uint32_t TriggerRecords(uint32_t recordBytes);

private:
    std::unique_ptr<CStimulusFunctionNet> m_stimulus;
};

/// A stimulus generator in download mode over a native CTavricDownload,
/// with its status events.
class CTavricDownloadNet : public CTavricDownloadBasicNet {
public:
    /// A new native download device without callbacks.
    CTavricDownloadNet();
    /// The same, with handler subscribed to TavricPollStatusEvent.
    explicit CTavricDownloadNet(OnPvgPollStatus handler);
    /// Adopts the container's native device (a CTavricDownload).
    explicit CTavricDownloadNet(CVekUsbPointerContainer container);
    /// The same, with handler subscribed to TavricPollStatusEvent.
    CTavricDownloadNet(CVekUsbPointerContainer container, OnPvgPollStatus handler);
    /// Disposes (the poll stops before the delegates go).
    ~CTavricDownloadNet() override;

    /// The trigger states, raised on the status poll thread when they
    /// changed, for the first packet after connect, and once after
    /// ForceStatusEvent. The first handler of either event starts the poll
    /// (at once when connected, else at connect).
    PollEvent<uint32_t, PvgStatusNet, std::vector<int32_t>> TavricPollStatusEvent;
    /// The multiwell values (temperature, plate and switch state) of every
    /// packet that carries them, on the status poll thread.
    PollEvent<uint32_t, uint32_t, uint32_t> MwPollStatusEvent;

    /// Prepares the points and replaces the channel's data (Stimulus's
    /// PrepareAndSendData).
    void PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points, PVG_DestinationEnumNet destType);
    /// The same from arrays of equal length ("Array Lengths do not match").
    void PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                            const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType);
    /// Prepares the points and adds them to the channel's data.
    void PrepareAndAppendData(uint32_t channel, StimulusDataPointsNet& points, PVG_DestinationEnumNet destType);
    /// The same from arrays of equal length ("Array Lengths do not match").
    void PrepareAndAppendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                              const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType);
    /// Prepares the points and replaces (doClear) or extends the channel's data.
    void ClearChannel_PrepareAndSendData(uint32_t channel, StimulusDataPointsNet& points,
                                         PVG_DestinationEnumNet destType, bool doClear);
    /// The same from arrays of equal length ("Array Lengths do not match").
    void ClearChannel_PrepareAndSendData(uint32_t channel, const std::vector<int32_t>& amplitude,
                                         const std::vector<uint64_t>& duration, PVG_DestinationEnumNet destType,
                                         bool doClear);
    /// Replaces (Append: extends) the channel's data with prepared bytes:
    /// for the segment family 16-byte records and the 4-byte repeat word (a
    /// result's DeviceData), whole words of the encoding for the others;
    /// another size fails with 0xA010000D unsent.
    void SendPreparedData(uint32_t channel, const std::vector<uint8_t>& pData, PVG_DestinationEnumNet destTypeNet);
    /// Extends the channel's data with prepared bytes (the segment family
    /// has no append: 0xA010000E).
    void AppendPreparedData(uint32_t channel, const std::vector<uint8_t>& pData, PVG_DestinationEnumNet destTypeNet);
    /// Defines the segments (command 128); more words than the device has
    /// segments fails with 0xA010000D unsent.
    void SegmentDefine(const std::vector<uint32_t>& segment_list);
    /// Starts a segment on the triggers of the map (triggers 0-7).
    void SegmentStart(uint32_t triggermap, uint32_t segment, TavricSegmentFlagsEnumNet segmentflags);
    /// Selects the segment that plays next.
    void SegmentSelect(uint32_t segment, TavricSegmentFlagsEnumNet segmentflags);
    /// Multi-file mode with its submode (command 102).
    void EnableMultiFileMode(TavricMultiFileSubmodeEnumNet submode);
    /// Leaves multi-file mode (command 101).
    void DisableMultiFileMode();
    /// The trigger states as the device reports them now (command 160).
    PvgStatusNet QueryTriggerstatus();
    /// The channel layout, eight words (another count: 0xA010000D).
    void SetOutputMap(const std::vector<uint32_t>& ChannelLayout);
    /// The DAC offset of a channel: set, read, reset to its default, store
    /// in the device.
    void LegacySetDacOffset(uint32_t channel, int32_t offset);
    /// The channel's DAC offset (request 0x4E wValue 19).
    int32_t LegacyGetDacOffset(uint32_t channel);
    /// Resets the channel's DAC offset to its default (request 0x2F).
    void LegacyResetDacOffset(uint32_t channel);
    /// Stores the DAC offsets in the device (request 0x2F).
    void LegacyBurnDacOffset();
    /// Temperature and current of a stimulation module.
    int32_t GetModuleTemp(uint32_t channel);
    /// Current of a stimulation module, as the device reports it.
    uint32_t GetModuleCurrent(uint32_t channel);

    /// Internal: the native device (null without one).
    CTavricDownload* GetDownload() const { return dynamic_cast<CTavricDownload*>(GetTavric()); }

private:
    CTavricDownload& Download() const;
    void InstallCallbacks();
    void OnStatus(uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values);
    void SendBytes(uint32_t channel, const std::vector<uint8_t>& pData, PVG_DestinationEnumNet destType, bool clear);

    NativeCallback<void(void*, uint32_t, const _pvgstatus_t*, int32_t, const int32_t*)> m_statusCallback;
    NativeCallback<void(void*, uint32_t, uint32_t, uint32_t)> m_valuesCallback;
    std::mutex m_installMutex;
    bool m_installed = false;
};

}  // namespace Vek::Usb
