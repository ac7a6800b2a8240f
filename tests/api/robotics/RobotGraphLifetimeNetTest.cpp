// The lifetimes of the robot family graphs, one table of orders, each step's
// outcome checked (under the sanitizers: no leak, no object used after it
// was freed): a native robot deleted connected or not; a wrapped robot
// disposed connected or not, and twice; a wrapper's unit disposed by the
// caller before its robot (the robot's disposal then leaves it alone); a
// robot disposed while its units' wrappers live on (their commands then
// answer 0xE0100013); an acquisition unit made on a robot wrapper that goes
// first (its table waits end with 0xE0100600); the TEER machine's
// measuring unit after its machine was disposed (0xE0100013). After every
// order nothing reads the robot's status endpoint and no poll worker is
// left.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/robotics/FamilyFixture.h"
#include "api/robotics/RobotFamilyDevicesNet.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"

namespace Vek::Usb::test {
namespace {

// Runs a table of call orders against emulated robots and compares each step's status with an
// expected number. A row names the robot system its scene needs and holds a body; the fixture
// builds the scene, the one parameterised test wraps it in an Order, and the body creates, uses
// and destroys its robot through that. The robots are locals of the body, so they are gone before
// the fixture's destructor looks for reads and workers left behind. Rows that wait for a table on
// a second thread connect first, then call Watch, then start the wait.
constexpr uint32_t kNoHandle = 0xE0100013;
// Differs from kNoHandle in that it reports a stopped status poll, not a missing device handle;
// one row expects both from the same unit, depending on how RunTable is called.
constexpr uint32_t kPollStopped = 0xE0100600;

// Wrappers and native classes throw different exception types, so both are caught and reduced to
// one number. 0 means the call returned normally, and its return value is dropped. An exception of
// another type passes through and fails the test.
uint32_t AnyStatusOf(const std::function<void()>& call)
{
    try {
        call();
        return 0;
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    } catch (const CUsbException& e) {
        return e.GetStatus();
    }
}

class Order;
using OrderBody = std::function<void(Order&)>;

// The system is used twice, for the fixture's scene and for the Order, and must match the robot
// class that the body creates.
struct OrderCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    RobotSystem system;
    OrderBody body;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OrderCase; without it a failure would print the struct's raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// What an order's body works with: the scene, the entry, and its steps.
class Order {
public:
    Order(FamilyScene& scene, RobotSystem system) : m_scene(scene), m_system(system) {}

    emu::CompositeRobot& Model() { return m_scene.Robot(m_system); }
    const CVekUsbListEntryNet& Entry()
    {
        // Looked up at the first use and then kept, so a row that connects twice uses the same
        // entry both times. The reference is good for as long as the Order lives.
        if (!m_entry)
            m_entry = m_scene.Entry(m_system);
        return *m_entry;
    }
    // Takes the native robot, so rows with a wrapper pass its GetZarvoDevice(). The rows that use
    // it call it right after the connect.
    void Watch(CZarvoDevice* robot) { m_scene.time.Watch(robot->ShareLoop()); }
    TimeDriver& Time() { return m_scene.time; }

