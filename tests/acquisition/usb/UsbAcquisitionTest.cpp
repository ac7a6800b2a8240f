// Acquisition from the emulated MEA device end to end: the kernel backend's
// isochronous loop under the acquisition context, against the emulator's
// isochronous engine (stepped, so every test decides when packets arrive).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/DacqContext.h"
#include "core/hal/zun/isoch/IsochLoop.h"
#include "core/request/VendorRequest.h"
#include "acquisition/usb/MeaRig.h"

namespace {

using vek::emulator::isoch::IsochEngine;
using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;
using vek::testing::MeaRig;
using vek::testing::WaitUntil;

// Reads kept in flight. Step waits for this many before it completes one, and the 8 - 4 = 4
// buffers beyond them decide when the ring overflows.
constexpr uint32_t kRequests = 4;
constexpr uint32_t kBuffers = 8;
// Packets in one read. Injected faults count packets across reads, so packet kPackets + 2 is
// packet 2 of the second read.
constexpr int32_t kPackets = 8;

struct Message {
    std::string text;
    uint32_t code;
};

// An acquisition context with a block over the analog channels of a layout,
// and what its callbacks saw.
struct Acquisition {
    // The context is set up with all words of a frame, but the block takes the analog channels
    // alone. For 256 analog, 1 digital and 2 trailer words that is 259 words in and 256 out;
    // leaving the others out of the total would shift each following frame.
    explicit Acquisition(const MeaLayout& layout, uint32_t queueFrames = 8192, uint32_t threshold = 1)
    {
        const uint32_t words = layout.analog + layout.digital + layout.trailerWords;
        EXPECT_EQ(VekUsb_dacq_Init(ctx, static_cast<int32_t>(words)), 0u);
        EXPECT_EQ(VekUsb_dacq_AddBlock(ctx, &handle, queueFrames, threshold, 2, 2), 0u);
        EXPECT_EQ(VekUsb_dacq_AddChannel(ctx, handle, 0, 0, 0, layout.analog), 0u);
        EXPECT_EQ(VekUsb_dacq_UpdateQueueSize(ctx, handle), 0u);
        // A layout without trailer words, such as {7, 1, 0}, has nothing to check and skips this
        // call.
        if (layout.trailerWords) {
            EXPECT_EQ(VekUsb_dacq_SetCheckChecksum(ctx, layout.trailerWords, 0), 0u);
        }
        // The context keeps this object as the user pointer, so it must stay at its address. With
        // no error callback, messages remain in the queue for Pop.
        VekUsb_dacq_SetCallbacks(ctx, this, OnChannel, nullptr, nullptr);
    }
    ~Acquisition() { VekUsb_dacq_Destroy(ctx); }

    // Called before Start by the tests that use it. From then on the messages go to OnError, and
    // Pop comes back empty because the library refuses the call.
    void WithErrorCallback() { VekUsb_dacq_SetCallbacks(ctx, this, OnChannel, nullptr, OnError); }

    // The exchange lets one callback make the stop, though several may run. The flag is set before
    // the stop and stopStatus after it, so a test has to wait for both.
    static void OnChannel(void* user, int32_t, int32_t, int32_t)
    {
        auto* self = static_cast<Acquisition*>(user);
        ++self->channelCalls;
        if (self->stopInChannel && !self->stopped.exchange(true))
            self->stopStatus = VekUsb_dacq_StopLoop(self->device, self->ctx);
    }
    static void OnError(void* user, const char* text, uint32_t code)
    {
        auto* self = static_cast<Acquisition*>(user);
        {
            // The lock ends with this inner scope, so the stop below runs without it and does not
            // hold up the test thread's look at the errors.
            std::lock_guard lock(self->mutex);
            self->errors.push_back({text, code});
        }
        if (self->stopInError && !self->stopped.exchange(true))
            self->stopStatus = VekUsb_dacq_StopLoop(self->device, self->ctx);
    }

