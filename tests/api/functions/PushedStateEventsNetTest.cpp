// The pushed-state events of the signal collector function and the multiwell
// callback function, end to end through the object API: a headstage that
// comes or goes, TriggerStatus, a clamp that moves on the library clock; the
// records that raise nothing and send nothing; handlers added before and
// after Connect; two wrappers on one device; follow-up reads that fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/PushRig.h"
#include "api/functions/kyu/KYUFunctionNet.h"
#include "api/functions/multiwell/MultiwellDeviceNet.h"
#include "core/Status.h"

namespace vek::testing::amppush {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::mea::MultiwellModel;
using emulator::mea::SignalCollectorModel;

// Request of the property reads (IN, 4 bytes) and of the clamp command (OUT, no data). The value
// picks the property: 144 the mask of available headstages, 152 one headstage, 96 a clamp. The
// index is the headstage, or in the clamp command the wanted movement.
constexpr uint8_t kProperty = 0x2E;

// The mask is written in decimal: 0b1010 becomes "available 10".
std::string Available(uint32_t mask) { return "available " + std::to_string(mask); }
std::string Headstage(uint32_t headstage, bool present)
{
    return "headstage " + std::to_string(headstage) + (present ? " true" : " false");
}
std::string Clamp(uint32_t headstage, PlateClampEnumNet state)
{
    return "clamp " + std::to_string(headstage) + " " + std::to_string(int(state));
}

// Both headstage events of a wrapper into one recorder.
void Record(CKYUFunctionNet& kyu, Seen& seen)
{
    // Both events go into one recorder, so the order of its lines is the order in which the events
    // were raised.
    kyu.GetAvailableHeadstagesEvent += [&seen](uint32_t mask) { seen.Add(Available(mask)); };
    kyu.IsHeadstageAvailableEvent += [&seen](uint32_t h, bool present) { seen.Add(Headstage(h, present)); };
}

// Pushes harmless records (the serial number's, which raise nothing) until
// each wrapper's base event has seen one: a second push on a device attaches
// to the first through status sharing a little after it starts.
bool AllAttached(SignalCollectorModel& unit, const std::vector<CVekUsbDeviceStatePushFunctionNet*>& wrappers)
{
    // Each handler shares ownership of its recorder, so a recorder lives as long as a handler that
    // still holds it, even past the return.
    std::vector<std::shared_ptr<Seen>> seen;
    std::vector<std::pair<CVekUsbDeviceStatePushFunctionNet*, DeviceStateEvent::Token>> tokens;
    for (auto* w : wrappers) {
        auto s = std::make_shared<Seen>();
        seen.push_back(s);
        tokens.emplace_back(w, w->VekUsbDeviceStateEvent += [s](usbSetupPacket_t) { s->Add("record"); });
    }
    // Each round pushes one record and gives a wrapper up to 20 ms of real time to see it; the
    // first that misses it ends the round and a new record goes out. The recorders keep their
    // lines between rounds, so a wrapper that has seen one passes at once.
    const bool all = RealWaitUntil([&] {
        unit.PushRecords({SignalCollectorModel::Notice(153, 0)});
        for (const auto& s : seen)
            if (!s->WaitFor(1, 20))
                return false;
        return true;
    });
    // The probing handlers come off whether or not every wrapper attached, so the caller's
    // wrappers keep just their own.
    for (auto& [w, token] : tokens)
        w->VekUsbDeviceStateEvent -= token;
    return all;
}

// The property reads among the requests.
std::vector<LoggedRequest> Reads(const RequestWatch& watch)
{
    // Clamp commands use the same request but go OUT, so the direction is what separates them from
    // the follow-up reads. The order of the log is kept.
    std::vector<LoggedRequest> in;
    for (const auto& r : watch.Requests(kProperty))
        if (r.direction == Direction::In)
            in.push_back(r);
    return in;
}

// The default rig: a signal collector with four slots and no multiwell. The wrapper is made on a
// device that is already connected.
class CollectorEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Connect());
        kyu = std::make_unique<CKYUFunctionNet>(rig.device);
    }
    void TearDown() override { kyu.reset(); }

    // Pushes a record of the available-headstage word and waits for its
    // event: every record pushed before it has been dispatched then.
    void Settle()
    {
        Seen sentinel;
        // A record of 144 sends no read and raises nothing while its event has no handler, so the
        // sentinel must add one. Its follow-up read shows up in a RequestWatch that is running,
        // and callers have to expect it.
        const auto token = kyu->GetAvailableHeadstagesEvent += [&](uint32_t) { sentinel.Add("sentinel"); };
        ASSERT_TRUE(rig.collector->PushRecords({SignalCollectorModel::Notice(144, 0)}));
        ASSERT_TRUE(sentinel.WaitFor(1));
        kyu->GetAvailableHeadstagesEvent -= token;
    }

    PushRig<CMeaUSBDeviceNet> rig;
    std::unique_ptr<CKYUFunctionNet> kyu;
};

