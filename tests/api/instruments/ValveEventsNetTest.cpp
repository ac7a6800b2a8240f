// The valve controller's state events through the object API, against the
// emulated valve controller: a change notice the device pushes leads to the
// getter's request in the device's log and to the event with the value read
// back; notices without an event, or of an event without handlers, send and
// raise nothing; failing reads are contained on the poll thread; disposing
// the wrapper while notices flow ends the events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/instruments/QuarnelValveControllerDeviceNet.h"
#include "api/instruments/InstrumentMachine.h"
#include "emulator/instruments/ValveControllerModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::ValveControllerModel;
using Record = ValveControllerModel::Record;
using Dev = CQuarnelValveControllerDeviceNet;

// Request number shared by the transfers these tests watch, script and expect; the value word,
// such as 0x2020, tells one command from another.
constexpr uint8_t kRequest = 0x4A;

// What the handlers saw, as "Event index value" lines (poll thread writes).
struct Seen {
    // Guards lines, which handlers append to on the poll thread while the test thread reads them.
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Returns a copy, so a test can compare the list without holding the lock while handlers may
    // still add to it.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    size_t Size()
    {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    // Waits for at least n lines, not exactly n. A surplus event passes here, so tests compare
    // Lines() or Size() afterwards. Size() takes the lock anew on each poll, which lets handlers
    // get in between.
    bool WaitFor(size_t n) { return WaitUntil([&] { return Size() >= n; }); }
};

// A uint16_t argument promotes to int and lands in this overload, so an event's index prints as
// plain decimal: 0x10FF becomes "4351".
std::string Str(int32_t v) { return std::to_string(v); }
std::string Str(uint32_t v) { return std::to_string(v); }
std::string Str(bool v) { return v ? "true" : "false"; }
// The enums print their number behind a prefix, so a value without an enumerator still gives a
// readable line, and a mode cannot pass for a plain integer.
std::string Str(QvcValveModeEnumNet v) { return "mode" + std::to_string(int(v)); }
std::string Str(PortDirectionEnumNet v) { return "dir" + std::to_string(int(v)); }
std::string Str(QvcDisplayModeEnumNet v) { return "display" + std::to_string(int(v)); }
// The quotes keep an empty name visible in a line, as ''.
std::string Str(const std::string& v) { return "'" + v + "'"; }

// How a row's expected value is told from the model's raw word.
enum class Kind { Signed, Unsigned, Bool, Mode, Direction, Display, None, Name };

// Casts the raw word to the type the event carries and formats it with the recorder's own Str
// overloads. The raw word 0xFFFFFFFB gives "-5" as Signed but "4294967291" as Unsigned, so a wrong
// signedness in the wrapper shows up as a different line.
std::string Expected(Kind kind, uint32_t raw)
{
    switch (kind) {
    case Kind::Signed: return Str(int32_t(raw));
    case Kind::Unsigned: return Str(raw);
    case Kind::Bool: return Str(raw != 0);
    case Kind::Mode: return Str(QvcValveModeEnumNet(int32_t(raw)));
    case Kind::Direction: return Str(PortDirectionEnumNet(int32_t(raw)));
    case Kind::Display: return Str(QvcDisplayModeEnumNet(int32_t(raw)));
    // None and Name have no word to format; ExpectedLine deals with both before it would get here.
    default: return "";
    }
}

// Subscribes a recorder to one event; returns how to unsubscribe.
using Subscribe = std::function<std::function<void()>(Dev&, Seen&)>;

// The argument types are deduced from the event member itself, so each recorded value goes through
// the Str overload of its real type. The recorder keeps a reference to seen and the returned
// function one to the event: seen must outlive the subscription, and the device must outlive the
// unsubscribe function.
template <typename... Args, typename... Handler>
Subscribe On(QvcStateEvent<Args...> Dev::*event, const char* name)
{
    return [event, name](Dev& d, Seen& seen) -> std::function<void()> {
        auto& e = d.*event;
        const auto token = e += [&seen, name](Args... args) {
            // Builds the name and then each argument after one space, for example "GetValveActive
            // 3 5". ExpectedLine has to use the same layout.
            std::string line = name;
            ((line += " " + Str(args)), ...);
            seen.Add(line);
        };
        return [&e, token] { e -= token; };
    };
}

struct EventRow {
    const char* name;
    // Number of the notice, and also the value word of the read the notice is expected to cause.
    uint16_t wValue;
    uint16_t wIndex;  // valve, port, table or entry
    // When false, the event has no index argument and the expected read goes out with index 0.
    bool indexed;     // the event carries the wIndex
    Kind kind;
    Subscribe subscribe;
    std::function<void(ValveControllerModel&)> prepare;  // a value of its own, silently
};

std::vector<EventRow> EventRows()
{
    using M = ValveControllerModel;
    // Most rows set the very word that is read back. The open states are derived instead: 0x2020
    // is driven through the manual state 0x2004, and 0x2021 through the inversion flag 0x2011. The
    // expected text is therefore asked of the model and not repeated in the row.
    return {
        {"GetValveActive", 0x2001, 3, true, Kind::Signed, On(&Dev::GetValveActiveEvent, "GetValveActive"),
         [](M& m) { m.SetWord(0x2001, 3, 5); }},
        {"GetValveMode", 0x2002, 4, true, Kind::Mode, On(&Dev::GetValveModeEvent, "GetValveMode"),
         [](M& m) { m.SetWord(0x2002, 4, 2); }},
        {"GetValveManualState", 0x2004, 2, true, Kind::Signed, On(&Dev::GetValveManualStateEvent, "GetValveManualState"),
         [](M& m) { m.SetWord(0x2004, 2, 1); }},
        {"GetValveManualGroup", 0x2006, 5, true, Kind::Signed, On(&Dev::GetValveManualGroupEvent, "GetValveManualGroup"),
         [](M& m) { m.SetWord(0x2006, 5, 7); }},
        {"GetAnalogThresholdLow", 0x2008, 6, true, Kind::Signed,
         On(&Dev::GetAnalogThresholdLowEvent, "GetAnalogThresholdLow"), [](M& m) { m.SetWord(0x2008, 6, 1234); }},
        {"GetAnalogThresholdHigh", 0x2009, 7, true, Kind::Signed,
         On(&Dev::GetAnalogThresholdHighEvent, "GetAnalogThresholdHigh"),
         [](M& m) { m.SetWord(0x2009, 7, uint32_t(-5)); }},
        {"GetDigitalPortDirection", 0x2010, 2, true, Kind::Direction,
         On(&Dev::GetDigitalPortDirectionEvent, "GetDigitalPortDirection"), [](M& m) { m.SetWord(0x2010, 2, 0); }},
        {"IsValveDigitalInInverted", 0x2011, 8, true, Kind::Bool,
         On(&Dev::IsValveDigitalInInvertedEvent, "IsValveDigitalInInverted"), [](M& m) { m.SetWord(0x2011, 8, 1); }},
        {"GetValveDigitalInPort", 0x2012, 1, true, Kind::Unsigned,
         On(&Dev::GetValveDigitalInPortEvent, "GetValveDigitalInPort"), [](M& m) { m.SetWord(0x2012, 1, 3); }},
        {"IsDigitalOutPortInverted", 0x2013, 3, true, Kind::Bool,
         On(&Dev::IsDigitalOutPortInvertedEvent, "IsDigitalOutPortInverted"), [](M& m) { m.SetWord(0x2013, 3, 1); }},
        {"GetDigitalOutPortValve", 0x2014, 4, true, Kind::Unsigned,
         On(&Dev::GetDigitalOutPortValveEvent, "GetDigitalOutPortValve"), [](M& m) { m.SetWord(0x2014, 4, 6); }},
        {"IsValveOpen", 0x2020, 2, true, Kind::Bool, On(&Dev::IsValveOpenEvent, "IsValveOpen"),
         [](M& m) { m.SetWord(0x2004, 2, 1); }},
        {"IsValveOpenInDigitalMode", 0x2021, 3, true, Kind::Bool,
         On(&Dev::IsValveOpenInDigitalModeEvent, "IsValveOpenInDigitalMode"), [](M& m) { m.SetWord(0x2011, 3, 1); }},
        {"IsValveOpenInAnalogMode", 0x2022, 4, true, Kind::Bool,
         On(&Dev::IsValveOpenInAnalogModeEvent, "IsValveOpenInAnalogMode"),
         [](M& m) {
             // The analog open state follows from two inputs: a low threshold of 50 for valve 4
             // and an input of 3105, well above it.
             m.SetWord(0x2008, 4, 50);
             m.SetAnalogInput(3105, false);
         }},
        {"GetAnalogVoltage", 0x2023, 0, false, Kind::Signed, On(&Dev::GetAnalogVoltageEvent, "GetAnalogVoltage"),
         [](M& m) { m.SetAnalogInput(-77, false); }},
        {"TableEntryChanged", 0x2035, 0x10FF, true, Kind::None, On(&Dev::TableEntryChangedEvent, "TableEntryChanged"),
         [](M&) {}},
        {"GetTableNamebyIndex", 0x2036, 5, true, Kind::Name, On(&Dev::GetTableNamebyIndexEvent, "GetTableNamebyIndex"),
         [](M& m) { m.SetTableNameBytes(5, {'R', 'i', 'n', 's', 'e'}); }},
        {"GetActiveRunningTableNumber", 0x2038, 0, false, Kind::Unsigned,
         On(&Dev::GetActiveRunningTableNumberEvent, "GetActiveRunningTableNumber"),
         [](M& m) { m.SetWord(0x2038, 0, 9); }},
        {"GetCurrentNumberOfValves", 0x2058, 0, false, Kind::Signed,
         On(&Dev::GetCurrentNumberOfValvesEvent, "GetCurrentNumberOfValves"), [](M& m) { m.SetWord(0x2058, 0, 6); }},
        {"GetValveBoardRevision", 0x2060, 0, false, Kind::Unsigned,
         On(&Dev::GetValveBoardRevisionEvent, "GetValveBoardRevision"), [](M& m) { m.SetWord(0x2060, 0, 0x80000005); }},
        {"GetValveLedOn", 0x2061, 0, false, Kind::Bool, On(&Dev::GetValveLedOnEvent, "GetValveLedOn"),
         [](M& m) { m.SetWord(0x2061, 0, 1); }},
        {"GetDisplayMode", 0x2081, 0, false, Kind::Display, On(&Dev::GetDisplayModeEvent, "GetDisplayMode"),
         [](M& m) { m.SetWord(0x2081, 0, 3); }},
    };
}

// The event line a row expects from the model's state now.
std::string ExpectedLine(const EventRow& row, ValveControllerModel& model)
{
    // Must mirror the recorder built by On: name, index if the event has one, then the value. The
    // row for 0x2009 yields "GetAnalogThresholdHigh 7 -5".
    std::string line = row.name;
    if (row.indexed)
        line += " " + Str(uint32_t(row.wIndex));
    if (row.kind == Kind::Name) {
        // The name ends at the first NUL byte; without one, find returns npos and substr keeps the
        // whole string. The bytes set for table 5 give "GetTableNamebyIndex 5 'Rinse'".
        const auto bytes = model.TableNameBytes(row.wIndex);
        std::string name(bytes.begin(), bytes.end());
        line += " " + Str(name.substr(0, name.find('\0')));
    } else if (row.kind != Kind::None) {
        // Reads the model at the time of the call, so prepare must have run before and nothing may
        // change the state between the event and this comparison.
        line += " " + Expected(row.kind, model.Word(row.wValue, row.wIndex));
    }
    return line;
}

// Gives each test its own emulated machine holding one valve controller, and a wrapper already
// connected to it. Tests subscribe, wait for Reading(), push notices through model, and use
// Settle() before they claim that nothing more was raised.
class ValveEventsNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto id = Identity(products::kValveController, "QVE");
        // The machine owns the model; this pointer is only borrowed and stays usable as long as
        // the machine does.
        model = &machine.Add<ValveControllerModel>(id);
        device = std::make_unique<Dev>();
        // Connect returns a status, with 0 for success. A fatal failure in SetUp keeps the test
        // body from running on an unconnected wrapper.
        ASSERT_EQ(device->Connect(InstrumentMachine::EntryOf(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE,
                                                             id.serialNumber)),
                  0u);
    }
    void TearDown() override
    {
        // The pointer is null after a test that destroyed the wrapper. After a test that disposed
        // it, this is a second Dispose, which therefore has to be harmless.
        if (device)
            device->Dispose();
    }
    // The poll thread reads the endpoint (the push runs).
    bool Reading()
    {
        // One pending read on 0x81, the address of IN endpoint 1, means the poll thread is waiting
        // for a packet. Tests call this after subscribing and before the first notice.
        return WaitUntil([&] { return model->Device().PendingReads(0x81) == 1; });
    }
    // Pushes a sentinel notice with its own handler and waits for it: every
    // notice pushed before it has been dispatched then.
    void Settle(Seen& seen)
    {
        // Relies on notices being dispatched one after another in the order pushed: once the
        // sentinel's handler has run, earlier notices are through. The price is one read of
        // 0x2060, which any RequestWatch open at the time also counts.
        Seen sentinel;
        const auto token = device->GetValveBoardRevisionEvent += [&](uint32_t) { sentinel.Add("sentinel"); };
        // A fatal assertion leaves only this helper, not the calling test, which is why callers
        // wrap Settle in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(model->Notify(0x2060, 0));
        ASSERT_TRUE(sentinel.WaitFor(1));
        // Removed before the local sentinel, which the handler refers to, goes out of scope.
        device->GetValveBoardRevisionEvent -= token;
        (void)seen;
    }
    std::vector<LoggedRequest> Reads(const RequestWatch& watch)
    {
        std::vector<LoggedRequest> in;
        for (const auto& r : watch.Requests())
            if (r.direction == Direction::In)
                in.push_back(r);
        return in;
    }

    // Members are destroyed in reverse order, so the wrapper goes before the machine it is
    // connected to. Keep device declared after machine.
    InstrumentMachine machine;
    ValveControllerModel* model = nullptr;
    std::unique_ptr<Dev> device;
};