    // The queued messages, taken through the pop (no error callback).
    std::vector<Message> Pop()
    {
        std::vector<Message> out;
        char text[400];
        uint32_t code = 0;
        // Ends at the first nonzero status, whether the queue is empty or the pop is refused.
        while (VekUsb_dacq_GetErrorMessage(ctx, text, sizeof text, &code) == 0)
            out.push_back({text, code});
        return out;
    }

    // Created by its initializer, before the constructor's body makes its first call on it.
    DacqContext* ctx = VekUsb_dacq_Create();
    int32_t handle = -1;
    vekusb_hal_device_t* device = nullptr;
    std::atomic<int> channelCalls{0};
    std::atomic<bool> stopInChannel{false}, stopInError{false}, stopped{false};
    // The start value means that no stop has returned yet.
    std::atomic<uint32_t> stopStatus{0xFFFFFFFF};
    std::mutex mutex;
    std::vector<Message> errors;
};

// The default empty text is found in every string, so without a text the code alone decides.
size_t CountCode(const std::vector<Message>& messages, uint32_t code, const char* text = "")
{
    size_t n = 0;
    for (const auto& m : messages)
        n += (m.code == code && m.text.find(text) != std::string::npos) ? 1 : 0;
    return n;
}

class UsbAcquisition : public ::testing::Test {
protected:
    vek::Status Start(Acquisition& acq, uint32_t vd = 0, uint32_t timeoutMs = 3000)
    {
        // Set before the loop starts, because a callback may stop the loop as soon as it runs and
        // needs the device for that.
        acq.device = rig->device;
        const vek::Status s = VekUsb_dacq_StartLoop(rig->device, acq.ctx, timeoutMs, kRequests, kBuffers, kPackets, vd);
        if (s == 0) {
            // The command takes a bit map of units, so unit 2 is sent as 1 << 2 = 4. It goes out
            // after the loop has been started, when its reads can take the stream.
            EXPECT_EQ(VekUsb_SendStart(rig->device, 1u << vd, false, 0), 0u);
        }
        return s;
    }
    // Completes n reads one at a time, each after the loop has resubmitted
    // the one before (so the data thread has checked every packet).
    void Step(IsochEngine& engine, int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(WaitUntil([&] { return engine.PendingReads() >= kRequests; }));
            ASSERT_EQ(engine.Step(1), 1u);
        }
        // The result is ignored on purpose: after an injected submission fault or an overflow the
        // loop may not resubmit, and the wait then just ends after a second.
        WaitUntil([&] { return engine.PendingReads() >= kRequests; }, 1000);
    }
    // Stops the unit before the loop. Both calls must also give 0 when the loop was refused at its
    // start or has ended by itself, since tests call this in those cases too.
    void Stop(Acquisition& acq, uint32_t vd = 0)
    {
        EXPECT_EQ(VekUsb_SendStop(rig->device, 1u << vd, false, 0, 0), 0u);
        EXPECT_EQ(VekUsb_dacq_StopLoop(rig->device, acq.ctx), 0u);
    }
    // Reads every frame the ring holds and checks it against the model.
    void ExpectFramesOfModel(Acquisition& acq, const MeaLayout& layout, uint64_t frames)
    {
        // The frames are written by the loop's thread, so the test waits until enough have
        // arrived.
        ASSERT_TRUE(WaitUntil([&] { return uint64_t(VekUsb_dacq_AvailFrames(acq.ctx, acq.handle, 0)) >= frames; }))
            << VekUsb_dacq_AvailFrames(acq.ctx, acq.handle, 0) << " of " << frames;
        std::vector<uint16_t> samples(frames * layout.analog);
        uint32_t read = 0;
        ASSERT_EQ(VekUsb_dacq_ReadFrames(acq.ctx, acq.handle, 0, reinterpret_cast<uint8_t*>(samples.data()), 2,
                                         static_cast<uint32_t>(frames), &read),
                  0u);
        ASSERT_EQ(read, frames);
        for (uint64_t n = 0; n < frames; ++n)
            for (uint32_t ch = 0; ch < layout.analog; ++ch)
                ASSERT_EQ(samples[n * layout.analog + ch], MeaDeviceModel::Sample(ch, n)) << "frame " << n << " ch " << ch;
    }
    uint64_t WholeFrames(IsochEngine& engine, const MeaLayout& layout)
    {
        // The division drops a frame that is only partly sent. With 32 + 1 + 2 words a frame has
        // 70 bytes, so 1000 bytes hold 14 whole frames.
        return engine.BytesServed() / (2 * (layout.analog + layout.digital + layout.trailerWords));
    }