TEST_F(CollectorEvents, AHeadstageThatComesAndGoesRaisesBothEventsOnThePollThread)
{
    // seen takes the typed events; base takes the raw records and tells which thread dispatches
    // them.
    Seen seen, base;
    Record(*kyu, seen);
    kyu->VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { base.Add(std::to_string(p.wValue)); };
    ASSERT_TRUE(rig.Reading());
    // Both record forms must lead to the same events and the same reads.
    for (const bool longForm : {false, true}) {
        SCOPED_TRACE(longForm ? "long form" : "8-byte packets");
        rig.collector->SetLongForm(longForm);
        const size_t before = seen.Size();
        RequestWatch watch(rig.Firmware());
        ASSERT_TRUE(rig.collector->Arrive(2));
        // Both events must be in before the headstage leaves: their values come from follow-up
        // reads, which would otherwise find the later state, mask 0 instead of 4.
        ASSERT_TRUE(seen.WaitFor(before + 2));
        ASSERT_TRUE(rig.collector->Leave(2));
        ASSERT_TRUE(seen.WaitFor(before + 4));
        const auto lines = seen.Lines();
        // Headstage 2 is bit 2 of the mask, so its arrival gives 1 << 2 = 4 and its departure 0.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before), lines.end()),
                  (std::vector<std::string>{Available(4), Headstage(2, true), Available(0), Headstage(2, false)}));
        // A record says only what changed; its value is fetched by one read per record, in the
        // order of the records.
        EXPECT_TRUE(Sent(Reads(watch), {In(kProperty, 144, 0, 4), In(kProperty, 152, 2, 4), In(kProperty, 144, 0, 4),
                                        In(kProperty, 152, 2, 4)}));
    }
    // Two records for the arrival and two for the departure, in two rounds: 8.
    ASSERT_TRUE(base.WaitFor(8));
    const auto threads = seen.Threads();
    const auto baseThread = base.Threads().front();
    for (const auto& t : threads) {
        EXPECT_EQ(t, baseThread) << "raised where the base event is";
        EXPECT_NE(t, std::this_thread::get_id()) << "never on the caller's thread";
    }
}

TEST_F(CollectorEvents, TriggerStatusBringsTheCurrentState)
{
    // Sets what the reads will find: 0b1010 has headstages 1 and 3 present. The events come with
    // the trigger below.
    rig.collector->SetAvailable(0b1010);
    rig.collector->SetLongForm(true);
    Seen seen;
    Record(*kyu, seen);
    ASSERT_TRUE(rig.Reading());
    RequestWatch watch(rig.Firmware());
    kyu->TriggerStatus();
    // One event for the mask and one for each of the four slots, absent headstages included.
    ASSERT_TRUE(seen.WaitFor(5));
    EXPECT_EQ(seen.Lines(), (std::vector<std::string>{Available(0b1010), Headstage(0, false), Headstage(1, true),
                                                      Headstage(2, false), Headstage(3, true)}));
    EXPECT_EQ(rig.collector->Triggers(), 1u);
    // The trigger must be the first request; the follow-up reads come after it.
    const auto requests = watch.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(Expected(Out(0x4A, 0x1F00, 0, {})).Matches(requests[0]));
}

TEST_F(CollectorEvents, RecordsWithoutAnEventOrWithoutHandlersSendAndRaiseNothing)
{
    Seen seen;
    // Just this one of the two events gets a handler, so that a record of 144 meets an event
    // without any.
    kyu->IsHeadstageAvailableEvent += [&](uint32_t h, bool present) { seen.Add(Headstage(h, present)); };
    rig.collector->SetAvailable(0b10);
    ASSERT_TRUE(rig.Reading());
    using N = SignalCollectorModel;
    for (const bool longForm : {false, true}) {
        SCOPED_TRACE(longForm ? "long form" : "8-byte packets");
        rig.collector->SetLongForm(longForm);
        RequestWatch watch(rig.Firmware());
        const size_t before = seen.Size();
        ASSERT_TRUE(rig.collector->PushRecords({
            N::Notice(153, 1),        // the serial number: no event
            N::Notice(97, 1),         // a clamp lock: no event
            N::Notice(144, 0),        // an event without handlers
            N::Notice(152, 1, 0x4A),  // another request
            N::Notice(152, 1),        // the one that raises
        }));
        // The raising record is the last of the five, and records are dispatched in order, so an
        // event from one of the four before it would be counted too.
        ASSERT_TRUE(seen.WaitFor(before + 1));
        // Waits out late events. The sentinel writes to a recorder of its own, so seen must still
        // have grown by one.
        ASSERT_NO_FATAL_FAILURE(Settle());
        EXPECT_EQ(seen.Size(), before + 1);
        EXPECT_EQ(seen.Lines().back(), Headstage(1, true));
        // The one follow-up, then the sentinel's.
        EXPECT_TRUE(Sent(Reads(watch), {In(kProperty, 152, 1, 4), In(kProperty, 144, 0, 4)}));
    }
}

