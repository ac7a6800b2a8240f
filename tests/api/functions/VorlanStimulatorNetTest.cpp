// A wireless headstage's stimulator through the receiver's Stimulator
// wrapper against the emulated receiver: the trigger routing's entries over
// slot, event, trigger and bank, its refusals before any request, the
// decode of what is read back, the trigger slopes bit by bit, the poll
// callback bound only while a poll runs, and the headstage stimulator itself:
// prepared points downloaded and played back by the emulated stimulator,
// status packets raised as PollStatusEvent until StopPoll or a disconnect.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ReceiverRig.h"
#include "emulator/mea/HeadstageStimulatorModel.h"
#include "emulator/stimgen/StimulusPlayers.h"

namespace {

using namespace vek::testing::wireless;
using Vek::Usb::CVorlan_StimulatorFunctionNet;
using Vek::Usb::DigitalStimulatorTriggerEventEnumNet;
using Vek::Usb::DigitalStimulatorTriggerSlopeEnumNet;
using Vek::Usb::PVG_DestinationEnumNet;
using vek::emulator::stimgen::PlayedLevel;
using Vek::Usb::VorlanDigitalSourceEnumNet;
using vek::emulator::Answer;
using vek::emulator::RequestKey;

// Request 0x2E in the upper half and value 0x84 in the lower, packed into one key: the same pair
// the request watch later sees as separate fields. The emulated model looks up a routed source by
// this key and the entry index.
constexpr uint32_t kTriggerTarget = 0x2E0084;
// The two events count as 0 and 1 in the index arithmetic below, so Stop's entries lie four after
// Start's within a slot.
constexpr auto Start = DigitalStimulatorTriggerEventEnumNet::Start;
constexpr auto Stop = DigitalStimulatorTriggerEventEnumNet::Stop;

// Gives each test a fresh rig with one default receiver. The tests drive the wrapper through
// Stim() and check the result on the emulated side, in the model, the receiver's words or the
// logged requests.
class VorlanStimulatorTriggers : public ::testing::Test {
protected:
    void SetUp() override { r = &rig.Add({}); }
    CVorlan_StimulatorFunctionNet& Stim() { return r->Vorlan().Stimulator(); }

    ReceiverRig rig;
    // Not owned: it points at the receiver that rig holds, and is valid only after SetUp has added
    // it.
    Receiver* r = nullptr;
};

TEST_F(VorlanStimulatorTriggers, EachSlotEventTriggerAndBankHasAnEntryOfItsOwn)
{
    struct Row {
        int32_t slot;
        DigitalStimulatorTriggerEventEnumNet event;
        int32_t trigger;
        uint32_t bank;  // the device's USB port index
        // The entry is bank * 32 + slot * 8 + event * 4 + trigger. Slot 2, Start, trigger 1 on
        // bank 1 gives 32 + 16 + 0 + 1 = 49, and the largest, slot 3, Stop, trigger 3 on bank 1,
        // gives 32 + 24 + 4 + 3 = 63.
        uint32_t index;
    };
    const Row rows[] = {
        {0, Start, 0, 0, 0},  {0, Start, 3, 0, 3},  {0, Stop, 0, 0, 4},  {1, Start, 0, 0, 8},
        {3, Stop, 3, 0, 31},  {0, Start, 0, 1, 32}, {2, Start, 1, 1, 49}, {3, Stop, 3, 1, 63},
    };
    // Counts 1 to 8 over the eight rows, so the offsets stay inside DigitalIn's 16 bits and the
    // routed values run from 17 to 24. A write that landed in another row's entry would therefore
    // not pass for the right one.
    uint32_t value = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        r->receiver->SetUsbPortIndex(row.bank);
        // A new watch per row, opened after the port index is set, so the count of one request
        // below covers this row's set alone.
        RequestWatch watch(r->Firmware());
        // DigitalIn (16) plus an offset: a value of its own per row.
        const int32_t offset = int32_t(value % 16);
        Stim().SetDigitalStimulatorTrigger(row.slot, row.event, row.trigger, VorlanDigitalSourceEnumNet::DigitalIn,
                                           offset);
        EXPECT_EQ(r->model->DigitalSource(kTriggerTarget, row.index), uint32_t(16 + offset));
        // Filtered to the routing request, because a set also reads the port index through request
        // 0x64 to find its bank.
        const auto sets = watch.Requests(0x2E);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].value, 0x84);
        EXPECT_EQ(sets[0].index, row.index);

        VorlanDigitalSourceEnumNet source{};
        // Starts at a value no decode gives, so a read that left the output untouched would fail
        // the comparison.
        int32_t bit = -1;
        Stim().GetDigitalStimulatorTrigger(row.slot, row.event, row.trigger, source, bit);
        EXPECT_EQ(source, VorlanDigitalSourceEnumNet::DigitalIn);
        EXPECT_EQ(bit, offset);
        ++value;
    }
}