    // make_unique builds the new rig before the old one is destroyed, and a rig's destructor takes
    // the USB table out again. Tests that loop therefore reset the rig before they come back here.
    void Rig(MeaLayout layout = {}) { rig = std::make_unique<MeaRig>(layout); }
    std::unique_ptr<MeaRig> rig;
};

struct LayoutCase {
    MeaLayout layout;
    uint32_t vd;
    uint8_t endpoint;
};

TEST_F(UsbAcquisition, FramesReadEqualTheFramesTheModelSent)
{
    // The layouts cover a missing digital channel, a missing trailer and an odd number of
    // channels. The endpoints do not follow the unit numbers: unit 1 reads from 0x86 and unit 2
    // from 0x84.
    const LayoutCase cases[] = {
        {{256, 1, 2, 25000}, 0, 0x82},
        {{60, 0, 4, 25000}, 2, 0x84},
        {{7, 1, 0, 25000}, 1, 0x86},
        {{120, 2, 2, 25000}, 3, 0x88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout.analog << " channels, vd " << c.vd);
        Rig(c.layout);
        Acquisition acq(c.layout);
        ASSERT_EQ(Start(acq, c.vd), 0u);
        EXPECT_EQ(acq.ctx->endpoint, c.endpoint);
        IsochEngine& engine = rig->Mea().Engine(c.vd);
        Step(engine, 5);
        ExpectFramesOfModel(acq, c.layout, WholeFrames(engine, c.layout));
        Stop(acq, c.vd);
        // The start command carried the unit's map in wValue bits 1-4.
        const auto commands = rig->Mea().StartsAndStops();
        // One start and one stop. For unit 2 the map is 4, and shifted by one bit the start
        // carries 8.
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].first, uint8_t((1u << c.vd) << 1));
        EXPECT_EQ(acq.Pop().size(), 0u) << "the loop is released";
        EXPECT_EQ(acq.ctx->loop, nullptr);
        rig.reset();
    }
}

TEST_F(UsbAcquisition, StartStopAndStartAgainDeliversTheNewRunFromItsFirstFrame)
{
    const MeaLayout layout{64, 1, 2, 25000};
    Rig(layout);
    // The same context serves all three runs, so whatever a stop leaves behind would show in the
    // next run.
    Acquisition acq(layout);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Start(acq), 0u);
        IsochEngine& engine = rig->Mea().Engine(0);
        // The engine counts bytes over all runs, so the count before the run is subtracted.
        const uint64_t before = engine.BytesServed();
        Step(engine, 3);
        // A frame has 64 + 1 + 2 = 67 words of 2 bytes. The check begins at the model's frame 0 in
        // each run, so a frame left over from the run before would be compared with the wrong
        // values.
        ExpectFramesOfModel(acq, layout, (engine.BytesServed() - before) / (2 * 67));
        Stop(acq);
        EXPECT_EQ(acq.ctx->loop, nullptr);
    }
    EXPECT_EQ(vek::zun::isoch::LiveLoops(), 0u);
}