TEST_F(CollectorEvents, HandlersAddedBeforeConnectRaiseOnceConnectedAndAfterReconnecting)
{
    // A second device wrapper, not connected yet, so the handlers below are added with no device
    // behind them.
    CMeaUSBDeviceNet other;
    auto function = std::make_unique<CKYUFunctionNet>(other);
    Seen seen;
    Record(*function, seen);
    kyu.reset();
    rig.device.Disconnect();  // the device takes one connection at a time
    ASSERT_TRUE(rig.Connect(other));
    ASSERT_TRUE(rig.Reading());
    ASSERT_TRUE(rig.collector->Arrive(1));
    ASSERT_TRUE(seen.WaitFor(2));
    // Headstage 1 is bit 1 of the mask, hence 2.
    EXPECT_EQ(seen.Lines(), (std::vector<std::string>{Available(2), Headstage(1, true)}));

    other.Disconnect();
    EXPECT_EQ(rig.model->Device().PendingReads(0x81), 0u) << "no push while disconnected";
    // No handler is added again: those from before the first connection must be enough to start
    // the push anew.
    ASSERT_TRUE(rig.Connect(other));
    ASSERT_TRUE(rig.Reading());
    ASSERT_TRUE(rig.collector->Leave(1));
    ASSERT_TRUE(seen.WaitFor(4));
    EXPECT_EQ(seen.Lines()[3], Headstage(1, false));
    // The function is declared before seen and would outlive it at the end of the scope, with
    // handlers that refer to it; so it goes here.
    function.reset();
}

TEST_F(CollectorEvents, TwoWrappersOnOneDeviceBothGetEveryEvent)
{
    auto second = std::make_unique<CKYUFunctionNet>(rig.device);
    Seen first, other;
    Record(*kyu, first);
    // The first wrapper's poll is reading before the second gets handlers, so the second joins a
    // push that is already running.
    ASSERT_TRUE(rig.Reading());
    Record(*second, other);
    // Without this wait the arrival could come before the second wrapper is attached, and other
    // would miss it.
    ASSERT_TRUE(AllAttached(*rig.collector, {kyu.get(), second.get()}));
    RequestWatch watch(rig.Firmware());
    ASSERT_TRUE(rig.collector->Arrive(0));
    ASSERT_TRUE(first.WaitFor(2));
    ASSERT_TRUE(other.WaitFor(2));
    const std::vector<std::string> expected = {Available(1), Headstage(0, true)};
    EXPECT_EQ(first.Lines(), expected);
    EXPECT_EQ(other.Lines(), expected);
    // Two records, each followed up by both wrappers: 2 x 2 = 4 reads.
    EXPECT_EQ(Reads(watch).size(), 4u) << "each wrapper reads for itself";
    // Declared before the recorders, it has to go before they do.
    second.reset();
}

// ---- the plate clamp ----

class ClampEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Connect());
        clamp = std::make_unique<CMultiwellCallbackFunctionNet>(rig.device);
        clamp->GetPlateClampStateByHeadstageEvent +=
            [&](uint32_t h, PlateClampEnumNet state) { seen.Add(Clamp(h, state)); };
        ASSERT_TRUE(rig.Reading());
    }
    // The handler refers to seen, which as the last member is destroyed first, so the wrapper must
    // be gone by then.
    void TearDown() override { clamp.reset(); }

    // No collector, but a multiwell with four clamps that take 1000 ms of virtual time to travel.
    PushRig<CMultiwellDeviceNet> rig{RigParts{false, true, 4, 4, 1000}};
    std::unique_ptr<CMultiwellCallbackFunctionNet> clamp;
    Seen seen;
};