TEST_F(VorlanStimulatorTriggers, OffsetsWithinTheSourcesRowAndValuesReadBackByRow)
{
    // AuxIn (96) has two bits: 96 + 1 is 97, offset 2 would be Zero's.
    Stim().SetDigitalStimulatorTrigger(0, Start, 1, VorlanDigitalSourceEnumNet::AuxIn, 1);
    // Slot 0, Start, trigger 1 is entry 1, as the port index is 0 unless a test sets it.
    EXPECT_EQ(r->model->DigitalSource(kTriggerTarget, 1), 97u);
    VorlanDigitalSourceEnumNet source{};
    int32_t bit = 0;
    Stim().GetDigitalStimulatorTrigger(0, Start, 1, source, bit);
    EXPECT_EQ(source, VorlanDigitalSourceEnumNet::AuxIn);
    EXPECT_EQ(bit, 1);

    // Values read back: the row whose range holds them.
    struct Row {
        uint32_t raw;
        VorlanDigitalSourceEnumNet source;
        int32_t bit;
    };
    // Decoding subtracts the first value of the row: 107 is PulseGenerator's 100 plus 7, and 191
    // is DigDataFromReceiver's 128 plus 63. Several rows sit on the last value of their range,
    // where an off-by-one would slip into the next source.
    const Row rows[] = {
        {0, VorlanDigitalSourceEnumNet::DigitalInOfOutPort, 0},
        {63, VorlanDigitalSourceEnumNet::DigitalPulse, 31},
        {98, VorlanDigitalSourceEnumNet::Zero, 0},
        {99, VorlanDigitalSourceEnumNet::One, 0},
        {107, VorlanDigitalSourceEnumNet::PulseGenerator, 7},
        {191, VorlanDigitalSourceEnumNet::DigDataFromReceiver, 63},
        {241, VorlanDigitalSourceEnumNet::DeviceRunStatus, 1},
        {319, VorlanDigitalSourceEnumNet::DigStreamFromReceiver, 63},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        // The key leaves the index open, so the script answers the read of entry 8 + 4 + 2 = 14
        // without anything having been routed there. It answers once, which keeps one row's value
        // out of the next.
        r->Firmware().Script(RequestKey::In(0x2E, 0x84), {Answer::Value(row.raw).Times(1)});
        Stim().GetDigitalStimulatorTrigger(1, Stop, 2, source, bit);
        EXPECT_EQ(source, row.source);
        EXPECT_EQ(bit, row.bit);
    }
    // 320 and beyond lie in no row.
    for (uint32_t raw : {320u, 321u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(raw);
        r->Firmware().Script(RequestKey::In(0x2E, 0x84), {Answer::Value(raw).Times(1)});
        // 320 is LastPosition's own value, but that row has no bits and so holds nothing. The
        // values from 0x80000000 up would be negative as signed numbers and must not match a low
        // row. This status differs from the one for a bad offset on a set.
        EXPECT_EQ(Thrown([&] { Stim().GetDigitalStimulatorTrigger(1, Stop, 2, source, bit); }), 0xA010000Fu);
    }
}

TEST_F(VorlanStimulatorTriggers, RefusalsComeBeforeAnyRequest)
{
    struct Row {
        const char* what;
        int32_t slot;
        // A plain integer rather than the enum, so that a row can name an event that does not
        // exist; it is cast just before the call.
        int32_t event;
        int32_t trigger;
        VorlanDigitalSourceEnumNet source;
        int32_t offset;
        uint32_t status;
    };
    // Each row breaks one rule and keeps the rest valid, so the expected status can come from that
    // rule alone. 0xA0100010 is for a source and offset that do not fit, 0xA010000D for a position
    // outside the slot's layout. Unchecked, trigger 4 would compute entry 4, which is Stop's
    // trigger 0, and slot 4 would compute entry 32, the first of bank 1.
    const Row rows[] = {
        {"past AuxIn's two bits", 0, 0, 0, VorlanDigitalSourceEnumNet::AuxIn, 2, 0xA0100010},
        {"a negative offset", 0, 0, 0, VorlanDigitalSourceEnumNet::DigitalIn, -1, 0xA0100010},
        {"the end of the table", 0, 0, 0, VorlanDigitalSourceEnumNet::LastPosition, 0, 0xA0100010},
        {"no source of the table", 0, 0, 0, static_cast<VorlanDigitalSourceEnumNet>(400), 0, 0xA0100010},
        {"trigger 4 would be the next event's", 0, 0, 4, VorlanDigitalSourceEnumNet::One, 0, 0xA010000D},
        {"event 2 would be the next slot's", 0, 2, 0, VorlanDigitalSourceEnumNet::One, 0, 0xA010000D},
        {"slot 4 would be the next bank's", 4, 0, 0, VorlanDigitalSourceEnumNet::One, 0, 0xA010000D},
        {"a negative slot", -1, 0, 0, VorlanDigitalSourceEnumNet::One, 0, 0xA010000D},
    };
    for (bool exceptions : {true, false}) {
        // Both ways of reporting are tried: with exceptions on a failure is thrown, with them off
        // it is left in the status of the last command.
        r->device->EnableExceptions(exceptions);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            RequestWatch watch(r->Firmware());
            const auto event = static_cast<DigitalStimulatorTriggerEventEnumNet>(row.event);
            const uint32_t thrown = Thrown(
                [&] { Stim().SetDigitalStimulatorTrigger(row.slot, event, row.trigger, row.source, row.offset); });
            // The offset refusal throws whatever the setting; an entry out of
            // range is recorded like any failure.
            if (exceptions || row.status == 0xA0100010)
                EXPECT_EQ(thrown, row.status);
            else
                EXPECT_EQ(r->device->GetStatusOfLastCommand(), row.status);
            // A read takes no source or offset, so only the position refusals apply to it as well.
            if (row.status == 0xA010000D) {
                // Both outputs start away from their reset values, to show that a refused read
                // still sets them to the first source and bit 0, even when it throws.
                VorlanDigitalSourceEnumNet source = VorlanDigitalSourceEnumNet::One;
                int32_t bit = 5;
                const uint32_t got =
                    Thrown([&] { Stim().GetDigitalStimulatorTrigger(row.slot, event, row.trigger, source, bit); });
                EXPECT_EQ(exceptions ? got : r->device->GetStatusOfLastCommand(), row.status);
                EXPECT_EQ(source, VorlanDigitalSourceEnumNet::DigitalInOfOutPort);
                EXPECT_EQ(bit, 0);
            }
            // Covers the set and, where made, the read. Not even the port index may be asked for
            // before the arguments are checked.
            EXPECT_TRUE(Sent(watch.Requests(), {}));
        }
    }
}

