/*
 * Streams samples from ring queues to a USB device over isochronous OUT while the device's IN
 * reports set the pace. StartLoop opens both pipes and starts a loopback thread, which waits for
 * the oldest transfer pair, decodes its report into rate and level, builds the next OUT transfer
 * and submits it. When a queue runs low it sets an event, and a callback thread asks the user for
 * data. state runs 0 idle, 1 starting, 2 running, 3 stopping; triggers must be set up at 0.
 * Threads share ownership of the engine and the Run, so one that outlasts a bounded join keeps
 * valid memory.
 */
#include "stimulation/TavricStreamingEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/LittleEndian.h"
#include "core/hal/zun/UsbIo.h"
#include "core/hal/zun/ZunHal.h"
#include "core/request/VendorRequest.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenDownload.h"

using namespace vek::stimgen::streaming;
using vek::le::Get16;
using vek::le::Get32;
using vek::le::Put16;
using vek::le::Put32;

namespace vek::stimgen::streaming {

namespace {

constexpr uint8_t kTransferIsochronous = 1;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kDirectionOut = 0x00;
constexpr uint32_t kMaxEndpoints = 32;
constexpr uint32_t kAllocFlags = 4;
// Slot 0 carries this word and the flags below on its first submission; ProcessSlot writes the
// ordinary pair when the slot comes round again.
constexpr uint16_t kFirstHeaderWord = 5;
constexpr uint32_t kFirstHeaderFlags = 0x4000;
constexpr uint16_t kHeaderWord = 8;
constexpr uint32_t kHeaderFlags = 0x8000;
// Create allocates two bytes per sample, so this limit keeps the byte size at 2^31 or less and the
// doubling cannot wrap in 32 bits.
constexpr uint32_t kMaxRingSamples = 1u << 30;
constexpr uint32_t kFullSpeedSlots = 4;  // triggers and sync outputs with a place in a full-speed frame

constexpr const char* kLoopbackName = "TavricStreaming_LoopbackThread";
constexpr const char* kCallbackName = "TavricStreaming_CallbackThread";

}  // namespace

// One loop's pipes, transfer slots, event and threads. The loopback thread
// alone submits and waits (or a stop on that thread, inside its error
// callback); the stopper releases the I/O once that thread has ended.
struct Run {
    zun::usb_pipe_ctx_t* outPipe = nullptr;
    zun::usb_pipe_ctx_t* inPipe = nullptr;
    uint8_t* outBuffer[kSlots] = {};
    uint8_t* inBuffer[kSlots] = {};
    uint32_t outSize[kSlots] = {};
    uint32_t inSize[kSlots] = {};
    // A submitted transfer completes through its record, so the record has to live until that
    // transfer is collected or its pipe is closed.
    std::unique_ptr<platform::Overlapped> outOv[kSlots];
    std::unique_ptr<platform::Overlapped> inOv[kSlots];
    // True from a successful submission until the result has been collected. Drain waits for the
    // flagged transfers alone.
    bool outPending[kSlots] = {};
    bool inPending[kSlots] = {};
    // Cursors over the slots that step together, modulo kSlots, once per completed pair. waitSlot
    // and inSlot start at 0; submitSlot starts kInFlight ahead, and that distance is the number of
    // pairs kept submitted.
    uint32_t waitSlot = 0, submitSlot = 0, inSlot = 0;

    // Auto-reset. ProcessSlot sets it when a queue is low, and Stop sets it so that the callback
    // thread notices the stop without waiting out its timeout.
    std::shared_ptr<platform::Event> callbackEvent;
    // The stop flag, and its event (manual reset) that ends the loopback
    // thread's wait for a transfer at once.
    std::atomic<uint32_t> stop{0};
    std::shared_ptr<platform::Event> stopEvent;
    void Stop()
    {
        // The flag goes first: a thread woken by either event then finds it set and leaves instead
        // of waiting again.
        stop = 1;
        if (stopEvent)
            stopEvent->Set();
        if (callbackEvent)
            callbackEvent->Set();
    }
    platform::Thread loopback, callback;
    // Results of Thread::Start. The callback thread exists only when a data callback was
    // registered at the start of the loop.
    bool hasLoopback = false, hasCallback = false;
    // Each thread stores its own id as its first act; 0 until then. StopLoop and LastRunEnded
    // compare them with the caller's id so that a thread does not join itself.
    std::atomic<uint32_t> loopbackId{0}, callbackId{0};
    // Set by the loopback thread when it has cancelled and collected every
    // transfer it submitted (its last touch of the slots).
    std::atomic<uint32_t> drained{0};

    // Covers the case where StopLoop could not join the loopback thread and left the pipes and
    // buffers alone: they go when the last owner lets go of the Run.
    ~Run() { ReleaseIo(); }

    // Cancels what the calling thread submitted and collects it (the
    // loopback thread's, or a stop on that thread).
    void Drain();
    // Closes the pipes (IN, then OUT) and frees the slots.
    void ReleaseIo();
    // A thread that was never started counts as ended, so a Run without a callback thread depends
    // on the loopback thread alone.
    bool Ended() const
    {
        return (!hasLoopback || !loopback.Running()) && (!hasCallback || !callback.Running());
    }
};

// Both pipes are cancelled before the first wait, so the aborts proceed together. The flags are
// cleared even after a timeout, so a second call, such as StopLoop from the error callback, finds
// nothing left to wait for.
void Run::Drain()
{
    if (outPipe)
        zun::USBCancelIo(outPipe);
    if (inPipe)
        zun::USBCancelIo(inPipe);
    for (uint32_t s = 0; s < kSlots; ++s) {
        uint32_t bytes = 0;
        if (outPending[s] && zun::USBWaitIO(outPipe, &bytes, kCancelBoundMs, outOv[s].get()) == Status_IoTimeout)
            VekUsb_Trace("TavricStreaming: OUT transfer %u did not end when cancelled\n", s);
        if (inPending[s] && zun::USBWaitIO(inPipe, &bytes, kCancelBoundMs, inOv[s].get()) == Status_IoTimeout)
            VekUsb_Trace("TavricStreaming: IN transfer %u did not end when cancelled\n", s);
        outPending[s] = inPending[s] = false;
    }
    drained = 1;
}

void Run::ReleaseIo()
{
    // Closing the files aborts whatever is still submitted; the overlapped
    // records go before the buffers, so that a late completion writes nothing.
    if (inPipe)
        zun::USBClosePipe(&inPipe);
    if (outPipe)
        zun::USBClosePipe(&outPipe);
    for (uint32_t s = 0; s < kSlots; ++s) {
        outOv[s].reset();
        inOv[s].reset();
        zun::USBFreeIsoBuffer(&outBuffer[s]);
        zun::USBFreeIsoBuffer(&inBuffer[s]);
        outPending[s] = inPending[s] = false;
    }
}

}  // namespace vek::stimgen::streaming