TEST_F(ClampEvents, AClampReachesItsStateAfterItsTravelTimeAndEachChangeRaisesTheEvent)
{
    // Left running, the pump could move the clock through the whole 1000 ms in little more than
    // 100 ms of real time, and the 999 ms step below would prove nothing.
    rig.pump.Hold(true);  // the test steps time
    RequestWatch watch(rig.Firmware());
    rig.device.OpenPlateClamp();
    // The travel must have begun before the clock moves, or the 999 ms would not all count towards
    // it.
    ASSERT_TRUE(RealWaitUntil([&] { return rig.multiwell->Moving(3); }));
    rig.clock->Advance(999);
    EXPECT_FALSE(seen.WaitFor(1, 100)) << "still on its way";
    // A moving clamp still reports the state it came from.
    EXPECT_EQ(rig.device.GetPlateClampState(3), PlateClampEnumNet::Close);
    // Completes the 1000 ms; one command moves all four clamps, so four events follow.
    rig.clock->Advance(1);
    ASSERT_TRUE(seen.WaitFor(4));
    EXPECT_EQ(seen.Count(Clamp(3, PlateClampEnumNet::Open)), 1u);
    for (uint32_t h = 0; h < 4; ++h)
        EXPECT_EQ(seen.Count(Clamp(h, PlateClampEnumNet::Open)), 1u) << h;
    // The command without data, then per change the read of that headstage.
    const auto property = watch.Requests(kProperty);
    ASSERT_GE(property.size(), 1u);
    EXPECT_TRUE(Expected(Out(kProperty, 96, 1, {})).Matches(property[0]));
    std::vector<uint16_t> readHeadstages;
    // Index 3 is left out because the test asked for that clamp's state itself, which would mix
    // with the event's own read.
    for (const auto& r : Reads(watch))
        if (r.value == 96 && r.index != 3)
            readHeadstages.push_back(r.index);
    EXPECT_EQ(readHeadstages, (std::vector<uint16_t>{0, 1, 2}));

    // Closing, stopped on the way: Stop at once; Close after a whole travel.
    rig.device.ClosePlateClamp();
    ASSERT_TRUE(RealWaitUntil([&] { return rig.multiwell->Moving(0); }));
    // Half of the travel, so the stop finds the clamps between their two states. Its events need
    // no further step of the clock: 4 + 4 = 8.
    rig.clock->Advance(500);
    rig.device.StopPlateClamp();
    ASSERT_TRUE(seen.WaitFor(8));
    EXPECT_EQ(seen.Count(Clamp(3, PlateClampEnumNet::Stop)), 1u);
    rig.device.ClosePlateClamp();
    ASSERT_TRUE(RealWaitUntil([&] { return rig.multiwell->Moving(0); }));
    rig.clock->Advance(1000);
    // Four more events after the full travel, 12 in all.
    ASSERT_TRUE(seen.WaitFor(12));
    EXPECT_EQ(seen.Count(Clamp(2, PlateClampEnumNet::Close)), 1u);
    // Open is 1, close 0 and stop 2; each call sends a single command for the whole plate.
    EXPECT_EQ(rig.multiwell->ClampCommands(), (std::vector<uint16_t>{1, 0, 2, 0}));
    // The poll loop's stop waits on the virtual clock, so time has to run again before the
    // teardown.
    rig.pump.Hold(false);
}

TEST_F(ClampEvents, ClampRecordsOfOtherPropertiesRaiseNothing)
{
    rig.multiwell->SetLongForm(true);
    RequestWatch watch(rig.Firmware());
    // Another property, another request, a headstage record, and last the one that counts; being
    // last, it shows that the others raised nothing before it.
    ASSERT_TRUE(rig.multiwell->PushRecords({MultiwellModel::Notice(97, 3), MultiwellModel::Notice(96, 3, 0x4A),
                                            MultiwellModel::Notice(144, 0), MultiwellModel::Notice(96, 3)}));
    ASSERT_TRUE(seen.WaitFor(1));
    EXPECT_EQ(seen.Lines(), std::vector<std::string>{Clamp(3, PlateClampEnumNet::Close)});
    // The ignored records cost no read either.
    EXPECT_TRUE(Sent(Reads(watch), {In(kProperty, 96, 3, 4)}));
}

// ---- follow-up reads that fail ----

// How the follow-up read fails.
enum class Failure { Stall, Short, NoAnswer };

// One way to fail, for one property, with the device wrapper's exceptions on or off.
struct FailureCase {
    Failure failure;
    bool exceptions;
    uint16_t property;  // 144, 152 or 96
};

// Gives for example "StallExceptionsOnProperty144". Test names take letters and digits, and each
// case needs a name of its own.
std::string Name(const FailureCase& c)
{
    const char* f = c.failure == Failure::Stall ? "Stall" : c.failure == Failure::Short ? "Short" : "NoAnswer";
    return std::string(f) + (c.exceptions ? "ExceptionsOn" : "ExceptionsOff") + "Property" + std::to_string(c.property);
}