TEST_F(VorlanStimulatorTriggers, AFailedReadDecodesNothing)
{
    r->device->EnableExceptions(false);
    r->Firmware().Script(RequestKey::In(0x2E, 0x84), {Answer::Stall(0xE0100300).Times(1)});
    VorlanDigitalSourceEnumNet source = VorlanDigitalSourceEnumNet::One;
    int32_t bit = 7;
    // Thrown gives 0 when nothing was thrown; with exceptions off the stall shows only in the
    // recorded status.
    EXPECT_EQ(Thrown([&] { Stim().GetDigitalStimulatorTrigger(0, Start, 0, source, bit); }), 0u);
    EXPECT_EQ(r->device->GetStatusOfLastCommand(), 0xE0100300u);
    EXPECT_EQ(source, VorlanDigitalSourceEnumNet::DigitalInOfOutPort);
    EXPECT_EQ(bit, 0);

    // The port-index read failing is recorded at once, nothing routed.
    r->Firmware().Script(RequestKey::In(0x64), {Answer::Stall(0xE0100300).Times(1)});
    // Only request 0x2E is checked for absence below, since the failing port index read is itself
    // a logged request.
    RequestWatch watch(r->Firmware());
    Stim().SetDigitalStimulatorTrigger(0, Start, 0, VorlanDigitalSourceEnumNet::One, 0);
    EXPECT_EQ(r->device->GetStatusOfLastCommand(), 0xE0100300u);
    EXPECT_TRUE(watch.Requests(0x2E).empty());
}

