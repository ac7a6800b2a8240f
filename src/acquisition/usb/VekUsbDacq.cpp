/*
 * Runs an acquisition on a USB device: a caller lays out blocks, queues and channels through
 * CChannelBlock, starts the loop and the device, then reads frames by handle and queue. Both
 * classes share one DacqContext, which the constructor creates and the destructor gives up, and
 * they check and convert arguments before passing them to the context or request functions. A loop
 * starts only when a channel or a raw callback is present, so AddBlock and AddChannel, or
 * InitCont, come before StartDacq. The loop runs before the device is told to send, and stopping
 * goes the other way round. The table functions at the end need no device.
 */
#include "acquisition/usb/VekUsbDacq.h"

#include <climits>
#include <cstring>

#include "acquisition/mea/InterfaceBoardCommands.h"
#include "acquisition/usb/DacqUsbHal.h"
#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/zun/isoch/IsochLoop.h"
#include "core/request/VendorRequest.h"
#include "platform/Clock.h"

using namespace vek;

namespace {

// Folds every negative value into 0xFFFFFFFF, so -1 and -5 arrive alike; a plain cast would turn
// -5 into 0xFFFFFFFB.
uint32_t Arg(int32_t v) { return v < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// A layout value that can serve no acquisition: traced with its name and value.
uint32_t OutOfRange(const char* call, const char* parameter, int64_t value)
{
    // int64_t is plain long on some platforms, so the cast is what makes the argument match %lld.
    VekUsb_Trace("%s: %s %lld is out of range\n", call, parameter, static_cast<long long>(value));
    return Status_ParameterOutOfRange;
}

// A queue of `channels` samples of `queueSampleSize` bytes for queueSize
// frames must fit the ring's 31-bit sizes.
bool RingFits(int32_t queueSize, uint32_t queueSampleSize, uint64_t channels)
{
    // The product is formed in 64 bits, as 32 would wrap before the comparison. With 2-byte
    // samples and 64 channels a frame takes 128 bytes, so 16777215 frames still fit and 16777216
    // do not.
    return queueSize >= 1 && uint64_t(queueSize) * queueSampleSize * channels <= uint64_t(INT32_MAX);
}

}  // namespace

// ---- CChannelBlock ----

int32_t CVekUsbDacq::CChannelBlock::AddBlock(int32_t queueSize, int32_t threshold, SampleSize sampleSize,
                                             SampleDstSize sampleDstSize)
{
    // The low byte of sampleDstSize is used as the bytes per sample in the queue. The check counts
    // one channel because a new block has none yet; AddBlocksAndChannels checks the full width
    // before it calls here.
    if (!RingFits(queueSize, sampleDstSize & 0xFF, 1)) {
        m_owner->SetStatusAndThrow(OutOfRange("AddBlock", "queuesize", queueSize));
        return -1;
    }
    // Refused here because Arg would pass a negative threshold on as 0xFFFFFFFF, a huge but
    // valid-looking count.
    if (threshold < 1) {
        m_owner->SetStatusAndThrow(OutOfRange("AddBlock", "threshold", threshold));
        return -1;
    }
    int32_t handle = -1;
    const uint32_t s = VekUsb_dacq_AddBlock(m_owner->m_context, &handle, Arg(queueSize), Arg(threshold), sampleSize,
                                            sampleDstSize);
    m_owner->SetStatusAndThrow(s);
    // Callers test for a negative handle, so a failure gives -1 whatever the context left in the
    // variable.
    return s == 0 ? handle : -1;
}

void CVekUsbDacq::CChannelBlock::AddChannel(int32_t handle, int32_t queue, int32_t byteOffset, int32_t channelOffset,
                                            int32_t channels)
{
    // Once cast to unsigned, a negative value would look like a very large offset or count, so all
    // four are refused first. The handle stays signed and goes to the context as it is.
    if (queue < 0 || byteOffset < 0 || channelOffset < 0 || channels < 0) {
        m_owner->SetStatusAndThrow(Status_ParameterOutOfRange);
        return;
    }
    m_owner->SetStatusAndThrow(VekUsb_dacq_AddChannel(m_owner->m_context, handle, uint32_t(queue),
                                                      uint32_t(byteOffset), uint32_t(channelOffset),
                                                      uint32_t(channels)));
}

// Builds a layout from a selection, in one of three shapes: one block with a single queue for a
// run of channels, one block with a queue per channel, or one block per channel. Returns the
// handle of the first block made, or -1 when there is none.
int32_t CVekUsbDacq::CChannelBlock::AddBlocksAndChannels(ChannelBlockType type, const std::vector<bool>& selection,
                                                         int32_t queueSize, int32_t threshold, SampleSize sampleSize,
                                                         SampleDstSize sampleDstSize, int32_t byteOffset,
                                                         int32_t channelOffset)
{
    // Filled in ascending order, so front() is the lowest selected index and back() the highest;
    // the frame check and the run below rely on it.
    std::vector<int32_t> picked;
    for (size_t i = 0; i < selection.size(); ++i)
        if (selection[i])
            picked.push_back(static_cast<int32_t>(i));
    // Every value is checked before anything is made: a refused layout leaves
    // the blocks as they were.
    const char* call = "AddBlocksAndChannels";
    // Collects the first refusal of the chain below, so one bad value is traced and reported even
    // when several are wrong.
    uint32_t refused = 0;
    // The size in the stream, which decides where a channel lies in the frame; the ring check uses
    // the size in the queue, taken from sampleDstSize.
    const uint32_t streamSize = sampleSize & 0xFF;
    const int32_t frameBytes = m_owner->m_context->frameBytes;
    if (picked.empty())
        refused = OutOfRange(call, "selected channels", 0);
    else if (byteOffset < 0)
        refused = OutOfRange(call, "nByteOffset", byteOffset);
    else if (channelOffset < 0)
        refused = OutOfRange(call, "nChannelOffset", channelOffset);
    else if (threshold < 1)
        refused = OutOfRange(call, "threshold", threshold);
    else if (!RingFits(queueSize, sampleDstSize & 0xFF, type == OneHandleOneQueue ? picked.size() : 1))
        refused = OutOfRange(call, "queuesize", queueSize);
    else if (frameBytes > 0 && streamSize > 0 &&
             int64_t(byteOffset) + (int64_t(picked.back()) + channelOffset + 1) * streamSize > frameBytes)
        refused = OutOfRange(call, "channels beyond the frame, last", int64_t(picked.back()) + channelOffset);
    // Reported in one place, after the chain, while the context is still untouched.
    if (refused != 0) {
        m_owner->SetStatusAndThrow(refused);
        return -1;
    }
    int32_t first = -1;
    if (type == OneHandleOneQueue) {
        if (picked.size() != selection.size()) {
            m_owner->SetStatusAndThrow(Status_InvalidParameter);
            // A block of consecutive channels from the first selected one
            // would carry channels that were not selected: refused.
            const bool run = picked.back() - picked.front() + 1 == int32_t(picked.size());
            if (!run) {
                m_owner->SetStatusAndThrow(Status_ParameterOutOfRange);
                return -1;
            }
        }
        // All selected channels share queue 0 of this block, which is why the ring check above
        // multiplied by their number.
        first = AddBlock(queueSize, threshold, sampleSize, sampleDstSize);
        if (first < 0)
            return -1;
        // Added as a single run. If indexes 4 to 7 are selected and channelOffset is 2, the entry
        // starts at channel 6 and holds 4 channels.
        AddChannel(first, 0, byteOffset, picked.front() + channelOffset, int32_t(picked.size()));
        UpdateQueueSize(first);
        return first;
    }
    // The caller reads every channel through the same handle and tells them apart by queue number.
    if (type == OneHandleMultipleQueues) {
        first = AddBlock(queueSize, threshold, sampleSize, sampleDstSize);
        if (first < 0)
            return -1;
        // Queue numbers count the selected channels, not their indexes: a selection of 3 and 9
        // fills queue 0 with channel 3 and queue 1 with channel 9, each plus channelOffset.
        for (size_t q = 0; q < picked.size(); ++q)
            AddChannel(first, int32_t(q), byteOffset, picked[q] + channelOffset, 1);
        // Runs once, after the last channel is in, so that it sees the block complete.
        UpdateQueueSize(first);
        return first;
    }
    // An unknown type is turned away before a block has been made.
    if (type != MultipleHandlesOneQueues) {
        m_owner->SetStatusAndThrow(Status_ParameterOutOfRange);
        return -1;
    }
    // Each selected channel gets a block of its own, with one channel in queue 0. When a block
    // cannot be made the loop ends there, and the blocks made before it stay in the context.
    for (const int32_t index : picked) {
        const int32_t handle = AddBlock(queueSize, threshold, sampleSize, sampleDstSize);
        if (handle < 0)
            return first;
        // Only the first handle is returned; a caller that needs the others has to find them
        // through the context.
        if (first < 0)
            first = handle;
        AddChannel(handle, 0, byteOffset, index + channelOffset, 1);
        UpdateQueueSize(handle);
    }
    return first;
}

int32_t CVekUsbDacq::CChannelBlock::AddBlocksAndChannels(ChannelBlockType type, int32_t channels, int32_t queueSize,
                                                         int32_t threshold, SampleSize sampleSize,
                                                         SampleDstSize sampleDstSize, int32_t byteOffset,
                                                         int32_t channelOffset)
{
    // A negative count becomes an empty selection, which the other overload refuses as having no
    // selected channels; cast directly to size_t it would ask for an enormous vector.
    return AddBlocksAndChannels(type, std::vector<bool>(size_t(channels < 0 ? 0 : channels), true), queueSize,
                                threshold, sampleSize, sampleDstSize, byteOffset, channelOffset);
}

int32_t CVekUsbDacq::CChannelBlock::AvailFrames(int32_t handle, int32_t queue)
{
    // The context's value 0x7FFFFFFF reaches the caller as 0, so nobody sizes a buffer or a read
    // by it. Other values pass unchanged.
    const int32_t n = VekUsb_dacq_AvailFrames(m_owner->m_context, handle, queue);
    return n == 0x7FFFFFFF ? 0 : n;
}

void CVekUsbDacq::CChannelBlock::GetChannel(int32_t handle, int32_t queue, int32_t entry, uint32_t* totalChannels,
                                            uint32_t* byteOffset, uint32_t* channelOffset, uint32_t* channels)
{
    // The context takes both as unsigned, so -1 would otherwise arrive as index 4294967295.
    if (queue < 0 || entry < 0) {
        m_owner->SetStatusAndThrow(Status_ParameterOutOfRange);
        return;
    }
    m_owner->SetStatusAndThrow(VekUsb_dacq_GetChannel(m_owner->m_context, handle, uint32_t(queue), uint32_t(entry),
                                                      totalChannels, byteOffset, channelOffset, channels));
}

int32_t CVekUsbDacq::CChannelBlock::GetNumberOfQueues(int32_t handle)
{
    return static_cast<int32_t>(VekUsb_dacq_GetNumberOfQueues(m_owner->m_context, handle));
}

void CVekUsbDacq::CChannelBlock::Init(int32_t wordsPerFrame)
{
    m_owner->SetStatusAndThrow(VekUsb_dacq_Init(m_owner->m_context, wordsPerFrame));
}

void CVekUsbDacq::CChannelBlock::Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes,
                                      int32_t frames, int32_t* framesRead)
{
    // Starts at 0 so that a refused call reports no frames. A negative frame count never reaches
    // the context, where the cast would make it a request for billions of frames.
    uint32_t read = 0;
    const uint32_t s = frames < 0 ? Status_ParameterOutOfRange
                                  : VekUsb_dacq_ReadFrames(m_owner->m_context, handle, queue,
                                                           static_cast<uint8_t*>(buffer), sampleBytes,
                                                           uint32_t(frames), &read);
    // Stored before the status is handled: if SetStatusAndThrow throws, the caller still learns
    // how many frames were read.
    if (framesRead)
        *framesRead = static_cast<int32_t>(read);
    m_owner->SetStatusAndThrow(s);
}

