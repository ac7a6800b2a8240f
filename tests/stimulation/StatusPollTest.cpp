// The stimulus status decoder: packets fed to CPvgStatusPollLoop as its poll
// loop would, one table of well-formed and hostile packets with the events
// and values they raise; then the decoder on a real poll of an emulated
// generator, posting its message to a window of the test's thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/statuspoll/PollTestSupport.h"
#include "platform/MessageQueue.h"
#include "stimulation/NativeRig.h"
#include "stimulation/StimMachine.h"
#include "stimulation/transport/PvgStatusPollLoop.h"

namespace vek::testing {
namespace {

using V = std::vector<uint8_t>;

// One status event, copied out of the callback's record. Equality compares the status word, the
// values and the lengths of all lists, so an extra state or an unexpected changed trigger fails a
// case too.
struct Raised {
    uint32_t status = 0;
    std::vector<uint32_t> states;
    std::vector<uint32_t> changed;
    uint32_t overcurrent = 0;
    std::vector<int32_t> values;
    bool operator==(const Raised&) const = default;
};

// Lets gtest print both sides of a failed comparison readably. The status word goes out in hex,
// and the stream returns to decimal before the lists are written.
std::ostream& operator<<(std::ostream& out, const Raised& r)
{
    out << "{0x" << std::hex << r.status << std::dec << " states";
    for (uint32_t s : r.states)
        out << " " << s;
    out << " changed";
    for (uint32_t c : r.changed)
        out << " " << c;
    out << " overcurrent " << r.overcurrent << " values";
    for (int32_t v : r.values)
        out << " " << v;
    return out << "}";
}

// Receives both callbacks of the decoder. They are plain static functions, so the object they
// write to travels as the context pointer; it must outlive the packets fed to the loop.
struct Recorder {
    std::vector<Raised> events;
    std::vector<std::vector<uint32_t>> multiwell;