TEST_F(VorlanStimulatorTriggers, SlopesSetAndReadBitByBit)
{
    uint32_t expected = 0;
    for (auto event : {Start, Stop}) {
        for (int32_t trigger = 0; trigger < 4; ++trigger) {
            // The slopes of a slot share one word, with Start's triggers in bits 0 to 3 and Stop's
            // in bits 4 to 7. Stop with trigger 1 is bit 5.
            const uint32_t bit = uint32_t(event) * 4 + uint32_t(trigger);
            SCOPED_TRACE(bit);
            RequestWatch watch(r->Firmware());
            Stim().SetDigitalStimulatorTriggerSlope(2, event, trigger, DigitalStimulatorTriggerSlopeEnumNet::Rising);
            // A set is one write of two words and no read before it, so the wrapper does not fetch
            // and rewrite the slot's word. For bit 5 both words are 32. The receiver merges the
            // change, which the next check relies on.
            EXPECT_TRUE(Sent(watch.Requests(), {Out(0x2E, 133, 2, Le<uint32_t>({1u << bit, 1u << bit}))}));
            expected |= 1u << bit;
            EXPECT_EQ(r->receiver->Word(133, 2), expected) << "the other bits stay";
            EXPECT_EQ(Stim().GetDigitalStimulatorTriggerSlope(2, event, trigger),
                      DigitalStimulatorTriggerSlopeEnumNet::Rising);
            // Slot 1 is never written here, so its bits are 0, and a clear bit reads as Falling.
            EXPECT_EQ(Stim().GetDigitalStimulatorTriggerSlope(1, event, trigger),
                      DigitalStimulatorTriggerSlopeEnumNet::Falling)
                << "per slot";
        }
    }
    Stim().SetDigitalStimulatorTriggerSlope(2, Stop, 1, DigitalStimulatorTriggerSlopeEnumNet::Falling);
    // All eight bits were set by the loop, so clearing bit 5 leaves 0xFF & ~0x20 = 0xDF.
    EXPECT_EQ(r->receiver->Word(133, 2), expected & ~(1u << 5));
    EXPECT_EQ(Stim().GetDigitalStimulatorTriggerSlope(2, Stop, 1), DigitalStimulatorTriggerSlopeEnumNet::Falling);
    EXPECT_EQ(Stim().GetDigitalStimulatorTriggerSlope(2, Stop, 0), DigitalStimulatorTriggerSlopeEnumNet::Rising);

    // Bits beyond 31 wrap: event 1, trigger 29 is bit 1.
    RequestWatch watch(r->Firmware());
    // The bit number is 1 * 4 + 29 = 33, and 33 modulo 32 is 1, so both words are 1 << 1 = 2. The
    // slope call sends this where the routing call would refuse such a trigger.
    Stim().SetDigitalStimulatorTriggerSlope(0, Stop, 29, DigitalStimulatorTriggerSlopeEnumNet::Rising);
    EXPECT_TRUE(Sent(watch.Requests(), {Out(0x2E, 133, 0, Le<uint32_t>({2, 2}))}));
}

// ---- the trigger source table ----