void CVekUsbDacq::CChannelBlock::ReadFramesI16(int32_t h, int32_t q, int16_t* b, int32_t n, int32_t* r)
{
    // The typed readers differ only in the sample width they pass, 2 or 4 bytes; signed and
    // unsigned share a width, so the bits are delivered as they are. The buffer must match what
    // the queue holds.
    Read(h, q, b, 2, n, r);
}
void CVekUsbDacq::CChannelBlock::ReadFramesUI16(int32_t h, int32_t q, uint16_t* b, int32_t n, int32_t* r)
{
    Read(h, q, b, 2, n, r);
}
void CVekUsbDacq::CChannelBlock::ReadFramesI32(int32_t h, int32_t q, int32_t* b, int32_t n, int32_t* r)
{
    Read(h, q, b, 4, n, r);
}
void CVekUsbDacq::CChannelBlock::ReadFramesUI32(int32_t h, int32_t q, uint32_t* b, int32_t n, int32_t* r)
{
    Read(h, q, b, 4, n, r);
}

void CVekUsbDacq::CChannelBlock::SetQueueSize(int32_t handle, int32_t queueSize, int32_t threshold)
{
    // Both must be at least 1. When both are wrong, the trace and the status speak of the queue
    // size.
    if (queueSize < 1 || threshold < 1) {
        m_owner->SetStatusAndThrow(queueSize < 1 ? OutOfRange("SetQueueSize", "queuesize", queueSize)
                                                 : OutOfRange("SetQueueSize", "threshold", threshold));
        return;
    }
    m_owner->SetStatusAndThrow(VekUsb_dacq_SetQueueSize(m_owner->m_context, handle, Arg(queueSize), Arg(threshold)));
}