    // One step: its outcome must be the one expected.
    void Step(const std::string& what, uint32_t status, uint32_t expected)
    {
        // A failed step is reported but does not stop the body, so the steps after a failed
        // connect still run and may fail as a consequence.
        EXPECT_EQ(status, expected) << "step: " << what;
    }
    void Step(const std::string& what, const std::function<void()>& call, uint32_t expected)
    {
        Step(what, AnyStatusOf(call), expected);
    }

private:
    FamilyScene& m_scene;
    RobotSystem m_system;
    std::optional<CVekUsbListEntryNet> m_entry;
};

// A table wait on a thread of its own that the step after it ends; its status.
uint32_t TableWaitEndedBy(Order& o, CZarvoDacqNet& unit, const std::function<void()>& end)
{
    // Fetched before the wait starts, because the call that ends the wait may dispose the robot
    // the unit belongs to.
    CZarvoStatusPollLoop& loop = *unit.GetZarvoDacq()->GetLoopPointer();
    // With the table ends withheld, the robot cannot finish the table by itself, so the status
    // belongs to the disposal and not to a normal end.
    o.Model().Dacq()->WithholdTableEnds(true);
    // One wait goes in, so the front of the result is its status.
    const auto statuses = RunWaits(o.Time(), loop, {[&] { unit.RunTable(); }}, end);
    return statuses.front();
}

// The bodies capture nothing and are only stored here. Each runs later with an Order of its own,
// so no row depends on another.
std::vector<OrderCase> Cases()
{
    return {
        {"NativeDeletedConnected", RobotSystem::Cendrix,
         [](Order& o) {
             auto robot = std::make_unique<CCendrixDevice>();
             // The native Connect takes the native entry behind the wrapper's and returns its
             // status, so it goes to Step as a number and not as a call.
             o.Step("connect", robot->Connect(*o.Entry().GetUnManagedPointer()), 0);
             o.Watch(robot.get());
             o.Step("its unit answers", [&] { robot->GetZarvoDacq()->GetSimulation(); }, 0);
             robot.reset();  // deleted connected: the units go first, then the robot
         }},
        {"NativeDeletedDisconnected", RobotSystem::Wep,
         [](Order& o) {
             auto robot = std::make_unique<CWEPDevice>();
             o.Step("connect", robot->Connect(*o.Entry().GetUnManagedPointer()), 0);
             robot->Disconnect();
             // The disconnect leaves the port object in place: the call must be refused with a
             // status, not reach a freed object.
             o.Step("its port after the disconnect", [&] { robot->GetSerialPort()->GetBytesAvailable(); }, kNoHandle);
             // Here the destructor meets a robot whose connection has already been let go.
             robot.reset();
         }},
        {"NativeTeerMachineDeletedConnected", RobotSystem::TeerMachine,
         [](Order& o) {
             auto robot = std::make_unique<CTEERMachineDevice>();
             o.Step("connect", robot->Connect(*o.Entry().GetUnManagedPointer()), 0);
             o.Step("its TEER unit answers", [&] { robot->GetTEERFunction()->GetPeriod_us(); }, 0);
             robot.reset();
         }},
        {"WrapperDisposedConnectedThenTwice", RobotSystem::Cendrix,
         [](Order& o) {
             CCendrixDeviceNet robot;
             o.Step("connect", robot.Connect(o.Entry()), 0);
             o.Watch(robot.GetZarvoDevice());
             robot.Dispose();
             // IsConnected runs outside AnyStatusOf, so it must answer false after the disposal;
             // an exception would end the row.
             o.Step("connected after dispose", robot.IsConnected() ? 1 : 0, 0);
             o.Step("a command after dispose", [&] { robot.NullCommand(1); }, kNoHandle);
             // The unit is fetched inside the call, so the step covers both the accessor on a
             // disposed robot and the command on its unit.
             o.Step("the acquisition unit after its robot", [&] { robot.GetZarvoDacq().GetSimulation(); }, kNoHandle);
             o.Step("the fluid unit after its robot", [&] { robot.GetZarvoFluidDevice().GetPumpSpeed(0); }, kNoHandle);
             o.Step("the bridge after its robot", [&] { robot.GetGilsonDevice().GetLastAnswer(); }, kNoHandle);
             o.Step("the extension after its robot",
                    [&] { robot.GetVekBus_Extension().GetLEDSwitch(emu::kLedBus, emu::kLedAddress); }, kNoHandle);
             o.Step("the axis LED after its robot", [&] { robot.GetAxisLED(); }, kNoHandle);
             robot.Dispose();  // a second time: nothing
             // Disposal is final, unlike Disconnect, after which the same wrapper can connect
             // again. The refusal comes back as a return value.
             o.Step("connect after dispose", robot.Connect(o.Entry()), kNoHandle);
         }},
        {"WrapperDisposedDisconnected", RobotSystem::Zom,
         [](Order& o) {
             CZOMDeviceNet robot;
             o.Step("connect", robot.Connect(o.Entry()), 0);
             // Proves that the sensor worked, so that its refusal below can be put down to the
             // disposal.
             o.Step("its sensor answers", [&] { robot.Sensor().GetLatency(emu::kSensorBus, emu::kSensorAddress); }, 0);
             robot.Disconnect();
             robot.Dispose();
             o.Step("its temperature function after it", [&] { robot.ZOMTemp().GetSollTemp(1); }, kNoHandle);
             o.Step("its program function after it", [&] { robot.ZOMProgram().GetState(); }, kNoHandle);
             o.Step("its sensor after it",
                    [&] { robot.Sensor().GetLatency(emu::kSensorBus, emu::kSensorAddress); }, kNoHandle);
         }},
        {"UnitsDisposedBeforeTheirRobot", RobotSystem::Cendrix,
         [](Order& o) {
             CCendrixDeviceNet robot;
             o.Step("connect", robot.Connect(o.Entry()), 0);
             o.Watch(robot.GetZarvoDevice());
             robot.GetZarvoDacq().Dispose();
             robot.GetGilsonDevice().Dispose();
             robot.GetVekBus_Extension().Dispose();
             // The three disposed units must have left the native robot's list; 4 are still
             // associated.
             o.Step("units left on the robot", uint32_t(robot.GetZarvoDevice()->GetAssociatedDevices().size()), 4);
             o.Step("a disposed unit", [&] { robot.GetZarvoDacq().GetSimulation(); }, kNoHandle);
             // GetAxisLED is called on the robot, yet it is refused while MoveAbsZ still works: it
             // depends on one of the disposed units.
             o.Step("a disposed function", [&] { robot.GetAxisLED(); }, kNoHandle);
             o.Step("a unit left", [&] { robot.GetZarvoFluidDevice().GetValve(); }, 0);
             o.Step("the robot still moves", [&] { robot.MoveAbsZ(100); }, 0);
             // The second connect has to manage with the shortened list of units and bring the
             // remaining ones back.
             robot.Disconnect();
             o.Step("connect again", robot.Connect(o.Entry()), 0);
             o.Step("a unit left, again", [&] { robot.GetZarvoFluidDevice().GetValve(); }, 0);
             // The robot's own disposal (connected) leaves the disposed ones alone.
         }},
        {"WepWrapperDisposedWhileItsUnitsLive", RobotSystem::Wep,
         [](Order& o) {
             auto robot = std::make_unique<CWEPDeviceNet>();
             o.Step("connect", robot->Connect(o.Entry()), 0);
             o.Step("its port answers", [&] { robot->SerialPort().GetBytesAvailable(); }, 0);
             // Only the disposal happens here. The wrapper object lives until the reset below, so
             // its units can still be reached and must refuse by themselves.
             robot->Dispose();
             o.Step("its port after it", [&] { robot->SerialPort().GetBytesAvailable(); }, kNoHandle);
             o.Step("its acquisition unit after it", [&] { robot->WEPDacq().GetSamplerate(0); }, kNoHandle);
             o.Step("its port connected after it", robot->SerialPort().IsConnected() ? 1 : 0, 0);
             robot.reset();
         }},
        {"UnitOnARobotWrapperThatGoesFirst", RobotSystem::Tremac,
         [](Order& o) {
             // Held by pointer so that the robot can be destroyed before the unit; as two plain
             // locals they would go in the opposite order.
             auto robot = std::make_unique<CZarvoDeviceNet>();
             CZarvoDacqNet unit(*robot);
             unit.AssociateToThis(robot.get());
             o.Step("connect", robot->Connect(o.Entry()), 0);
             o.Watch(robot->GetZarvoDevice());
             // The robot is disposed while another thread is inside RunTable, so the wait has to
             // be woken and must not touch the robot afterwards.
             o.Step("a table wait while the robot goes",
                    TableWaitEndedBy(o, unit, [&] { robot->Dispose(); }), kPollStopped);
             robot.reset();
             // The two forms of the wait fail differently: without a time-out the stopped poll is
             // reported, with a time-out of 100 the missing handle is.
             o.Step("a table wait after the robot", [&] { unit.RunTable(); }, kPollStopped);
             o.Step("a timed table wait after the robot", [&] { unit.RunTable(100); }, kNoHandle);
             o.Step("a unit command after the robot", [&] { unit.GetSimulation(); }, kNoHandle);
         }},
        {"TremacUnitWaitsWhileItsRobotIsDisposed", RobotSystem::Tremac,
         [](Order& o) {
             CTremacDeviceNet robot;
             o.Step("connect", robot.Connect(o.Entry()), 0);
             o.Watch(robot.GetZarvoDevice());
             // The same race as in the row above, but with a unit that the robot wrapper itself
             // provides.
             o.Step("a table wait while the robot is disposed",
                    TableWaitEndedBy(o, robot.ZarvoDacq(), [&] { robot.Dispose(); }), kPollStopped);
             o.Step("its unit after it", [&] { robot.ZarvoDacq().RunTable(); }, kPollStopped);
         }},
        {"TeerUnitAfterItsMachine", RobotSystem::TeerMachine,
         [](Order& o) {
             CTEERMachineDeviceNet robot;
             o.Step("connect", robot.Connect(o.Entry()), 0);
             o.Step("the TEER unit answers", [&] { robot.TEERFunctionNet().GetPeriod_us(); }, 0);
             robot.Dispose();
             // The native unit went with the machine, so the wrapper must know this and not follow
             // its old pointer.
             o.Step("the TEER unit after its machine", [&] { robot.TEERFunctionNet().GetPeriod_us(); }, kNoHandle);
             robot.TEERFunctionNet().Dispose();  // lets go of nothing: the machine deleted it
             o.Step("the TEER unit disposed", [&] { robot.TEERFunctionNet().SetPeriod_us(5); }, kNoHandle);
         }},
        {"TeerUnitDisposedBeforeItsMachine", RobotSystem::TeerMachine,
         [](Order& o) {
             CTEERMachineDeviceNet robot;
             o.Step("connect", robot.Connect(o.Entry()), 0);
             // A borrowed pointer: the machine owns the unit, so it stays usable after the
             // wrapper's disposal and until the robot is destroyed at the end of the row.
             CTEERFunction* native = robot.GetTEERMachineDevice()->GetTEERFunction();
             robot.TEERFunctionNet().Dispose();  // the wrapper lets go; the machine keeps its unit
             o.Step("the wrapper disposed", [&] { robot.TEERFunctionNet().GetPeriod_us(); }, kNoHandle);
             o.Step("the machine's unit still answers", [&] { native->GetPeriod_us(); }, 0);
         }},
    };
}

class RobotGraphLifetimeNet : public ::testing::TestWithParam<OrderCase> {
protected:
    // The checks sit in the destructor because the body's robots are gone by then, while the
    // scene, a member, is still alive.
    ~RobotGraphLifetimeNet() override
    {
        auto& device = scene.Robot(GetParam().system).Device();
        // Waits with a limit instead of checking once, since a read may still be on its way out
        // when the body returns.
        EXPECT_TRUE(vek::testing::RealWaitUntil(
            [&] { return device.PendingReads(emu::kRobotStatusEndpoint) == 0; }, 10000))
            << "a read of the status endpoint outlived its robot";
        // Workers are counted by thread name, not by robot.
        EXPECT_TRUE(vek::testing::RealWaitUntil(
            [] { return vek::testing::ThreadsNamed(vek::testing::kStatusPipeThread) == 0; }, 10000))
            << "a status poll worker outlived its robot";
    }
    FamilyScene scene{{GetParam().system}};
};

TEST_P(RobotGraphLifetimeNet, EachStepHasItsOutcome)
{
    Order order(scene, GetParam().system);
    GetParam().body(order);
}

// Without this name function GoogleTest would number the rows.
INSTANTIATE_TEST_SUITE_P(Orders, RobotGraphLifetimeNet, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OrderCase>& param) { return param.param.name; });

}  // namespace
}  // namespace Vek::Usb::test