namespace {

using vek::stimgen::streaming::Run;

// Takes the first isochronous endpoint of the given direction. On failure *endpoint is 0, and a
// device without such an endpoint gives Status_Unimplemented.
uint32_t FindIsoch(vekusb_hal_device_t* device, uint8_t direction, uint8_t* endpoint)
{
    if (!endpoint)
        return vek::Status_InvalidParameter;
    *endpoint = 0;
    uint8_t count = 0;
    uint8_t endpoints[kMaxEndpoints] = {};
    if (const uint32_t s =
            VekUsb_GetEndpointList(device, kTransferIsochronous, direction, &count, endpoints, kMaxEndpoints))
        return s;
    if (count == 0)
        return vek::Status_Unimplemented;
    *endpoint = endpoints[0];
    return 0;
}

uint32_t FrameSize(const TavricStreamingEngine* e) { return e->highSpeed ? kHighSpeedFrame : kFullSpeedFrame; }

std::string ErrorText(uint32_t status)
{
    char text[256] = {};
    VekUsb_zun_hal_GetErrorText(status, text, sizeof text);
    return text;
}

// Fill below the trigger's threshold on any queue it owns.
bool TriggerLow(const TavricStreamingEngine* e, uint32_t t)
{
    // Queues the trigger does not own are skipped, so a trigger with digital outputs alone is
    // never low. The comparison is strict: with a threshold of 50 a fill of 49 asks for data and
    // 50 does not, and a threshold of 0 never asks.
    for (uint32_t k = 0; k < kChannels; ++k) {
        if (e->channelTrigger[k] == int32_t(t) && RingQueue_GetFillPercent(e->dataQueue[k]) < e->callbackThreshold[t])
            return true;
        if (e->syncoutTrigger[k] == int32_t(t) &&
            RingQueue_GetFillPercent(e->syncoutQueue[k]) < e->callbackThreshold[t])
            return true;
    }
    return false;
}

// At high speed the two markers frame a zero payload; at full speed the frame is all zeros. No
// trigger flag is set in either form.
void WriteEmptyFrame(const TavricStreamingEngine* e, uint8_t* frame)
{
    std::memset(frame, 0, FrameSize(e));
    if (e->highSpeed) {
        Put16(frame, kStartMarker);
        Put16(frame + 30, kEndMarker);
    }
}

void PutFullSpeedSample(uint8_t* frame, uint32_t k, int16_t sample)
{
    // Packs sign and magnitude: bit 12 is the sign, bits 0 to 11 the magnitude divided by 8, high
    // byte first. For -1000 the magnitude is 125 (0x7D), v is 0x107D, and the two bytes get 0x10
    // and 0x7D. The bytes are OR-ed because trigger and sync flags share them, so the frame must
    // have been zeroed before.
    const int32_t s = sample;
    // |-32768| >> 3 is 4096: clamped to the largest magnitude, not wrapped to 0.
    const uint32_t m = std::min<uint32_t>(uint32_t(std::abs(s)) >> 3, 0xFFF);
    const uint32_t v = m | (s < 0 ? 0x1000u : 0u);
    frame[2 * k] |= uint8_t(v >> 8);
    frame[2 * k + 1] |= uint8_t(v & 0xFF);
}

// Full-speed flag positions: 0 -> byte 0 bit 6, 1 -> byte 0 bit 7, 2 -> byte
// 2 bit 6, 3 -> byte 2 bit 7 (sync outputs from byte 4).
void SetFullSpeedBit(uint8_t* frame, uint32_t firstByte, uint32_t index)
{
    // Index 3 with firstByte 4 sets bit 7 of byte 6. Bits 6 and 7 are free because a sample's high
    // byte reaches no further than bit 4. An index of 4 or more would land on another field, which
    // StartLoop rules out.
    frame[firstByte + 2 * (index >> 1)] |= uint8_t(0x40u << (index & 1));
}

struct Callbacks {
    TavricErrorCallback error;
    TavricDataCallback data;
    void* context;
};

// The three values are copied under one lock, so a callback is never paired with another
// registration's context. The lock is released before the caller invokes anything, so a callback
// may itself call Init.
Callbacks CallbacksOf(TavricStreamingEngine* e)
{
    std::lock_guard lock(e->callbackLock);
    return {e->errorCallback, e->dataCallback, e->context};
}

// Joins a loop thread within the stop bound; one that misses it is traced
// and left to end on its own (it keeps what it uses alive).
bool JoinBounded(vek::platform::Thread& thread, const char* name)
{
    if (thread.Join(kStopBoundMs))
        return true;
    VekUsb_Trace("%s did not end within %lld ms; left to end on its own\n", name,
                 static_cast<long long>(kStopBoundMs));
    return false;
}

}  // namespace

// ---- endpoints ----

uint32_t StimGen_FindIsochInEndpoint(vekusb_hal_device_t* device, uint8_t* endpoint)
{
    return FindIsoch(device, kDirectionIn, endpoint);
}

uint32_t StimGen_FindIsochOutEndpoint(vekusb_hal_device_t* device, uint8_t* endpoint)
{
    return FindIsoch(device, kDirectionOut, endpoint);
}

// ---- the data path ----