TEST(VorlanTriggerSources, TheObjectApiTableHoldsTheNativeTablesFourteenRows)
{
    struct Row {
        VorlanDigitalSourceEnumNet source;
        int32_t bits;
    };
    const Row rows[] = {
        {VorlanDigitalSourceEnumNet::DigitalInOfOutPort, 16}, {VorlanDigitalSourceEnumNet::DigitalIn, 16},
        {VorlanDigitalSourceEnumNet::DigitalPulse, 32},       {VorlanDigitalSourceEnumNet::Feedback, 32},
        {VorlanDigitalSourceEnumNet::AuxIn, 2},               {VorlanDigitalSourceEnumNet::Zero, 1},
        {VorlanDigitalSourceEnumNet::One, 1},                 {VorlanDigitalSourceEnumNet::PulseGenerator, 8},
        {VorlanDigitalSourceEnumNet::DigDataFromReceiver, 64}, {VorlanDigitalSourceEnumNet::DigitalOutStimulator, 16},
        {VorlanDigitalSourceEnumNet::DigitalData, 32},        {VorlanDigitalSourceEnumNet::DeviceRunStatus, 2},
        {VorlanDigitalSourceEnumNet::DigStreamFromReceiver, 64}, {VorlanDigitalSourceEnumNet::LastPosition, 0},
    };
    // Written out as numbers so that a shifted enum value is caught too. The ranges do not all
    // touch: PulseGenerator ends at 107 while the next row starts at 128, and DeviceRunStatus ends
    // at 241 while the next starts at 256.
    const int32_t firsts[] = {0, 16, 32, 64, 96, 98, 99, 100, 128, 192, 208, 240, 256, 320};
    const auto table = Vek::Usb::DigitalSource<VorlanDigitalSourceEnumNet>::list();
    // The sizes are asserted first because the loop indexes both tables by the row number.
    ASSERT_EQ(table.size(), std::size(rows));
    ASSERT_EQ(std::size(::kVorlanDigitalSourceTable), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int32_t>(rows[i].source), firsts[i]);
        EXPECT_EQ(table[i].value, firsts[i]);
        EXPECT_EQ(table[i].bits, rows[i].bits);
        EXPECT_EQ(::kVorlanDigitalSourceTable[i].firstValue, uint32_t(firsts[i]));
        EXPECT_EQ(::kVorlanDigitalSourceTable[i].bitCount, uint32_t(rows[i].bits));
        EXPECT_EQ(Vek::Usb::DigitalSource<VorlanDigitalSourceEnumNet>::MaxBitNumberStatic(rows[i].source), rows[i].bits);
    }
    // The lookup by run-time type takes the bare number, here AuxIn's 96, and must agree with the
    // typed one.
    EXPECT_EQ(Vek::Usb::DigitalSourceGeneral::MaxBitNumber(typeid(VorlanDigitalSourceEnumNet), 96), 2);
}

// ---- the poll's callback ----

TEST(VorlanStimulatorPoll, TheCallbackIsBoundOnlyWhileAPollRuns)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({});
    CVorlan_StimulatorFunctionNet& stim = r.Vorlan().Stimulator();
    EXPECT_FALSE(stim.IsPollCallbackBound());
    stim.StartPoll();
    EXPECT_TRUE(stim.IsPollCallbackBound());
    // The wrapper's binding and the native object's poll are separate states, and both have to
    // change together.
    EXPECT_TRUE(stim.GetUnManagedPointer()->IsPolling());
    stim.StopPoll();
    EXPECT_FALSE(stim.IsPollCallbackBound());
    EXPECT_FALSE(stim.GetUnManagedPointer()->IsPolling());
    stim.StartPoll();
    // Disposing with the poll still running must release the callback without a StopPoll first.
    stim.Dispose();
    EXPECT_FALSE(stim.IsPollCallbackBound());
}

