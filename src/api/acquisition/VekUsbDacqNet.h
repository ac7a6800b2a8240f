/// @file
/// CVekUsbDacqNet: the object API of an acquisition device, over a native
/// CVekUsbDacq, with its nested ChannelBlockNet (channel-block layout, frame
/// reads into arrays and dictionaries, the group-based queue setup).
///
/// Events: ChannelDataEvent (this object, channel-block handle (-1 for a
/// common threshold), frames) and ErrorEvent (text, code) are raised on the
/// library's threads (the buffer thread and the error thread). The native
/// callbacks are bridged only while the matching event has handlers: a device
/// with an error handler alone gets no channel-data callback, so due blocks
/// that nobody reads are not notified over and over. Add and remove handlers
/// while no acquisition runs.
///
/// Failures: as CVekUsbNet's (see VekUsbNet.h): native operations that record
/// their status leave a CUsbException as CUsbExceptionNet; returned statuses
/// are returned. Frame reads do not throw for a missing handle or queue (they
/// read nothing, frames_ret 0); without a native device (disposed) the
/// methods that return a status return 0xE0100013 and every other method but
/// the handler registration throws it.
///
/// Lifetime: Dispose and the destructor stop a running acquisition before
/// they release anything; no event is raised once they have begun.
///
/// Contract: no lock of its own; layout calls only while no loop runs; the
/// reads belong to the consumer (the channel-data handler's thread, or the
/// caller's while no notification runs).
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

/// Handlers of ChannelDataEvent: the device, the channel-block handle whose
/// queues hold their threshold of frames (-1 for a common threshold: every
/// block), and the frames it holds.
using OnChannelData = std::function<void(CVekUsbDacqNet* dacq, int32_t CbHandle, int32_t numFrames)>;
/// Handlers of ErrorEvent: the message text and its code (the
/// Error_Callback_ constants; Error_Callback_ErrorQueue_Full is added to the
/// code of the message after messages were dropped).
using OnError = std::function<void(const std::string& msg, int32_t action)>;

/// An acquisition device: its sample rate, channel layout and data format,
/// the start and stop of its acquisition units, and the host loop that
/// assembles the stream into frames and hands them to ring queues, read
/// through ChannelBlock(). See the file comment for its threads and failures.
///
/// Counts: frames are the device's sampling instants (one sample of every
/// channel); queue sizes and thresholds count frames; channels count 16-bit
/// stream samples of the frame unless a sample size says otherwise.
/// virtualDevice (vd) names one acquisition unit of the device, 0 to 3.
class CVekUsbDacqNet : public CVekUsbNet {
public:
    /// The channel-block layout of the device's frames and the reads of its
    /// queues. A block is a handle the caller reads by; it has one or more
    /// queues (a ring of queuesize frames each) holding runs of the frame's
    /// channels, row by row (one row per frame). Layout calls only while no
    /// acquisition runs; reads on one thread at a time (the ChannelDataEvent
    /// handler's, or the caller's while no notification runs). Layout calls
    /// record their status (0xA010000D for a value that could serve no
    /// acquisition, traced with its name; 0xE0100300 for a missing handle or
    /// queue or a sample size combination the data path cannot convert).
    class ChannelBlockNet : public ChannelBlockReader {
    public:
        /// Internal: the channel block of parent.
        explicit ChannelBlockNet(CVekUsbDacqNet* parent);
        ~ChannelBlockNet() override;
        /// Internal (Dispose): drops the group queries (a function of the
        /// native device) and the group handles before the native device
        /// goes. Never throws.
        void ReleaseGroupCalls();