uint32_t TavricStreaming_BuildOutPacket(TavricStreamingEngine* e, uint32_t frames[8], uint8_t* packet,
                                        bool* wantCallback)
{
    // frames is both input and output: it arrives with the samples each trigger is due and leaves
    // with the samples put into this packet. A shortfall is not made up later, because the
    // accumulator keeps just the fraction.
    const uint32_t frameSize = FrameSize(e);
    // What a trigger may take: its owned queues' fewest samples, the packet
    // and the staging buffers.
    const uint32_t room = std::min(e->outMaxPacketSize / frameSize, kStagingSamples);
    uint32_t available[kTriggers];
    // A trigger that owns no queue, such as one with digital outputs alone, keeps this value and
    // is limited by room only.
    std::fill(std::begin(available), std::end(available), UINT32_MAX);
    for (uint32_t k = 0; k < kChannels; ++k) {
        // Queue fill is in bytes, hence the halving. The smallest queue decides for the whole
        // trigger, so its channels stay aligned: with 10 and 6 samples queued, both give at most
        // 6.
        if (const int32_t t = e->channelTrigger[k]; t >= 0)
            available[t] = std::min(available[t], RingQueue_GetUsed(e->dataQueue[k]) / 2);
        if (const int32_t t = e->syncoutTrigger[k]; t >= 0)
            available[t] = std::min(available[t], RingQueue_GetUsed(e->syncoutQueue[k]) / 2);
    }
    uint32_t most = 0;
    bool low = false;
    for (uint32_t t = 0; t < kTriggers; ++t) {
        if (e->combinedMap[t] == 0) {
            frames[t] = 0;
            continue;
        }
        frames[t] = std::min(frames[t], room);
        if (frames[t] > available[t]) {
            VekUsb_TraceDebug("not enouth samples for trigger %d: req: %d is: %d\n", int(t), int(frames[t]),
                              int(available[t]));
            frames[t] = available[t];
            // An underrun asks for data whatever the thresholds say.
            low = true;
        }
        most = std::max(most, frames[t]);
    }
    // Nothing is due or nothing is queued, yet the packet still carries one empty frame. The
    // callback is requested without a threshold check here; the callback thread tests the
    // thresholds itself before it calls the user.
    if (most == 0) {
        WriteEmptyFrame(e, packet);
        if (wantCallback)
            *wantCallback = true;
        return frameSize;
    }
    // The zeros matter: full-speed fields are OR-ed in, and a trigger with fewer samples than most
    // leaves its fields in the later frames untouched.
    std::memset(packet, 0, size_t(most) * frameSize);
    // The samples leave the queues here. The counts fit both sides: they were cut to the trigger's
    // smallest queue and, through room, to the staging size.
    for (uint32_t k = 0; k < kChannels; ++k) {
        if (const int32_t t = e->channelTrigger[k]; t >= 0 && frames[t] > 0)
            RingQueue_Read(e->dataQueue[k], e->dataStaging[k], int32_t(2 * frames[t]));
        if (const int32_t t = e->syncoutTrigger[k]; t >= 0 && frames[t] > 0)
            RingQueue_Read(e->syncoutQueue[k], e->syncoutStaging[k], int32_t(2 * frames[t]));
    }
    // Tested after the reads, so the threshold judges what remains in the queues. It is skipped
    // once an underrun has set low.
    for (uint32_t t = 0; t < kTriggers && !low; ++t)
        low = e->combinedMap[t] != 0 && TriggerLow(e, t);
    for (uint32_t f = 0; f < most; ++f) {
        uint8_t* frame = packet + size_t(f) * frameSize;
        if (e->highSpeed) {
            Put16(frame, kStartMarker);
            Put16(frame + 30, kEndMarker);
        }
        uint16_t triggerFlags = 0, syncBits = 0;
        for (uint32_t t = 0; t < kTriggers; ++t) {
            // Triggers may have different counts in one packet. With 3 samples for trigger 0 and 1
            // for trigger 1, frame 0 carries flags 3 and frames 1 and 2 carry flags 1.
            if (frames[t] <= f)
                continue;
            triggerFlags |= uint16_t(1u << t);
            if (!e->highSpeed)
                SetFullSpeedBit(frame, 0, t);
        }
        for (uint32_t k = 0; k < kChannels; ++k) {
            if (const int32_t t = e->channelTrigger[k]; t >= 0 && frames[t] > f) {
                int16_t sample;
                std::memcpy(&sample, e->dataStaging[k] + 2 * f, 2);
                // High speed keeps all 16 bits. The frame holds the start marker at byte 0, the
                // samples from byte 4, the trigger flags at 20, the sync bits at 22 and the end
                // marker at 30.
                if (e->highSpeed)
                    Put16(frame + 4 + 2 * k, uint16_t(sample));
                else
                    PutFullSpeedSample(frame, k, sample);
            }
            if (const int32_t t = e->syncoutTrigger[k]; t >= 0 && frames[t] > f) {
                // Of the 16-bit sync sample only bit 0 reaches the device, as one bit per output.
                if (Get16(e->syncoutStaging[k] + 2 * f) & 1) {
                    syncBits |= uint16_t(1u << k);
                    if (!e->highSpeed)
                        SetFullSpeedBit(frame, 4, k);
                }
            }
        }
        if (e->highSpeed) {
            Put16(frame + 20, triggerFlags);
            Put16(frame + 22, syncBits);
        }
    }
    if (low && wantCallback)
        *wantCallback = true;
    return most * frameSize;
}

bool TavricStreaming_FillOutTransfer(TavricStreamingEngine* e, uint8_t* buffer, uint32_t size, uint32_t packets,
                                     bool* wantCallback)
{
    // A transfer buffer is a header, one record per packet (offset, length, status), then the
    // packet data. The check assumes every packet at its maximum size and returns false before
    // anything is written.
    const uint64_t data = vek::zun::kIsoHeaderSize + uint64_t(vek::zun::kIsoPacketRecordSize) * packets;
    if (!buffer || data + uint64_t(e->outMaxPacketSize) * packets > size)
        return false;
    uint32_t offset = uint32_t(data);
    for (uint32_t p = 0; p < packets; ++p) {
        uint32_t frames[kTriggers];
        for (uint32_t t = 0; t < kTriggers; ++t) {
            // Fixed-point pacing: the fraction of the last packet is carried into the next. At the
            // 2^14 scale a rate of 40960 is 2.5 samples, so successive packets get 2, 3, 2, 3. The
            // sum is 64-bit so that a large reported rate cannot wrap it.
            const uint64_t a = uint64_t(e->accumulator[t] & kFractionMask) + e->rate[t].load(std::memory_order_relaxed);
            e->accumulator[t] = uint32_t(a);
            frames[t] = uint32_t(std::min<uint64_t>(a >> kRateShift, UINT32_MAX));
        }
        uint8_t* packet = buffer + offset;
        std::memset(packet, 0, e->outMaxPacketSize);
        const uint32_t length = TavricStreaming_BuildOutPacket(e, frames, packet, wantCallback);
        uint8_t* record = buffer + vek::zun::kIsoHeaderSize + vek::zun::kIsoPacketRecordSize * p;
        Put32(record, offset);
        Put32(record + 4, length);
        Put32(record + 8, 0);
        // Packets lie end to end at their real length, not at maximum-size steps. The offset
        // therefore never passes the place the size check allowed for, and clearing a maximum-size
        // packet stays inside the buffer.
        offset += length;
    }
    return true;
}

