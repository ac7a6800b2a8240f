// What the acquisition object API answers as a program meets its failures:
// one table of device states x acquisition methods x the exceptions setting;
// layouts and rates refused where they are made (nothing made, nothing sent);
// the group mask count a device reports bounded before it sizes anything;
// and the edge cases of the rate ratio, the message queue and the layout
// query.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/acquisition/MeaNetRig.h"
#include "core/Status.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::RequestKey;
using vek::emulator::isoch::Pacing;
using vek::emulator::mea::MeaLayout;
using vek::emulator::mea::MeaScenario;

// The frame is 64 + 1 + 2 = 67 channels wide, as the layout query test reads back. The figures 67
// and 68 in the tests below follow from it: 67 is the full frame and 68 is one channel too many.
const MeaLayout kLayout{64, 1, 2, 25000};
constexpr uint32_t kNoHandle = 0xE0100013;     // Device Handle Invalid
constexpr uint32_t kRunning = 0xA010000B;      // a loop runs already
constexpr uint32_t kNoMessage = 0xA0250002;    // No more items
constexpr uint32_t kUnconfigured = 0xE0110002; // Device isn't configured
constexpr uint32_t kOutOfRange = 0xA010000D;

// What a call came to: a CUsbExceptionNet or a status (for a method that
// records its status and does not throw: the status of the last command).
struct Outcome {
    // Kept apart from the status, so that a status thrown and the same status returned compare as
    // different outcomes. The defaulted comparison looks at both members.
    bool threw = false;
    uint32_t status = 0;
    bool operator==(const Outcome&) const = default;
};
// Lets a failed EXPECT_EQ print an outcome as text, for example "throws 0xe0100013". It has to
// stay in the namespace of Outcome, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << (o.threw ? "throws 0x" : "returns 0x") << std::hex << o.status;
}

// Each state is reached from a fresh device object by Subject::Enter. A new enumerator needs a
// name in Name, a path in Enter and a row of statuses in the table test.
enum class State { NeverConnected, Connected, Unconfigured, Acquiring, Stopped, Disconnected, Disposed };

const char* Name(State s)
{
    switch (s) {
    case State::NeverConnected: return "never connected";
    case State::Connected: return "connected";
    case State::Unconfigured: return "connected, unconfigured";
    case State::Acquiring: return "acquiring";
    case State::Stopped: return "stopped";
    case State::Disconnected: return "disconnected";
    case State::Disposed: return "disposed";
    }
    // Reached only by a value that is no enumerator. The switch has no default, which leaves
    // compilers able to warn when a new state lacks its name.
    return "";
}

// A device object in a state, on a stepped emulator (nothing streams unless
// stepped), its layout made before.
struct Subject {
    // Declared before the device, so it is destroyed after it: the device object can still stop
    // its loop and disconnect while the emulator exists.
    std::unique_ptr<MeaScenario> scenario = std::make_unique<MeaScenario>(kLayout, Pacing::Stepped);
    std::unique_ptr<CMeaUSBDeviceNet> device = std::make_unique<CMeaUSBDeviceNet>();

    // Brings a fresh subject into the state; call it once per subject. It returns void because the
    // ASSERT macros return from the function they stand in, so a failed step only leaves Enter.
    // The caller has to wrap it in ASSERT_NO_FATAL_FAILURE to stop there too.
    void Enter(State state, bool exceptions)
    {
        device->EnableExceptions(exceptions);
        ASSERT_GE(rig::LayoutAllAnalog(*device, kLayout, 1000, 100), 0);
        if (state == State::NeverConnected) {
            return;
        }
        if (state == State::Unconfigured) {
            // The setting has to precede the replug, which starts the device anew and this time
            // leaves it unconfigured. Both come before Connect, so the object opens a device
            // already in that state.
            scenario->machine.Driver().SetConfigureOnStart(false);
            ASSERT_TRUE(scenario->machine.Manager().Replug(scenario->mea->DevicePtr()));
        }
        ASSERT_EQ(device->Connect(rig::EntryOf()), 0u);
        // Stopped passes through acquiring, so its row tests a device that has run once and not
        // one that is merely connected.
        if (state == State::Acquiring || state == State::Stopped) {
            ASSERT_EQ(device->StartDacq(), 0u);
        }
        if (state == State::Stopped) {
            // StopDacq without its pause for data in flight (none streams here).
            ASSERT_EQ(device->SendStopDacq(), 0u);
            // The device is told to stop first and the loop ends after it. Both are needed: with
            // the loop still running, the Stopped row would answer kRunning to a start where it
            // expects 0.
            ASSERT_EQ(device->StopLoop(), 0u);
        }
        if (state == State::Disconnected) {
            device->Disconnect();
        }
        if (state == State::Disposed) {
            device->Dispose();
        }
    }
};