// Takes every row through the whole path twice, once per packet form: set a value, subscribe, push
// the notice, then compare both the event line and the request the device logged.
TEST_F(ValveEventsNet, EachNoticeReadsItsValueBackAndRaisesItsEventInBothPacketForms)
{
    for (const bool longForm : {false, true}) {
        model->SetLongForm(longForm);
        for (const EventRow& row : EventRows()) {
            SCOPED_TRACE(std::string(row.name) + (longForm ? " (long form)" : " (8 bytes)"));
            // The value is in place before the subscription, so the single line in seen can only
            // come from the notice pushed below.
            row.prepare(*model);
            Seen seen;
            const auto unsubscribe = row.subscribe(*device, seen);
            ASSERT_TRUE(Reading());
            // Opened just before the notice, so the counts below cover the traffic the notice
            // causes and nothing from earlier rows.
            RequestWatch watch(model->GetFirmware(), kRequest);
            ASSERT_TRUE(model->Notify(row.wValue, row.wIndex));
            ASSERT_TRUE(seen.WaitFor(1));
            // The full list is compared, so an event that had already been raised twice fails here
            // even though WaitFor(1) accepted it.
            EXPECT_EQ(seen.Lines(), std::vector<std::string>{ExpectedLine(row, *model)});
            const auto reads = watch.Requests();
            // The event for 0x2035 passes on the index from the notice alone, so there is no value
            // to fetch.
            if (row.kind == Kind::None) {
                EXPECT_TRUE(reads.empty()) << "a table entry's notice reads nothing";
            } else {
                // Exactly one read: a second would mean the value was fetched more than once for a
                // single notice.
                ASSERT_EQ(reads.size(), 1u);
                EXPECT_EQ(reads[0].direction, Direction::In);
                EXPECT_EQ(reads[0].value, row.wValue);
                EXPECT_EQ(reads[0].index, row.indexed ? row.wIndex : 0);
            }
            // Must run before the end of this iteration, because the recorder holds a reference to
            // this row's seen.
            unsubscribe();
        }
    }
}