void TavricStreaming_DecodeInPacket(TavricStreamingEngine* e, const uint8_t* packet, uint32_t length,
                                    uint32_t status)
{
    // A failed or odd-sized packet is dropped whole, so the last good rate and level stay in
    // force. The endpoint's packet size then selects the report form.
    if (status != 0 || length != e->inMaxPacketSize || !packet)
        return;
    switch (length) {
    case 4: {
        // One big-endian word reports one value: bit 31 selects level or rate, bits 28 to 30 the
        // trigger, the low 24 bits the value. 0x90000123 sets the level of trigger 1 to 0x123.
        const uint32_t word = uint32_t(packet[0]) << 24 | uint32_t(packet[1]) << 16 | uint32_t(packet[2]) << 8 |
                              packet[3];
        const uint32_t t = (word >> 28) & 7;
        if (word & 0x80000000u)
            e->level[t] = word & 0xFFFFFF;
        else
            e->rate[t] = word & 0xFFFFFF;
        break;
    }
    case 28:
        // Four 3-byte little-endian rates fill bytes 0 to 11 and four 32-bit levels bytes 12 to
        // 27. Triggers 4 to 7 are not in this form and keep their values.
        for (uint32_t t = 0; t < 4; ++t) {
            const uint8_t* r = packet + 3 * t;
            e->rate[t] = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16;
            e->level[t] = Get32(packet + 12 + 4 * t);
        }
        break;
    case 80: {
        const uint32_t tag = Get32(packet);
        // The tag guards the whole report: on a mismatch no rate or level changes. Behind it come
        // eight rates from byte 4 and eight levels from byte 36; the last 12 bytes are not read.
        if (tag != kReportTag) {
            VekUsb_Trace("magic number mismatch: %x\n", tag);
            break;
        }
        for (uint32_t t = 0; t < kTriggers; ++t) {
            e->rate[t] = Get32(packet + 4 + 4 * t);
            e->level[t] = Get32(packet + 36 + 4 * t);
        }
        break;
    }
    default:
        break;  // no report form of this size
    }
}

void TavricStreaming_DecodeInTransfer(TavricStreamingEngine* e, const uint8_t* buffer, uint32_t size,
                                      uint32_t packets)
{
    const uint64_t data = vek::zun::kIsoHeaderSize + uint64_t(vek::zun::kIsoPacketRecordSize) * packets;
    if (!buffer || data > size)
        return;
    for (uint32_t p = 0; p < packets; ++p) {
        const uint8_t* record = buffer + vek::zun::kIsoHeaderSize + vek::zun::kIsoPacketRecordSize * p;
        const uint32_t offset = Get32(record);
        const uint32_t length = Get32(record + 4);
        // The driver's records are checked like any outside input.
        if (offset < data || uint64_t(offset) + length > size)
            continue;
        TavricStreaming_DecodeInPacket(e, buffer + offset, length, Get32(record + 8));
    }
}

// ---- the threads ----