    static void Status(void* context, uint32_t status, const _pvgstatus_t* record, int32_t count, const int32_t* values)
    {
        auto* self = static_cast<Recorder*>(context);
        Raised r;
        r.status = status;
        // TriggerCount and ChangedCount bound the two arrays. The count grows beyond the 8 basic
        // triggers once an extended trigger record has been seen, so it must be read from each
        // record.
        r.states.assign(record->TiggerStatus, record->TiggerStatus + record->TriggerCount);
        r.changed.assign(record->ListOfChangedTriggers, record->ListOfChangedTriggers + record->ChangedCount);
        r.overcurrent = record->OvercurrentStatus;
        r.values.assign(values, values + count);
        self->events.push_back(r);
    }
    static void Values(void* context, uint32_t temperature, uint32_t plate, uint32_t sw)
    {
        static_cast<Recorder*>(context)->multiwell.push_back({temperature, plate, sw});
    }
};

std::vector<uint32_t> Idle(size_t n) { return std::vector<uint32_t>(n, 0); }

// One packet for the decoder; force requests an event just before this packet, even if nothing
// changed.
struct Step {
    V packet;
    bool force = false;
};

struct PollCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Raised> events;
    std::vector<std::vector<uint32_t>> multiwell;
};

// A packet is four status bytes, then records of a length byte, a type byte and a payload. The
// length counts its own two leading bytes, so 4, 2, 0x2C, 0x01 is type 2 with the payload 0x012C =
// 300. A length under 2 could not move the walk past its own header, which is why it ends there.
// Short packets raise nothing, not even the first event: the idle packet after them still does.
std::vector<PollCase> Cases()
{
    const std::vector<uint32_t> running0 = {1, 0, 0, 0, 0, 0, 0, 0};
    // Each payload byte describes two triggers, low half first, so 12 bytes give 24 states. With
    // the 8 basic triggers the first record already reaches 32; the second uses 0x22 so that any
    // state taken from it would show as 2 instead of 1.
    V twoRecords = {0, 0, 0, 0, 14, 5};
    twoRecords.insert(twoRecords.end(), 12, 0x11);
    twoRecords.insert(twoRecords.end(), {14, 5});
    twoRecords.insert(twoRecords.end(), 12, 0x22);
    std::vector<uint32_t> thirtyTwo(8, 0);
    thirtyTwo.insert(thirtyTwo.end(), 24, 1);
    std::vector<uint32_t> changedAll;
    for (uint32_t t = 8; t < 32; ++t)
        changedAll.push_back(t);
    return {
        {"FirstPacketRaisesWithItsChange", {{V{1, 0, 0, 0}}}, {{0x01000001, running0, {0}, 0, {}}}, {}},
        {"TheSamePacketRaisesNothingUnlessForced",
         {{V{1, 0, 0, 0}}, {V{1, 0, 0, 0}}, {V{1, 0, 0, 0}, true}, {V{1, 0, 0, 0}}},
         {{0x01000001, running0, {0}, 0, {}}, {0x00000001, running0, {}, 0, {}}},
         {}},
        {"ExtendedTriggers",
         {{V{0, 0, 0, 0, 4, 5, 0x21, 0x04}}},
         {{0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0}, {8, 9, 10}, 0, {}}},
         {}},
        {"Overcurrent",
         {{V{0, 0, 0, 0}}, {V{0, 0, 0, 0, 3, 7, 1}}, {V{0, 0, 0, 0, 3, 7, 1}}},
         {{0, Idle(8), {}, 0, {}}, {0, Idle(8), {}, 1, {}}},
         {}},
        {"MultiwellValues",
         {{V{0, 0, 0, 0, 4, 2, 0x2C, 0x01}}},
         {{0, Idle(8), {}, 0, {}}},
         {{300, 0, 0}}},
        {"ValueRecord",
         {{V{0, 0, 0, 0, 5, 1, 7, 8, 9}}, {V{0, 0, 0, 0, 5, 1, 7, 8, 9}}, {V{0, 0, 0, 0, 4, 1, 7, 3}}},
         {{0, Idle(8), {}, 0, {7, 8, 9}}, {0, Idle(8), {}, 0, {7, 3}}},
         {}},
        {"ThreeBytesOrFewerChangeNothing", {{V{1, 1, 1}}, {V{}}, {V{0, 0, 0, 0}}}, {{0, Idle(8), {}, 0, {}}}, {}},
        {"RecordOfLengthZeroEndsTheWalk", {{V{0, 0, 0, 0, 0, 5, 0x11}}}, {{0, Idle(8), {}, 0, {}}}, {}},
        {"RecordOfLengthOneEndsTheWalk", {{V{0, 0, 0, 0, 1, 5, 0x11, 0x11}}}, {{0, Idle(8), {}, 0, {}}}, {}},
        {"RecordPastTheEndGivesWhatArrived",
         {{V{0, 0, 0, 0, 40, 5, 0x01}}, {V{0, 0, 0, 0, 40, 2, 0x2C}}},
         {{0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {8}, 0, {}}},
         {}},
        {"TwoExtendedRecordsKeep32States", {{twoRecords}}, {{0, thirtyTwo, changedAll, 0, {}}}, {}},
    };
}

TEST(PvgStatusDecoder, PacketsOfEveryShape)
{
    for (const PollCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new loop for each case, because events depend on what earlier packets left behind. The
        // steps of one case share it on purpose.
        CPvgStatusPollLoop loop;
        Recorder rec;
        loop.SetCallbacks(&rec, 0, &Recorder::Status, &Recorder::Values);
        for (const Step& s : c.steps) {
            // The request must come before the packet it applies to. It serves one event only: in
            // the table, the same packet sent once more without force raises nothing.
            if (s.force)
                loop.ForceStatusEvent();
            loop.OnStatusData(s.packet.data(), uint32_t(s.packet.size()));
        }
        EXPECT_EQ(rec.events, c.events);
        EXPECT_EQ(rec.multiwell, c.multiwell);
    }
}