// Silence cannot be waited for directly, so each part pushes notices that should do nothing, then
// lets Settle's sentinel pass behind them, and finally checks that the sentinel's read is the only
// request.
TEST_F(ValveEventsNet, NoticesWithoutAnEventOrWithoutHandlersSendAndRaiseNothing)
{
    Seen seen;
    std::vector<std::function<void()>> unsubscribe;
    // A recorder on 0x2060 would also be called for the sentinel's notice and put a line into
    // seen, breaking the check for zero events.
    for (const EventRow& row : EventRows())
        if (row.wValue != 0x2060)  // the sentinel's
            unsubscribe.push_back(row.subscribe(*device, seen));
    ASSERT_TRUE(Reading());

    // This one bears the number of an event that does have a handler, 0x2001; the third argument,
    // 0x2E, is what must keep it quiet.
    std::vector<Record> quiet = {ValveControllerModel::Notice(0x2001, 1, 0x2E)};
    // None of these numbers appears in EventRows. 0x1F00 is the value word of the host's own
    // trigger request, here sent as a notice.
    for (uint16_t w : {0x2003, 0x2005, 0x2030, 0x2031, 0x2032, 0x2033, 0x2034, 0x2039, 0x2041, 0x2042, 0x2050,
                       0x2051, 0x2052, 0x2053, 0x20FE, 0x2777, 0x1F00})
        quiet.push_back(ValveControllerModel::Notice(uint16_t(w), 1));
    for (const bool longForm : {false, true}) {
        SCOPED_TRACE(longForm ? "long form" : "8 bytes");
        model->SetLongForm(longForm);
        RequestWatch watch(model->GetFirmware(), kRequest);
        ASSERT_TRUE(model->PushRecords(quiet));
        ASSERT_NO_FATAL_FAILURE(Settle(seen));
        EXPECT_EQ(seen.Size(), 0u);
        // The watch counts both directions, so a stray write would be noticed as well as a stray
        // read.
        ASSERT_EQ(watch.Requests().size(), 1u) << "the sentinel's read only";
        EXPECT_EQ(watch.Requests()[0].value, 0x2060);
    }
    // Clears all recorders, so that the last part runs with a single handler on a different event.
    for (auto& u : unsubscribe)
        u();

    // 0x2001 while only another event has handlers.
    const auto token = device->GetAnalogVoltageEvent += [&](int32_t v) { seen.Add("GetAnalogVoltage " + Str(v)); };
    // The handler on 0x2023 is no reason to read 0x2001. Had the dispatcher read it anyway, two
    // requests would be logged instead of the sentinel's one.
    RequestWatch watch(model->GetFirmware(), kRequest);
    ASSERT_TRUE(model->Notify(0x2001, 1));
    ASSERT_NO_FATAL_FAILURE(Settle(seen));
    EXPECT_EQ(seen.Size(), 0u);
    EXPECT_EQ(watch.Requests().size(), 1u);
    device->GetAnalogVoltageEvent -= token;
}