// One fault and its expected trace. beforeStart is for faults that must hit the first submissions,
// afterStart for the rest. A count of 0 means that no message with the code may appear.
struct FaultCase {
    const char* name;
    void (*beforeStart)(IsochEngine&);
    void (*afterStart)(IsochEngine&);
    int steps;
    uint32_t timeoutMs;
    uint32_t code;
    const char* text;
    size_t count;
    bool framesIntact;
};

TEST_F(UsbAcquisition, InjectedFaultsAreReportedAsTheirMessages)
{
    // The last rows follow from the constants. A packet of 101 bytes loses one to leave whole
    // 2-byte words. Submission error 31 is printed as 0x0000001f, and the first submission after
    // the four made at the start, numbers 0 to 3, has index 4.
    const FaultCase cases[] = {
        {"transaction error counts as good", nullptr, [](IsochEngine& e) { e.InjectStatus(3, 0xC0000011); }, 3,
         3000, 1, "", 0, true},
        {"iso TD error counts as good", nullptr, [](IsochEngine& e) { e.InjectStatus(9, 0xC0030000); }, 3, 3000, 1,
         "", 0, true},
        {"bad packet status", nullptr, [](IsochEngine& e) { e.InjectStatus(3, 0xC0000B00); }, 3, 3000, 1,
         "usbACK: 0 iPacket: 3 ErrorCount: 1 Status: 0xc0000b00", 1, false},
        {"two bad packets in two buffers", nullptr,
         [](IsochEngine& e) {
             e.InjectStatus(1, 0xC0000004);
             // Packet 10 belongs to the second read. The two faults lie in different buffers and
             // must give two messages rather than one with an error count of 2.
             e.InjectStatus(kPackets + 2, 0xC0000004);
         },
         3, 3000, 1, "Status: 0xc0000004", 2, false},
        {"odd packet loses its last byte", nullptr, [](IsochEngine& e) { e.InjectLength(2, 101); }, 3, 3000, 5,
         "Data lost: Removed 1 bytes", 1, false},
        {"stalled endpoint ends in the read time-out", nullptr, [](IsochEngine& e) { e.SetStalled(true); }, 0, 40,
         512, "WaitIO: ", 1, true},
        {"failed first submission", [](IsochEngine& e) { e.FailSubmissions(31, 1); }, nullptr, 0, 3000, 512,
         "ReadPipe: ", 1, true},
        {"failed later submission", nullptr, [](IsochEngine& e) { e.FailSubmissions(31, 1); }, 1, 3000, 512,
         "(Status: 0x0000001f Index: 4)", 1, true},
    };
    const MeaLayout layout{32, 1, 2, 25000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig(layout);
        Acquisition acq(layout);
        IsochEngine& engine = rig->Mea().Engine(0);
        if (c.beforeStart)
            c.beforeStart(engine);
        // Even a failed first submission leaves the start's status at 0; the failure arrives as a
        // queued message.
        ASSERT_EQ(Start(acq, 0, c.timeoutMs), 0u) << "the start reports its submissions through the queue";
        if (c.afterStart)
            c.afterStart(engine);
        // Rows with 0 steps need no completed read: their message comes from the submission or
        // from the read time-out.
        if (c.steps)
            Step(engine, c.steps);
        std::vector<Message> messages;
        WaitUntil(
            [&] {
                // A pop removes the messages, so each poll adds its share to the list instead of
                // replacing it.
                for (auto& m : acq.Pop())
                    messages.push_back(m);
                return c.count == 0 || CountCode(messages, c.code, c.text) >= c.count;
            },
            c.count ? 3000 : 200);
        EXPECT_EQ(CountCode(messages, c.code, c.text), c.count);
        // Code 512 reports the end of the acquisition. It may come once, whatever its text, so a
        // second cause on the way out must not add another.
        if (c.code == 512) {
            EXPECT_EQ(CountCode(messages, 512), 1u);
        }
        if (c.framesIntact && c.steps)
            ExpectFramesOfModel(acq, layout, WholeFrames(engine, layout));
        Stop(acq);
        rig.reset();
    }
}