void CVekUsbDacq::CChannelBlock::SetQueueSizeAll(int32_t queueSize, int32_t threshold)
{
    // Same limits as SetQueueSize, but traced under its own name so that the log tells the two
    // calls apart.
    if (queueSize < 1 || threshold < 1) {
        m_owner->SetStatusAndThrow(queueSize < 1 ? OutOfRange("SetQueueSizeAll", "queuesize", queueSize)
                                                 : OutOfRange("SetQueueSizeAll", "threshold", threshold));
        return;
    }
    m_owner->SetStatusAndThrow(VekUsb_dacq_SetQueueSizeAll(m_owner->m_context, Arg(queueSize), Arg(threshold)));
}

void CVekUsbDacq::CChannelBlock::UpdateQueueSize(int32_t handle)
{
    m_owner->SetStatusAndThrow(VekUsb_dacq_UpdateQueueSize(m_owner->m_context, handle));
}

void CVekUsbDacq::CChannelBlock::SetCheckChecksum(int32_t checksumChannels, int32_t offsetFromEnd)
{
    // Negative arguments are not refused here: Arg passes them on as 0xFFFFFFFF. No status comes
    // back, so nothing is recorded on the owner.
    VekUsb_dacq_SetCheckChecksum(m_owner->m_context, Arg(checksumChannels), Arg(offsetFromEnd));
}

