// CVekUsbDacqNet: the object API of an acquisition device, over a native
// CVekUsbDacq, with its nested ChannelBlockNet (channel-block layout, frame
// reads into arrays and dictionaries, the group-based queue setup).
//
// Events: ChannelDataEvent (this object, channel-block handle (-1 for a
// common threshold), frames) and ErrorEvent (text, code) are raised on the
// library's threads (the buffer thread and the error thread). The native
// callbacks are bridged only while the matching event has handlers: a device
// with an error handler alone gets no channel-data callback, so due blocks
// that nobody reads are not notified over and over. Add and remove handlers
// while no acquisition runs.
//
// Failures: as CVekUsbNet's (see VekUsbNet.h): native operations that record
// their status leave a CUsbException as CUsbExceptionNet; returned statuses
// are returned. Frame reads do not throw for a missing handle or queue (they
// read nothing, frames_ret 0); without a native device (disposed) the
// methods that return a status return 0xE0100013 and every other method but
// the handler registration throws it.
//
// Lifetime: Dispose and the destructor stop a running acquisition before
// they release anything; no event is raised once they have begun.
//
// Contract: no lock of its own; layout calls only while no loop runs; the
// reads belong to the consumer (the channel-data handler's thread, or the
// caller's while no notification runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/usb/VekUsbDacq.h"
#include "api/acquisition/DacqEnumsNet.h"
#include "api/acquisition/DigitalSourceNet.h"
#include "api/acquisition/FrameReadsNet.h"
#include "api/acquisition/GroupChannelSelectionNet.h"
#include "api/core/Event.h"
#include "api/filters/FilterPropertyNet.h"
#include "api/core/NativeCallback.h"
#include "api/core/VekUsbNet.h"

namespace Vek::Usb {

class CVekUsbDacqNet;

using OnChannelData = std::function<void(CVekUsbDacqNet* dacq, int32_t CbHandle, int32_t numFrames)>;
using OnError = std::function<void(const std::string& msg, int32_t action)>;

class CVekUsbDacqNet : public CVekUsbNet {
public:
    class ChannelBlockNet : public ChannelBlockReader {
    public:
        explicit ChannelBlockNet(CVekUsbDacqNet* parent);
        ~ChannelBlockNet() override;
        // Internal: drops the group queries (a function of the native device)
        // and the group handles before the native device goes.
        void ReleaseGroupCalls();

        int32_t AddBlock(int32_t queuesize, int32_t threshold, SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize);
        void AddChannel(int32_t handle, int32_t queue, int32_t byte_offset, int32_t channel_offset, int32_t channels);
        void GetChannel(int32_t handle, int32_t queue, int32_t channelentry, int32_t& totalchannels,
                        int32_t& byte_offset, int32_t& channel_offset, int32_t& channels);
        int32_t AddBlocksAndChannels(ChannelBlockTypeNet type, const std::vector<bool>& selectedChannels,
                                     int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                     SampleDstSizeNet sampleDstSize, int32_t nByteOffset, int32_t nChannelOffset);
        int32_t AddBlocksAndChannels(ChannelBlockTypeNet type, int32_t nChannels, int32_t queuesize, int32_t threshold,
                                     SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize, int32_t nByteOffset,
                                     int32_t nChannelOffset);
        // 16-bit words per frame.
        void Init(int32_t words_per_sample);
        void SetQueueSize(int32_t handle, int32_t queuesize, int32_t threshold);
        void SetQueueSizeAll(int32_t queuesize, int32_t threshold);
        void UpdateQueueSize(int32_t handle);
        int32_t AvailFrames(int32_t handle, int32_t queue) override;
        int32_t GetNumberOfQueues(int32_t handle);
        void SetCommonThreshold(int32_t threshold);
        void SetCheckChecksum(int32_t checksumchannels, int32_t checksumoffset_from_end);
        int32_t GetCheckChecksum();