// Two handlers share one event and one of them is removed between two changes. Separate recorders
// show for each handler whether a call was missed or doubled.
TEST_F(ValveEventsNet, EveryChangeReachesEachRemainingHandlerOnce)
{
    Seen first, second, modes;
    const auto t1 = device->IsValveOpenEvent += [&](uint16_t v, bool open) { first.Add(Str(uint32_t(v)) + " " + Str(open)); };
    const auto t2 = device->IsValveOpenEvent += [&](uint16_t v, bool open) { second.Add(Str(uint32_t(v)) + " " + Str(open)); };
    device->GetValveModeEvent += [&](uint16_t v, QvcValveModeEnumNet m) { modes.Add(Str(uint32_t(v)) + " " + Str(m)); };
    ASSERT_TRUE(Reading());

    // A host write: the device pushes 0x2004/1 and 0x2020/1.
    device->SetValveManualState(1, 1);
    // Both handlers must have seen the first change before one is removed; otherwise the removal
    // could race with the dispatch and cost second its line.
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));

    // Removal reports whether the token was still subscribed, so the same token gives true once
    // and false after that.
    EXPECT_TRUE(device->IsValveOpenEvent -= t2);
    EXPECT_FALSE(device->IsValveOpenEvent -= t2);
    // Analog mode with the input below the thresholds: the valve shuts.
    device->SetValveMode(1, QvcValveModeEnumNet::Analog);
    ASSERT_TRUE(modes.WaitFor(1));
    // The wait covers the expected second line; Settle then lets any surplus event arrive before
    // the exact comparison.
    ASSERT_TRUE(first.WaitFor(2));
    ASSERT_NO_FATAL_FAILURE(Settle(first));

    // The manual state opened valve 1, the switch to analog mode shut it. second was removed in
    // between and so knows only the opening, while "mode2" is the number of Analog.
    EXPECT_EQ(first.Lines(), (std::vector<std::string>{"1 true", "1 false"}));
    EXPECT_EQ(second.Lines(), std::vector<std::string>{"1 true"});
    EXPECT_EQ(modes.Lines(), std::vector<std::string>{"1 mode2"});
    device->IsValveOpenEvent -= t1;
}