TEST_F(UsbAcquisition, ChannelBufferOverflowAtTheWholeRingAndNotOneBufferBefore)
{
    // A ring queue of 2 frames never takes a packet: the first buffer waits
    // and the buffers behind it pile up.
    const MeaLayout layout{32, 1, 2, 25000};
    // Of the 8 buffers, 4 are in flight. Three waiting make 7 and leave one, so nothing may be
    // reported; four waiting make 8, the whole ring, and must give the overflow.
    for (const int waiting : {int(kBuffers - kRequests) - 1, int(kBuffers - kRequests)}) {
        SCOPED_TRACE(waiting);
        Rig(layout);
        Acquisition acq(layout, 2, 1);
        ASSERT_EQ(Start(acq), 0u);
        IsochEngine& engine = rig->Mea().Engine(0);
        Step(engine, waiting);
        std::vector<Message> messages;
        const bool overflow = waiting == int(kBuffers - kRequests);
        WaitUntil(
            [&] {
                for (auto& m : acq.Pop())
                    messages.push_back(m);
                return !overflow || CountCode(messages, 512) > 0;
            },
            overflow ? 3000 : 300);
        EXPECT_EQ(CountCode(messages, 512, "Channel Buffer Overflow!"), overflow ? 1u : 0u);
        Stop(acq);
        rig.reset();
    }
}

TEST_F(UsbAcquisition, StopFromInsideTheLoopsOwnCallbacks)
{
    const MeaLayout layout{16, 1, 2, 25000};
    for (const bool fromError : {false, true}) {
        SCOPED_TRACE(fromError ? "error callback" : "channel-data callback");
        Rig(layout);
        {
            Acquisition acq(layout);
            acq.WithErrorCallback();
            (fromError ? acq.stopInError : acq.stopInChannel) = true;
            IsochEngine& engine = rig->Mea().Engine(0);
            // Armed before the start, so the first read already carries the bad packet that leads
            // to the error callback.
            if (fromError)
                engine.InjectStatus(2, 0xC0000004);
            ASSERT_EQ(Start(acq), 0u);
            // Steps the engine directly. The fixture's Step would then wait for a resubmission,
            // which a loop stopped in its callback need not make.
            engine.Step(1);
            ASSERT_TRUE(WaitUntil([&] { return acq.stopped.load() && acq.stopStatus.load() != 0xFFFFFFFF; }));
            EXPECT_EQ(acq.stopStatus.load(), 0u);
            // The loop's threads may still be using the acquisition after the stop has returned,
            // so the wait must end before acq leaves this scope.
            ASSERT_TRUE(WaitUntil([] { return vek::zun::isoch::LiveLoops() == 0; }, 10000))
                << "the last thread to leave releases the loop";
            EXPECT_EQ(acq.ctx->loop, nullptr);
            // A stop from outside afterwards has nothing left to do.
            EXPECT_EQ(VekUsb_dacq_StopLoop(rig->device, acq.ctx), 0u);
        }
        rig.reset();
    }
}