// One column of the table. The lambda fixes the arguments, so that methods of different signatures
// can be called alike.
struct Method {
    const char* name;
    bool records;  // the native operation records its status
    // For a method that returns no status the lambda returns 0 as a filler, which Call replaces
    // with the recorded status.
    std::function<uint32_t(CMeaUSBDeviceNet&)> call;
};

// Folds the two ways a failure can show into one Outcome. The recorded status is read directly
// after the call, before another command can replace it. An exception of any other type passes
// through and fails the test.
Outcome Call(CMeaUSBDeviceNet& device, const Method& m)
{
    try {
        const uint32_t status = m.call(device);
        return {false, m.records ? device.GetStatusOfLastCommand() : status};
    } catch (const CUsbExceptionNet& e) {
        return {true, e.Status()};
    }
}

// Seven states by ten methods give 70 cells. Five of them are left out in the unconfigured row,
// and the other 65 run with exceptions on and off, which makes 130 runs.
TEST(DacqErrorModel, StatesMethodsAndTheExceptionsSetting)
{
    // The position in this list is the column number in the rows below. Inserting, removing or
    // reordering a method means changing every row in the same way.
    const std::vector<Method> methods = {
        {"StartDacq", false, [](CMeaUSBDeviceNet& d) { return d.StartDacq(); }},
        {"StartLoop", false, [](CMeaUSBDeviceNet& d) { return d.StartLoop(); }},
        {"StopDacq", false, [](CMeaUSBDeviceNet& d) { return d.StopDacq(); }},
        {"StopLoop", false, [](CMeaUSBDeviceNet& d) { return d.StopLoop(); }},
        {"ClearBuffers", false, [](CMeaUSBDeviceNet& d) { return d.ClearBuffers(); }},
        {"SendStopDacq", false, [](CMeaUSBDeviceNet& d) { return d.SendStopDacq(); }},
        {"GetErrorMessage", false,
         [](CMeaUSBDeviceNet& d) {
             // Starts non-empty so that the check after the call proves the text was cleared. This
             // is expected in every state, including those where the call fails for want of a
             // handle.
             std::string text = "x";
             uint32_t code = 9;
             const uint32_t s = d.GetErrorMessage(text, code);
             EXPECT_TRUE(text.empty());
             return s;
         }},
        {"GetChannelLayout", false,
         [](CMeaUSBDeviceNet& d) {
             int32_t a = 0, b = 0, c = 0, t = 0, w = 0;
             return d.GetChannelLayout(a, b, c, t, w, 0);
         }},
        {"SetSamplerate", true,
         [](CMeaUSBDeviceNet& d) {
             d.SetSamplerate(25000, 1, 0);
             return 0u;
         }},
        {"GetSamplerate", true,
         [](CMeaUSBDeviceNet& d) {
             (void)d.GetSamplerate(0);
             return 0u;
         }},
    };
    // The statuses by state (columns in the order of `methods`); a method
    // that records its status throws it when exceptions are enabled.
    const struct {
        State state;
        // Needs one entry per method, as the loop indexes it without a size check. An empty entry
        // skips the cell, while 0 is a real expectation of success.
        std::vector<std::optional<uint32_t>> statuses;
    } rows[] = {
        {State::NeverConnected,
         {kNoHandle, kNoHandle, kNoHandle, 0, 0, kNoHandle, kNoMessage, kNoHandle, kNoHandle, kNoHandle}},
        {State::Connected, {0, 0, 0, 0, 0, 0, kNoMessage, 0, 0, 0}},
        {State::Unconfigured, {kUnconfigured, kUnconfigured, std::nullopt, 0, 0, std::nullopt, kNoMessage,
                               std::nullopt, std::nullopt, std::nullopt}},
        {State::Acquiring, {kRunning, kRunning, 0, 0, 0, 0, kNoMessage, 0, 0, 0}},
        {State::Stopped, {0, 0, 0, 0, 0, 0, kNoMessage, 0, 0, 0}},
        {State::Disconnected,
         {kNoHandle, kNoHandle, kNoHandle, 0, 0, kNoHandle, kNoMessage, kNoHandle, kNoHandle, kNoHandle}},
        {State::Disposed,
         {kNoHandle, kNoHandle, kNoHandle, kNoHandle, kNoHandle, kNoHandle, kNoHandle, kNoHandle, kNoHandle,
          kNoHandle}},
    };
    for (const auto& row : rows) {
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!row.statuses[m]) {
                continue;
            }
            for (const bool exceptions : {true, false}) {
                SCOPED_TRACE(std::string(Name(row.state)) + ", " + methods[m].name +
                             (exceptions ? ", exceptions on" : ", exceptions off"));
                // Made anew for each cell because the calls change the state: StartDacq on a
                // connected device would leave it acquiring for the next method.
                Subject subject;
                ASSERT_NO_FATAL_FAILURE(subject.Enter(row.state, exceptions));
                const uint32_t status = *row.statuses[m];
                // Without a native device the wrapper cannot record: it throws
                // from the methods that return no status.
                const bool disposed = row.state == State::Disposed;
                // For example, SetSamplerate on a never connected device throws kNoHandle with
                // exceptions on and only records it with them off; once disposed it throws in both
                // cases. StartDacq returns kNoHandle in all of these, since the setting does not
                // touch methods that return their status.
                const bool throws = methods[m].records && status != 0 && (exceptions || disposed);
                // A recording method on a disposed object bypasses Call, which would go on to ask
                // for the last status after a normal return. Here a normal return becomes {false,
                // 0}, which cannot equal the expected {true, kNoHandle}, so a missing exception
                // shows as a plain mismatch.
                const Outcome got = disposed && methods[m].records
                                        ? [&] {
                                              try {
                                                  methods[m].call(*subject.device);
                                                  return Outcome{false, 0};
                                              } catch (const CUsbExceptionNet& e) {
                                                  return Outcome{true, e.Status()};
                                              }
                                          }()
                                        : Call(*subject.device, methods[m]);
                EXPECT_EQ(got, (Outcome{throws, status}));
            }
        }
    }
}