TEST(VorlanStimulatorPoll, LiveDeviceWrappersTakeNoPollCallbackEntries)
{
    using PollCallback = Vek::Usb::NativeCallback<void(void*, uint32_t, const _pvgstatus_t*, int32_t, const int32_t*)>;
    // MEA device wrappers, each with its receiver function and that
    // function's stimulator (fewer than the acquisition wrapper's own entries).
    std::vector<std::unique_ptr<Vek::Usb::CMeaUSBDeviceNet>> devices;
    // None of these is connected to a device; creating the wrappers alone must not use up callback
    // entries.
    for (int i = 0; i < 100; ++i)
        devices.push_back(std::make_unique<Vek::Usb::CMeaUSBDeviceNet>());
    // Every entry of the status callback's signature is still free.
    std::vector<std::unique_ptr<PollCallback>> taken;
    // Entries are limited to kSlots for each callback signature. Taking all of them works only if
    // none of the hundred wrappers holds one, and it leaves nothing for the poll that follows.
    for (size_t i = 0; i < PollCallback::kSlots; ++i)
        taken.push_back(std::make_unique<PollCallback>([](void*, uint32_t, const _pvgstatus_t*, int32_t, const int32_t*) {}));
    // A failed start must also leave the wrapper unbound, which the next check confirms.
    EXPECT_EQ(Thrown([&] { devices.back()->Vorlan_FunctionNet().Stimulator().StartPoll(); }), 0xE0100100u)
        << "a poll needs an entry";
    EXPECT_FALSE(devices.back()->Vorlan_FunctionNet().Stimulator().IsPollCallbackBound());
    // Destroying one callback gives its entry back, and that single entry is enough for the same
    // wrapper's poll to start.
    taken.pop_back();
    devices.back()->Vorlan_FunctionNet().Stimulator().StartPoll();
    EXPECT_TRUE(devices.back()->Vorlan_FunctionNet().Stimulator().IsPollCallbackBound());
    devices.back()->Vorlan_FunctionNet().Stimulator().StopPoll();
}

// ---- the stimulator of a headstage ----

// The poll events a stimulator raised.
class Events {
public:
    struct Seen {
        uint32_t status;
        Vek::Usb::PvgStatusNet record;
        std::vector<int32_t> values;
    };
    void Add(uint32_t status, Vek::Usb::PvgStatusNet record, std::vector<int32_t> values)
    {
        // Events arrive while the test is waiting on the count, so adding and reading share one
        // lock.
        std::lock_guard lock(m_mutex);
        m_seen.push_back({status, std::move(record), std::move(values)});
    }
    // Returns a copy, so the caller can look through it without the lock while more events are
    // added.
    std::vector<Seen> All() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

class VorlanStimulatorDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        r = &rig.Add({});
        // This has to come before the headstage model is created, so that only one stimulator
        // answers the request.
        r->stimulator.reset();  // the emulated headstage stimulator answers request 0x29 instead
        headstage = std::make_unique<vek::emulator::mea::HeadstageStimulatorModel>(*r->model);
        // The first field is the range in millivolts; the wrapper reports 1000 as 1000000
        // microvolts.
        headstage->Store().SetRecord(48, 0, Le<uint32_t>({1000, 0x80000001, 1000}));  // 1 V in 1 mV steps
        headstage->Store().SetValue(50, 0, 15);
    }
    void TearDown() override
    {
        // Runs after each test, polling or not, so StopPoll must accept a stimulator that is not
        // polling. It also ends the poll that a reconnect has started again.
        Stim().StopPoll();
        r->device->Disconnect();
    }
    CVorlan_StimulatorFunctionNet& Stim() { return r->Vorlan().Stimulator(); }
    // Pushes a status packet once the poll's read waits on the endpoint.
    ::testing::AssertionResult Push(std::vector<uint8_t> packet)
    {
        // A started poll does not have its read in place at once, so the push waits for one on
        // endpoint 0x81. The two failure texts tell a poll that never read from a packet that was
        // not taken.
        if (!vek::testing::RealWaitUntil([&] { return r->model->Device().PendingReads(0x81) > 0; }))
            return ::testing::AssertionFailure() << "no status read waits";
        if (!headstage->Download().PushStatusPacket(std::move(packet)))
            return ::testing::AssertionFailure() << "not pushed";
        return ::testing::AssertionSuccess();
    }

    ReceiverRig rig;
    Receiver* r = nullptr;
    // Declared after rig and so destroyed before it, while the model it was built on still exists.
    std::unique_ptr<vek::emulator::mea::HeadstageStimulatorModel> headstage;
};