// One trigger request makes the device report its whole state. Only the subscribed parts of it may
// cause reads and events, and they must keep the order in which the device sent them.
TEST_F(ValveEventsNet, TriggerStatusRaisesOneEventPerSubscribedValue)
{
    model->SetLongForm(true);
    Seen seen;
    device->IsValveOpenEvent += [&](uint16_t v, bool open) { seen.Add("open " + Str(uint32_t(v)) + " " + Str(open)); };
    device->GetAnalogVoltageEvent += [&](int32_t v) { seen.Add("analog " + Str(v)); };
    // The display mode is the trigger's last notice: once its event came,
    // every notice of the trigger has been dispatched, the board revision's
    // too, which the sentinel below listens to.
    device->GetDisplayModeEvent += [&](QvcDisplayModeEnumNet) { seen.Add("display"); };
    // Valve 3 is the only one set open, so an index mixed up between notice and read shows as
    // "true" on the wrong valve.
    model->SetWord(0x2004, 3, 1);
    model->SetAnalogInput(250, false);
    ASSERT_TRUE(Reading());

    RequestWatch watch(model->GetFirmware(), kRequest);
    device->TriggerStatus();
    // One event per valve, plus one for the analog voltage and one for the display mode.
    ASSERT_TRUE(seen.WaitFor(model->Valves() + 2u));
    ASSERT_NO_FATAL_FAILURE(Settle(seen));

    std::vector<std::string> expected;
    // Also fixes the order: valves ascending from 1, then the voltage, then the display mode.
    for (uint16_t v = 1; v <= model->Valves(); ++v)
        expected.push_back("open " + Str(uint32_t(v)) + (v == 3 ? " true" : " false"));
    expected.push_back("analog 250");
    expected.push_back("display");
    EXPECT_EQ(seen.Lines(), expected);
    // The trigger, then one read per event raised (and the sentinel's).
    const auto requests = watch.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], Out(kRequest, 0x1F00, 0, {}));
    // The sum is the trigger, one read per expected line and the sentinel's read. With 8 valves
    // that would be 1 + 10 + 1 = 12; reads for unsubscribed notices would push it higher.
    EXPECT_EQ(requests.size(), 1u + expected.size() + 1u);
}