// ---- layouts and rates refused where they are made ----

struct Refusal {
    const char* name;
    std::function<void(CMeaUSBDeviceNet&)> call;
};

// Each refusal runs on its own connected device with a working layout, once per exceptions
// setting. It then has to leave the block list, the queue's channels, the device's rate and the
// ability to acquire as they were.
TEST(DacqRefusals, LayoutsAndRatesThatCouldAcquireNothingAreRefusedAndChangeNothing)
{
    using B = ChannelBlockTypeNet;
    constexpr auto U16 = SampleSizeNet::SampleSize16Unsigned;
    constexpr auto D16 = SampleDstSizeNet::SampleDstSize16;
    // The limits follow from the 67-channel frame: 68 channels are one too many, and 4 channels
    // from offset 64 would end at 68. The sizes near INT32_MAX are positive, so a check for zero
    // and negative values alone would let them pass. The SetQueueSize cases need block 0, which
    // the layout made before the call provides.
    const Refusal refusals[] = {
        {"no channel", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleOneQueue, 0, 100, 10, U16, D16, 0, 0); }},
        {"no channel selected", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleMultipleQueues, std::vector<bool>(8, false), 100, 10, U16, D16, 0, 0); }},
        {"more channels than the frame holds", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleMultipleQueues, 68, 100, 10, U16, D16, 0, 0); }},
        {"a channel offset past the frame", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::MultipleHandlesOneQueues, 4, 100, 10, U16, D16, 0, 64); }},
        {"queue size 0", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleOneQueue, 64, 0, 10, U16, D16, 0, 0); }},
        {"queue size -5", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleOneQueue, 64, -5, 10, U16, D16, 0, 0); }},
        {"queue size near INT32_MAX", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleOneQueue, 64, INT32_MAX - 1, 10, U16, D16, 0, 0); }},
        {"threshold 0", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlocksAndChannels(B::OneHandleOneQueue, 64, 100, 0, U16, D16, 0, 0); }},
        {"AddBlock queue size 0", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlock(0, 10, U16, D16); }},
        {"AddBlock queue size near INT32_MAX", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().AddBlock(INT32_MAX - 1, 10, U16, D16); }},
        {"SetQueueSize 0", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().SetQueueSize(0, 0, 10); }},
        {"SetQueueSize -1", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().SetQueueSize(0, -1, 10); }},
        {"SetQueueSizeAll near INT32_MAX", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().SetQueueSizeAll(INT32_MAX / 2, 10); }},
        {"SetQueueSizeAll threshold -1", [&](CMeaUSBDeviceNet& d) { d.ChannelBlock().SetQueueSizeAll(100, -1); }},
        {"sample rate 0", [&](CMeaUSBDeviceNet& d) { d.SetSamplerate(0, 1, 0); }},
        {"sample rate -25000", [&](CMeaUSBDeviceNet& d) { d.SetSamplerate(-25000, 1, 0); }},
    };
    for (const auto& r : refusals) {
        for (const bool exceptions : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (exceptions ? ", exceptions on" : ", exceptions off"));
            MeaScenario scenario(kLayout, Pacing::Stepped);
            CMeaUSBDeviceNet device;
            ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
            // A layout in place: block 0, one queue of 64 channels.
            ASSERT_EQ(rig::LayoutAllAnalog(device, kLayout, 1000, 100), 0);
            device.EnableExceptions(exceptions);
            auto& firmware = scenario.mea->Device().GetFirmware();
            // Connecting and laying out may have sent requests of their own; after this the log
            // holds only what the refused call sends.
            firmware.Log().Clear();
            try {
                r.call(device);
                // A normal return is right only with exceptions off, and then the refusal has to
                // be found in the last status. With them on, the catch branch checks the same
                // status.
                EXPECT_FALSE(exceptions) << "no exception";
                EXPECT_EQ(device.GetStatusOfLastCommand(), kOutOfRange);
            } catch (const CUsbExceptionNet& e) {
                EXPECT_TRUE(exceptions);
                EXPECT_EQ(e.Status(), kOutOfRange);
            }
            // Nothing made, nothing changed, nothing sent.
            EXPECT_EQ(device.ChannelBlock().GetNumberOfQueues(1), 0) << "no block made";
            // Block 0 is read back as well, because a refused SetQueueSize or AddBlocksAndChannels
            // could leave the block count alone and still damage the existing queue.
            int32_t total = 0, offset = 0, first = 0, channels = 0;
            device.ChannelBlock().GetChannel(0, 0, 0, total, offset, first, channels);
            EXPECT_EQ(channels, 64);
            EXPECT_EQ(firmware.Log().Count(RequestKey::Out(0x23)), 0u);
            EXPECT_EQ(scenario.mea->Samplerate(0), 25000u);
            // The layout in place still acquires (the destructor stops it).
            device.EnableExceptions(false);
            ASSERT_EQ(device.StartDacq(), 0u);
            // With stepped pacing no data flows until this call. The frames then reach the queue
            // through the running loop, not within the call, hence the wait.
            scenario.mea->Engine(0).Step(1);
            EXPECT_TRUE(rig::WaitUntil([&] { return device.ChannelBlock().AvailFrames(0, 0) > 0; }));
        }
    }
}