int32_t CVekUsbDacq::CChannelBlock::GetCheckChecksum()
{
    // The cast turns 0xFFFFFFFF, the form Arg gives to a negative number, back into -1.
    return static_cast<int32_t>(VekUsb_dacq_GetCheckChecksum(m_owner->m_context));
}

void CVekUsbDacq::CChannelBlock::SetCommonThreshold(int32_t threshold)
{
    // As with the checksum settings, a negative threshold is passed on as 0xFFFFFFFF instead of
    // being refused.
    VekUsb_dacq_SetCommonThreshold(m_owner->m_context, Arg(threshold));
}

// ---- CVekUsbDacq ----

CVekUsbDacq::CVekUsbDacq() : m_channelBlock(this), m_context(VekUsb_dacq_Create())
{
    // The other methods use m_context without a null test, so an object without a context must not
    // come into being.
    if (!m_context)
        throw CUsbException(Status_NoMemory);
    // Done in the constructor, so the table is in place before this object can start a loop.
    VekUsb_dacq_InstallUsbHal();
}

CVekUsbDacq::~CVekUsbDacq()
{
    // The loop writes into the context's rings: it ends before they go, and
    // a loop stopped from one of its own callbacks has left them (bounded).
    if (m_context->loop)
        VekUsb_dacq_StopLoop(GetDeviceHandle(), m_context);
    // On the loop's own thread the wait further down could not succeed: the thread would be
    // waiting for itself to leave.
    if (zun::isoch::OnLoopThreadOf(m_context)) {
        // Destroyed from one of its loop's callbacks: the stop above has
        // ended the loop's other threads, and this one still returns into the
        // context. No callback goes out any more; the loop frees the context
        // when this thread has left it.
        VekUsb_dacq_SetCallbacks(m_context, nullptr, nullptr, nullptr, nullptr);
        // The context outlives this object here, so the deleter gets only the context pointer and
        // captures nothing of the object.
        zun::isoch::ReleaseContextAfterLoops(m_context,
                                             [](void* c) { VekUsb_dacq_Destroy(static_cast<DacqContext*>(c)); });
        return;
    }
    // Stopping does not by itself prove that the loop's threads have left the context, so the live
    // count is polled every 5 ms until it is 0 or the deadline passes.
    platform::Deadline bound(10000);
    while (zun::isoch::LiveLoopsOf(m_context) != 0 && !bound.Expired())
        platform::SleepMs(5);
    VekUsb_dacq_Destroy(m_context);
}

DeviceEnum CVekUsbDacq::GetDeviceEnum() { return VEK_DEVICE_USB; }

void CVekUsbDacq::SetSamplerate(int32_t rate, int32_t oversample, uint32_t vd)
{
    // Zero is refused along with negative rates; after this test the cast to unsigned keeps the
    // value.
    if (rate <= 0) {
        Recorded(OutOfRange("SetSamplerate", "rate", rate));
        return;
    }
    Recorded(Mea_SetSamplerate(GetDeviceHandle(), uint32_t(rate), uint32_t(oversample), vd));
}