// How the dispatcher's read of 0x2020 / valve 1 fails.
enum class ReadFailure { Stall, NoAnswer, Unplugged };

class ValveEventsFailure : public ValveEventsNet, public ::testing::WithParamInterface<ReadFailure> {};

// A notice whose read fails is pushed together with one whose read works. The failure must cost
// only its own event, leave one trace entry, and not touch the status that belongs to the caller's
// last command.
TEST_P(ValveEventsFailure, AFailedReadRaisesNothingIsTracedAndLeavesTheCallersStatus)
{
    TraceCapture trace;
    Seen open, analog;
    device->IsValveOpenEvent += [&](uint16_t v, bool o) { open.Add(Str(uint32_t(v)) + " " + Str(o)); };
    // The gate serves the Unplugged case alone: the handler sets inHandler, the test sets release,
    // and both flags are guarded by gateMutex.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool inHandler = false, release = false;
    device->GetAnalogVoltageEvent += [&](int32_t v) {
        analog.Add(Str(v));
        if (GetParam() != ReadFailure::Unplugged)
            return;
        std::unique_lock lock(gateMutex);
        inHandler = true;
        gate.notify_all();
        // The wait is bounded, so a test that fails before opening the gate does not hold the poll
        // thread forever.
        gate.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    };
    ASSERT_TRUE(Reading());
    model->SetLongForm(true);
    // With exceptions off, a failing call returns a default value and leaves its error in the
    // status instead of throwing.
    device->EnableExceptions(false);
    EXPECT_EQ(device->GetValveActive(99), 0) << "no such valve: the device stalls";
    // The status has to be non-zero for this check to work: a successful read on the poll thread
    // that wrote to the same status would otherwise go unnoticed.
    const uint32_t callersStatus = device->GetStatusOfLastCommand();
    ASSERT_NE(callersStatus, 0u);

    const Record failing = ValveControllerModel::Notice(0x2020, 1);
    const Record next = ValveControllerModel::Notice(0x2023, 0);
    switch (GetParam()) {
    case ReadFailure::Stall:
        // Fails exactly one read of 0x2020 for valve 1. The good notice follows it, so its event
        // proves that the poll thread survived the failure.
        model->GetFirmware().Script(RequestKey::In(kRequest, 0x2020, 1), {Answer::Stall().Times(1)});
        ASSERT_TRUE(model->PushRecords({failing, next}));
        break;
    case ReadFailure::NoAnswer:
        model->GetFirmware().Script(RequestKey::In(kRequest, 0x2020, 1), {Answer::NoResponse().Times(1)});
        ASSERT_TRUE(model->PushRecords({failing, next}));
        break;
    case ReadFailure::Unplugged: {
        // The analog event's handler holds the poll thread while the device
        // goes; the open state's read then finds it gone.
        ASSERT_TRUE(model->PushRecords({next, failing}));
        {
            std::unique_lock lock(gateMutex);
            // Unplugging must wait until the handler is running: the voltage has then been read
            // already, and only the open state's read meets the missing device.
            ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return inHandler; }));
        }
        ASSERT_TRUE(machine.Unplug(*model));
        {
            // The flag changes under the mutex, so the handler cannot check it, miss the
            // notification and then sleep through it.
            std::lock_guard lock(gateMutex);
            release = true;
        }
        gate.notify_all();
        break;
    }
    }
    // After a stall or a missing answer this shows that dispatching went on. In the Unplugged case
    // the analog notice came first, so it only confirms that its handler ran.
    ASSERT_TRUE(analog.WaitFor(1)) << "the next notice is dispatched";
    // The failure is traced on the poll thread, possibly after the analog event, so the entry is
    // waited for and not just counted.
    ASSERT_TRUE(WaitUntil([&] { return trace.Count("0x2020") == 1; }));
    // An unplugged device can no longer deliver the sentinel's notice or answer its read.
    if (GetParam() != ReadFailure::Unplugged) {
        ASSERT_NO_FATAL_FAILURE(Settle(open));
    }
    EXPECT_EQ(open.Size(), 0u);
    EXPECT_EQ(device->GetStatusOfLastCommand(), callersStatus);
    // Disconnecting has to work after each kind of failure, including with the device already
    // gone.
    device->Disconnect();
    EXPECT_FALSE(device->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Failures, ValveEventsFailure,
                         ::testing::Values(ReadFailure::Stall, ReadFailure::NoAnswer, ReadFailure::Unplugged),
                         [](const auto& p) {
                             // Turns the parameter into a readable test name; googletest requires
                             // such names to be unique within the suite.
                             switch (p.param) {
                             case ReadFailure::Stall: return std::string("Stall");
                             case ReadFailure::NoAnswer: return std::string("NoAnswer");
                             default: return std::string("Unplugged");
                             }
                         });

