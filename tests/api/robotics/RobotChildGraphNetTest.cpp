// The child graphs of the robot family devices, one table over the classes,
// native and through the object API, each against its composite emulated
// robot on lockstep virtual time:
// - Connect connects every unit on the robot's handle: each unit's request
//   reaches the one emulated device (its log, and the unit's answer comes
//   back), and only the robot's status poll reads endpoint 0x81 (one read
//   pending, one poll worker; an acquisition unit on the robot's poll
//   starts none);
// - a move and a table wait on the one poll are tracked apart (either may
//   end first);
// - Disconnect stops the poll, ends a pending move and table wait with
//   0xE0100600, disconnects every unit and leaves no read pending;
// - a second Connect works the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/robotics/FamilyFixture.h"
#include "api/robotics/RobotFamilyDevicesNet.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"

namespace Vek::Usb::test {
namespace {

// The status of a call, from CUsbExceptionNet or a native CUsbException.
uint32_t AnyStatusOf(const std::function<void()>& call)
{
    // Native classes and wrappers throw different types with different accessors. Folding both
    // into one number, 0 for a normal return, lets one test body judge either form.
    try {
        call();
        return 0;
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    } catch (const CUsbException& e) {
        return e.GetStatus();
    }
}

// One request through a unit: true when its answer came back from the model.
struct Probe {
    std::string what;
    // Request and value are what the test looks for in the device's log after the probe has run.
    uint8_t request;
    std::optional<uint16_t> value;  // unset: any wValue (bus messages)
    // Sends the request and compares the answer. It holds references to the unit and the model, so
    // it may run only while both exist.
    std::function<bool()> reached;
};

// A robot made for a case, native or wrapped, seen the same way.
struct Graph {
    // Keeps the robot alive whatever its class; the shared_ptr still deletes it as the type it was
    // made with. The functions and probes below hold plain pointers and references into this
    // object, so they must not outlive it.
    std::shared_ptr<void> owner;
    std::function<uint32_t(const CVekUsbListEntryNet&)> connect;
    std::function<void()> disconnect;
    std::function<bool()> connected;
    CZarvoDevice* native = nullptr;  // the native robot (its units among its associated devices)
    // The expected count, which the test compares with the list of associated devices. Functions
    // that are not devices of their own are probed but not counted.
    size_t units = 0;                // devices associated to the native robot
    std::vector<Probe> probes;
    std::function<void()> move;   // a move of X to 100 without limit
    std::function<void()> table;  // a table without limit (none: the robot has no tables)
};

using Scene = FamilyScene;

// Robot probes every class has: the robot's own request.
template <class R>
Probe RobotProbe(R& robot)
{
    // NullCommand has no answer to compare, so the probe just reports true. Its evidence is the
    // entry with value 0x907 in the device's log.
    return {"robot", emu::kRobotRequest, 0x907, [&robot] {
                robot.NullCommand(7);
                return true;
            }};
}

// Builds the part that is the same for the native classes; the caller adds the units' probes and
// the table. The lambdas capture the raw pointer, not the shared_ptr, and leave ownership to
// Graph::owner.
template <class N>
Graph NativeGraph(size_t units)
{
    auto robot = std::make_shared<N>();
    Graph g;
    g.owner = robot;
    g.native = robot.get();
    g.units = units;
    // The native Connect takes the native list entry, which the wrapper's entry gives out as a
    // pointer.
    g.connect = [r = robot.get()](const CVekUsbListEntryNet& e) { return r->Connect(*e.GetUnManagedPointer()); };
    g.disconnect = [r = robot.get()] { r->Disconnect(); };
    g.connected = [r = robot.get()] { return r->IsConnected(); };
    g.move = [r = robot.get()] { r->MoveAbs(1, 1, 100, 0); };
    g.probes.push_back(RobotProbe(*robot));
    return g;
}

// The same for a wrapper class, whose Connect takes the list entry as it is. The poll loop and the
// associated devices are still examined on the native robot inside the wrapper.
template <class A>
Graph ApiGraph(size_t units)
{
    auto robot = std::make_shared<A>();
    Graph g;
    g.owner = robot;
    g.native = robot->GetZarvoDevice();
    g.units = units;
    g.connect = [r = robot.get()](const CVekUsbListEntryNet& e) { return r->Connect(e); };
    g.disconnect = [r = robot.get()] { r->Disconnect(); };
    g.connected = [r = robot.get()] { return r->IsConnected(); };
    g.move = [r = robot.get()] { r->MoveAbs(1, 1, 100, 0); };
    g.probes.push_back(RobotProbe(*robot));
    return g;
}

// An unchecked cast from void: R must be exactly the class the graph was built with. A base class
// compiles too, but may give a wrong address.
template <class R>
R& Of(const Graph& g)
{
    return *static_cast<R*>(g.owner.get());
}

// ---- the units' probes, shared by the native and the wrapped forms ----

template <class Dacq>
Probe DacqProbe(emu::CompositeRobot& model, Dacq& dacq)
{
    // The model is given the value just before the read, so a getter that answered without asking
    // the device would not know it. The other units' probes that plant a value work the same way.
    return {"acquisition unit", emu::kRobotDacqRequest, 0x0002, [&model, &dacq] {
                model.Dacq()->SetValue(0x0002, 0, 3);
                return dacq.GetSimulation() == 3;
            }};
}

template <class Fluid>
Probe FluidProbe(emu::CompositeRobot& model, Fluid& fluid)
{
    return {"fluid unit", emu::kFluidControlRequest, 0x81, [&model, &fluid] {
                model.Fluid()->SetValue(0x81, 0, 5);
                return fluid.GetValve() == 5;
            }};
}

template <class Sensor>
Probe SensorProbe(emu::CompositeRobot& model, Sensor& sensor)
{
    // The wValue is left open here, so any logged bus request counts; the latency 9 coming back
    // shows that the right sensor was reached.
    return {"sensor", emu::kBusRequest, std::nullopt, [&model, &sensor] {
                model.Sensor()->SetValue(emu::kGroupSensor, 3, 0, 9);
                return sensor.GetLatency(emu::kSensorBus, emu::kSensorAddress) == 9;
            }};
}

template <class Teer>
Probe TeerProbe(emu::CompositeRobot& model, Teer& teer)
{
    return {"TEER unit", emu::kInstrumentRequest, 0x3101, [&model, &teer] {
                model.Teer()->SetValue(0x3101, 1234);
                return teer.GetPeriod_us() == 1234;
            }};
}

template <class Temp, class Program>
std::vector<Probe> ZomProbes(emu::CompositeRobot& model, Temp& temp, Program& program)
{
    // Both units use the robot's own bRequest, so only the wValue, 0x1402 or 0x1400, tells their
    // log entries from each other and from the robot's 0x907.
    return {{"ZOM temperature", emu::kRobotRequest, 0x1402,
             [&model, &temp] {
                 model.Zom()->SetRegister(2, 1, 370);
                 return temp.GetSollTemp(2) == 370;
             }},
            {"ZOM program", emu::kRobotRequest, 0x1400, [&model, &program] {
                 model.Zom()->SetState(5);
                 return program.GetState() == 5;
             }}};
}

Probe NativeGilsonProbe(emu::CompositeRobot& model, CGilsonDevice& gilson)
{
    // The length is checked along with the text: 2 for "ok", without a terminator. The buffer
    // starts zeroed, so stale characters can't match.
    return {"liquid-handler bridge", emu::kInstrumentRequest, 0x904, [&model, &gilson] {
                model.Bridge()->SetLastAnswer({'o', 'k'});
                char answer[32] = {};
                uint32_t got = 0;
                gilson.GetLastAnswer(sizeof answer, answer, &got);
                return got == 2 && answer[0] == 'o' && answer[1] == 'k';
            }};
}

Probe ApiGilsonProbe(emu::CompositeRobot& model, CGilsonDeviceNet& gilson)
{
    return {"liquid-handler bridge", emu::kInstrumentRequest, 0x904, [&model, &gilson] {
                model.Bridge()->SetLastAnswer({'o', 'k'});
                return gilson.GetLastAnswer() == "ok";
            }};
}

template <class Port>
Probe SerialProbe(emu::CompositeRobot& model, Port& port)
{
    // Compared with the model's own count and not with 3: the probe runs after each of the two
    // connects and feeds three bytes each time, so earlier bytes may still be waiting.
    return {"serial port", emu::kInstrumentRequest, 0x403, [&model, &port] {
                model.SerialPort()->Feed({1, 2, 3});
                return port.GetBytesAvailable() == int32_t(model.SerialPort()->Available());
            }};
}

template <class WepDacq>
Probe WepDacqProbe(WepDacq& dacq)
{
    // 25000 is the rate that FamilyScene gives the emulated acquisition layout; the two must be
    // changed together.
    return {"acquisition unit", 0x46, std::nullopt, [&dacq] { return dacq.GetSamplerate(0) == 25000; }};
}

// The factories take the model because the probes they build are bound to it. They run inside the
// test, once the scene exists.
struct GraphCase {
    const char* name;
    RobotSystem system;
    std::function<Graph(emu::CompositeRobot&)> native;
    std::function<Graph(emu::CompositeRobot&)> api;
};

// The number passed to NativeGraph or ApiGraph is the count of associated devices expected. A
// class that gains or loses a unit needs its number changed here, in both forms where the wrapper
// has units of its own.
std::vector<GraphCase> Cases()
{
    return {
        {"Stator", RobotSystem::Stator, [](auto&) { return NativeGraph<CZarvoStatorDevice>(0); },
         [](auto&) { return ApiGraph<CZarvoStatorDeviceNet>(0); }},
        {"Inject", RobotSystem::Inject, [](auto&) { return NativeGraph<CZarvoInjectDevice>(0); },
         [](auto&) { return ApiGraph<CZarvoInjectDeviceNet>(0); }},
        {"Glk", RobotSystem::Glk, [](auto&) { return NativeGraph<CGLKDevice>(0); },
         [](auto&) { return ApiGraph<CGLKDeviceNet>(0); }},
        {"Cendrix", RobotSystem::Cendrix,
         [](emu::CompositeRobot& m) {
             Graph g = NativeGraph<CCendrixDevice>(3);
             auto& r = Of<CCendrixDevice>(g);
             g.probes.push_back(DacqProbe(m, *r.GetZarvoDacq()));
             g.probes.push_back(FluidProbe(m, *r.GetZarvoFluidDevice()));
             g.probes.push_back(NativeGilsonProbe(m, *r.GetGilsonDevice()));
             // A robot takes part in the table steps of the test just by setting this function;
             // where it stays empty, only the move is run.
             g.table = [&r] { r.GetZarvoDacq()->RunTable(); };
             return g;
         },
         [](emu::CompositeRobot& m) {
             // The wrapper's own units beside the native robot's.
             Graph g = ApiGraph<CCendrixDeviceNet>(6);
             auto& r = Of<CCendrixDeviceNet>(g);
             g.probes.push_back(DacqProbe(m, r.GetZarvoDacq()));
             g.probes.push_back(FluidProbe(m, r.GetZarvoFluidDevice()));
             g.probes.push_back(ApiGilsonProbe(m, r.GetGilsonDevice()));
             // Checked from both ends: the switch must have changed in the model, and reading it
             // back through the extension must agree.
             g.probes.push_back({"LED extension", emu::kBusRequest, std::nullopt, [&m, &r] {
                                     r.GetVekBus_Extension().SetLEDSwitch(emu::kLedBus, emu::kLedAddress, 1);
                                     return m.LedSwitch() == 1 &&
                                            r.GetVekBus_Extension().GetLEDSwitch(emu::kLedBus, emu::kLedAddress) == 1;
                                 }});
             g.table = [&r] { r.GetZarvoDacq().RunTable(); };
             return g;
         }},
        {"TeerMachine", RobotSystem::TeerMachine,
         [](emu::CompositeRobot& m) {
             // The TEER function is reached through the robot but is not an associated device,
             // hence 0 units with a probe all the same.
             Graph g = NativeGraph<CTEERMachineDevice>(0);
             g.probes.push_back(TeerProbe(m, *Of<CTEERMachineDevice>(g).GetTEERFunction()));
             return g;
         },
         [](emu::CompositeRobot& m) {
             Graph g = ApiGraph<CTEERMachineDeviceNet>(0);
             g.probes.push_back(TeerProbe(m, Of<CTEERMachineDeviceNet>(g).TEERFunctionNet()));
             return g;
         }},
        {"Tremac", RobotSystem::Tremac,
         [](emu::CompositeRobot& m) {
             Graph g = NativeGraph<CTremacDevice>(1);
             auto& r = Of<CTremacDevice>(g);
             g.probes.push_back(DacqProbe(m, *r.GetZarvoDacq()));
             g.table = [&r] { r.GetZarvoDacq()->RunTable(); };
             return g;
         },
         [](emu::CompositeRobot& m) {
             // Two units where the native form has one: the wrapper brings its own acquisition
             // unit beside the native robot's. Encapsulator goes from 1 to 2 and Wep from 2 to 4
             // likewise.
             Graph g = ApiGraph<CTremacDeviceNet>(2);
             auto& r = Of<CTremacDeviceNet>(g);
             g.probes.push_back(DacqProbe(m, r.ZarvoDacq()));
             g.table = [&r] { r.ZarvoDacq().RunTable(); };
             return g;
         }},
        {"Encapsulator", RobotSystem::Encapsulator,
         [](emu::CompositeRobot& m) {
             Graph g = NativeGraph<CEncapsulatorDevice>(1);
             g.probes.push_back(FluidProbe(m, *Of<CEncapsulatorDevice>(g).GetZarvoFluidDevice()));
             return g;
         },
         [](emu::CompositeRobot& m) {
             Graph g = ApiGraph<CEncapsulatorDeviceNet>(2);
             g.probes.push_back(FluidProbe(m, Of<CEncapsulatorDeviceNet>(g).GetZarvoFluidDevice()));
             return g;
         }},
        {"Wep", RobotSystem::Wep,
         [](emu::CompositeRobot& m) {
             // The acquisition unit is probed, but no table is set, so the test runs only moves on
             // this robot.
             Graph g = NativeGraph<CWEPDevice>(2);
             auto& r = Of<CWEPDevice>(g);
             g.probes.push_back(WepDacqProbe(*r.GetWEPDacq()));
             g.probes.push_back(SerialProbe(m, *r.GetSerialPort()));
             return g;
         },
         [](emu::CompositeRobot& m) {
             Graph g = ApiGraph<CWEPDeviceNet>(4);
             auto& r = Of<CWEPDeviceNet>(g);
             g.probes.push_back(WepDacqProbe(r.WEPDacq()));
             g.probes.push_back(SerialProbe(m, r.SerialPort()));
             return g;
         }},
        {"MeasureTable", RobotSystem::MeasureTable,
         [](emu::CompositeRobot& m) {
             Graph g = NativeGraph<CMeasureTableDevice>(0);
             g.probes.push_back(SensorProbe(m, *Of<CMeasureTableDevice>(g).GetSensor()));
             return g;
         },
         [](emu::CompositeRobot& m) {
             Graph g = ApiGraph<CMeasureTableDeviceNet>(0);
             g.probes.push_back(SensorProbe(m, Of<CMeasureTableDeviceNet>(g).Sensor()));
             return g;
         }},
        {"Zom", RobotSystem::Zom,
         [](emu::CompositeRobot& m) {
             Graph g = NativeGraph<CZOMDevice>(0);
             auto& r = Of<CZOMDevice>(g);
             // The returned vector lives until the loop ends, so its probes can be moved out
             // instead of copied.
             for (Probe& p : ZomProbes(m, *r.GetZOMTemp(), *r.GetZOMProgram()))
                 g.probes.push_back(std::move(p));
             g.probes.push_back(SensorProbe(m, *r.GetSensor()));
             return g;
         },
         [](emu::CompositeRobot& m) {
             Graph g = ApiGraph<CZOMDeviceNet>(0);
             auto& r = Of<CZOMDeviceNet>(g);
             for (Probe& p : ZomProbes(m, r.ZOMTemp(), r.ZOMProgram()))
                 g.probes.push_back(std::move(p));
             g.probes.push_back(SensorProbe(m, r.Sensor()));
             return g;
         }},
        {"RudizIveder", RobotSystem::RudizIveder, [](auto&) { return NativeGraph<CRudizIvederDevice>(0); },
         [](emu::CompositeRobot& m) {
             // The sensor exists in the object API only.
             Graph g = ApiGraph<CRudizIvederDeviceNet>(0);
             g.probes.push_back(SensorProbe(m, Of<CRudizIvederDeviceNet>(g).Sensor()));
             return g;
         }},
    };
}

// One case in one of its two forms; the flag picks the factory and the suffix of the test name.
struct GraphParam {
    GraphCase c;
    bool api;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages; without it
// the parameter would be shown as raw bytes.
void PrintTo(const GraphParam& p, std::ostream* os) { *os << p.c.name << (p.api ? " (object API)" : " (native)"); }

// Every case appears twice, native first and then through the object API.
std::vector<GraphParam> Params()
{
    std::vector<GraphParam> out;
    for (const GraphCase& c : Cases()) {
        out.push_back({c, false});
        out.push_back({c, true});
    }
    return out;
}

class RobotChildGraphNet : public ::testing::TestWithParam<GraphParam> {
protected:
    const GraphParam& P() const { return GetParam(); }
    emu::CompositeRobot& Model() { return scene.Robot(P().c.system); }
    vek::emulator::EmulatedDevice& Device() { return Model().Device(); }
    // Workers are counted by thread name, so a second poll started by a unit would show up as a
    // count of 2.
    size_t StatusWorkers() { return vek::testing::ThreadsNamed(vek::testing::kStatusPipeThread); }