TEST(DacqRefusals, StartWithoutAnyChannelBlockAndRatesTheDeviceLacks)
{
    MeaScenario scenario(kLayout, Pacing::Stepped);
    CMeaUSBDeviceNet device;
    ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
    auto& firmware = scenario.mea->Device().GetFirmware();
    // Gives the frame width but adds no block, so there is no queue the samples could go to.
    device.ChannelBlock().Init(67);
    firmware.Log().Clear();
    EXPECT_EQ(device.StartDacq(), kOutOfRange) << "nowhere to put the samples";
    EXPECT_FALSE(device.GetDacq()->IsLoopRunning());
    EXPECT_EQ(firmware.Log().Count(RequestKey::Out(0x18)), 0u) << "the device was not started";
    // A rate outside the device's list: the device refuses it, the failure
    // reaches the caller, the rate stays.
    device.EnableExceptions(true);
    try {
        device.SetSamplerate(12345, 1, 0);
        FAIL() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xE0100300u);
    }
    // The rate is checked on both sides: in the emulated device, and through the getter, which
    // must not report the refused 12345.
    EXPECT_EQ(scenario.mea->Samplerate(0), 25000u);
    EXPECT_EQ(device.GetSamplerate(0), 25000);
}

// The mask count is what the device says its group holds; a count no
// request could carry (a hostile one) is refused before anything is sized.
TEST(DacqRefusals, EnabledChannelsOfAGroupAreBoundedByWhatOneRequestCarries)
{
    MeaScenario scenario(kLayout, Pacing::Stepped);
    CMeaUSBDeviceNet device;
    ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
    CDacqGroupChannelSelectionNet groups(device);
    auto& firmware = scenario.mea->Device().GetFirmware();
    // A control transfer's length field has 16 bits, so at most 65535 bytes. Dividing first rounds
    // down to whole 4-byte masks: 65535 / 4 = 16383 masks, times 32 channels each = 524256.
    // Multiplying first would give a different bound.
    const uint32_t bound = 0xFFFF / 4 * 32;  // masks of one control transfer
    // The largest count accepted, the first one refused (524257) and one far beyond.
    for (const uint32_t count : {bound, bound + 1, 400000000u}) {
        SCOPED_TRACE(count);
        firmware.ClearScripts();
        firmware.Script(RequestKey::In(0x2D, 0x0003, 0), {Answer::Value(count)});
        device.EnableExceptions(true);
        // At the bound the result has one entry per channel the device claims, 524256 of them,
        // although the layout has only 64 analog channels: the reported count sets the size.
        if (count <= bound) {
            const auto enabled = groups.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup);
            EXPECT_EQ(enabled.size(), count);
            continue;
        }
        firmware.Log().Clear();
        try {
            (void)groups.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup);
            FAIL() << "no exception";
        } catch (const CUsbExceptionNet& e) {
            EXPECT_EQ(e.Status(), kOutOfRange);
        }
        EXPECT_EQ(firmware.Log().Count(RequestKey::In(0x2D, 0x0005)), 0u) << "no mask request";
        // The same count again with exceptions off: the refusal now shows as an empty list, which
        // alone would look like a group without channels, so the last status has to tell the
        // difference.
        device.EnableExceptions(false);
        EXPECT_TRUE(groups.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup).empty());
        EXPECT_EQ(device.GetStatusOfLastCommand(), kOutOfRange);
    }
}