        /// A new block of queuesize frames (1 or more; queuesize x sample bytes
        /// x channels below 2^31) whose notification comes when each of its
        /// queues holds threshold frames (1 or more). samplesize is the
        /// samples' size and sign in the frame, sampleDstSize their size in the
        /// queue (16-bit samples into 16- or 32-bit queues, 24- and 32-bit ones
        /// into 32-bit queues). Returns the handle, -1 when refused.
        int32_t AddBlock(int32_t queuesize, int32_t threshold, SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize);
        /// Adds to queue `queue` of the block the run of `channels` samples
        /// that starts at byte byte_offset + channel_offset x sample size of
        /// the frame (the run must end inside the frame). Queues missing up to
        /// `queue` are made.
        void AddChannel(int32_t handle, int32_t queue, int32_t byte_offset, int32_t channel_offset, int32_t channels);
        /// Run channelentry (0-based) of a queue: the queue's channel count in
        /// totalchannels, and the run's byte offset, first channel and length.
        void GetChannel(int32_t handle, int32_t queue, int32_t channelentry, int32_t& totalchannels,
                        int32_t& byte_offset, int32_t& channel_offset, int32_t& channels);
        /// Blocks for the selected channels (true entries; channel i of the
        /// frame at byte nByteOffset + (i + nChannelOffset) x sample size):
        /// OneHandleOneQueue one block with one queue of them all (the
        /// selection must be every entry, or one consecutive run), 
        /// OneHandleMultipleQueues one block with a queue per channel,
        /// MultipleHandlesOneQueues a block per channel. Every value is checked
        /// before anything is made. Returns the first handle, -1 when refused.
        int32_t AddBlocksAndChannels(ChannelBlockTypeNet type, const std::vector<bool>& selectedChannels,
                                     int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                     SampleDstSizeNet sampleDstSize, int32_t nByteOffset, int32_t nChannelOffset);
        /// The same for the first nChannels channels (1 or more).
        int32_t AddBlocksAndChannels(ChannelBlockTypeNet type, int32_t nChannels, int32_t queuesize, int32_t threshold,
                                     SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize, int32_t nByteOffset,
                                     int32_t nChannelOffset);
        /// Starts a new layout: frees every block and sets the frame size to
        /// words_per_sample 16-bit words per frame (1 or more; GetChannelLayout's
        /// ChannelsInBlock).
        void Init(int32_t words_per_sample);
        /// A block's queue size and threshold (frames, 1 or more), its rings
        /// made anew (empty).
        void SetQueueSize(int32_t handle, int32_t queuesize, int32_t threshold);
        /// The same for every block.
        void SetQueueSizeAll(int32_t queuesize, int32_t threshold);
        /// Makes the block's ring queues for its current layout (empty).
        void UpdateQueueSize(int32_t handle);
        /// Frames readable in queue `queue` of the block now (0 for a missing
        /// one). Any thread.
        int32_t AvailFrames(int32_t handle, int32_t queue) override;
        /// Queues of the block.
        int32_t GetNumberOfQueues(int32_t handle);
        /// One notification for all blocks (handle -1) when every queue holds
        /// threshold frames; 0: each block by its own threshold.
        void SetCommonThreshold(int32_t threshold);
        /// Checks every frame's trailer: checksumchannels words (0 none, 2
        /// {0xFEEF, counter} or 4 {0xFEEF, counter high, counter low, ...}),
        /// ending checksumoffset_from_end words before the frame's end (the
        /// timestamp words after it). Frames the counter shows missing are
        /// reported (Error_Callback_Frames_Lost) and counted (GetLostFrames).
        void SetCheckChecksum(int32_t checksumchannels, int32_t checksumoffset_from_end);
        /// The trailer words checked (0: none).
        int32_t GetCheckChecksum();