int32_t CVekUsbDacq::GetSamplerate(uint32_t vd)
{
    // The preset 0 is what the caller gets when the request fails without storing a rate.
    int32_t rate = 0;
    Recorded(Mea_GetSamplerate(GetDeviceHandle(), vd, &rate));
    return rate;
}

uint32_t CVekUsbDacq::GetSampleratePerFramerate(uint32_t vd)
{
    // Gives the whole number of samples per board frame: 50000 over a board rate of 10000 gives 5,
    // and 25000 gives 2, as the division drops the rest. If a request fails, the board rate is 0
    // or the rate lies below it, the answer is 1, a factor callers can multiply or divide by.
    // Failures are not recorded.
    int32_t rate = 0;
    uint32_t board = 0;
    if (Mea_GetSamplerate(GetDeviceHandle(), vd, &rate) != 0 ||
        InterfaceBoard_GetDacqSamplerate(GetDeviceHandle(), &board) != 0 || board == 0 || rate < int32_t(board))
        return 1;
    return uint32_t(rate) / board;
}

uint32_t CVekUsbDacq::GetEnumerationSpeed()
{
    uint32_t v = 0;
    Recorded(Mea_GetEnumerationSpeed(GetDeviceHandle(), &v));
    return v;
}

uint32_t CVekUsbDacq::GetMaxSamplingFrequency(uint32_t* value, uint32_t vd)
{
    return Mea_GetMaxSamplingFrequency(GetDeviceHandle(), vd, value);
}
uint32_t CVekUsbDacq::GetMinSamplingFrequencyStepsize(uint32_t* value)
{
    return Mea_GetMinSamplingFrequencyStepsize(GetDeviceHandle(), value);
}
uint32_t CVekUsbDacq::GetDefaultSamplingFrequency(uint32_t* value)
{
    return Mea_GetDefaultSamplingFrequency(GetDeviceHandle(), value);
}

uint32_t CVekUsbDacq::GetChannelsInBlock(uint32_t vd)
{
    uint32_t v = 0;
    Recorded(Mea_GetNumberOfChannelsInBlock(GetDeviceHandle(), vd, &v));
    return v;
}

uint32_t CVekUsbDacq::GetChannelLayout(uint32_t* analog, uint32_t* digital, uint32_t* checksum, uint32_t* timestamp,
                                       uint32_t* channelsInBlock, uint32_t vd)
{
    // All five outputs are required, and a missing one is found before a request is sent.
    if (!analog || !digital || !checksum || !timestamp || !channelsInBlock)
        return Status_InvalidParameter;
    vekusb_hal_device_t* d = GetDeviceHandle();
    // The answers gather here first, so the caller's variables change together or not at all. Each
    // request runs only while s is still 0, and the first failure is the one returned.
    uint32_t v[5] = {};
    uint32_t s = Mea_GetNumberOfAnalogChannels(d, vd, &v[0]);
    if (s == 0)
        s = Mea_GetNumberOfDigitalChannels(d, vd, &v[1]);
    if (s == 0)
        s = Mea_GetNumberOfChecksumChannels(d, vd, &v[2]);
    if (s == 0)
        s = Mea_GetNumberOfTimestampChannels(d, vd, &v[3]);
    if (s == 0)
        s = Mea_GetNumberOfChannelsInBlock(d, vd, &v[4]);
    if (s != 0)
        return s;
    *analog = v[0];
    *digital = v[1];
    *checksum = v[2];
    *timestamp = v[3];
    *channelsInBlock = v[4];
    return 0;
}

uint32_t CVekUsbDacq::GetHardwareInfoWords(uint32_t* w1, uint32_t* w2, uint32_t* w3, uint32_t* w4, uint32_t* w5,
                                           uint32_t* w6)
{
    // The arrays let one loop serve six separate parameters.
    uint32_t* out[6] = {w1, w2, w3, w4, w5, w6};
    uint32_t v[6] = {};
    for (uint32_t i = 0; i < 6; ++i) {
        // Pointers are tested as their turn comes: with w4 null, three requests have gone out
        // before the refusal, yet no output has been written.
        if (!out[i])
            return Status_InvalidParameter;
        // The device counts its words from 1, the arrays from 0.
        if (const uint32_t s = Mea_GetHardwareInfoWord(GetDeviceHandle(), i + 1, &v[i]))
            return s;
    }
    for (uint32_t i = 0; i < 6; ++i)
        *out[i] = v[i];
    return 0;
}

uint32_t CVekUsbDacq::GetSamplerateForIndex(uint32_t index, int32_t* rate)
{
    return Mea_GetSamplerateForIndex(GetDeviceHandle(), index, rate);
}