namespace {

void SetHeader(uint8_t* buffer, uint16_t word, uint32_t flags)
{
    // The flags start at byte 2, which is not 4-byte aligned, hence the byte-wise helpers.
    Put16(buffer, word);
    Put32(buffer + 2, flags);
}

// Waits for one transfer or the stop, whichever comes first (in slices of
// the library clock); Canceled when the stop came first.
uint32_t WaitTransfer(Run& r, vek::zun::usb_pipe_ctx_t* pipe, vek::platform::Overlapped* ov, uint32_t* bytes)
{
    vek::platform::Event* events[2] = {ov->GetEvent().get(), r.stopEvent.get()};
    for (;;) {
        // The stop is tested before and after the wait, so it wins even when the transfer has
        // completed as well. A Canceled answer leaves the transfer uncollected; the caller keeps
        // its pending flag set and Drain picks it up.
        if (r.stop.load() != 0)
            return vek::Status_Canceled;
        // A transfer that is no longer pending is collected at once, without waiting for its
        // event.
        if (ov->Pending())
            vek::platform::WaitForMultiple(std::span<vek::platform::Event* const>(events), false, kWaitSliceMs);
        if (r.stop.load() != 0)
            return vek::Status_Canceled;
        // Done, or its event came: collect it (a look, no wait).
        const uint32_t s = vek::zun::USBWaitIO(pipe, bytes, 0, ov);
        // A timeout means that the slice ran out before the transfer ended, so the loop waits
        // again. Any other status, success or error, is the transfer's result.
        if (s != vek::Status_IoTimeout)
            return s;
    }
}

// Submits the slot's OUT and IN transfers; false (traced) on a failure.
bool Submit(TavricStreamingEngine* e, Run& r, uint32_t slot)
{
    uint32_t s = vek::zun::USBWritePipe(r.outPipe, r.outBuffer[slot], r.outSize[slot], r.outOv[slot].get(), true);
    // An overlapped submission normally answers Status_IoPending. One that finishes immediately is
    // also marked pending, because its result still has to be collected.
    if (s != 0 && s != vek::Status_IoPending) {
        VekUsb_Trace("USBWritePipe Error: %s (%x)\n", ErrorText(s).c_str(), s);
        return false;
    }
    r.outPending[slot] = true;
    uint32_t length = r.inSize[slot];
    s = vek::zun::USBReadPipe(r.inPipe, r.inBuffer[slot], &length, r.inOv[slot].get());
    // The OUT transfer of this slot is already submitted at this point; its pending flag stays
    // set, so Drain cancels and collects it.
    if (s != 0 && s != vek::Status_IoPending) {
        VekUsb_Trace("USBReadPipe Error: %s\n", ErrorText(s).c_str());
        return false;
    }
    r.inPending[slot] = true;
    (void)e;
    return true;
}

// Readies the IN records of a slot: status 0, the packet size, the packets
// at their places.
void ResetInRecords(const TavricStreamingEngine* e, uint8_t* buffer, uint32_t packets)
{
    // The records of a reused slot still hold the lengths and statuses of its last transfer, so
    // all three fields are written anew.
    const uint32_t data = vek::zun::kIsoHeaderSize + vek::zun::kIsoPacketRecordSize * packets;
    for (uint32_t p = 0; p < packets; ++p) {
        uint8_t* record = buffer + vek::zun::kIsoHeaderSize + vek::zun::kIsoPacketRecordSize * p;
        Put32(record, data + p * e->inMaxPacketSize);
        Put32(record + 4, e->inMaxPacketSize);
        Put32(record + 8, 0);
    }
}

bool TavricStreaming_ProcessSlot(TavricStreamingEngine* e, Run& r)
{
    const uint32_t submit = r.submitSlot;
    SetHeader(r.outBuffer[submit], kHeaderWord, kHeaderFlags);
    SetHeader(r.inBuffer[submit], kHeaderWord, kHeaderFlags);
    // Decoded before the OUT transfer is built, so that the newest reported rates decide how many
    // samples its packets take.
    TavricStreaming_DecodeInTransfer(e, r.inBuffer[r.inSlot], r.inSize[r.inSlot], e->inPacketsPerTransfer);
    ResetInRecords(e, r.inBuffer[submit], e->inPacketsPerTransfer);
    bool wantCallback = false;
    TavricStreaming_FillOutTransfer(e, r.outBuffer[submit], r.outSize[submit], e->outPacketsPerTransfer,
                                    &wantCallback);
    // User code does not run here: this thread is time critical, so it merely wakes the callback
    // thread.
    if (wantCallback && r.callbackEvent)
        r.callbackEvent->Set();
    if (!Submit(e, r, submit))
        return false;
    // The cursors move only after both transfers were accepted, and all three together, which
    // keeps their distances constant.
    r.submitSlot = (r.submitSlot + 1) % kSlots;
    r.inSlot = (r.inSlot + 1) % kSlots;
    r.waitSlot = (r.waitSlot + 1) % kSlots;
    return true;
}

// The first transfers carry one empty frame per packet.
void FillEmpty(const TavricStreamingEngine* e, uint8_t* buffer, uint32_t packets)
{
    // Reads no queue, so samples enqueued before the start are kept for the transfers that
    // ProcessSlot builds.
    const uint32_t frameSize = FrameSize(e);
    const uint32_t data = vek::zun::kIsoHeaderSize + vek::zun::kIsoPacketRecordSize * packets;
    for (uint32_t p = 0; p < packets; ++p) {
        uint8_t* record = buffer + vek::zun::kIsoHeaderSize + vek::zun::kIsoPacketRecordSize * p;
        const uint32_t offset = data + p * frameSize;
        WriteEmptyFrame(e, buffer + offset);
        Put32(record, offset);
        Put32(record + 4, frameSize);
        Put32(record + 8, 0);
    }
}

void ErrorCallback(TavricStreamingEngine* e)
{
    const Callbacks c = CallbacksOf(e);
    if (c.error)
        c.error(c.context);
}

void TavricStreaming_LoopbackThread(TavricStreamingEngine* e, Run& r)
{
    // Stored before any transfer is submitted, so that a StopLoop called from the error callback
    // recognises its own thread.
    r.loopbackId = vek::platform::CurrentThreadId();
    for (uint32_t s = 0; s < kSlots; ++s) {
        const uint16_t word = s == 0 ? kFirstHeaderWord : kHeaderWord;
        const uint32_t flags = s == 0 ? kFirstHeaderFlags : kHeaderFlags;
        SetHeader(r.outBuffer[s], word, flags);
        SetHeader(r.inBuffer[s], word, flags);
    }
    bool failed = false;
    // Several pairs are submitted up front so that the device still has transfers queued while a
    // completed one is being processed.
    for (uint32_t s = 0; s < kInFlight && !failed; ++s) {
        FillEmpty(e, r.outBuffer[s], e->outPacketsPerTransfer);
        failed = !Submit(e, r, s);
    }
    // Used directly as an index by the first ProcessSlot, so kInFlight must be less than kSlots.
    r.submitSlot = kInFlight;
    r.waitSlot = 0;
    r.inSlot = 0;
    // The count starts at one transfer, not at 0. With 50 frames per transfer it reads 200 after
    // three completed pairs.
    e->framesDone = kFramesPerTransfer;
    while (!failed) {
        const uint32_t w = r.waitSlot;
        uint32_t outBytes = 0, inBytes = 0;
        const uint32_t outStatus = WaitTransfer(r, r.outPipe, r.outOv[w].get(), &outBytes);
        // On Canceled the transfer is still outstanding, so its flag stays set for Drain.
        if (outStatus != vek::Status_Canceled)
            r.outPending[w] = false;
        uint32_t inStatus = vek::Status_Canceled;
        if (r.stop.load() == 0) {
            inStatus = WaitTransfer(r, r.inPipe, r.inOv[w].get(), &inBytes);
            if (inStatus != vek::Status_Canceled)
                r.inPending[w] = false;
        }
        if (r.stop.load() != 0) {
            VekUsb_TraceDebug("exit from loopback thread\n");
            break;
        }
        e->framesDone += kFramesPerTransfer;
        // A transfer that completes with an error is traced and the loop goes on; a failed
        // submission is what ends it.
        if (outStatus != 0 || inStatus != 0)
            VekUsb_Trace("writepipe: Status: %d Bytes: %d  readpipe: Status: %d Bytes: %d\n", int(outStatus),
                         int(outBytes), int(inStatus), int(inBytes));
        failed = !TavricStreaming_ProcessSlot(e, r);
    }
    // Nothing of this loop stays submitted once the thread ends; the error
    // callback runs after that, so that it may stop the loop.
    r.Drain();
    // A loop that ends by failure leaves state at 2. StartLoop refuses until StopLoop has been
    // called, which the error callback may do itself.
    if (failed && r.stop.load() == 0) {
        ErrorCallback(e);
        VekUsb_Trace("error in processbuffers\n");
    }
}

void TavricStreaming_CallbackThread(TavricStreamingEngine* e, Run& r)
{
    r.callbackId = vek::platform::CurrentThreadId();
    while (r.stop.load() == 0) {
        // A timeout just leads back to the stop test.
        if (r.callbackEvent->Wait(kCallbackWaitMs) != vek::platform::kWaitObject0)
            continue;
        for (uint32_t t = 0; t < kTriggers && r.stop.load() == 0; ++t) {
            // One event stands for all triggers, and the queues may have been refilled since it
            // was set, so each trigger is tested again. A trigger is asked once per wake-up; if it
            // stays low, a later OUT packet sets the event again.
            if (e->combinedMap[t] == 0 || !TriggerLow(e, t))
                continue;
            const Callbacks c = CallbacksOf(e);
            // The stop is tested again right before user code, as it may have come while an
            // earlier trigger's callback ran. A data callback cleared by Init is skipped.
            if (c.data && r.stop.load() == 0)
                c.data(c.context, t);
        }
    }
    VekUsb_TraceDebug("exit from callback thread\n");
}

// Stops and joins the threads of a start that failed after they began.
void Abandon(Run& r)
{
    // Has to come before the I/O is released, because the threads work on the same Run.
    r.Stop();
    if (r.hasLoopback)
        JoinBounded(r.loopback, kLoopbackName);
    if (r.hasCallback)
        JoinBounded(r.callback, kCallbackName);
}

// Joins the threads of the last loop (bounded); false while one runs.
bool LastRunEnded(TavricStreamingEngine* e)
{
    const std::shared_ptr<Run> r = e->run;
    if (!r)
        return true;
    const uint32_t me = vek::platform::CurrentThreadId();
    // A callback of the last loop that tries to start a new one would have to join itself. It gets
    // false instead, and StartLoop answers 0.
    if (r->loopbackId.load() == me || r->callbackId.load() == me)
        return false;
    if (r->hasLoopback && r->loopback.Running())
        JoinBounded(r->loopback, kLoopbackName);
    if (r->hasCallback && r->callback.Running())
        JoinBounded(r->callback, kCallbackName);
    if (!r->Ended())
        return false;
    e->run.reset();
    return true;
}

void EmptyQueues(TavricStreamingEngine* e)
{
    // Emptied from the reading side (the loopback thread has ended), so a
    // caller that enqueues meanwhile keeps what it wrote after.
    for (uint32_t k = 0; k < kChannels; ++k) {
        RingQueue_Read(e->dataQueue[k], nullptr, int32_t(RingQueue_GetUsed(e->dataQueue[k])));
        RingQueue_Read(e->syncoutQueue[k], nullptr, int32_t(RingQueue_GetUsed(e->syncoutQueue[k])));
    }
}

}  // namespace