// How the wrapper goes while notices flow.
enum class Ending { Dispose, Destroy };

class ValveEventsEnding : public ValveEventsNet, public ::testing::WithParamInterface<Ending> {};

// Ends the wrapper in the middle of a steady stream of notices, then keeps the stream going to
// show that no handler runs once Dispose or the destructor has returned.
TEST_P(ValveEventsEnding, NoEventOnceTheWrapperIsGone)
{
    // Atomics, because handlers update them on the poll thread while the test thread reads them.
    std::atomic<uint64_t> events{0};
    std::atomic<bool> gone{false}, lateEvent{false};
    device->GetAnalogVoltageEvent += [&](int32_t) {
        if (gone)
            lateEvent = true;
        ++events;
    };
    device->IsValveOpenEvent += [&](uint16_t, bool) { ++events; };
    ASSERT_TRUE(Reading());
    model->SetLongForm(true);

    // Keeps a few packets queued at all times.
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        while (!stop) {
            // Tops the queue up with two notices whenever fewer than four packets wait, and sleeps
            // otherwise so that it neither floods the queue nor spins.
            if (model->Device().QueuedPackets(0x81) < 4)
                model->PushRecords({ValveControllerModel::Notice(0x2023, 0), ValveControllerModel::Notice(0x2020, 2)});
            else
                platform::SleepMs(1);
        }
    });
    // Kept in a variable and checked only after the join. A fatal assertion here would leave the
    // test with pusher still joinable, and destroying such a thread terminates the process.
    const bool flowing = WaitUntil([&] { return events.load() >= 50; });
    if (GetParam() == Ending::Dispose)
        device->Dispose();
    else
        device.reset();
    // Set as soon as the ending has returned. From here on a handler call is a failure, seen both
    // by lateEvent and by a count that moves past atEnd.
    gone = true;
    const uint64_t atEnd = events.load();
    // Nothing reads the endpoint any more, so nothing can be dispatched.
    EXPECT_EQ(model->Device().PendingReads(0x81), 0u);
    // The pusher is still offering notices during this pause, which gives a late dispatch the
    // chance to show itself.
    platform::SleepMs(20);
    stop = true;
    pusher.join();

    EXPECT_TRUE(flowing);
    EXPECT_FALSE(lateEvent.load());
    EXPECT_EQ(events.load(), atEnd);
    // Only a disposed wrapper can still be asked; a destroyed one has left the pointer null.
    // Subscribing to it must throw rather than start the push again.
    if (device) {
        EXPECT_FALSE(device->IsConnected());
        EXPECT_THROW(device->GetAnalogVoltageEvent += [](int32_t) {}, CUsbExceptionNet);
    }
}