// Both functions sit on one device, so each record reaches two pushes, while the event it belongs
// to is that of just one of them.
class FailingFollowUp : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Connect());
        kyu = std::make_unique<CKYUFunctionNet>(rig.device);
        clamp = std::make_unique<CMultiwellCallbackFunctionNet>(rig.device);
    }
    void TearDown() override
    {
        clamp.reset();
        kyu.reset();
    }

    PushRig<CMultiwellDeviceNet> rig{RigParts{true, true, 4, 4, 10}};
    std::unique_ptr<CKYUFunctionNet> kyu;
    std::unique_ptr<CMultiwellCallbackFunctionNet> clamp;
};

TEST_P(FailingFollowUp, NoEventOneTraceLineTheCallersStatusStaysAndTheNextRecordRaises)
{
    const FailureCase c = GetParam();
    TraceLines trace;
    Seen seen;
    Record(*kyu, seen);
    clamp->GetPlateClampStateByHeadstageEvent += [&](uint32_t h, PlateClampEnumNet s) { seen.Add(Clamp(h, s)); };
    rig.collector->SetAvailable(0b0110);
    rig.device.EnableExceptions(c.exceptions);
    // An argument out of range leaves a known status behind. It is thrown only with exceptions on,
    // but recorded either way.
    EXPECT_EQ(Thrown([&] { rig.device.GetPlateType(70000); }), c.exceptions ? vek::Status_ParameterOutOfRange : 0u);
    const uint32_t callersStatus = rig.device.GetStatusOfLastCommand();
    ASSERT_EQ(callersStatus, vek::Status_ParameterOutOfRange);

    // Both pushes (function and callback) get the records.
    ASSERT_TRUE(rig.Reading());
    ASSERT_TRUE(AllAttached(*rig.collector, {kyu.get(), clamp.get()}));
    // The mask has no headstage, so for 144 both records carry index 0 and ask the same question
    // twice. For 152 and 96 the read of headstage 1 fails and that of headstage 2 succeeds.
    const uint16_t failingIndex = c.property == 144 ? 0 : 1;
    const uint16_t nextIndex = c.property == 144 ? 0 : 2;
    Answer answer = c.failure == Failure::Stall   ? Answer::Stall(0xE0100030)
                    : c.failure == Failure::Short ? Answer::Value(1).Short(3)
                                                  : Answer::NoResponse();
    // The answer serves one read; the wrapper without a handler for this property sends none and
    // cannot use it up. With equal indexes the second read then gets the model's own answer.
    rig.Firmware().Script(RequestKey::In(kProperty, c.property, failingIndex), {answer.Times(1)});
    // Both records go out together, so the second event shows that the poll went on after the
    // failed read.
    ASSERT_TRUE(rig.collector->PushRecords(
        {SignalCollectorModel::Notice(c.property, failingIndex), SignalCollectorModel::Notice(c.property, nextIndex)}));

    ASSERT_TRUE(seen.WaitFor(1)) << "the next record raises its event";
    // 0b0110 is mask 6, with headstages 1 and 2 present. An event wrongly raised for the failed
    // read would show as another line.
    const std::string expected = c.property == 144   ? Available(0b0110)
                                 : c.property == 152 ? Headstage(2, true)
                                                     : Clamp(2, PlateClampEnumNet::Close);
    EXPECT_FALSE(seen.WaitFor(2, 50));
    EXPECT_EQ(seen.Lines(), std::vector<std::string>{expected});
    const std::string traced = "property " + std::to_string(c.property) + " (wIndex " + std::to_string(failingIndex);
    EXPECT_EQ(trace.Count(traced), 1u);
    // The follow-up runs on the poll thread and must not replace the status that the caller may
    // still ask for.
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), callersStatus) << "the follow-up records nothing";
    EXPECT_TRUE(rig.device.IsConnected());
}

std::vector<FailureCase> FailureCases()
{
    // Three failures, two exception settings and three properties: 18 cases.
    std::vector<FailureCase> cases;
    for (Failure f : {Failure::Stall, Failure::Short, Failure::NoAnswer})
        for (bool exceptions : {true, false})
            for (uint16_t property : {uint16_t(144), uint16_t(152), uint16_t(96)})
                cases.push_back({f, exceptions, property});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Reads, FailingFollowUp, ::testing::ValuesIn(FailureCases()),
                         [](const auto& p) { return Name(p.param); });

}  // namespace
}  // namespace vek::testing::amppush
