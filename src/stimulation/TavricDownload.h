// The download-mode stimulus generators: CTavricDownloadBasic declares the
// operations of download mode (triggers, sweep counts, status, memory use,
// channel data, auto reset, retrigger), CTavricDownload implements them over
// the command library (transport/StimGenDownload.h), owns a stimulus status
// poll (transport/PvgStatusPollLoop.h) and switches the device into download
// mode when it connects.
//
// Failures: every operation records its status (SetStatusAndThrow: a
// CUsbException when exceptions are enabled; values read after a failure
// are 0). InitStatusPoll returns its status and records nothing.
//
// Connect hook: the download configuration (configuration 1 below product
// 0xC280), command 97 (download mode), both recorded, then the owned poll is
// started on the device (its status is not recorded: a backend without a
// status poll connects all the same); returns 0. With exceptions enabled a
// failing configuration or mode select throws out of the hook: the connect
// then undoes what ran and closes the device before the exception leaves.
// Disconnect hook: the poll stops.
//
// Counts: GetTrigger and GetSweepCount take the caller's count of records;
// one whose answer would exceed 65535 bytes records 0xA010000D without a
// request. ResetStatus takes a trigger map of triggers 0-7 (above 0xFF:
// 0xA010000D).
//
// Contract: as CVekUsb's. The poll's callbacks run on its worker thread (see
// CPvgStatusPollLoop); a callback may disconnect or destroy the device.
#pragma once

#include <cstdint>

#include "stimulation/TavricBasic.h"
#include "stimulation/transport/PvgStatusPollLoop.h"
#include "stimulation/transport/StimGenTypes.h"

class CTavricDownloadBasic : public CTavricBasic {
public:
    CTavricDownloadBasic() = default;
    ~CTavricDownloadBasic() override = default;

    // ---- the operations of download mode, in slot order ----
    // n records from first_trigger on; a null array leaves its field 0.
    virtual void SetupTrigger(uint32_t first_trigger, uint32_t n, const uint32_t* channelmap,
                              const uint32_t* syncoutmap, const uint32_t* repeat) = 0;
    virtual void SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat) = 0;
    virtual void GetTrigger(uint32_t n, uint32_t* channelmap, uint32_t* syncoutmap, uint32_t* repeat) = 0;
    virtual void GetSweepCount(uint32_t n, uint32_t* sweeps, uint32_t* triggers) = 0;
    virtual void ForceStatusEvent() = 0;
    virtual void ResetStatus(uint32_t triggermap) = 0;
    virtual uint32_t GetMemoryUsageDAC(uint32_t channel) = 0;
    virtual uint32_t GetMemoryUsageSyncout(uint32_t channel) = 0;
    virtual void ClearChannelData(uint32_t channel) = 0;
    virtual void ClearSyncData(uint32_t channel) = 0;
    // Legacy 16-bit word streams (tData: a duration in us per word, or null).
    virtual void SendSyncData(uint32_t channel, const uint16_t* pData, const uint64_t* tData, uint32_t n) = 0;
    virtual void SendChannelData(uint32_t channel, const uint16_t* pData, const uint64_t* tData, uint32_t n) = 0;
    virtual void EnableAutoReset() = 0;
    virtual void DisableAutoReset() = 0;
    // All triggers.
    virtual void SetupRetriggerMode(RetriggerActionEnum same_trigger, RetriggerActionEnum other_trigger) = 0;
    // One trigger (a negative trigger: all).
    virtual void SetupRetriggerMode(int8_t trigger, RetriggerActionEnum same_trigger,
                                    RetriggerActionEnum other_trigger) = 0;
};

class CTavricDownload : public CTavricDownloadBasic {
public:
    // With a window or a callback the poll is initialized at once
    // (InitStatusPoll).
    explicit CTavricDownload(uintptr_t window = 0, CPvgStatusPollLoop::StatusCallback status = nullptr,
                             CPvgStatusPollLoop::ValuesCallback values = nullptr, void* context = nullptr);
    // Stops and releases the poll.
    ~CTavricDownload() override;