        // Rows of frames_ret frames, one column per channel of the queue.
        std::vector<uint16_t> ReadFramesUI16(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        std::vector<int16_t> ReadFramesI16(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        std::vector<uint32_t> ReadFramesUI32(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        std::vector<int32_t> ReadFramesI32(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        std::vector<std::vector<uint16_t>> ReadAsFrameArrayUI16(int32_t handle, int32_t queue, int32_t frames,
                                                                int32_t& frames_ret);
        std::vector<std::vector<int16_t>> ReadAsFrameArrayI16(int32_t handle, int32_t queue, int32_t frames,
                                                              int32_t& frames_ret);
        std::vector<std::vector<uint32_t>> ReadAsFrameArrayUI32(int32_t handle, int32_t queue, int32_t frames,
                                                                int32_t& frames_ret);
        std::vector<std::vector<int32_t>> ReadAsFrameArrayI32(int32_t handle, int32_t queue, int32_t frames,
                                                              int32_t& frames_ret);
        // Keyed by each queue's first channel; frames_ret of the last queue.
        std::map<int32_t, std::vector<uint16_t>> ReadFramesDictUI16(int32_t handle, int32_t frames, int32_t& frames_ret);
        std::map<int32_t, std::vector<int16_t>> ReadFramesDictI16(int32_t handle, int32_t frames, int32_t& frames_ret);
        std::map<int32_t, std::vector<uint32_t>> ReadFramesDictUI32(int32_t handle, int32_t frames, int32_t& frames_ret);
        std::map<int32_t, std::vector<int32_t>> ReadFramesDictI32(int32_t handle, int32_t frames, int32_t& frames_ret);
        // The block SetupGroupDacqQueue made for the group; an unknown group
        // throws std::out_of_range.
        std::map<int32_t, std::vector<uint16_t>> GetGroupChannelDataUI16(DacqGroupChannelEnumNet group, int32_t frames,
                                                                         int32_t& frames_ret);
        std::map<int32_t, std::vector<int16_t>> GetGroupChannelDataI16(DacqGroupChannelEnumNet group, int32_t frames,
                                                                       int32_t& frames_ret);
        std::map<int32_t, std::vector<uint32_t>> GetGroupChannelDataUI32(DacqGroupChannelEnumNet group, int32_t frames,
                                                                         int32_t& frames_ret);
        std::map<int32_t, std::vector<int32_t>> GetGroupChannelDataI32(DacqGroupChannelEnumNet group, int32_t frames,
                                                                       int32_t& frames_ret);

        // One block per group of the device (enabled channels only, 32-bit
        // queues, one queue per channel), group after group in index order;
        // one common notification. A group of sample size 0 throws
        // CUsbExceptionNet 0xA010000E.
        void SetupGroupDacqQueue(int32_t queuesize, int32_t threshold, uint32_t virtualDevice);
        void SetupGroupDacqQueue(int32_t queuesize, int32_t threshold) { SetupGroupDacqQueue(queuesize, threshold, 0); }
        const std::map<DacqGroupChannelEnumNet, int32_t>& GroupHandles() const { return m_dict_group_handle; }

        // Convenience layouts.
        void SetSelectedData(const std::vector<bool>& selectedChannels, int32_t queuesize, int32_t threshold,
                             SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        void SetSelectedData(int32_t nChannels, int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                             SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        void SetSelectedChannelsQueue(const std::vector<bool>& selectedChannels, int32_t queuesize, int32_t threshold,
                                      SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize,
                                      int32_t ChannelsInBlock);
        void SetSelectedChannelsQueue(int32_t nChannels, int32_t queuesize, int32_t threshold,
                                      SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize,
                                      int32_t ChannelsInBlock);
        void SetSelectedChannels(const std::vector<bool>& selectedChannels, int32_t queuesize, int32_t threshold,
                                 SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        void SetSelectedChannels(int32_t nChannels, int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                 SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        int32_t AddSelectedChannelsQueue(int32_t nByteOffset, int32_t nChannelOffset,
                                         const std::vector<bool>& selectedChannels, int32_t queuesize,
                                         int32_t threshold, SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize);
        int32_t AddSelectedChannelsQueue(int32_t nByteOffset, int32_t nChannelOffset, int32_t nChannels,
                                         int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                         SampleDstSizeNet sampleDstSize);

        // ChannelBlockReader (the frame reads' view of the block).
        uint32_t TotalChannels(int32_t handle, int32_t queue) override;
        uint32_t FirstChannel(int32_t handle, int32_t queue) override;
        int32_t NumberOfQueues(int32_t handle) override { return GetNumberOfQueues(handle); }
        int32_t Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes, int32_t frames) override;

    private:
        CVekUsbDacq::CChannelBlock& Native();
        DacqContextReader Reader();
        void Layout(ChannelBlockTypeNet type, const std::vector<bool>& selectedChannels, int32_t queuesize,
                    int32_t threshold, SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize,
                    int32_t ChannelsInBlock);

        CVekUsbDacqNet* m_parent;
        std::unique_ptr<CDacqGroupChannelSelectionNet> m_pGroupCalls;
        std::map<DacqGroupChannelEnumNet, int32_t> m_dict_group_handle;
    };

    static const int32_t Error_Callback_Packet_Error;
    static const int32_t Error_Callback_RingQueue_Full;
    static const int32_t Error_Callback_Frames_Lost;
    static const int32_t Error_Callback_Data_lost;
    static const int32_t Error_Callback_ErrorQueue_Full;
    static const int32_t Error_Callback_Aquisition_Stopped;

    // A new native CVekUsbDacq.
    CVekUsbDacqNet();
    /// Disposes (see Dispose): a running acquisition ends before anything is
    /// released. Not from the object's own event handlers.
    ~CVekUsbDacqNet() override;

    /// Ends the acquisition and deletes the native device: from the call on no
    /// event is raised; a running host loop is stopped (a handler already
    /// running finishes first, everything it reads still in place), then the
    /// device is disconnected and released. Later calls do nothing. Any
    /// thread, also one of this object's own event handlers (the loop frees
    /// what its thread still returns into once it has left); the object
    /// itself is destroyed only from outside its handlers. After it the
    /// methods that return a status return 0xE0100013, the others throw
    /// CUsbExceptionNet 0xE0100013. Never throws.
    void Dispose() override;

    // ---- sample rate ----
    void SetSamplerate(int32_t rate, uint32_t oversample, uint32_t virtualDevice);
    int32_t GetSamplerate(uint32_t virtualDevice);
    int32_t Samplerate() { return GetSamplerate(0); }
    void Samplerate(int32_t rate) { SetSamplerate(rate, 1, 0); }
    uint32_t GetSampleratePerFramerate(uint32_t virtualDevice);
    uint32_t GetMaxSamplingFrequency(uint32_t virtualDevice);
    uint32_t GetMinSamplingFrequencyStepsize();

    // ---- layout, ranges and formats ----
    uint32_t GetChannelsInBlock(uint32_t virtualDevice);
    uint32_t GetChannelLayout(int32_t& AnalogChannels, int32_t& DigitalChannels, int32_t& ChecksumChannels,
                              int32_t& TimestampChannels, int32_t& ChannelsInBlock, uint32_t virtualDevice);
    uint32_t GetVoltageRangeIndex(uint32_t virtualDevice);
    void SetVoltageRangeByIndex(uint32_t voltageRangeIndex, uint32_t virtualDevice);
    uint32_t GetVoltageRangeInMicroVolt(uint32_t virtualDevice);
    uint32_t GetVoltageRangeInMilliVolt();
    void SetDataMode(DataModeEnumNet dataMode, uint32_t virtualDevice);
    DataModeEnumNet GetDataMode(uint32_t virtualDevice);
    AdapterTypeEnumNet GetAdapterType();
    MeaLayoutEnumNet GetMeaLayout();
    uint32_t GetAdcDataFormat(uint32_t virtualDevice);
    uint32_t GetAnalogValueUnit(uint32_t vd, DacqGroupChannelEnumNet group, AnalogUnitEnumNet& unit);
    uint32_t GetResolutionPerDigit(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& resolution,
                                   int32_t& exponent);
    uint32_t GetAdcZero(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& zero);
    uint32_t GetHardwareMinRange(uint32_t vd, DacqGroupChannelEnumNet group, int32_t& range, int32_t& exponent);
    uint32_t GetHardwareMaxRange(uint32_t vd, DacqGroupChannelEnumNet group, int32_t& range, int32_t& exponent);
    uint32_t GetDataFormat(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& bits);
    uint32_t GetNumberOfDataBits(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& bits);

    // ---- digital routing ----
    template <typename T>
    void SetDigitalSource(DigitalTargetEnumNet digitaltarget, int32_t NrChannel, DigitalSource<T> source,
                          int32_t bitnumber_offset)
    {
        SetDigitalSourceRaw(digitaltarget, NrChannel, DigitalSource<T>::list(), int32_t(source.Source()),
                            bitnumber_offset);
    }
    template <typename T>
    void GetDigitalSource(DigitalTargetEnumNet digitaltarget, int32_t NrChannel, DigitalSource<T>& source,
                          int32_t& bitnumber_offset)
    {
        source.Source(static_cast<T>(
            GetDigitalSourceRaw(digitaltarget, NrChannel, DigitalSource<T>::list(), bitnumber_offset)));
    }

    // ---- start and stop ----
    uint32_t SendStartDacq(uint32_t VirtualDacqMap);
    uint32_t SendStartDacq() { return SendStartDacq(1); }
    uint32_t SendStartPvgAndDacq(uint32_t trigger_map, uint32_t VirtualDacqMap);
    uint32_t SendStopDacq(uint32_t VirtualDacqMap);
    uint32_t SendStopDacq() { return SendStopDacq(1); }
    uint32_t SendStopPvgAndDacq(uint32_t trigger_map, uint32_t VirtualDacqMap);
    uint32_t SendStopPvgAndDacqWithOptions(uint32_t trigger_map, uint32_t VirtualDacqMap, int32_t options);
    uint32_t StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb,
                       uint32_t virtualDevice);
    uint32_t StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb)
    {
        return StartLoop(timeout, numSubmittedUsbBuffers, numUsbBuffers, packetsInUrb, 0);
    }
    uint32_t StartLoop(int32_t timeout) { return StartLoop(timeout, -1, -1, -1, 0); }
    uint32_t StartLoop() { return StartLoop(-1, -1, -1, -1, 0); }
    uint32_t StopLoop();
    uint32_t ClearBuffers();
    uint32_t StartDacq(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb,
                       uint32_t virtualDevice);
    uint32_t StartDacq(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb)
    {
        return StartDacq(timeout, numSubmittedUsbBuffers, numUsbBuffers, packetsInUrb, 0);
    }
    uint32_t StartDacq(int32_t timeout) { return StartDacq(timeout, -1, -1, -1, 0); }
    uint32_t StartDacq() { return StartDacq(-1, -1, -1, -1, 0); }
    uint32_t StopDacq(uint32_t virtualDevice);
    uint32_t StopDacq() { return StopDacq(0); }

    // ---- other ----
    uint32_t SetPoti(uint32_t channel, uint32_t value, bool write_nvram);
    uint32_t GetPoti(uint32_t channel, uint32_t& value);
    /// The oldest queued acquisition message and its code (the codes of the
    /// Error_Callback_ constants). Returns 0, 0xA0250002 when none is queued
    /// (also while no acquisition runs), 0xA0250001 while an ErrorEvent
    /// handler receives the messages (recorded: thrown when exceptions are
    /// enabled), 0xE0100013 once disposed. The text is empty on failure.
    uint32_t GetErrorMessage(std::string& errorString, uint32_t& info);
    /// Frames lost since the last start, as the frame trailers' counters
    /// showed them (the sum of the Lost counts of the Error_Callback_Frames_Lost
    /// messages; 0 without trailer check). Any thread, also while acquiring;
    /// throws CUsbExceptionNet 0xE0100013 once disposed.
    uint64_t GetLostFrames();
    // The device's filter `index` of the group (recorded).
    CFilterPropertyNet GetFilterProperty(DacqGroupChannelEnumNet GroupID, uint32_t index);
    // Filters 0 .. 9 of the group, up to the first failure or empty record.
    std::vector<CFilterPropertyNet> GetFilterProperties(DacqGroupChannelEnumNet GroupID);

    // ---- events ----
    Event<CVekUsbDacqNet*, int32_t, int32_t>::Token AddChannelDataHandler(OnChannelData handler);
    bool RemoveChannelDataHandler(Event<CVekUsbDacqNet*, int32_t, int32_t>::Token token);
    Event<const std::string&, int32_t>::Token AddErrorHandler(OnError handler);
    bool RemoveErrorHandler(Event<const std::string&, int32_t>::Token token);

    ChannelBlockNet& ChannelBlock() { return *_ChannelBlock; }

    // The native device (null without one).
    CVekUsbDacq* GetDacq() const { return static_cast<CVekUsbDacq*>(m_pVekUsb); }

protected:
    // Adopts the container's device.
    explicit CVekUsbDacqNet(CVekUsbPointerContainer container);
    CVekUsbDacqNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error);
    CVekUsbDacq& Dacq() const;
    // The bridges for the events that have handlers, installed in the native device.
    void InstallBridges();
    // Silences the bridges and stops a running host loop; subclasses with
    // members of their own call it first in their destructors, so that no
    // event reaches a handler while they come down.
    void ReleaseAcquisition();

private:
    void InitCont();
    void ChannelDataCallback(void* pThis, int32_t CbHandle, int32_t numSamples, int32_t threshold);
    void ErrorCallback(void* pThis, const char* Msg, uint32_t action);
    void SetDigitalSourceRaw(DigitalTargetEnumNet target, int32_t channel, std::span<const DigitalSourceRow> table,
                             int32_t source, int32_t bitOffset);
    int32_t GetDigitalSourceRaw(DigitalTargetEnumNet target, int32_t channel, std::span<const DigitalSourceRow> table,
                                int32_t& bitOffset);

    std::atomic<bool> m_releasing{false};
    std::unique_ptr<ChannelBlockNet> _ChannelBlock;
    std::unique_ptr<NativeCallback<void(void*, int32_t, int32_t, int32_t)>> ChannelDataCallbackDelegate;
    std::unique_ptr<NativeCallback<void(void*, const char*, uint32_t)>> ErrorCallbackDelegate;
    Event<CVekUsbDacqNet*, int32_t, int32_t> _ChannelDataEvent;
    Event<const std::string&, int32_t> _ErrorEvent;
};

}  // namespace Vek::Usb