// ---- the engine ----

TavricStreamingEngine* TavricStreaming_Create(uint32_t ringbufferSize, uint32_t monitorLength,
                                              TavricDataCallback data, TavricErrorCallback error, void* context)
{
    if (ringbufferSize == 0 || ringbufferSize > kMaxRingSamples)
        return nullptr;
    // The deleter frees the queues together with the engine, whichever owner is last: an early
    // return below, Destroy, or a loop thread that still holds its reference.
    std::shared_ptr<TavricStreamingEngine> e(new (std::nothrow) TavricStreamingEngine, [](TavricStreamingEngine* p) {
        for (uint32_t k = 0; k < kChannels; ++k) {
            RingQueue_Destroy(p->dataQueue[k]);
            RingQueue_Destroy(p->syncoutQueue[k]);
        }
        delete p;
    });
    if (!e.get())
        return nullptr;
    for (uint32_t k = 0; k < kChannels; ++k) {
        e->dataQueue[k] = RingQueue_Create(ringbufferSize * 2);
        e->syncoutQueue[k] = RingQueue_Create(ringbufferSize * 2);
        if (!e->dataQueue[k] || !e->syncoutQueue[k])
            return nullptr;
    }
    e->monitorLength = monitorLength;
    e->dataCallback = data;
    e->errorCallback = error;
    e->context = context;
    // The engine holds a reference to itself, which keeps the returned raw pointer valid until
    // Destroy takes that reference away.
    e->self = e;
    return e.get();
}

void TavricStreaming_Init(TavricStreamingEngine* engine, TavricDataCallback data, TavricErrorCallback error,
                          void* context)
{
    if (!engine)
        return;
    std::lock_guard lock(engine->callbackLock);
    engine->dataCallback = data;
    engine->errorCallback = error;
    engine->context = context;
}

void TavricStreaming_Destroy(vekusb_hal_device_t* device, TavricStreamingEngine* engine)
{
    if (!engine)
        return;
    // The callbacks are cleared first, so that neither thread fetches a user callback once this
    // has returned. One fetched earlier may still be running, and StopLoop waits for it within its
    // bound.
    TavricStreaming_Init(engine, nullptr, nullptr, nullptr);
    TavricStreaming_StopLoop(device, engine);
    LastRunEnded(engine);
    // A thread that is still on its way out holds the record until it leaves.
    const std::shared_ptr<TavricStreamingEngine> keep = std::move(engine->self);
}

uint32_t TavricStreaming_SetupTrigger(vekusb_hal_device_t* device, TavricStreamingEngine* e, uint32_t n,
                                      const uint32_t* channelmap, const uint32_t* syncoutmap,
                                      const uint32_t* digoutmap, const uint32_t* autostart,
                                      const uint32_t* callbackThreshold)
{
    if (!e)
        return vek::Status_InvalidParameter;
    // The loop threads read the trigger maps without a lock, so a change is refused while the
    // engine is not idle and also while a thread of a stopped loop is still on its way out.
    if (e->state.load() != 0 || (e->run && !e->run->Ended()))
        return vek::Status_FunctionCallNotAllowed;
    const uint32_t count = std::min(n, kTriggers);
    for (uint32_t k = 0; k < kChannels; ++k) {
        e->channelTrigger[k] = -1;
        e->syncoutTrigger[k] = -1;
        // A later trigger overwrites an earlier one. With channel maps 3 and 2 for triggers 0 and
        // 1, channel 0 belongs to trigger 0 and channel 1 to trigger 1. A channel in no map keeps
        // -1.
        for (uint32_t t = 0; t < count; ++t) {
            if (channelmap && (channelmap[t] >> k) & 1)
                e->channelTrigger[k] = int32_t(t);
            if (syncoutmap && (syncoutmap[t] >> k) & 1)
                e->syncoutTrigger[k] = int32_t(t);
        }
    }
    for (uint32_t t = 0; t < kTriggers; ++t) {
        // Entries from count upwards are zeroed, so nothing of an earlier, longer setup survives.
        // The maps are stored as given: a trigger whose channels all went to a higher one still
        // counts as used in combinedMap.
        const bool set = t < count;
        e->channelMap[t] = set && channelmap ? channelmap[t] : 0;
        e->syncoutMap[t] = set && syncoutmap ? syncoutmap[t] : 0;
        e->digoutMap[t] = set && digoutmap ? digoutmap[t] : 0;
        e->callbackThreshold[t] = set && callbackThreshold ? callbackThreshold[t] : 0;
        e->combinedMap[t] = e->channelMap[t] | e->syncoutMap[t] | e->digoutMap[t];
    }
    // The result is the device command's status; the maps stored above stay as they are even when
    // it fails.
    return StimGen_SetupTrigger(device, 0, count, channelmap, syncoutmap, digoutmap, autostart, nullptr);
}