    uint32_t OnConnect() override;
    void OnDisconnect() override;

    void SetupTrigger(uint32_t first_trigger, uint32_t n, const uint32_t* channelmap, const uint32_t* syncoutmap,
                      const uint32_t* repeat) override;
    void SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat) override;
    void GetTrigger(uint32_t n, uint32_t* channelmap, uint32_t* syncoutmap, uint32_t* repeat) override;
    void GetSweepCount(uint32_t n, uint32_t* sweeps, uint32_t* triggers) override;
    void ForceStatusEvent() override;
    void ResetStatus(uint32_t triggermap) override;
    uint32_t GetMemoryUsageDAC(uint32_t channel) override;
    uint32_t GetMemoryUsageSyncout(uint32_t channel) override;
    void ClearChannelData(uint32_t channel) override;
    void ClearSyncData(uint32_t channel) override;
    void SendSyncData(uint32_t channel, const uint16_t* pData, const uint64_t* tData, uint32_t n) override;
    void SendChannelData(uint32_t channel, const uint16_t* pData, const uint64_t* tData, uint32_t n) override;
    void EnableAutoReset() override;
    void DisableAutoReset() override;
    void SetupRetriggerMode(RetriggerActionEnum same_trigger, RetriggerActionEnum other_trigger) override;
    void SetupRetriggerMode(int8_t trigger, RetriggerActionEnum same_trigger,
                            RetriggerActionEnum other_trigger) override;

    // ---- non-virtual ----
    // Stores the callbacks in the owned poll, then starts it on the device
    // (nothing is started while not connected). The start's status,
    // unrecorded.
    uint32_t InitStatusPoll(uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                            CPvgStatusPollLoop::ValuesCallback values, void* context);
    // Replaces (Send) or extends (Append) the channel's data with prepared
    // data: length in records for the segment family, bytes for the others.
    void SendPreparedData(uint32_t channel, const void* data, int32_t length, PVG_DestinationEnum destination);
    void AppendPreparedData(uint32_t channel, const void* data, int32_t length, PVG_DestinationEnum destination);
    // The same from a byte count, checked against the family's form
    // (StimGen_ClearChannel_SendPreparedBytes).
    void SendPreparedBytes(uint32_t channel, const void* data, uint64_t bytes, PVG_DestinationEnum destination,
                           bool clear);
    void SegmentDefine(uint32_t n, const uint32_t* segment_list);
    void SegmentSelect(uint32_t segment, TavricSegmentFlagsEnum segmentflags);
    // triggermap: triggers 0-7 (above 0xFF: 0xA010000D).
    void SegmentStart(uint32_t triggermap, uint32_t segment, TavricSegmentFlagsEnum segmentflags);
    void EnableMultiFileMode(TavricMultiFileSubmodeEnum submode);
    void DisableMultiFileMode();
    // Command 160, decoded (StimGen_DecodeTriggerStatus); after a failure the
    // record of an empty answer (8 idle triggers).
    void QueryTriggerstatus(_pvgstatus_t& result);
    // The eight words of the channel layout (command 161).
    void SetOutputMap(const uint32_t ChannelLayout[8]);
    int32_t GetModuleTemp(uint32_t channel);
    uint32_t GetModuleCurrent(uint32_t channel);
    // The DAC offsets: request 0x2F (set, reset, burn) and 0x4E wValue 19
    // (read).
    void LegacySetDacOffset(uint32_t channel, int32_t offset);
    int32_t LegacyGetDacOffset(uint32_t channel);
    void LegacyResetDacOffset(uint32_t channel);
    void LegacyBurnDacOffset();

    // The owned poll (never null).
    CPvgStatusPollLoop* GetStatusPoll() const { return m_poll; }

private:
    CPvgStatusPollLoop* m_poll;
};