// In this class setting a range has no effect and the range getters answer 0, so
// GetResolutionInNanoVolt has no span to work with.
void CVekUsbDacq::SetVoltageRangeByIndex(uint32_t, uint32_t) {}
uint32_t CVekUsbDacq::GetVoltageRangeIndex(uint32_t) { return 0; }
uint32_t CVekUsbDacq::GetVoltageRangeInMicroVolt(uint32_t) { return 0; }

uint32_t CVekUsbDacq::GetAnalogValueUnit(uint32_t vd, uint32_t group, AnalogUnitEnum* unit)
{
    if (!unit)
        return Status_InvalidParameter;
    uint32_t v = 0;
    // The unit is written even when this request fails, then from the preset 0 unless a value was
    // stored, so callers must look at the status first.
    const uint32_t s = Mea_GetAnalogValueUnit(GetDeviceHandle(), vd, group, &v);
    *unit = static_cast<AnalogUnitEnum>(v);
    return s;
}
uint32_t CVekUsbDacq::GetResolutionPerDigit(uint32_t vd, uint32_t group, uint32_t* resolution, int32_t* exponent)
{
    return Mea_GetResolutionPerDigit(GetDeviceHandle(), vd, group, resolution, exponent);
}
uint32_t CVekUsbDacq::GetNumberOfDataBits(uint32_t vd, uint32_t group, uint32_t* bits)
{
    return Mea_GetNumberOfDataBits(GetDeviceHandle(), vd, group, bits);
}
uint32_t CVekUsbDacq::GetAdcZero(uint32_t vd, uint32_t group, uint32_t* zero)
{
    return Mea_GetAdcZero(GetDeviceHandle(), vd, group, zero);
}
uint32_t CVekUsbDacq::GetHardwareMinRange(uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent)
{
    return Mea_GetHardwareMinRange(GetDeviceHandle(), vd, group, range, exponent);
}
uint32_t CVekUsbDacq::GetHardwareMaxRange(uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent)
{
    return Mea_GetHardwareMaxRange(GetDeviceHandle(), vd, group, range, exponent);
}
uint32_t CVekUsbDacq::GetDataFormat(uint32_t vd, uint32_t group, uint32_t* bits)
{
    return Mea_GetDataFormat(GetDeviceHandle(), vd, group, bits);
}

uint32_t CVekUsbDacq::GetVoltageRangeInMilliVolt(uint32_t) { return 0; }
// The mode is ignored, and GetDataMode answers Unsigned_16bit whatever was set.
void CVekUsbDacq::SetDataMode(DataModeEnum, uint32_t) {}
DataModeEnum CVekUsbDacq::GetDataMode(uint32_t) { return Unsigned_16bit; }

void CVekUsbDacq::SetDigitalSource(DigitalTargetEnum, uint32_t, const DigitalSourceRow*, int32_t, int32_t, int32_t)
{
    throw CUsbException(Status_Unimplemented);
}

void CVekUsbDacq::GetDigitalSource(DigitalTargetEnum, uint32_t, const DigitalSourceRow*, int32_t, int32_t*, int32_t*)
{
    throw CUsbException(Status_Unimplemented);
}

AdapterTypeEnum CVekUsbDacq::GetAdapterType() { return AdapterTypeEnum::NotApplicable; }
MeaLayoutEnum CVekUsbDacq::GetMeaLayout() { return mlUnknown; }
uint32_t CVekUsbDacq::GetAdcDataFormat(uint32_t) { return 0; }

int32_t CVekUsbDacq::GetResolutionInNanoVolt(uint32_t vd)
{
    const uint32_t format = GetAdcDataFormat(vd);
    // A format of 0 gives no step size, and the upper limit keeps the 64-bit shift below within
    // its defined range.
    if (format == 0 || format > 62)
        return 0;
    // Microvolts times 1000 are nanovolts, and the factor 2 covers the range on both sides of
    // zero. A range of 1000 with a format of 16 gives 2000000 >> 16, which is 30 nV per digit with
    // the fraction dropped. The wide type keeps the product from overflowing.
    const uint64_t span = uint64_t(GetVoltageRangeInMicroVolt(vd)) * 2000u;
    return static_cast<int32_t>(span >> format);
}

uint16_t CVekUsbDacq::GetAdcMidscale(uint32_t vd)
{
    const uint32_t format = GetAdcDataFormat(vd);
    // A format of 0 has no midscale (the shift would be by -1).
    if (format == 0 || format > 16)
        return 0;
    // Half of the code range: a format of 16 gives 32768. From 17 on, the result would no longer
    // fit the 16-bit return type.
    return static_cast<uint16_t>(1u << (format - 1));
}