// StartPoll answers 0 whether or not a poll began, so IsPolling is what tells the cases apart. The
// calls go from no initialization, through a null device, to a start that works; the order matters
// because initialization cannot be undone here.
TEST(PvgStatusDecoder, StartRefusesSilentlyUntilInitialized)
{
    StimMachine machine;
    StimMachine::Params params;
    params.productId = 0xC5A0;
    params.serialNumber = UniqueSerial("SPI");
    machine.Plug(params);
    auto device = ConnectNative(params.serialNumber);
    ASSERT_NE(device, nullptr);
    CPvgStatusPollLoop* loop = StimGen_CreateStatusPoll();
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(StimGen_StartPoll(loop, device->GetDeviceHandle()), 0u);
    EXPECT_FALSE(loop->IsPolling());
    EXPECT_EQ(StimGen_StopPoll(loop), Status_InvalidHandle) << "no poll ran";
    EXPECT_EQ(StimGen_InitStatusPoll(nullptr, 0, nullptr, nullptr, nullptr), Status_InvalidHandle);
    ASSERT_EQ(StimGen_InitStatusPoll(loop, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(StimGen_StartPoll(loop, nullptr), 0u) << "no device: nothing started";
    EXPECT_FALSE(loop->IsPolling());
    EXPECT_EQ(StimGen_StartPoll(loop, device->GetDeviceHandle()), 0u);
    EXPECT_TRUE(loop->IsPolling());
    // Destroys the loop while it still polls, and before the device whose handle it uses goes out
    // of scope.
    StimGen_DestroyStatusPoll(loop);
}

// On a real poll: the packets the generator pushes reach the status
// callback on the poll's thread and WM_USER + 20 on the window of the
// thread that made it, wParam the status word and lParam the context.
TEST(PvgStatusDecoder, PostsItsMessageToTheWindow)
{
    StimMachine machine;
    StimMachine::Params params;
    params.productId = 0xC5A0;
    params.serialNumber = UniqueSerial("SPW");
    StimMachine::Model& model = machine.Plug(params);
    auto device = ConnectNative(params.serialNumber);
    ASSERT_NE(device, nullptr);

    static const std::string kClass = "PvgStatusTestWindow";
    // The procedure can be empty because the test takes the message straight from the queue with
    // PeekMessage and does not dispatch it.
    platform::RegisterWindowClass(kClass, [](platform::Hwnd, uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    const platform::Hwnd window = platform::CreateMessageWindow(kClass);
    ASSERT_NE(window, 0u);
    int context = 0;
    CPvgStatusPollLoop* loop = StimGen_CreateStatusPoll();
    ASSERT_EQ(StimGen_InitStatusPoll(loop, window, nullptr, nullptr, &context), 0u);
    ASSERT_EQ(StimGen_StartPoll(loop, device->GetDeviceHandle()), 0u);
    ASSERT_TRUE(model.Download().PushStatusPacket({0x02, 0, 0, 0}));
    platform::Msg msg;
    bool got = false;
    // The message comes from another thread, so the test waits for it, but at most 5000 rounds, so
    // that a lost message fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !got; ++i) {
        if (platform::PeekMessage(&msg, window))
            got = true;
        else
            platform::WaitMessage(1);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(msg.message, platform::kWmUser + 20);
    // The low part holds two bits per trigger and the top byte one changed bit per trigger.
    // Trigger 1 in state 1 gives 1 << 2 = 0x4, and its change gives 1 << 25 = 0x02000000.
    EXPECT_EQ(msg.wParam, 0x02000004u) << "trigger 1 running, changed";
    EXPECT_EQ(msg.lParam, reinterpret_cast<intptr_t>(&context));
    // The poll goes first, since it posts to the window; then the window, and last the class it
    // was made from.
    StimGen_DestroyStatusPoll(loop);
    platform::DestroyWindow(window);
    platform::UnregisterWindowClass(kClass);
}

}  // namespace
}  // namespace vek::testing