TEST_F(VorlanStimulatorDownload, PreparedPointsReachTheSlotsStimulatorAndPlayBackAsThePoints)
{
    Stim().SelectTimeSlot(2);
    // Checked in the emulated store as well as through the getter, so a value merely remembered by
    // the wrapper would not pass.
    EXPECT_EQ(headstage->Store().Value(208, 0), 2u);
    EXPECT_EQ(Stim().GetTimeSlot(), 2);
    EXPECT_EQ(Stim().GetDACResolution(), 15);
    EXPECT_EQ(Stim().GetVoltageRangeInMicroVolt(0), 1000000);
    EXPECT_EQ(Stim().GetVoltageResolutionInMicroVolt(0), 1);

    const std::vector<int32_t> amplitude = {100000, -250000, 0, 5000};  // uV
    const std::vector<uint64_t> duration = {100, 60, 40, 20};            // us
    auto prepared = Stim().PrepareData(0, amplitude, duration, PVG_DestinationEnumNet::channeldata_voltage, 0);
    // The prepared data gives back the points in the units they were passed in, before any
    // conversion to levels or samples.
    EXPECT_EQ(prepared.UnrolledAmplitude(), amplitude);
    EXPECT_EQ(prepared.UnrolledDuration(), duration);
    ASSERT_GT(prepared.DeviceDataLength(), 0);

    RequestWatch watch(r->Firmware());
    Stim().SendPreparedData(0, prepared, PVG_DestinationEnumNet::channeldata_voltage);
    EXPECT_FALSE(headstage->Download().BulkWrites().empty()) << "through the amplifier's bulk OUT endpoint";
    EXPECT_EQ(headstage->Download().BulkFaults(), 0u);

    // The classic player: levels in mV, the first sample 20 us, then whole
    // samples of 20 us.
    std::vector<PlayedLevel> expected;
    // Amplitudes are divided by 1000 and durations cut to whole samples: 100 gives 20 + 80 / 20 *
    // 20 = 100, while 50 would give 20 + 30 / 20 * 20 = 40. The durations chosen are all multiples
    // of 20, so playback should return them unchanged, with levels 100, -250, 0 and 5.
    for (size_t i = 0; i < amplitude.size(); ++i)
        expected.push_back({int64_t(amplitude[i]) / 1000, 0, duration[i] <= 20 ? 20 : 20 + (duration[i] - 20) / 20 * 20});
    const auto played = headstage->Download().Play(0, vek::emulator::stimgen::kControlChannelStream);
    // Compared with an empty text first, so a playback fault shows its own message and not only a
    // differing timeline.
    EXPECT_EQ(played.fault, "");
    EXPECT_EQ(played.timeline, expected);

    // A repeat count and sync words travel too; the unrolled sync words come back.
    auto synced = Stim().PrepareDataSync(0, amplitude, {1, 0, 1, 0}, duration, PVG_DestinationEnumNet::channeldata_voltage, 3);
    // With a repeat count of 3 the list still has four words, not twelve: unrolling does not write
    // out the repeats.
    EXPECT_EQ(synced.UnrolledSync(), (std::vector<uint32_t>{1, 0, 1, 0}));

    Stim().ClearChannelData(0);
    // 0x10000 is the first channel number that 16 bits cannot hold. Cut to 16 bits it would become
    // channel 0, so it is refused instead.
    EXPECT_EQ(Thrown([&] { Stim().ClearChannelData(0x10000); }), 0xA010000Du);
}