uint32_t CVekUsbDacq::SendStartDacq(uint32_t dacqMap) { return VekUsb_SendStart(GetDeviceHandle(), dacqMap, false, 0); }
uint32_t CVekUsbDacq::SendStartPvgAndDacq(uint32_t triggerMap, uint32_t dacqMap)
{
    // The two maps change places: callers pass the trigger map first, the request takes the dacq
    // map first. Both are uint32_t, so a mix-up would compile. The flag true marks the trigger map
    // as used; SendStartDacq passes false and 0.
    return VekUsb_SendStart(GetDeviceHandle(), dacqMap, true, triggerMap);
}
uint32_t CVekUsbDacq::SendStopDacq(uint32_t dacqMap) { return VekUsb_SendStop(GetDeviceHandle(), dacqMap, false, 0, 0); }
uint32_t CVekUsbDacq::SendStopPvgAndDacq(uint32_t triggerMap, uint32_t dacqMap)
{
    return VekUsb_SendStop(GetDeviceHandle(), dacqMap, true, triggerMap, 0);
}
uint32_t CVekUsbDacq::SendStopPvgAndDacqWithOptions(uint32_t triggerMap, uint32_t dacqMap, int32_t options)
{
    // Only the low 16 bits of options are sent, so 0x10001 goes out as 1.
    return VekUsb_SendStop(GetDeviceHandle(), dacqMap, true, triggerMap, static_cast<uint16_t>(options));
}

uint32_t CVekUsbDacq::StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers,
                                int32_t packetsInUrb, uint32_t vd)
{
    // Tested before the layout, so a closed device is reported as such even when no channel has
    // been added.
    if (!GetDeviceHandle())
        return Status_InvalidDeviceHandle;
    // A start with nowhere to put the samples would acquire nothing.
    if (!VekUsb_dacq_HasChannels(m_context) && !m_context->rawCallback) {
        VekUsb_Trace("StartLoop: no channel block holds a channel and no raw-data callback is set\n");
        return Status_ParameterOutOfRange;
    }
    // Negative timeout and buffer counts go on as 0xFFFFFFFF, while any negative packet count
    // becomes -1. The loop it starts only reads; the device is told to send by SendStartDacq.
    return VekUsb_dacq_StartLoop(GetDeviceHandle(), m_context, Arg(timeout), Arg(numSubmittedUsbBuffers),
                                 Arg(numUsbBuffers), packetsInUrb < 0 ? -1 : packetsInUrb, vd);
}

uint32_t CVekUsbDacq::StopLoop() { return VekUsb_dacq_StopLoop(GetDeviceHandle(), m_context); }

// The context's loop pointer is the only record of a running loop; this class keeps no flag that
// could disagree with it.
bool CVekUsbDacq::IsLoopRunning() const { return m_context->loop != nullptr; }

void CVekUsbDacq::OnDisconnect()
{
    // The loop reads through the device's pipe: it stops while the device is open.
    if (IsLoopRunning())
        (void)StopLoop();
    // Comes last, after the loop has been stopped, and runs whatever status the stop gave.
    CVekUsb::OnDisconnect();
}
uint32_t CVekUsbDacq::ClearBuffers() { return VekUsb_dacq_ClearBuffers(m_context); }

uint32_t CVekUsbDacq::StartDacq(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers,
                                int32_t packetsInUrb, uint32_t vd)
{
    // The reader is in place before the device sends, so the first frames find requests waiting.
    // If it cannot start, no start command is sent.
    const uint32_t s = StartLoop(timeout, numSubmittedUsbBuffers, numUsbBuffers, packetsInUrb, vd);
    if (s != 0)
        return s;
    // The virtual device number becomes a bit in the map: 0 gives 1 and 2 gives 4. The mask keeps
    // the shift below 32, so 33 selects the same bit as 1.
    return SendStartDacq(1u << (vd & 31));
}

uint32_t CVekUsbDacq::StopDacq(uint32_t vd)
{
    // The device is told to stop first, while the loop is still reading.
    const uint32_t command = SendStopDacq(1u << (vd & 31));
    // For these 200 ms the loop can still take in data that was under way when the command went
    // out.
    platform::SleepMs(200);
    const uint32_t loop = StopLoop();
    // The loop is stopped even if the command failed, for instance on an unplugged device. When
    // both fail, the command's status is the one returned.
    return command != 0 ? command : loop;
}