    // Connected: the robot, every unit, one read on 0x81, one poll worker.
    void ExpectConnected(Graph& g)
    {
        EXPECT_TRUE(g.connected());
        // Fatal, because the checks after it make little sense on a wrong graph. It only leaves
        // this method, which is why the test calls it within ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(g.native->GetAssociatedDevices().size(), g.units);
        for (CVekUsb* unit : g.native->GetAssociatedDevices())
            EXPECT_TRUE(unit->IsConnected());
        EXPECT_TRUE(g.native->GetLoopPointer()->IsPolling());
        // The read is posted and the worker appears on another thread, so both are waited for in
        // real time instead of being checked at once.
        EXPECT_TRUE(Eventually([&] { return Device().PendingReads(emu::kRobotStatusEndpoint) == 1; }));
        EXPECT_TRUE(Eventually([&] { return StatusWorkers() == 1; }));
        // Connecting may send some of the same requests. Clearing the log first makes sure that an
        // entry found below came from a probe.
        Device().GetFirmware().Log().Clear();
        for (const Probe& p : g.probes) {
            SCOPED_TRACE(p.what);
            EXPECT_TRUE(p.reached());
            bool logged = false;
            // An unset value accepts any entry with the right bRequest; otherwise the wValue has
            // to match too.
            for (const LoggedRequest& e : LogOf(Model(), p.request))
                logged = logged || !p.value || e.value == *p.value;
            EXPECT_TRUE(logged);
        }
    }