// Here the ending begins while a dispatch is stuck in its read. It has to wait for that dispatch,
// event included, before it returns.
TEST_P(ValveEventsEnding, ADispatchInItsReadEndsBeforeTheWrapperGoes)
{
    // The device holds the open state's read until the test lets it answer.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool reading = false, answer = false;
    // Answers the read of valve 5 from a callback that first reports its arrival, then blocks
    // until the test allows the reply, an open state of 1.
    model->GetFirmware().On(RequestKey::In(kRequest, 0x2020, 5), [&](const auto&, auto) {
        std::unique_lock lock(gateMutex);
        reading = true;
        gate.notify_all();
        gate.wait_for(lock, std::chrono::seconds(10), [&] { return answer; });
        return emulator::ControlReply::Value(1);
    });
    // A shared counter records who finished first: the event should take 1 and the ending 2. An
    // ending that did not wait would take 1 itself.
    std::atomic<int> order{0};
    std::atomic<int> eventAt{0}, goneAt{0};
    device->IsValveOpenEvent += [&](uint16_t, bool) { eventAt = ++order; };
    ASSERT_TRUE(Reading());
    ASSERT_TRUE(model->Notify(0x2020, 5));
    {
        // Makes sure the dispatch is inside its read before the ending starts, and does so before
        // ender exists, so a failed assertion leaves no joinable thread behind.
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    // The ending blocks until the dispatch is over, so it needs a thread of its own; the test
    // thread has to stay free to open the gate.
    std::thread ender([&] {
        if (GetParam() == Ending::Dispose)
            device->Dispose();
        else
            device.reset();
        goneAt = ++order;
    });
    platform::SleepMs(50);  // the wrapper is going while its dispatch reads
    {
        std::lock_guard lock(gateMutex);
        answer = true;
    }
    gate.notify_all();
    ender.join();
    EXPECT_EQ(eventAt.load(), 1) << "the running dispatch ended first";
    EXPECT_EQ(goneAt.load(), 2);
}

// A handler that ends its own wrapper's events: by Dispose or Disconnect.
enum class FromHandler { Dispose, Disconnect };

class ValveEventsFromHandler : public ValveEventsNet, public ::testing::WithParamInterface<FromHandler> {};

// The handler runs on the poll thread, so Dispose and Disconnect are called from the very thread
// they stop. They must not wait for it to finish, and the notices behind the current one must be
// dropped.
TEST_P(ValveEventsFromHandler, AHandlerThatEndsTheEventsGetsNoFurtherOne)
{
    model->SetLongForm(true);
    Seen seen;
    std::atomic<bool> returned{false};
    device->IsValveOpenEvent += [&](uint16_t valve, bool) {
        seen.Add("open " + Str(uint32_t(valve)));
        if (GetParam() == FromHandler::Dispose)
            device->Dispose();
        else
            device->Disconnect();
        // Reached only if the call came back; a wait for its own thread would leave this false and
        // fail the test.
        returned = true;
    };
    device->GetAnalogVoltageEvent += [&](int32_t) { seen.Add("analog"); };
    ASSERT_TRUE(Reading());
    // Pushed in one call, so valve 2 and the voltage are right behind the notice whose handler
    // ends the events.
    ASSERT_TRUE(model->PushRecords({ValveControllerModel::Notice(0x2020, 1), ValveControllerModel::Notice(0x2020, 2),
                                    ValveControllerModel::Notice(0x2023, 0)}));
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return model->Device().PendingReads(0x81) == 0; })) << "the push ended";
    // Leaves time for a wrongly continued dispatch to add its line before the list is checked.
    platform::SleepMs(20);
    EXPECT_EQ(seen.Lines(), std::vector<std::string>{"open 1"});
    EXPECT_FALSE(device->IsConnected());
    if (GetParam() == FromHandler::Disconnect) {
        // Connected again, the events flow again.
        ASSERT_EQ(device->Connect(InstrumentMachine::EntryOf(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE, SerialOf(*model))),
                  0u);
        // No handler is subscribed again here: the earlier subscriptions outlive the disconnect,
        // and connecting alone restarts the reading.
        ASSERT_TRUE(Reading());
        ASSERT_TRUE(model->Notify(0x2023, 0));
        // The second line comes from the analog handler subscribed at the start; the first is
        // still "open 1".
        EXPECT_TRUE(seen.WaitFor(2));
    }
}

INSTANTIATE_TEST_SUITE_P(Handlers, ValveEventsFromHandler, ::testing::Values(FromHandler::Dispose, FromHandler::Disconnect),
                         [](const auto& p) {
                             return std::string(p.param == FromHandler::Dispose ? "Dispose" : "Disconnect");
                         });

// Runs both ending tests once with an explicit Dispose and once with the wrapper destroyed.
INSTANTIATE_TEST_SUITE_P(Endings, ValveEventsEnding, ::testing::Values(Ending::Dispose, Ending::Destroy),
                         [](const auto& p) {
                             return std::string(p.param == Ending::Dispose ? "Dispose" : "Destroy");
                         });

}  // namespace
}  // namespace vek::testing