uint32_t CVekUsbDacq::InitCont(DacqUserChannelCallback channel, DacqUserRawCallback raw, DacqUserErrorCallback error,
                               void* context)
{
    // One context pointer serves all three callbacks. A raw callback set here is enough for
    // StartLoop to run without any channel block.
    VekUsb_dacq_SetCallbacks(m_context, context, channel, raw, error);
    return 0;
}

uint32_t CVekUsbDacq::SendString(const std::string& text)
{
    // Pointer and length are passed, so the terminating zero is not counted.
    return Mea_SendString(GetDeviceHandle(), text.data(), static_cast<uint32_t>(text.size()));
}
uint32_t CVekUsbDacq::SetPoti(uint32_t channel, uint32_t value, bool writeNvram)
{
    return Mea_SetPoti(GetDeviceHandle(), channel, value, writeNvram);
}
uint32_t CVekUsbDacq::GetPoti(uint32_t channel, uint32_t* value) { return Mea_GetPoti(GetDeviceHandle(), channel, value); }
uint32_t CVekUsbDacq::GetFilterProperties(DacqGroupChannelEnum group, uint32_t index, vek::mea::FilterInfo* out)
{
    return Mea_GetFilterProperty(GetDeviceHandle(), group, index, out);
}
uint32_t CVekUsbDacq::GetFilterProperty(DacqGroupChannelEnum group, uint32_t index, vek::mea::FilterInfo* out)
{
    // Sends the same request as GetFilterProperties, but passes the status through Recorded on its
    // way back.
    return Recorded(Mea_GetFilterProperty(GetDeviceHandle(), group, index, out));
}

uint32_t CVekUsbDacq::GetErrorMessage(std::string& text, uint32_t* code)
{
    // Zeroed, and its size is handed to the context, so a message has to fit 256 bytes.
    char buffer[256] = {};
    uint32_t c = 0;
    // Without a running loop no message is queued.
    const uint32_t s =
        m_context->loop ? VekUsb_dacq_GetErrorMessage(m_context, buffer, sizeof buffer, &c) : Status_NoMoreItems;
    // On failure the text is emptied and the code set to 0, so nothing from an earlier call is
    // mistaken for a new message.
    text = s == 0 ? buffer : "";
    if (code)
        *code = s == 0 ? c : 0;
    // An empty queue is the normal end when a caller drains messages in a loop, so it is returned
    // without being recorded or thrown.
    if (s != Status_NoMoreItems)
        SetStatusAndThrow(s);
    return s;
}

// ---- digital-source tables ----

namespace {

// Row i >= 1 whose first value exceeds raw; -1 when none (or raw lies below
// the first row, which would give a negative bit offset).
int32_t EndingRow(const DigitalSourceRow* table, int32_t rows, int64_t raw)
{
    // At least two rows are needed, because a row's range ends where the next one begins.
    if (!table || rows < 2 || raw < int64_t(table[0].firstValue))
        return -1;
    // Stops at the first larger value, so the rows must be sorted by firstValue. With rows at 0,
    // 16 and 32, raw 20 gives row 2. The last row only closes the one before it: raw 32 finds none
    // and gives -1.
    for (int32_t i = 1; i < rows; ++i)
        if (int64_t(table[i].firstValue) > raw)
            return i;
    return -1;
}

}  // namespace

void FindDigitalSource(const DigitalSourceRow* table, int32_t rows, int32_t raw, int32_t* source, int32_t* bitOffset)
{
    // The source is the row before the ending one: with rows at 0, 16 and 32, raw 20 yields source
    // 16 and bit offset 4. A null output throws the same status as a value outside the table, and
    // in both cases nothing is written.
    const int32_t row = EndingRow(table, rows, raw);
    if (row < 0 || !source || !bitOffset)
        throw CUsbException(Status_CannotResolveEnumeration);
    *source = static_cast<int32_t>(table[row - 1].firstValue);
    *bitOffset = raw - *source;
}

int32_t GetDigitalSourceBitsLeft(const DigitalSourceRow* table, int32_t rows, int32_t value)
{
    const int32_t row = EndingRow(table, rows, value);
    // Unlike FindDigitalSource, a value outside the table is no error here: it simply has no bits
    // left.
    if (row < 0)
        return 0;
    // Counts from value to the end of its source: first value 16 with 8 bits leaves 4 at value 20.
    // If the next row starts later than bitCount reaches, a value in the gap gives a negative
    // result, such as -4 at 28. The sum is formed in 64 bits so that it cannot wrap.
    return static_cast<int32_t>(int64_t(table[row - 1].firstValue) + table[row - 1].bitCount - value);
}