uint32_t TavricStreaming_StartLoop(vekusb_hal_device_t* device, TavricStreamingEngine* e)
{
    using namespace vek;
    if (!e)
        return 0;
    uint32_t idle = 0;
    // The exchange from 0 to 1 claims the engine, so of two simultaneous starts one proceeds and
    // the other returns 0.
    if (!e->state.compare_exchange_strong(idle, 1)) {
        VekUsb_Trace("TavricStreaming_StartLoop: the loop is running already\n");
        return 0;
    }
    // State returns to 0 last: from then on another start may claim the engine, so the I/O must
    // already be released.
    auto fail = [&](const std::shared_ptr<Run>& r) {
        if (r)
            r->ReleaseIo();
        e->state = 0;
        return 0u;
    };
    // Comes before any engine field is changed, because a thread left over from the last loop
    // would still be reading them.
    if (!LastRunEnded(e)) {
        VekUsb_Trace("TavricStreaming_StartLoop: a thread of the last loop has not ended\n");
        return fail(nullptr);
    }
    uint8_t high = 0;
    // When the speed cannot be determined the device is treated as full speed.
    if (VekUsb_IsDeviceHighSpeed(device, &high) != 0)
        high = 0;
    e->highSpeed = high ? 1 : 0;
    if (!e->highSpeed) {
        for (uint32_t k = kFullSpeedSlots; k < kChannels; ++k) {
            // SetFullSpeedBit would put trigger 4 at byte 4 bit 6, which is the place of sync
            // output 0.
            if (e->combinedMap[k] != 0 || e->syncoutTrigger[k] >= 0) {
                VekUsb_Trace("Error: full-speed frames have no place for trigger or sync output %u\n", k);
                return fail(nullptr);
            }
        }
    }
    e->framesDone = 0;
    for (auto& l : e->level)
        l = 0;
    e->nominalRate = e->highSpeed ? kNominalHighSpeed : kNominalFullSpeed;
    for (uint32_t t = 0; t < kTriggers; ++t) {
        // The nominal rate paces the stream until the first valid report replaces it.
        e->rate[t] = e->nominalRate;
        e->accumulator[t] = 0;
    }

    uint8_t inEndpoint = 0, outEndpoint = 0;
    if (StimGen_FindIsochInEndpoint(device, &inEndpoint) != 0) {
        VekUsb_Trace("Error: Can't find IsoInEndpoint\n");
        return fail(nullptr);
    }
    if (StimGen_FindIsochOutEndpoint(device, &outEndpoint) != 0) {
        VekUsb_Trace("Error: Can't find IsoOutEndpoint\n");
        return fail(nullptr);
    }
    zun::usb_device_ctx_t* context = zun::DeviceContextOf(device);
    auto r = std::shared_ptr<Run>(new (std::nothrow) Run);
    if (!r)
        return fail(nullptr);
    uint32_t s = context ? zun::USBOpenPipe(context, outEndpoint, &r->outPipe, true) : Status_InvalidDeviceHandle;
    if (s != 0) {
        VekUsb_Trace("Error: Can't open output pipe: %s\n", ErrorText(s).c_str());
        return fail(r);
    }
    s = zun::USBOpenPipe(context, inEndpoint, &r->inPipe, true);
    if (s != 0) {
        VekUsb_Trace("Error: Can't open input pipe: %s\n", ErrorText(s).c_str());
        return fail(r);
    }
    e->outMaxPacketSize = zun::USBGetPipeMaxPacketSize(r->outPipe);
    e->inMaxPacketSize = zun::USBGetPipeMaxPacketSize(r->inPipe);
    if (e->outMaxPacketSize == 0 || e->inMaxPacketSize == 0) {
        VekUsb_Trace("Error: pipe maximum packet size 0 (output %u, input %u)\n", e->outMaxPacketSize,
                     e->inMaxPacketSize);
        return fail(r);
    }
    // With less than one frame per packet, room in BuildOutPacket would be 0 and even the empty
    // frame would be longer than the packet.
    if (e->outMaxPacketSize < FrameSize(e)) {
        VekUsb_Trace("Error: output packets of %u bytes hold no frame of %u\n", e->outMaxPacketSize, FrameSize(e));
        return fail(r);
    }
    zun::USBResetPipe(r->outPipe);
    zun::USBResetPipe(r->inPipe);
    const uint32_t interval = zun::USBGetPipeInterval(r->inPipe);
    // 2^(bInterval - 1) microframes at high speed, bInterval frames at full
    // speed, per IN packet; a transfer spans 64 microframes or 8 frames.
    const uint32_t most = e->highSpeed ? 7 : 8;
    if (interval < 1 || interval > most) {
        VekUsb_Trace("Error: input pipe interval %u outside 1 .. %u\n", interval, most);
        return fail(r);
    }
    // At high speed an interval of 4 means one packet per 8 microframes, so 64 >> 3 = 8 packets;
    // at full speed an interval of 3 gives 8 / 3 = 2. The largest intervals, 7 and 8, still give
    // one packet, and the limit above keeps the count from reaching 0.
    e->inPacketsPerTransfer = e->highSpeed ? 64u >> (interval - 1) : 8u / interval;
    e->outPacketsPerTransfer = e->highSpeed ? kOutPacketsHighSpeed : kOutPacketsFullSpeed;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        auto outEvent = platform::Event::Create(false, false);
        auto inEvent = platform::Event::Create(false, false);
        if (!outEvent || !inEvent)
            return fail(r);
        r->outOv[slot] = std::make_unique<platform::Overlapped>(std::move(outEvent));
        r->inOv[slot] = std::make_unique<platform::Overlapped>(std::move(inEvent));
        uint32_t packetSize = 0;
        s = zun::USBAllocIsoBuffer(r->outPipe, e->outPacketsPerTransfer, 0, kAllocFlags, &r->outBuffer[slot],
                                   &r->outSize[slot], &packetSize);
        if (s == 0)
            s = zun::USBAllocIsoBuffer(r->inPipe, e->inPacketsPerTransfer, 0, kAllocFlags, &r->inBuffer[slot],
                                       &r->inSize[slot], &packetSize);
        if (s != 0) {
            VekUsb_Trace("Error: no transfer buffer: %s\n", ErrorText(s).c_str());
            return fail(r);
        }
    }
    // Auto-reset, so several requests made before the callback thread wakes merge into one. The
    // stop event below stays set once set, so a later wait also ends at once.
    r->callbackEvent = platform::Event::Create(false, false);
    r->stopEvent = platform::Event::Create(true, false);
    if (!r->callbackEvent || !r->stopEvent)
        return fail(r);
    // Both thread functions capture this reference and the Run, so a thread that misses its join
    // bound does not lose the memory it works on.
    const std::shared_ptr<TavricStreamingEngine> keep = e->self;
    // Without a data callback at this point no callback thread is created, and one installed later
    // through Init is not called before the next start.
    if (CallbacksOf(e).data) {
        r->hasCallback = r->callback.Start(kCallbackName, platform::kThreadPriorityNormal,
                                           [keep, r](std::stop_token) { TavricStreaming_CallbackThread(keep.get(), *r); });
        if (!r->hasCallback) {
            VekUsb_Trace("Error: no callback thread\n");
            return fail(r);
        }
    }
    // Started last, once everything it uses exists, because it submits transfers right away.
    r->hasLoopback = r->loopback.Start(kLoopbackName, platform::kThreadPriorityTimeCritical,
                                       [keep, r](std::stop_token) { TavricStreaming_LoopbackThread(keep.get(), *r); });
    if (!r->hasLoopback) {
        VekUsb_Trace("Error: no loopback thread\n");
        Abandon(*r);
        return fail(r);
    }
    // Stored before state becomes 2, because StopLoop dereferences run as soon as it has seen that
    // state.
    e->run = r;
    e->state = 2;
    return 1;
}