// ---- edge cases of the queries ----

TEST(DacqQueries, SampleRatePerFrameRateAgainstTheInterfaceBoard)
{
    MeaScenario scenario(kLayout, Pacing::Stepped);
    CMeaUSBDeviceNet device;
    ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
    auto& firmware = scenario.mea->Device().GetFirmware();
    // Builds the rate answer: eight bytes, the rate in the first four with the lowest byte first,
    // the rest zero. For example 25000 = 0x61A8 gives A8 61 00 00 00 00 00 00.
    const auto rate = [](uint32_t hz) {
        std::vector<uint8_t> b(8, 0);
        for (int i = 0; i < 4; ++i) {
            b[size_t(i)] = uint8_t(hz >> (8 * i));
        }
        return Answer::Bytes(b);
    };
    // The expected value is the rate divided by the board's rate, but at least 1. With the
    // fallback of 50000, 200000 gives 4, while 25000 gives 1 and not 0. A board rate of 0 must not
    // be divided by and gives 1; 100000 over 25000 gives 4.
    const struct {
        uint32_t rate;
        std::optional<uint32_t> board;  // none: the device stalls the query (50000)
        uint32_t expected;
    } cases[] = {{25000, std::nullopt, 1}, {200000, std::nullopt, 4}, {200000, 0u, 1}, {100000, 25000u, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        firmware.ClearScripts();
        firmware.Script(RequestKey::In(0x46), {rate(c.rate)});
        if (c.board) {
            firmware.Script(RequestKey::In(0x2E, 208), {Answer::Value(*c.board)});
        }
        firmware.Log().Clear();
        EXPECT_EQ(device.GetSampleratePerFramerate(0), c.expected);
        // The board is asked exactly once in each case, so a stalled query is not repeated before
        // the fallback is used.
        EXPECT_EQ(firmware.Log().Count(RequestKey::In(0x2E, 208, 0)), 1u);
    }
}

// Exceptions stay enabled through the first half, which shows that an empty queue is an ordinary
// answer and not an error, whereas asking while a handler is set is an error.
TEST(DacqQueries, GetErrorMessageWhileAcquiringAndItsRecordedStatuses)
{
    MeaScenario scenario(kLayout, Pacing::Stepped);
    CMeaUSBDeviceNet device;
    ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
    ASSERT_GE(rig::LayoutAllAnalog(device, kLayout, 1000, 100), 0);
    device.EnableExceptions(true);
    // A device that stops sending: the loop's wait runs out and says so.
    scenario.mea->Engine(0).SetStalled(true);
    ASSERT_EQ(device.StartDacq(100, 2, 8, 8), 0u);
    std::string text;
    uint32_t code = 0;
    // Polls until the loop has queued its message. Until then the call returns kNoMessage, and the
    // polling works only because that status is not thrown even with exceptions enabled.
    ASSERT_TRUE(rig::WaitUntil([&] { return device.GetErrorMessage(text, code) == 0; }));
    EXPECT_EQ(code, uint32_t(CVekUsbDacqNet::Error_Callback_Aquisition_Stopped));
    EXPECT_NE(text.find("WaitIO: "), std::string::npos) << text;
    // Given 0, this has to return normally although exceptions are enabled. The read of the empty
    // queue that follows must then leave the last status at 0 and not at kNoMessage.
    device.ThrowCUsbExceptionNetOnError(0);
    EXPECT_EQ(device.GetErrorMessage(text, code), kNoMessage) << "empty: no exception";
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u) << "the empty queue is not recorded";
    EXPECT_EQ(device.StopDacq(), 0u);
    // With an error handler the handler takes the messages: the call is
    // refused and recorded.
    device.AddErrorHandler([](const std::string&, int32_t) {});
    // A second run, possible because StopDacq ended the first. The handler was added in between,
    // so it is in place before this loop starts.
    ASSERT_EQ(device.StartDacq(100, 2, 8, 8), 0u);
    try {
        (void)device.GetErrorMessage(text, code);
        FAIL() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xA0250001u);
    }
    device.EnableExceptions(false);
    EXPECT_EQ(device.GetErrorMessage(text, code), 0xA0250001u);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0xA0250001u);
    EXPECT_EQ(device.StopDacq(), 0u);
}