TEST_F(VorlanStimulatorDownload, StatusPacketsRaisePollStatusEventsUntilStopPollOrADisconnect)
{
    Events events;
    Stim().PollStatusEvent += [&](uint32_t status, Vek::Usb::PvgStatusNet record, std::vector<int32_t> values) {
        events.Add(status, std::move(record), std::move(values));
    };
    Stim().StartPoll();
    ASSERT_TRUE(Push({0x01, 0, 0, 0}));
    // The event is raised some time after the push, and indexing the list is valid only once it
    // has arrived.
    ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return events.Count() >= 1; }));
    // The packet's first byte stays in the low byte, and the bit that differs from the state
    // before is marked again in the top byte: 0x01 | 0x01 << 24.
    EXPECT_EQ(events.All()[0].status, 0x01000001u) << "trigger 0 running, and changed";
    EXPECT_TRUE(events.All()[0].values.empty());

    // A values record: its data bytes are the counters that come with the event.
    ASSERT_TRUE(Push({0x01, 0, 0, 0, 5, 1, 7, 9, 11}));
    ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return events.Count() >= 2; }));
    // Only the last three bytes come through as values; the four status bytes and the two bytes
    // after them do not.
    EXPECT_EQ(events.All()[1].values, (std::vector<int32_t>{7, 9, 11}));

    // A start from the API runs trigger 0 and the stimulator reports it.
    Stim().SendStart(1);
    // The argument 1 acts on trigger 0, not on trigger 1.
    EXPECT_EQ(headstage->Download().StateOf(0), vek::emulator::stimgen::TriggerState::Running);
    Stim().SendStop(1);
    EXPECT_EQ(headstage->Download().StateOf(0), vek::emulator::stimgen::TriggerState::Idle);

    // StopPoll: nothing reads the endpoint any more.
    Stim().StopPoll();
    EXPECT_FALSE(Stim().IsPollCallbackBound());
    EXPECT_TRUE(vek::testing::RealWaitUntil([&] { return r->model->Device().PendingReads(0x81) == 0; }));
    // Taken only after the read has gone, and not assumed to be 2, because the start and stop
    // above may have raised events of their own.
    const size_t seen = events.Count();
    (void)headstage->Download().PushStatusPacket({0x02, 0, 0, 0});
    // The push result is ignored on purpose: with no poll running, what matters is that no further
    // event is counted.
    EXPECT_FALSE(Stim().GetUnManagedPointer()->IsPolling());
    EXPECT_EQ(events.Count(), seen);

    // Polling again, then a disconnect ends it; the next connect starts it again.
    Stim().StartPoll();
    ASSERT_TRUE(Push({0x03, 0, 0, 0}));
    ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return events.Count() > seen; }));
    r->device->Disconnect();
    // A disconnect ends the native poll by itself, without a StopPoll.
    EXPECT_FALSE(Stim().GetUnManagedPointer()->IsPolling());
    Vek::Usb::CVekUsbListNet list(Vek::Usb::DeviceEnumNet::VEK_MEA_DEVICE);
    for (const auto& entry : list.GetUsbListEntries()) {
        // The family's list may hold other devices, so the same one is picked by its serial before
        // connecting.
        if (entry.SerialNumber() == r->serial) {
            ASSERT_EQ(r->device->Connect(entry), 0u);
        }
    }
    // StartPoll is not called again: the request to poll outlives the disconnect and takes effect
    // once connected, possibly a little after Connect returns, hence the wait.
    EXPECT_TRUE(vek::testing::RealWaitUntil([&] { return Stim().GetUnManagedPointer()->IsPolling(); }));
}

TEST_F(VorlanStimulatorDownload, PointArraysOfDifferentLengthsAreRefusedUnsent)
{
    RequestWatch watch(r->Firmware());
    // Returns the message of the refusal, or a text of its own when nothing is thrown, so that a
    // missing exception fails the comparison readably.
    const auto refused = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // Two amplitudes against one duration. The calls after it make the sync array too short, and
    // then the durations longer than both other arrays.
    EXPECT_EQ(refused([&] { (void)Stim().PrepareData(0, {1, 2}, {10}, PVG_DestinationEnumNet::channeldata_voltage, 0); }),
              "Array Lengths do not match");
    EXPECT_EQ(refused([&] {
                  (void)Stim().PrepareDataSync(0, {1, 2}, {0}, {10, 10}, PVG_DestinationEnumNet::channeldata_voltage, 0);
              }),
              "Array Lengths do not match")
        << "a sync array shorter than the points";
    EXPECT_EQ(refused([&] {
                  (void)Stim().PrepareDataSync(0, {1}, {0}, {10, 10}, PVG_DestinationEnumNet::channeldata_voltage, 0);
              }),
              "Array Lengths do not match");
    // The lengths are compared before the device is asked for anything, such as its range or
    // resolution.
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

}  // namespace