    static bool Eventually(const std::function<bool()>& condition)
    {
        return vek::testing::RealWaitUntil(condition, 10000);
    }

    // One robot per test, and time is gated on it. As a fixture member the scene outlives the
    // graph, which is a local of the test body, so the robot object is gone before its device.
    Scene scene{{P().c.system}};
};

TEST_P(RobotChildGraphNet, TheGraphConnectsWaitsAndDisconnectsTogether)
{
    Graph g = GetParam().api ? GetParam().c.api(Model()) : GetParam().c.native(Model());
    const auto entry = scene.Entry(P().c.system);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(g.connect(*entry), 0u);
    // A share of the loop is kept because it is questioned after the disconnect, and the waits
    // after the second connect run on it again.
    std::shared_ptr<CZarvoStatusPollLoop> loop = g.native->ShareLoop();
    // The time driver has to know the loop before the first wait, since virtual time moves in step
    // with it.
    scene.time.Watch(loop);
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(g));

    if (g.table) {
        // The move and the table are tracked apart: either ends first.
        struct Order {
            const char* what;
            Millis tableTime;
            Millis moveLate;
            bool moveFirst;
        };
        // In the first round the table takes 300 ms and the move is not delayed, so the move ends
        // first. In the second the table takes 20 ms and the move comes 300 ms late, so the table
        // does. A wait that ended on the other's signal would break one of the two orders.
        for (const Order& o : {Order{"move first", 300, 0, true}, Order{"table first", 20, 300, false}}) {
            SCOPED_TRACE(o.what);
            Model().Dacq()->SetTableTime(o.tableTime);
            Model().Robot().ScriptNextMovement(emu::MovementScript().Late(o.moveLate));
            // The move always goes to 100, so X is put back to 0; otherwise the second round would
            // start at its target.
            Model().Robot().Controller(1).SetPosition(0, 0);
            Millis moveEnd = 0, tableEnd = 0;
            const auto statuses = RunWaits(
                scene.time, *loop,
                {[&] {
                     // The end time is taken before the status is thrown again, and the status
                     // leaves as CUsbExceptionNet whichever form failed, so RunWaits sees one
                     // type. The times are read only after RunWaits has joined the threads.
                     const uint32_t s = AnyStatusOf(g.move);
                     moveEnd = vek::platform::NowMs();
                     if (s)
                         throw CUsbExceptionNet(s);
                 },
                 [&] {
                     const uint32_t s = AnyStatusOf(g.table);
                     tableEnd = vek::platform::NowMs();
                     if (s)
                         throw CUsbExceptionNet(s);
                 }},
                {});
            EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 0}));
            EXPECT_EQ(moveEnd < tableEnd, o.moveFirst) << moveEnd << " " << tableEnd;
        }
    }

    // A disconnect ends what waits, with the poll; nothing reads 0x81 after.
    Model().Robot().ScriptNextMovement(emu::MovementScript().Withhold());
    if (Model().Dacq())
        Model().Dacq()->WithholdTableEnds(true);
    Model().Robot().Controller(1).SetPosition(0, 0);
    // Throws even when the status is 0, so a wait that ended normally is not taken for an
    // interrupted one: it reports 0, not 0xE0100600.
    std::vector<std::function<void()>> waits = {[&] { throw CUsbExceptionNet(AnyStatusOf(g.move)); }};
    if (g.table)
        waits.push_back([&] { throw CUsbExceptionNet(AnyStatusOf(g.table)); });
    // The disconnect is passed as the action, which RunWaits starts only when the loop counts as
    // many waiters as there are calls. Started sooner, it could find a call that had not begun to
    // wait.
    const auto ended = RunWaits(scene.time, *loop, waits, [&] { g.disconnect(); });
    EXPECT_EQ(ended, std::vector<uint32_t>(waits.size(), 0xE0100600u));
    EXPECT_FALSE(g.connected());
    EXPECT_FALSE(loop->IsPolling());
    // The units stay in the list of associated devices after a disconnect; only their connection
    // is gone.
    for (CVekUsb* unit : g.native->GetAssociatedDevices())
        EXPECT_FALSE(unit->IsConnected());
    EXPECT_TRUE(Eventually([&] { return Device().PendingReads(emu::kRobotStatusEndpoint) == 0; }));
    EXPECT_TRUE(Eventually([&] { return StatusWorkers() == 0; }));

    // Connected again, the whole graph works again.
    if (Model().Dacq())
        Model().Dacq()->WithholdTableEnds(false);
    // The same robot object and list entry are used again, so state left over from the first
    // connection would show up here. The probes run again as well.
    ASSERT_EQ(g.connect(*entry), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(g));
    Model().Robot().Controller(1).SetPosition(0, 0);
    std::vector<std::function<void()>> again = {g.move};
    if (g.table)
        again.push_back(g.table);
    // The move and the table run side by side once more, with no action, as both now end by
    // themselves.
    EXPECT_EQ(RunWaits(scene.time, *loop, again, {}), std::vector<uint32_t>(again.size(), 0u));
    g.disconnect();
}

// The names may hold only letters, digits and underscores, so the text from PrintTo, with its
// spaces and brackets, won't do. The Cendrix case becomes CendrixNative and CendrixNet.
INSTANTIATE_TEST_SUITE_P(Classes, RobotChildGraphNet, ::testing::ValuesIn(Params()),
                         [](const ::testing::TestParamInfo<GraphParam>& param) {
                             return std::string(param.param.c.name) + (param.param.api ? "Net" : "Native");
                         });

}  // namespace
}  // namespace Vek::Usb::test
