// CVekUsbDacq: the base of every device that streams samples to the host. It
// adds to CVekUsb an acquisition context (channel blocks, ring queues, the
// loop) and the acquisition operations, most of them one MEA command each;
// the operations that depend on the kind of amplifier answer neutral values
// here and are overridden by the MEA device classes. CChannelBlock is the
// handle through which callers lay out channel blocks and read frames.
//
// Failure styles: "records" = the status goes through SetStatusAndThrow
// (CUsbException when exceptions are enabled); "returns" = the status is the
// result, nothing recorded (see each operation).
//
// Contract: as CVekUsb's (not internally locked). The layout and queue sizes
// change only while no loop runs. Callbacks (InitCont) arrive on the loop's
// threads; StopDacq may be called from inside them. A start while the loop
// runs is refused (0xA010000B) and changes nothing. Disconnect and the
// destructor stop a loop that still runs (bounded as the stop is); the
// destructor also waits (at most 10 s) for a loop of this device stopped from
// one of its own callbacks to have left the context before it frees it. A
// device destroyed from one of its own loop's callbacks hands the context to
// the loop, which frees it when that thread has left (no callback follows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/DacqContext.h"
#include "acquisition/usb/DacqEnums.h"
#include "acquisition/mea/MeaCommands.h"
#include "core/device/VekUsb.h"

using DacqGroupChannelEnum = uint32_t;

class CVekUsbDacq : public CVekUsb {
public:
    class CChannelBlock {
    public:
        explicit CChannelBlock(CVekUsbDacq* owner) : m_owner(owner) {}
        // Records; -1 when refused.
        int32_t AddBlock(int32_t queueSize, int32_t threshold, SampleSize sampleSize, SampleDstSize sampleDstSize);
        void AddChannel(int32_t handle, int32_t queue, int32_t byteOffset, int32_t channelOffset, int32_t channels);
        // The first handle made, -1 when nothing was selected. Type 0 over a
        // selection that is not every entry records 0xE0100300; a selection of
        // type 0 that is not one consecutive run is refused with 0xA010000D
        // whatever the exceptions setting would let through (no block made).
        int32_t AddBlocksAndChannels(ChannelBlockType type, const std::vector<bool>& selection, int32_t queueSize,
                                     int32_t threshold, SampleSize sampleSize, SampleDstSize sampleDstSize,
                                     int32_t byteOffset, int32_t channelOffset);
        int32_t AddBlocksAndChannels(ChannelBlockType type, int32_t channels, int32_t queueSize, int32_t threshold,
                                     SampleSize sampleSize, SampleDstSize sampleDstSize, int32_t byteOffset,
                                     int32_t channelOffset);
        // 0x7FFFFFFF is returned as 0; nothing recorded.
        int32_t AvailFrames(int32_t handle, int32_t queue);
        void GetChannel(int32_t handle, int32_t queue, int32_t entry, uint32_t* totalChannels, uint32_t* byteOffset,
                        uint32_t* channelOffset, uint32_t* channels);
        int32_t GetNumberOfQueues(int32_t handle);
        void Init(int32_t wordsPerFrame);
        void ReadFramesI16(int32_t handle, int32_t queue, int16_t* buffer, int32_t frames, int32_t* framesRead);
        void ReadFramesUI16(int32_t handle, int32_t queue, uint16_t* buffer, int32_t frames, int32_t* framesRead);
        void ReadFramesI32(int32_t handle, int32_t queue, int32_t* buffer, int32_t frames, int32_t* framesRead);
        void ReadFramesUI32(int32_t handle, int32_t queue, uint32_t* buffer, int32_t frames, int32_t* framesRead);
        void SetQueueSize(int32_t handle, int32_t queueSize, int32_t threshold);
        void SetQueueSizeAll(int32_t queueSize, int32_t threshold);
        void UpdateQueueSize(int32_t handle);
        void SetCheckChecksum(int32_t checksumChannels, int32_t offsetFromEnd);
        int32_t GetCheckChecksum();
        void SetCommonThreshold(int32_t threshold);