        /// Reads up to `frames` frames of a queue: rows of frames_ret frames,
        /// one column per channel of the queue, as unsigned 16-bit samples (the
        /// queue's bytes as they are). A missing handle or queue reads nothing.
        std::vector<uint16_t> ReadFramesUI16(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        /// The same as signed 16-bit samples.
        std::vector<int16_t> ReadFramesI16(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        /// The same from a 32-bit queue, unsigned.
        std::vector<uint32_t> ReadFramesUI32(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        /// The same from a 32-bit queue, signed.
        std::vector<int32_t> ReadFramesI32(int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret);
        /// Up to `frames` of the frames available now, one array per frame.
        std::vector<std::vector<uint16_t>> ReadAsFrameArrayUI16(int32_t handle, int32_t queue, int32_t frames,
                                                                int32_t& frames_ret);
        /// The same, signed 16-bit.
        std::vector<std::vector<int16_t>> ReadAsFrameArrayI16(int32_t handle, int32_t queue, int32_t frames,
                                                              int32_t& frames_ret);
        /// The same from a 32-bit queue, unsigned.
        std::vector<std::vector<uint32_t>> ReadAsFrameArrayUI32(int32_t handle, int32_t queue, int32_t frames,
                                                                int32_t& frames_ret);
        /// The same from a 32-bit queue, signed.
        std::vector<std::vector<int32_t>> ReadAsFrameArrayI32(int32_t handle, int32_t queue, int32_t frames,
                                                              int32_t& frames_ret);
        /// Up to `frames` frames of every queue of the block, keyed by each
        /// queue's first channel; frames_ret is the count of the last queue.
        std::map<int32_t, std::vector<uint16_t>> ReadFramesDictUI16(int32_t handle, int32_t frames, int32_t& frames_ret);
        /// The same, signed 16-bit.
        std::map<int32_t, std::vector<int16_t>> ReadFramesDictI16(int32_t handle, int32_t frames, int32_t& frames_ret);
        /// The same from 32-bit queues, unsigned.
        std::map<int32_t, std::vector<uint32_t>> ReadFramesDictUI32(int32_t handle, int32_t frames, int32_t& frames_ret);
        /// The same from 32-bit queues, signed.
        std::map<int32_t, std::vector<int32_t>> ReadFramesDictI32(int32_t handle, int32_t frames, int32_t& frames_ret);
        /// ReadFramesDictUI16 of the block SetupGroupDacqQueue made for the
        /// group; an unknown group throws std::out_of_range.
        std::map<int32_t, std::vector<uint16_t>> GetGroupChannelDataUI16(DacqGroupChannelEnumNet group, int32_t frames,
                                                                         int32_t& frames_ret);
        /// The same, signed 16-bit.
        std::map<int32_t, std::vector<int16_t>> GetGroupChannelDataI16(DacqGroupChannelEnumNet group, int32_t frames,
                                                                       int32_t& frames_ret);
        /// The same, unsigned 32-bit (the queues SetupGroupDacqQueue makes).
        std::map<int32_t, std::vector<uint32_t>> GetGroupChannelDataUI32(DacqGroupChannelEnumNet group, int32_t frames,
                                                                         int32_t& frames_ret);
        /// The same, signed 32-bit.
        std::map<int32_t, std::vector<int32_t>> GetGroupChannelDataI32(DacqGroupChannelEnumNet group, int32_t frames,
                                                                       int32_t& frames_ret);

        /// A whole layout from the device's groups: the frame and trailer as
        /// GetChannelLayout reports them, then one block per group of the
        /// device (its enabled channels, one 32-bit queue per channel), group
        /// after group in index order, and one common notification at
        /// threshold frames. A group of sample size 0 throws CUsbExceptionNet
        /// 0xA010000E.
        void SetupGroupDacqQueue(int32_t queuesize, int32_t threshold, uint32_t virtualDevice);
        /// The same for unit 0.
        void SetupGroupDacqQueue(int32_t queuesize, int32_t threshold) { SetupGroupDacqQueue(queuesize, threshold, 0); }
        /// The block of each group SetupGroupDacqQueue made.
        const std::map<DacqGroupChannelEnumNet, int32_t>& GroupHandles() const { return m_dict_group_handle; }

        /// @name Convenience layouts
        /// Init (ChannelsInBlock words per frame), then AddBlocksAndChannels
        /// of the selection (or of the first nChannels channels) at offset 0.
        /// @{

        /// One block, one queue of all selected channels.
        void SetSelectedData(const std::vector<bool>& selectedChannels, int32_t queuesize, int32_t threshold,
                             SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        /// One block, one queue of the first nChannels channels.
        void SetSelectedData(int32_t nChannels, int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                             SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        /// One block, a queue per selected channel.
        void SetSelectedChannelsQueue(const std::vector<bool>& selectedChannels, int32_t queuesize, int32_t threshold,
                                      SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize,
                                      int32_t ChannelsInBlock);
        /// One block, a queue per channel of the first nChannels.
        void SetSelectedChannelsQueue(int32_t nChannels, int32_t queuesize, int32_t threshold,
                                      SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize,
                                      int32_t ChannelsInBlock);
        /// A block per selected channel.
        void SetSelectedChannels(const std::vector<bool>& selectedChannels, int32_t queuesize, int32_t threshold,
                                 SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        /// A block per channel of the first nChannels.
        void SetSelectedChannels(int32_t nChannels, int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                 SampleDstSizeNet sampleDstSize, int32_t ChannelsInBlock);
        /// Adds (without Init) a block with a queue per selected channel at
        /// the offsets; returns its handle.
        int32_t AddSelectedChannelsQueue(int32_t nByteOffset, int32_t nChannelOffset,
                                         const std::vector<bool>& selectedChannels, int32_t queuesize,
                                         int32_t threshold, SampleSizeNet samplesize, SampleDstSizeNet sampleDstSize);
        /// The same for the first nChannels channels.
        int32_t AddSelectedChannelsQueue(int32_t nByteOffset, int32_t nChannelOffset, int32_t nChannels,
                                         int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                         SampleDstSizeNet sampleDstSize);
        /// @}

        /// @name ChannelBlockReader
        /// The frame reads' view of the block (FrameReadsNet.h).
        /// @{
        uint32_t TotalChannels(int32_t handle, int32_t queue) override;
        uint32_t FirstChannel(int32_t handle, int32_t queue) override;
        int32_t NumberOfQueues(int32_t handle) override { return GetNumberOfQueues(handle); }
        int32_t Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes, int32_t frames) override;
        /// @}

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

    /// @name Message codes of ErrorEvent and GetErrorMessage
    /// (0 is a frame trailer misplaced or missing.)
    /// @{


    /// 1: a packet the device or the USB stack marked failed (its data dropped).
    static constexpr int32_t Error_Callback_Packet_Error = 1;
    /// 3: a ring queue had no room for a packet's frames (the reader falls behind).
    static constexpr int32_t Error_Callback_RingQueue_Full = 3;
    /// 4: the frame counter skipped frames; the text ends with "Lost: n".
    static constexpr int32_t Error_Callback_Frames_Lost = 4;
    /// 5: bytes dropped while the stream was out of step with its frames.
    static constexpr int32_t Error_Callback_Data_lost = 5;
    /// 256, added to a code: messages were dropped before this one (the
    /// message queue was full).
    static constexpr int32_t Error_Callback_ErrorQueue_Full = 0x100;
    /// 512: the host loop stopped on an error (a read failed or timed out).
    static constexpr int32_t Error_Callback_Aquisition_Stopped = 0x200;
    /// @}

    /// A new native CVekUsbDacq.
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

    /// @name Sample rate
    /// @{


    /// The unit's sample rate in frames per second (Hz, above 0; one of the
    /// device's rates, HWInfo().GetAvailableSampleRates), with oversample the
    /// device's oversampling factor (1: none). 0 or below is refused with
    /// 0xA010000D; a rate the device lacks fails as the device answers.
    void SetSamplerate(int32_t rate, uint32_t oversample, uint32_t virtualDevice);
    /// The unit's sample rate, Hz.
    int32_t GetSamplerate(uint32_t virtualDevice);
    /// GetSamplerate(0), as the Samplerate property.
    int32_t Samplerate() { return GetSamplerate(0); }
    /// SetSamplerate(rate, 1, 0), as the Samplerate property.
    void Samplerate(int32_t rate) { SetSamplerate(rate, 1, 0); }
    /// The sample rate divided by the interface board's acquisition rate
    /// (samples per board frame); 1 when either is unknown or the rate is
    /// below the board's.
    uint32_t GetSampleratePerFramerate(uint32_t virtualDevice);
    /// The highest sample rate the unit runs, Hz (0 when the device does not say).
    uint32_t GetMaxSamplingFrequency(uint32_t virtualDevice);
    /// The step between settable sample rates, Hz (0 when the device does not say).
    uint32_t GetMinSamplingFrequencyStepsize();
    /// @}

    /// @name Layout, ranges and formats
    /// @{


    /// 16-bit words per frame of the unit (analog, digital, trailer and
    /// timestamp words together): ChannelBlockNet::Init's argument.
    uint32_t GetChannelsInBlock(uint32_t virtualDevice);
    /// The unit's frame: analog channels, digital words, trailer (checksum)
    /// words, timestamp words and the words of the whole frame. The status
    /// (0 or the first failing query's, then no output written).
    uint32_t GetChannelLayout(int32_t& AnalogChannels, int32_t& DigitalChannels, int32_t& ChecksumChannels,
                              int32_t& TimestampChannels, int32_t& ChannelsInBlock, uint32_t virtualDevice);
    /// The index of the unit's voltage range in HWInfo's list.
    uint32_t GetVoltageRangeIndex(uint32_t virtualDevice);
    /// Selects the unit's voltage range by its index in HWInfo's list.
    void SetVoltageRangeByIndex(uint32_t voltageRangeIndex, uint32_t virtualDevice);
    /// The unit's input range, in microvolts (samples span -range to +range).
    uint32_t GetVoltageRangeInMicroVolt(uint32_t virtualDevice);
    /// Unit 0's input range in millivolts (rounded).
    uint32_t GetVoltageRangeInMilliVolt();
    /// The unit's sample format (16, 24 or 32 bits, signed or unsigned).
    void SetDataMode(DataModeEnumNet dataMode, uint32_t virtualDevice);
    /// The unit's sample format.
    DataModeEnumNet GetDataMode(uint32_t virtualDevice);
    /// The electrode adapter the device reports (NotApplicable when it has none).
    AdapterTypeEnumNet GetAdapterType();
    /// The electrode layout of the MEA (mlUnknown when the device does not say).
    MeaLayoutEnumNet GetMeaLayout();
    /// Bits per sample of the unit's ADC data.
    uint32_t GetAdcDataFormat(uint32_t virtualDevice);
    /// The physical unit of the group's analog values (Volt for an MEA
    /// amplifier). The status.
    uint32_t GetAnalogValueUnit(uint32_t vd, DacqGroupChannelEnumNet group, AnalogUnitEnumNet& unit);
    /// One ADC step of the group as resolution x 10^-exponent of its unit
    /// (exponent counts down: resolution 1250000000 with exponent 13 is
    /// 125 uV). The status (0xE0100500 for a group without a gain).
    uint32_t GetResolutionPerDigit(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& resolution,
                                   int32_t& exponent);
    /// The sample value of 0 V (32768 for unsigned 16-bit data, 0x800000 for
    /// unsigned 24- and 32-bit data, 0 for signed data). The status.
    uint32_t GetAdcZero(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& zero);
    /// The lowest input of the group at its gain as range x 10^-exponent of
    /// its unit (exponent 6: microvolts). The status.
    uint32_t GetHardwareMinRange(uint32_t vd, DacqGroupChannelEnumNet group, int32_t& range, int32_t& exponent);
    /// The highest input, as GetHardwareMinRange.
    uint32_t GetHardwareMaxRange(uint32_t vd, DacqGroupChannelEnumNet group, int32_t& range, int32_t& exponent);
    /// Bits a sample of the group takes in the frame (16 or 32). The status.
    uint32_t GetDataFormat(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& bits);
    /// Bits of a sample that carry data (16 or 24). The status.
    uint32_t GetNumberOfDataBits(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& bits);
    /// @}

    /// @name Digital routing
    /// @{


    /// Routes source (a member of the device family's digital-source
    /// enumeration T), from bit bitnumber_offset of it, to output channel
    /// NrChannel of the target. An offset outside the source's bits throws
    /// CUsbExceptionNet 0xA0100010 whatever the exceptions setting; a device
    /// class without digital routing throws 0xA0100011.
    template <typename T>
    void SetDigitalSource(DigitalTargetEnumNet digitaltarget, int32_t NrChannel, DigitalSource<T> source,
                          int32_t bitnumber_offset)
    {
        SetDigitalSourceRaw(digitaltarget, NrChannel, DigitalSource<T>::list(), int32_t(source.Source()),
                            bitnumber_offset);
    }
    /// The source and bit offset routed to output channel NrChannel of the
    /// target; a value no source of T covers throws CUsbExceptionNet
    /// 0xA010000F whatever the exceptions setting.
    template <typename T>
    void GetDigitalSource(DigitalTargetEnumNet digitaltarget, int32_t NrChannel, DigitalSource<T>& source,
                          int32_t& bitnumber_offset)
    {
        source.Source(static_cast<T>(
            GetDigitalSourceRaw(digitaltarget, NrChannel, DigitalSource<T>::list(), bitnumber_offset)));
    }
    /// @}

    /// @name Start and stop
    /// The device's commands (Send...) and the host loop (StartLoop,
    /// StopLoop) one by one, or both in order (StartDacq, StopDacq). Maps
    /// have bit vd set for unit vd (VirtualDacqMap 1: unit 0). All return the
    /// status without recording it.
    /// @{


    /// Tells the units of the map to start sending frames.
    uint32_t SendStartDacq(uint32_t VirtualDacqMap);
    /// SendStartDacq(1).
    uint32_t SendStartDacq() { return SendStartDacq(1); }
    /// Starts the units together with the stimulus generators of trigger_map.
    uint32_t SendStartPvgAndDacq(uint32_t trigger_map, uint32_t VirtualDacqMap);
    /// Tells the units of the map to stop.
    uint32_t SendStopDacq(uint32_t VirtualDacqMap);
    /// SendStopDacq(1).
    uint32_t SendStopDacq() { return SendStopDacq(1); }
    /// Stops the units and the stimulus generators of trigger_map.
    uint32_t SendStopPvgAndDacq(uint32_t trigger_map, uint32_t VirtualDacqMap);
    /// The same with the device's stop options.
    uint32_t SendStopPvgAndDacqWithOptions(uint32_t trigger_map, uint32_t VirtualDacqMap, int32_t options);
    /// Starts the host loop of unit virtualDevice on its isochronous endpoint:
    /// timeout the longest wait for one buffer in ms (-1: 150), then the loop
    /// stops with Error_Callback_Aquisition_Stopped; numSubmittedUsbBuffers
    /// the reads kept in flight (-1: 30); numUsbBuffers the buffers of the
    /// ring (-1: twice the reads; more than the reads + 2); packetsInUrb the
    /// 125 us packets per buffer (-1: 128, divided by 8 at full speed).
    /// 0xA010000B when it runs already, 0xA010000C for a device of unknown
    /// speed, 0xE0100300 for arguments out of those bounds, 0xE01F0005 for a
    /// unit without an endpoint.
    uint32_t StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb,
                       uint32_t virtualDevice);
    /// StartLoop for unit 0.
    uint32_t StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb)
    {
        return StartLoop(timeout, numSubmittedUsbBuffers, numUsbBuffers, packetsInUrb, 0);
    }
    /// StartLoop with the default buffers, unit 0.
    uint32_t StartLoop(int32_t timeout) { return StartLoop(timeout, -1, -1, -1, 0); }
    /// StartLoop with every default, unit 0.
    uint32_t StartLoop() { return StartLoop(-1, -1, -1, -1, 0); }
    /// Stops the host loop (its threads end within their bounds); the last
    /// notification has come when it returns.
    uint32_t StopLoop();
    /// Empties every queue (only while no loop runs).
    uint32_t ClearBuffers();
    /// StartLoop, then SendStartDacq of the unit: the frames flow from its
    /// return on. The queues start empty. Arguments as StartLoop's.
    uint32_t StartDacq(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb,
                       uint32_t virtualDevice);
    /// StartDacq for unit 0.
    uint32_t StartDacq(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb)
    {
        return StartDacq(timeout, numSubmittedUsbBuffers, numUsbBuffers, packetsInUrb, 0);
    }
    /// StartDacq with the default buffers, unit 0.
    uint32_t StartDacq(int32_t timeout) { return StartDacq(timeout, -1, -1, -1, 0); }
    /// StartDacq with every default, unit 0.
    uint32_t StartDacq() { return StartDacq(-1, -1, -1, -1, 0); }
    /// SendStopDacq of the unit, 200 ms for the frames in flight, then
    /// StopLoop: the last frames are in the queues and notified when it
    /// returns. The stop command's failure, else StopLoop's status.
    uint32_t StopDacq(uint32_t virtualDevice);
    /// StopDacq for unit 0.
    uint32_t StopDacq() { return StopDacq(0); }
    /// @}

    /// @name Other
    /// @{


    /// Sets potentiometer `channel` (device units), also in its non-volatile
    /// memory when write_nvram. The status.
    uint32_t SetPoti(uint32_t channel, uint32_t value, bool write_nvram);
    /// The potentiometer's value. The status.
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
    /// The device's filter `index` of the group (records its status).
    CFilterPropertyNet GetFilterProperty(DacqGroupChannelEnumNet GroupID, uint32_t index);
    /// Filters 0 .. 9 of the group, up to the first failure or empty record.
    std::vector<CFilterPropertyNet> GetFilterProperties(DacqGroupChannelEnumNet GroupID);
    /// @}

    /// @name Events
    /// ChannelDataEvent is raised on the library's buffer thread when a block
    /// holds its threshold of frames, and again while it still does: a
    /// handler reads at least down below the threshold (at the final call,
    /// after a stop, all of them). ErrorEvent is raised on the library's error
    /// thread for each acquisition message. Add and remove handlers while no
    /// acquisition runs; a handler's exception is traced and never leaves the
    /// library thread.
    /// @{


    /// Adds a ChannelDataEvent handler; returns its token.
    Event<CVekUsbDacqNet*, int32_t, int32_t>::Token AddChannelDataHandler(OnChannelData handler);
    /// Removes a ChannelDataEvent handler; false when there is none.
    bool RemoveChannelDataHandler(Event<CVekUsbDacqNet*, int32_t, int32_t>::Token token);
    /// Adds an ErrorEvent handler (the messages then no longer queue for
    /// GetErrorMessage); returns its token.
    Event<const std::string&, int32_t>::Token AddErrorHandler(OnError handler);
    /// Removes an ErrorEvent handler; false when there is none.
    bool RemoveErrorHandler(Event<const std::string&, int32_t>::Token token);
    /// @}

    /// The device's channel block (the ChannelBlock property).
    ChannelBlockNet& ChannelBlock() { return *_ChannelBlock; }

    /// Internal: the native device (null without one).
    CVekUsbDacq* GetDacq() const { return static_cast<CVekUsbDacq*>(m_pVekUsb); }

protected:
    /// Adopts the container's device.
    explicit CVekUsbDacqNet(CVekUsbPointerContainer container);
    /// Adopts the container's device and adds the two handlers.
    CVekUsbDacqNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error);
    /// The native device; throws CUsbExceptionNet 0xE0100013 without one.
    CVekUsbDacq& Dacq() const;
    /// The bridges for the events that have handlers, installed in the native device.
    void InstallBridges();
    /// Silences the bridges and stops a running host loop (bounded as the
    /// stop is; never throws). Subclasses with members of their own call it
    /// first in their destructors, so that no event reaches a handler while
    /// they come down.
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