TEST(DacqQueries, ChannelLayoutWritesNothingWhenAQueryFails)
{
    MeaScenario scenario(kLayout, Pacing::Stepped);
    CMeaUSBDeviceNet device;
    ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
    // A marker that no successful query here gives, so an output that was written can be told from
    // one left alone.
    int32_t a = -7, d = -7, c = -7, t = -7, w = -7;
    ASSERT_EQ(device.GetChannelLayout(a, d, c, t, w, 0), 0u);
    // In order: 64 analog, 1 digital and 2 checksum channels, then 0, then the frame width of 67.
    // This success shows that the failure below comes from the scripted stall alone.
    EXPECT_EQ((std::vector<int32_t>{a, d, c, t, w}), (std::vector<int32_t>{64, 1, 2, 0, 67}));
    // The checksum-channel query (third of five) fails: no output is written.
    scenario.mea->Answer(0x103, std::nullopt, Answer::Stall(0xE0100005));
    // The successful call filled the outputs, so the markers have to be set again. The first two
    // queries still succeed in the next call, which would expose an implementation that writes
    // each value as it arrives.
    a = d = c = t = w = -7;
    EXPECT_EQ(device.GetChannelLayout(a, d, c, t, w, 0), 0xE0100005u);
    // The parentheses matter: they make five elements of -7, while braces would make the two
    // elements 5 and -7.
    EXPECT_EQ((std::vector<int32_t>{a, d, c, t, w}), (std::vector<int32_t>(5, -7)));
}