    private:
        void Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes, int32_t frames,
                  int32_t* framesRead);
        CVekUsbDacq* m_owner;
    };

    CVekUsbDacq();
    ~CVekUsbDacq() override;

    DeviceEnum GetDeviceEnum() override;
    // Stops a running loop before the device closes (subclasses that
    // override it call this one).
    void OnDisconnect() override;

    // ---- appended virtual operations, in slot order ----
    virtual void SetSamplerate(int32_t rate, int32_t oversample, uint32_t vd);  // records
    virtual int32_t GetSamplerate(uint32_t vd);                                 // records
    virtual uint32_t GetSampleratePerFramerate(uint32_t vd);                    // nothing recorded
    virtual uint32_t GetEnumerationSpeed();                                     // records
    virtual uint32_t GetMaxSamplingFrequency(uint32_t* value, uint32_t vd);     // returns
    virtual uint32_t GetMinSamplingFrequencyStepsize(uint32_t* value);          // returns
    virtual uint32_t GetDefaultSamplingFrequency(uint32_t* value);              // returns
    virtual uint32_t GetChannelsInBlock(uint32_t vd);                           // records
    virtual uint32_t GetChannelLayout(uint32_t* analog, uint32_t* digital, uint32_t* checksum, uint32_t* timestamp,
                                      uint32_t* channelsInBlock, uint32_t vd);  // returns
    virtual uint32_t GetHardwareInfoWords(uint32_t* w1, uint32_t* w2, uint32_t* w3, uint32_t* w4, uint32_t* w5,
                                          uint32_t* w6);                          // returns
    virtual uint32_t GetSamplerateForIndex(uint32_t index, int32_t* rate);       // returns
    virtual void SetVoltageRangeByIndex(uint32_t index, uint32_t vd);
    virtual uint32_t GetVoltageRangeIndex(uint32_t vd);
    virtual uint32_t GetVoltageRangeInMicroVolt(uint32_t vd);
    virtual uint32_t GetAnalogValueUnit(uint32_t vd, uint32_t group, AnalogUnitEnum* unit);
    virtual uint32_t GetResolutionPerDigit(uint32_t vd, uint32_t group, uint32_t* resolution, int32_t* exponent);
    virtual uint32_t GetNumberOfDataBits(uint32_t vd, uint32_t group, uint32_t* bits);
    virtual uint32_t GetAdcZero(uint32_t vd, uint32_t group, uint32_t* zero);
    virtual uint32_t GetHardwareMinRange(uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent);
    virtual uint32_t GetHardwareMaxRange(uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent);
    virtual uint32_t GetDataFormat(uint32_t vd, uint32_t group, uint32_t* bits);
    virtual uint32_t GetVoltageRangeInMilliVolt(uint32_t vd);
    virtual void SetDataMode(DataModeEnum mode, uint32_t vd);
    virtual DataModeEnum GetDataMode(uint32_t vd);
    // The base class throws 0xA0100011 whatever the exceptions setting.
    virtual void SetDigitalSource(DigitalTargetEnum target, uint32_t channel, const DigitalSourceRow* table,
                                  int32_t rows, int32_t source, int32_t bitOffset);
    virtual void GetDigitalSource(DigitalTargetEnum target, uint32_t channel, const DigitalSourceRow* table,
                                  int32_t rows, int32_t* source, int32_t* bitOffset);
    virtual AdapterTypeEnum GetAdapterType();
    virtual MeaLayoutEnum GetMeaLayout();
    virtual uint32_t GetAdcDataFormat(uint32_t vd);
    // Full-scale span per ADC step in nV (range x 2000 / 2^format, 64-bit);
    // 0 for a format of 0 or above 62.
    virtual int32_t GetResolutionInNanoVolt(uint32_t vd);
    // 1 << (format - 1) kept to 16 bits; 0 for a format of 0.
    virtual uint16_t GetAdcMidscale(uint32_t vd);
    virtual uint32_t SendStartDacq(uint32_t dacqMap);
    virtual uint32_t SendStartPvgAndDacq(uint32_t triggerMap, uint32_t dacqMap);
    virtual uint32_t SendStopDacq(uint32_t dacqMap);
    virtual uint32_t SendStopPvgAndDacq(uint32_t triggerMap, uint32_t dacqMap);
    virtual uint32_t SendStopPvgAndDacqWithOptions(uint32_t triggerMap, uint32_t dacqMap, int32_t options);
    // -1 takes the default of an argument.
    virtual uint32_t StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers,
                               int32_t packetsInUrb, uint32_t vd);
    virtual uint32_t StopLoop();
    virtual uint32_t ClearBuffers();
    virtual uint32_t StartDacq(int32_t timeout = -1, int32_t numSubmittedUsbBuffers = -1, int32_t numUsbBuffers = -1,
                               int32_t packetsInUrb = -1, uint32_t vd = 0);
    // The stop command, 200 ms for the data in flight, then the loop stops;
    // the command's failure when it failed, else the loop stop's status.
    virtual uint32_t StopDacq(uint32_t vd = 0);
    virtual uint32_t InitCont(DacqUserChannelCallback channel, DacqUserRawCallback raw, DacqUserErrorCallback error,
                              void* context);
    virtual uint32_t SendString(const std::string& text);
    virtual uint32_t SetPoti(uint32_t channel, uint32_t value, bool writeNvram);
    virtual uint32_t GetPoti(uint32_t channel, uint32_t* value);
    virtual uint32_t GetFilterProperties(DacqGroupChannelEnum group, uint32_t index, vek::mea::FilterInfo* out);
    virtual uint32_t GetFilterProperty(DacqGroupChannelEnum group, uint32_t index, vek::mea::FilterInfo* out);

    // The oldest acquisition message; 0xA0250002 (empty, also when no loop
    // runs) is not recorded, every other status is. The text is empty when
    // the pop fails.
    uint32_t GetErrorMessage(std::string& text, uint32_t* code);
    // Whether the host loop of this device's context runs (started and not stopped).
    bool IsLoopRunning() const;
    // Frames the trailer counters showed missing since the last start (the
    // sum of the "Frames lost" messages' counts); any thread.
    uint64_t GetLostFrames() const { return VekUsb_dacq_GetLostFrames(m_context); }

    CChannelBlock& GetChannelBlock() { return m_channelBlock; }
    DacqContext* GetContext() { return m_context; }

protected:
    uint32_t Recorded(uint32_t status)
    {
        SetStatusAndThrow(status);
        return status;
    }

private:
    CChannelBlock m_channelBlock;
    DacqContext* m_context;
};

// Digital-source tables.
// The source and the bit offset of a raw value; throws 0xA010000F (whatever
// the exceptions setting) when no row ends the search or the value lies below
// the first row.
void FindDigitalSource(const DigitalSourceRow* table, int32_t rows, int32_t raw, int32_t* source, int32_t* bitOffset);
// Bits left from value to the end of its range; 0 when none.
int32_t GetDigitalSourceBitsLeft(const DigitalSourceRow* table, int32_t rows, int32_t value);