uint32_t TavricStreaming_StopLoop(vekusb_hal_device_t* device, TavricStreamingEngine* e)
{
    if (!e)
        return 0;
    uint32_t started = 2;
    // Moving from 2 to 3 lets a single caller do the stopping; a second one, or a stop without a
    // running loop, gets 0.
    if (!e->state.compare_exchange_strong(started, 3))
        return 0;
    const std::shared_ptr<TavricStreamingEngine> keep = e->self;  // a handler may destroy the engine meanwhile
    const std::shared_ptr<Run> r = e->run;
    const uint32_t me = vek::platform::CurrentThreadId();
    // A stop from inside a callback must not join its own thread, which could not end while it
    // waits here.
    const bool onLoopback = r->loopbackId.load() == me;
    const bool onCallback = r->callbackId.load() == me;
    r->Stop();
    bool loopbackDone = true;
    if (onLoopback)
        r->Drain();  // inside the error callback: what it submitted is ours to collect
    else
        loopbackDone = JoinBounded(r->loopback, kLoopbackName);
    if (r->hasCallback && !onCallback)
        JoinBounded(r->callback, kCallbackName);
    // A loopback thread that missed the bound may still use the pipes, buffers and queues. They
    // are then left alone, and the Run's destructor releases the I/O.
    if (loopbackDone) {
        r->ReleaseIo();
        EmptyQueues(e);
    }
    vek::platform::SleepMs(kStopToSendStopMs);
    StimGen_SendStop(device, 1, 0);
    // After a stop from inside a callback that thread is still running, so run stays set; the next
    // StartLoop or Destroy deals with it through LastRunEnded.
    if (r->Ended())
        e->run.reset();
    e->state = 0;
    return 1;
}

bool TavricStreaming_ThreadsRunning(const TavricStreamingEngine* e)
{
    if (!e)
        return false;
    const std::shared_ptr<Run> r = e->run;
    return r && !r->Ended();
}

// ---- queues and reports ----

namespace {

uint32_t Enqueue(RingQueue* ring, const void* data, uint32_t count)
{
    if (!data || count == 0)
        return 0;
    // Whole samples only: the ring's last free byte would split one.
    const uint32_t room = uint32_t(std::max(RingQueue_GetFree(ring), 0)) & ~1u;
    // The doubling is done in 64 bits, as a count of 2^31 or more would wrap in 32.
    const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(count) * 2, room));
    return RingQueue_Write(ring, static_cast<const uint8_t*>(data), int32_t(bytes));
}

}  // namespace

uint32_t TavricStreaming_EnqueueData(TavricStreamingEngine* e, uint32_t channel, const int16_t* data, uint32_t count)
{
    return e && channel < kChannels ? Enqueue(e->dataQueue[channel], data, count) : 0;
}

uint32_t TavricStreaming_EnqueueSyncout(TavricStreamingEngine* e, uint32_t channel, const uint16_t* data,
                                        uint32_t count)
{
    return e && channel < kChannels ? Enqueue(e->syncoutQueue[channel], data, count) : 0;
}

uint32_t TavricStreaming_GetDataQueueSpace(TavricStreamingEngine* e, uint32_t channel)
{
    // Halving rounds down, which matches Enqueue: an odd free byte holds no sample and is not
    // offered.
    return e && channel < kChannels ? uint32_t(std::max(RingQueue_GetFree(e->dataQueue[channel]), 0)) / 2 : 0;
}

uint32_t TavricStreaming_GetSyncoutQueueSpace(TavricStreamingEngine* e, uint32_t channel)
{
    return e && channel < kChannels ? uint32_t(std::max(RingQueue_GetFree(e->syncoutQueue[channel]), 0)) / 2 : 0;
}

uint32_t TavricStreaming_GetCurrentRate(const TavricStreamingEngine* e, uint32_t trigger)
{
    return e && trigger < kTriggers ? e->rate[trigger].load() : 0;
}

uint32_t TavricStreaming_GetFramesBuffered(const TavricStreamingEngine* e, uint32_t trigger)
{
    // The reported level is divided by 16 here, so a level of 800 gives 50.
    return e && trigger < kTriggers ? e->level[trigger].load() >> 4 : 0;
}

uint32_t TavricStreaming_GetFramesDone(const TavricStreamingEngine* e) { return e ? e->framesDone.load() : 0; }