// The convenience layout of one handle and one queue over a selection.
TEST(DacqQueries, SetSelectedDataLaysOutOneQueueOfTheSelection)
{
    MeaScenario scenario(kLayout, Pacing::Stepped);
    CMeaUSBDeviceNet device;
    ASSERT_EQ(device.Connect(rig::EntryOf()), 0u);
    device.EnableExceptions(true);
    auto& block = device.ChannelBlock();
    block.SetSelectedData(64, 1000, 100, SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 67);
    int32_t total = 0, offset = 0, first = 0, channels = 0;
    block.GetChannel(0, 0, 0, total, offset, first, channels);
    // One queue that starts at channel 0 and holds all 64 selected channels, although the frame
    // itself is 67 wide.
    EXPECT_EQ((std::vector<int32_t>{total, offset, first, channels}), (std::vector<int32_t>{64, 0, 0, 64}));
    EXPECT_EQ(block.GetNumberOfQueues(0), 1);
    // A selection with a hole cannot be one queue.
    std::vector<bool> gap(8, true);
    // Leaves channels 0 to 2 and 4 to 7, two separate runs, while a queue is described by one
    // first channel and a count.
    gap[3] = false;
    EXPECT_THROW(block.SetSelectedData(gap, 1000, 100, SampleSizeNet::SampleSize16Unsigned,
                                       SampleDstSizeNet::SampleDstSize16, 67),
                 CUsbExceptionNet);
    // The layout acquires the model's samples.
    block.SetSelectedData(64, 1000, 100, SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 67);
    block.SetCheckChecksum(2, 0);
    ASSERT_EQ(device.StartDacq(), 0u);
    scenario.mea->Engine(0).Step(1);
    // Waits until the ten frames read below have arrived.
    ASSERT_TRUE(rig::WaitUntil([&] { return block.AvailFrames(0, 0) >= 10; }));
    int32_t read = 0;
    const auto data = block.ReadFramesUI16(0, 0, 10, read);
    // An ASSERT, because the loop below indexes the data by this count.
    ASSERT_EQ(read, 10);
    for (int32_t f = 0; f < read; ++f) {
        // The data is interleaved by frame with a stride of 64, the queue's channels and not the
        // frame's 67. Channel 5 of frame 2 is at 2 * 64 + 5 = 133. Comparing with the model's
        // sample of the same frame number also shows that the first frame read is frame 0 and that
        // none is missing.
        EXPECT_EQ(data[size_t(f) * 64 + 5], vek::emulator::mea::MeaDeviceModel::Sample(5, uint64_t(f)));
    }
    EXPECT_EQ(device.StopDacq(), 0u);
}

}  // namespace
}  // namespace Vek::Usb