TEST_F(UsbAcquisition, ErrorQueueKeepsFortyNineMessagesAndARoomForTheStop)
{
    const MeaLayout layout{16, 1, 2, 25000};
    Rig(layout);
    Acquisition acq(layout);
    ASSERT_EQ(Start(acq), 0u);
    // Taken while the loop runs; the pointer serves until the stop at the end of the test.
    vekusb_hal_isoch_loop_t* loop = acq.ctx->loop;
    ASSERT_NE(loop, nullptr);
    // Messages 0 to 47 go in unchanged. Message 48 takes the 49th place, marked as full with 7 +
    // 256 = 263 as its code, and message 49 is dropped. The first stop message gets the 50th place
    // and the second is dropped.
    for (int i = 0; i < 50; ++i)
        VekUsb_hal_PushIsochError(loop, ("message " + std::to_string(i)).c_str(), 7);
    VekUsb_hal_PushIsochError(loop, "acquisition stopped", 512);
    VekUsb_hal_PushIsochError(loop, "one more stop", 512);
    std::vector<Message> messages = acq.Pop();
    ASSERT_EQ(messages.size(), 50u);
    EXPECT_NE(messages[47].text.find("message 47"), std::string::npos);
    EXPECT_EQ(messages[47].code, 7u);
    EXPECT_NE(messages[48].text.find("message 48 / Error Queue Full"), std::string::npos);
    EXPECT_EQ(messages[48].code, 7u + 256u);
    EXPECT_NE(messages[49].text.find("acquisition stopped"), std::string::npos);
    EXPECT_EQ(messages[49].code, 512u);
    // Entries begin with the local time "YYYY-MM-DD hh:mm:ss ".
    EXPECT_EQ(messages[0].text.size(), 20u + std::strlen("message 0"));
    EXPECT_EQ(messages[0].text[4], '-');
    // Empty again; a message fits after the pops.
    char text[8];
    uint32_t code = 0;
    EXPECT_EQ(VekUsb_dacq_GetErrorMessage(acq.ctx, text, sizeof text, &code), vek::Status_NoMoreItems);
    VekUsb_hal_PushIsochError(loop, "0123456789", 3);
    // A text too long for the buffer still gives status 0. Of the 30 characters, 7 fit beside the
    // terminating zero.
    EXPECT_EQ(VekUsb_dacq_GetErrorMessage(acq.ctx, text, sizeof text, &code), 0u);
    EXPECT_EQ(std::strlen(text), 7u) << "cut to the caller's size";
    EXPECT_EQ(code, 3u);
    Stop(acq);
}

TEST_F(UsbAcquisition, PopIsRefusedWhileAnErrorThreadTakesTheMessages)
{
    const MeaLayout layout{16, 1, 2, 25000};
    Rig(layout);
    Acquisition acq(layout);
    acq.WithErrorCallback();
    ASSERT_EQ(Start(acq), 0u);
    char text[64];
    uint32_t code = 0;
    // Nothing has been pushed yet, and the status still differs from the one for an empty queue,
    // so a caller can tell the two cases apart.
    EXPECT_EQ(VekUsb_dacq_GetErrorMessage(acq.ctx, text, sizeof text, &code), vek::Status_FunctionCallNotAllowed);
    VekUsb_hal_PushIsochError(acq.ctx->loop, "to the callback", 5);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(acq.mutex);
        return !acq.errors.empty();
    }));
    {
        std::lock_guard lock(acq.mutex);
        EXPECT_NE(acq.errors[0].text.find("to the callback"), std::string::npos);
        EXPECT_EQ(acq.errors[0].code, 5u);
    }
    Stop(acq);
}

TEST_F(UsbAcquisition, DriverVersionGate)
{
    const MeaLayout layout{16, 1, 2, 25000};
    // The lowest accepted version is 3.18. The major number decides first: 4.0 passes although its
    // minor is below 18, and 2.99 fails although its minor is above.
    const struct {
        uint8_t major, minor;
        vek::Status status;
    } cases[] = {{3, 17, vek::Status_NotSupported}, {3, 18, 0}, {4, 0, 0}, {2, 99, vek::Status_NotSupported}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.major) << "." << int(c.minor));
        Rig(layout);
        // Changed after the rig has opened the device, so it is the start of the loop that has to
        // notice the version.
        rig->scenario->machine.Driver().SetDriverVersion(c.major, c.minor);
        Acquisition acq(layout);
        EXPECT_EQ(Start(acq), c.status);
        if (c.status != 0) {
            EXPECT_EQ(acq.ctx->loop, nullptr) << "no half-started loop is left behind";
        }
        Stop(acq);
        EXPECT_EQ(vek::zun::isoch::LiveLoops(), 0u);
        rig.reset();
    }
}

}  // namespace
