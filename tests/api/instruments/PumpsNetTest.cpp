// The perfusion and pressure instruments through the object API against
// their emulated models: every function operation is its request with the
// device's value; function objects record on their device; pressure curves
// in blocks on the sensor bus, refused unsent where they would alias, ended
// at the first failing block; the device classes' bus objects; the lists.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/InstrumentMachine.h"
#include "api/instruments/PumpsNet.h"
#include "core/Status.h"
#include "emulator/instruments/PumpModels.h"
#include "emulator/robotics/BusMaster.h"
#include "platform/Clock.h"
#include "robotics/bus/BusEncoding.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::BvtModel;
using emulator::instruments::GlkModel;
using emulator::instruments::HalfBytes;
using emulator::instruments::PeristalticPumpModel;
using emulator::instruments::PumpModel;
using emulator::instruments::WordBytes;

// Carries the functions' own commands, while messages to the boards on the internal bus use
// kBusRequest. The tests watch one or the other, so a watch sees only the traffic it is about.
constexpr uint8_t kRequest = 0x4A;
constexpr uint8_t kBusRequest = 0x66;
constexpr uint8_t kBus = PumpModel::kBus;
constexpr uint8_t kSensor = PumpModel::kSensorAddress;

// Takes the first list by value and appends to that copy, so the caller's list is unchanged and a
// temporary can be passed straight in.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plugs in one emulated GLK device and connects its wrapper. Members are destroyed in reverse
// order: the wrapper first, then the machine with its model, and the test clock last.
class GlkNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Uses the product id after the first of the family, so the wrapper must accept more than
        // one id; the list test at the end uses the first.
        model = &machine.Add<GlkModel>(Identity(products::kGlkFirst + 1, "GLK"));
        // A fatal failure inside a helper only returns from that helper. The macro turns it into a
        // failure of SetUp, so that no test runs unconnected.
        ASSERT_NO_FATAL_FAILURE(ConnectTo(glk, DeviceEnumNet::VEK_GLK_DEVICE, *model));
    }
    platform::ScopedTestClock clock;
    InstrumentMachine machine;
    GlkModel* model = nullptr;
    CGLK_DeviceNet glk;
};

// Table test: for each operation it seeds the answer if there is one, makes the call, and compares
// the result, the request on the wire and, for setters, the stored bytes.
TEST_F(GlkNet, EveryFunctionOperationIsItsRequestWithTheDevicesValue)
{
    auto& reg = model->Registers();
    CGLK_FunctionNet& f = glk.GLK_Function();
    struct Case {
        const char* name;
        std::vector<uint8_t> stored;  // what the device holds for the read (none: a setter)
        // Returns 64 bits so that signed and unsigned results fit without changing value. Calls
        // with two outputs pack them as first * 100000 + second: -2 and 300 give -199700, while
        // swapped outputs would give 29999998.
        std::function<int64_t()> call;
        // Besides being the expected request, its value and index tell the loop which register to
        // seed or inspect.
        LoggedRequest request;
        int64_t value;
    };
    // The field widths differ between operations and are part of the check. A pump speed of two
    // bytes FF FF is -1, whereas a supply voltage with the same bytes is 65535.
    const std::vector<Case> cases = {
        {"SetPumpMaxSpeed", {}, [&] { f.SetPumpMaxSpeed(2, 0xABCD); return 0; }, Out(kRequest, 0x0C02, 2, {0xCD, 0xAB}), 0},
        {"GetPumpMaxSpeed", {0xCD, 0xAB}, [&] { return f.GetPumpMaxSpeed(2); }, In(kRequest, 0x0C02, 2, 2, {0xCD, 0xAB}), 0xABCD},
        {"SetPumpSpeedUnit", {}, [&] { f.SetPumpSpeedUnit(1, -3); return 0; }, Out(kRequest, 0x0C03, 1, WordBytes(uint32_t(-3))), 0},
        {"GetPumpSpeedUnit", WordBytes(uint32_t(-3)), [&] { return f.GetPumpSpeedUnit(1); },
         In(kRequest, 0x0C03, 1, 4, WordBytes(uint32_t(-3))), -3},
        {"SetPumpModeType", {}, [&] { f.SetPumpModeType(0, TK_Pump_Mode_Type_EnumNet::Analog); return 0; },
         Out(kRequest, 0x0C04, 0, WordBytes(3)), 0},
        {"GetPumpModeType", WordBytes(2), [&] { return int64_t(f.GetPumpModeType(0)); },
         In(kRequest, 0x0C04, 0, 4, WordBytes(2)), int64_t(TK_Pump_Mode_Type_EnumNet::Digital)},
        {"SetPumpCouple", {}, [&] { f.SetPumpCouple(7); return 0; }, Out(kRequest, 0x0C05, 0, WordBytes(7)), 0},
        {"GetPumpCouple", WordBytes(7), [&] { return f.GetPumpCouple(); }, In(kRequest, 0x0C05, 0, 4, WordBytes(7)), 7},
        {"SetPumpEnableSpeedRatio", {}, [&] { f.SetPumpEnableSpeedRatio(1); return 0; }, Out(kRequest, 0x0C06, 0, WordBytes(1)), 0},
        {"GetPumpEnableSpeedRatio", WordBytes(1), [&] { return f.GetPumpEnableSpeedRatio(); },
         In(kRequest, 0x0C06, 0, 4, WordBytes(1)), 1},
        {"SetPumpManualOnOff", {}, [&] { f.SetPumpManualOnOff(3, 1); return 0; }, Out(kRequest, 0x0C10, 3, WordBytes(1)), 0},
        {"GetPumpManualOnOff", WordBytes(1), [&] { return f.GetPumpManualOnOff(3); }, In(kRequest, 0x0C10, 3, 4, WordBytes(1)), 1},
        {"SetPumpFunctionSpeeds", {}, [&] { f.SetPumpFunctionSpeeds(1, -2, 300); return 0; },
         Out(kRequest, 0x0C11, 1, {0xFE, 0xFF, 0x2C, 0x01}), 0},
        {"GetPumpFunctionSpeeds", {0xFE, 0xFF, 0x2C, 0x01},
         [&] { int16_t a = 0, b = 0; f.GetPumpFunctionSpeeds(1, a, b); return int64_t(a) * 100000 + b; },
         In(kRequest, 0x0C11, 1, 4, {0xFE, 0xFF, 0x2C, 0x01}), -2 * 100000 + 300},
        {"SetPumpSpeedRatio", {}, [&] { f.SetPumpSpeedRatio(-50); return 0; }, Out(kRequest, 0x0C12, 0, WordBytes(uint32_t(-50))), 0},
        {"GetPumpSpeedRatio", WordBytes(uint32_t(-50)), [&] { return f.GetPumpSpeedRatio(); },
         In(kRequest, 0x0C12, 0, 4, WordBytes(uint32_t(-50))), -50},
        {"SetPumpFastOnOff", {}, [&] { f.SetPumpFastOnOff(0, 1); return 0; }, Out(kRequest, 0x0C13, 0, WordBytes(1)), 0},
        {"GetPumpFastOnOff", WordBytes(1), [&] { return f.GetPumpFastOnOff(0); }, In(kRequest, 0x0C13, 0, 4, WordBytes(1)), 1},
        {"SetPumpFastSpeed", {}, [&] { f.SetPumpFastSpeed(2, -1); return 0; }, Out(kRequest, 0x0C14, 2, {0xFF, 0xFF}), 0},
        {"GetPumpFastSpeed on FF FF is -1", {0xFF, 0xFF}, [&] { return f.GetPumpFastSpeed(2); },
         In(kRequest, 0x0C14, 2, 2, {0xFF, 0xFF}), -1},
        {"SetAnalogVoltages", {}, [&] { f.SetAnalogVoltages(4, 1000, 65535); return 0; },
         Out(kRequest, 0x0C21, 4, {0xE8, 0x03, 0xFF, 0xFF}), 0},
        {"GetAnalogVoltages", {0xE8, 0x03, 0xFF, 0xFF},
         [&] { uint16_t a = 0, b = 0; f.GetAnalogVoltages(4, a, b); return int64_t(a) * 100000 + b; },
         In(kRequest, 0x0C21, 4, 4, {0xE8, 0x03, 0xFF, 0xFF}), 1000 * 100000 + 65535},
        {"SetUseBubble", {}, [&] { f.SetUseBubble(1, 1); return 0; }, Out(kRequest, 0x0C22, 1, WordBytes(1)), 0},
        {"GetUseBubble", WordBytes(1), [&] { return f.GetUseBubble(1); }, In(kRequest, 0x0C22, 1, 4, WordBytes(1)), 1},
        {"GetSupplyVoltage on FF FF is 65535", {0xFF, 0xFF}, [&] { return f.GetSupplyVoltage(); },
         In(kRequest, 0x0C30, 0, 2, {0xFF, 0xFF}), 65535},
        {"GetAnalogVoltage", HalfBytes(1234), [&] { return f.GetAnalogVoltage(3); }, In(kRequest, 0x0C31, 3, 2, HalfBytes(1234)), 1234},
        {"GetDigitalIn", HalfBytes(1), [&] { return f.GetDigitalIn(5); }, In(kRequest, 0x0C32, 5, 2, HalfBytes(1)), 1},
        {"GetBubbleState", HalfBytes(0x0F), [&] { return f.GetBubbleState(); }, In(kRequest, 0x0C33, 0, 2, HalfBytes(0x0F)), 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.stored.empty())
            reg.SetBytes(c.request.value, c.request.index, c.stored);
        // Opened after the seeding, so that the log holds this call alone.
        RequestWatch watch(model->GetFirmware(), kRequest);
        EXPECT_EQ(c.call(), c.value);
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{c.request});
        // An empty stored list marks a setter. The bytes it sent must now be in the register at
        // the value and index of the request.
        if (c.stored.empty()) {
            EXPECT_EQ(reg.Bytes(c.request.value, c.request.index), c.request.data);
        }
    }
}

// Function objects keep no separate error state for the caller to look up: what goes wrong in them
// is read from the device wrapper. Both exception modes go through the same failures, followed by
// the separate Pemrith function and the adoption of native functions.
TEST_F(GlkNet, FunctionObjectsRecordOnTheirDevice)
{
    CGLK_FunctionNet& f = glk.GLK_Function();
    // Built by the test on top of glk instead of being fetched from it, yet it sends to the same
    // device and records its status there.
    CPemrithFunctionNet pemrith(glk);
    for (bool exceptions : {true, false}) {
        SCOPED_TRACE(exceptions ? "exceptions on" : "exceptions off");
        glk.EnableExceptions(exceptions);
        struct Failure {
            const char* name;
            Answer answer;
            uint32_t status;
        };
        // Two kinds of failure: a stall with its own status, and an answer of three bytes where a
        // word needs four.
        for (const Failure& fail : {Failure{"stall", Answer::Stall(0xA0110004), 0xA0110004},
                                    Failure{"short", Answer::Bytes({1, 2, 3}), vek::Status_ErrorShortTransfer}}) {
            SCOPED_TRACE(fail.name);
            // The answer is copied because it is used for two commands, and it applies once, so
            // later reads of this command reach the model again.
            model->GetFirmware().Script(RequestKey::In(kRequest, 0x0C03), {Answer(fail.answer).Times(1)});
            // Shows whether the assignment took place: it stays -1 when the call throws and
            // becomes 0 when the failure is only recorded.
            int32_t value = -1;
            EXPECT_EQ(StatusOf([&] { value = f.GetPumpSpeedUnit(0); }), exceptions ? fail.status : 0u);
            EXPECT_EQ(value, exceptions ? -1 : 0);
            EXPECT_EQ(glk.GetStatusOfLastCommand(), fail.status);
            // A pair that fails answers 0 and 0.
            model->GetFirmware().Script(RequestKey::In(kRequest, 0x0C11), {Answer(fail.answer).Times(1)});
            // Both start at 5, so the zeros expected below must be written by the failing call,
            // even when it ends in an exception.
            int16_t a = 5, b = 5;
            EXPECT_EQ(StatusOf([&] { f.GetPumpFunctionSpeeds(0, a, b); }), exceptions ? fail.status : 0u);
            EXPECT_EQ((std::pair{a, b}), (std::pair{int16_t(0), int16_t(0)}));
        }
        f.GetPumpSpeedUnit(0);
        // A successful call replaces the recorded failure with 0.
        EXPECT_EQ(glk.GetStatusOfLastCommand(), 0u);
    }

    // Pemrith: the pump's low 16 bits are its wIndex; above 65535 refused unsent.
    glk.EnableExceptions(true);
    RequestWatch watch(model->GetFirmware(), kRequest);
    // The highest pump number that fits a 16-bit wIndex; it must go through as 0xFFFF.
    pemrith.SetPumpParameterFrequency(65535, 50);
    pemrith.SetPumpParameterPosAmplitude(1, -7);
    pemrith.SetPumpParameterNegAmplitude(1, 7);
    pemrith.SetPumpParameterCapacity(2, 300);
    // Starting and stopping carry their argument as data with index 0, unlike the parameter
    // setters, which put the pump in the index.
    pemrith.StartPumps(0x5);
    pemrith.StopPumps(0x4);
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{Out(kRequest, 0x3601, 0xFFFF, WordBytes(50)),
                                          Out(kRequest, 0x3602, 1, WordBytes(uint32_t(-7))),
                                          Out(kRequest, 0x3603, 1, WordBytes(7)), Out(kRequest, 0x3604, 2, WordBytes(300)),
                                          Out(kRequest, 0x3605, 0, WordBytes(5)), Out(kRequest, 0x3606, 0, WordBytes(4))}));
    watch.Restart();
    EXPECT_EQ(StatusOf([&] { pemrith.SetPumpParameterFrequency(65536, 50); }), vek::Status_ParameterOutOfRange);
    glk.EnableExceptions(false);
    // Cut to 16 bits 0x10002 would be pump 2, whose capacity was just set to 300. With exceptions
    // off the refusal shows only in the status.
    pemrith.SetPumpParameterCapacity(0x10002, 1);
    EXPECT_EQ(glk.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    EXPECT_TRUE(watch.Requests().empty());

    // Adopting a function: the native device's own one, which it keeps.
    CPemrithFunctionNet adopted(glk, CVekUsbFunctionPointerContainer{new CPemrithFunction(glk.GetUnManagedPointer()), false});
    // In the container the flag is false for the function made here with new, and true for the
    // functions below that belong to the native device.
    adopted.StopPumps(1);
    // The command reached the device through the adopted function: its argument 1 is now in the
    // register of StopPumps.
    EXPECT_EQ(model->Registers().Word(0x3606), 1u);
    CGLK_FunctionNet own(glk, CVekUsbFunctionPointerContainer{glk.GetGLK_Device()->GetGLK_Function(), true});
    model->Registers().SetBytes(0x0C30, 0, HalfBytes(12));
    // A wrapper around the device's own function works like one that made its own, here reading
    // the seeded 12.
    EXPECT_EQ(own.GetSupplyVoltage(), 12u);
    // A bus object is not a GLK function, so adopting it is refused in the constructor. This
    // throws although exceptions are switched off on the device at this point.
    EXPECT_THROW(CGLK_FunctionNet(glk, CVekUsbFunctionPointerContainer{glk.GetGLK_Device()->GetVekBus(), true}),
                 CUsbExceptionNet);
}

// Fixes the order in which function and bus objects register on the native device, and then shows
// that the wrapper's own bus objects reach the motor and sensor boards.
TEST_F(GlkNet, TheDeviceOwnsItsFunctionAndBusObjectsInOrderAndTheWrapperMakesItsOwn)
{
    CGLK_Device* native = glk.GetGLK_Device();
    const auto& functions = native->GetRegisteredFunctions();
    // Fatal, because the lines below index up to 7. A change to the order in which either class
    // creates its members moves these positions.
    ASSERT_EQ(functions.size(), 8u);  // the native device's four, then the wrapper's four
    EXPECT_EQ(functions[0], native->GetGLK_Function());
    EXPECT_EQ(functions[1], native->GetVekBus());
    EXPECT_EQ(functions[2], native->GetVekBus_MotorControl());
    EXPECT_EQ(functions[3], native->GetVekBus_Sensor());
    // From here on the registered objects are the wrapper's, in the same order of kinds as the
    // native four: function, bus, motor control, sensor.
    EXPECT_EQ(functions[4], glk.GLK_Function().GetUnManagedPointer());
    EXPECT_EQ(functions[5], glk.VekBus().GetUnManagedPointer());
    EXPECT_EQ(functions[6], glk.VekBus_MotorControl().GetUnManagedPointer());
    EXPECT_EQ(functions[7], glk.VekBus_Sensor().GetUnManagedPointer());

    // The value is placed in the model's motor board and read back over the bus, so the next line
    // tests bus addressing and decoding together.
    model->Motor().SetValue(emulator::robotics::kGroupWorking, 2, 1, 1500);
    EXPECT_EQ(glk.VekBus_MotorControl().GetMCMaxSpeed(kBus, PumpModel::kMotorAddress, 1), 1500u);
    model->Sensor().SetPressure(1, -40);
    // The pressure must keep its sign on the way back: -40, not a large unsigned number.
    EXPECT_EQ(glk.VekBus_Sensor().GetPressure(kBus, kSensor, uint16_t(1)), -40);
    EXPECT_EQ(glk.VekBus().GetMode(kBus, kSensor), 0u);
    // Nothing answers at address 9, and that surfaces as the bus timeout status. The same call to
    // the sensor address one line earlier succeeds with 0.
    EXPECT_EQ(StatusOf([&] { glk.VekBus().GetMode(kBus, 9); }), emulator::robotics::kBusTimeout);
}

// Same arrangement as the GLK fixture, for the pressure device. The clock is a member because the
// busy test moves it by hand.
class BvtNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Add<BvtModel>(Identity(products::kBvtDevice, "BVT"));
        ASSERT_NO_FATAL_FAILURE(ConnectTo(bvt, DeviceEnumNet::VEK_BVT_DEVICE, *model));
    }
    platform::ScopedTestClock clock;
    InstrumentMachine machine;
    BvtModel* model = nullptr;
    CBVTDeviceNet bvt;
};

// Works like the GLK table, with two-word payloads and a command without data added.
TEST_F(BvtNet, EveryFunctionOperationIsItsRequestWithTheDevicesValue)
{
    auto& reg = model->Registers();
    CBVTFunctionNet& f = bvt.BVTFunction();
    struct Case {
        const char* name;
        std::vector<uint8_t> stored;
        std::function<int64_t()> call;
        LoggedRequest request;
        int64_t value;
    };
    // Two signed words, low byte first: -5 and then 7. The setter must send exactly these bytes
    // and the getter must read them back, packed as -5 * 100000 + 7 = -499993.
    const std::vector<uint8_t> range = {0xFB, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00};
    // LoadPressure is given -1 and 0x80000000 to show that extreme values pass unchanged as eight
    // bytes. SetPressureOffset stores nothing and sends an empty data stage, so only its command
    // matters.
    const std::vector<Case> cases = {
        {"SetPumpSpeedUnit", {}, [&] { f.SetPumpSpeedUnit(1, 9); return 0; }, Out(kRequest, 0x1203, 1, WordBytes(9)), 0},
        {"GetPumpSpeedUnit", WordBytes(9), [&] { return f.GetPumpSpeedUnit(1); }, In(kRequest, 0x1203, 1, 4, WordBytes(9)), 9},
        {"SetPumpModeType", {}, [&] { f.SetPumpModeType(0, TK_Pump_Mode_Type_EnumNet::Manual); return 0; },
         Out(kRequest, 0x1204, 0, WordBytes(1)), 0},
        {"GetPumpModeType", WordBytes(3), [&] { return int64_t(f.GetPumpModeType(0)); }, In(kRequest, 0x1204, 0, 4, WordBytes(3)), 3},
        {"SetValveActive", {}, [&] { f.SetValveActive(6, 1); return 0; }, Out(kRequest, 0x1205, 6, WordBytes(1)), 0},
        {"GetValveActive", WordBytes(1), [&] { return f.GetValveActive(6); }, In(kRequest, 0x1205, 6, 4, WordBytes(1)), 1},
        {"LoadPressure", {}, [&] { f.LoadPressure(-1, 0x80000000); return 0; },
         Out(kRequest, 0x1206, 0, Cat(WordBytes(0xFFFFFFFF), WordBytes(0x80000000))), 0},
        {"FirePressurePulse", {}, [&] { f.FirePressurePulse(200, -200); return 0; },
         Out(kRequest, 0x1208, 0, Cat(WordBytes(200), WordBytes(uint32_t(-200)))), 0},
        {"MeasureReservoir", WordBytes(uint32_t(-9)), [&] { return f.MeasureReservoir(); },
         In(kRequest, 0x1209, 0, 4, WordBytes(uint32_t(-9))), -9},
        {"SetAnalogVoltageRange", {}, [&] { f.SetAnalogVoltageRange(2, 100, 4000); return 0; },
         Out(kRequest, 0x1220, 2, {100, 0, 0xA0, 0x0F}), 0},
        {"GetAnalogVoltageRange", {100, 0, 0xA0, 0x0F},
         [&] { uint16_t lo = 0, hi = 0; f.GetAnalogVoltageRange(2, lo, hi); return int64_t(lo) * 100000 + hi; },
         In(kRequest, 0x1220, 2, 4, {100, 0, 0xA0, 0x0F}), 100 * 100000 + 4000},
        {"SetPressureRange(1, -5, 7)", {}, [&] { f.SetPressureRange(1, -5, 7); return 0; }, Out(kRequest, 0x1221, 1, range), 0},
        {"GetPressureRange", range,
         [&] { int32_t lo = 0, hi = 0; f.GetPressureRange(1, lo, hi); return int64_t(lo) * 100000 + hi; },
         In(kRequest, 0x1221, 1, 8, range), -5 * 100000 + 7},
        {"GetSupplyVoltage", {0xFF, 0xFF}, [&] { return f.GetSupplyVoltage(); }, In(kRequest, 0x1230, 0, 2, {0xFF, 0xFF}), 65535},
        {"GetAnalogVoltage", HalfBytes(5), [&] { return f.GetAnalogVoltage(1); }, In(kRequest, 0x1231, 1, 2, HalfBytes(5)), 5},
        {"GetDigitalIn", HalfBytes(1), [&] { return f.GetDigitalIn(0); }, In(kRequest, 0x1232, 0, 2, HalfBytes(1)), 1},
        {"SetPressureOffset has no data", {}, [&] { f.SetPressureOffset(); return 0; }, Out(kRequest, 0x1299, 0, {}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only reads have bytes to seed. Setters are judged by their request alone in this table.
        if (!c.stored.empty())
            reg.SetBytes(c.request.value, c.request.index, c.stored);
        RequestWatch watch(model->GetFirmware(), kRequest);
        EXPECT_EQ(c.call(), c.value);
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{c.request});
    }
    // A command without data leaves no register to compare, so the model's counter proves that it
    // arrived, and just once.
    EXPECT_EQ(model->PressureOffsets(), 1u);
}

// Walks the busy flag across its limits, and checks that the second output tells which operation
// ran last: 0 for none, 1 for a load, 2 for a pulse.
TEST_F(BvtNet, ALoadOrAPulseKeepsTheDeviceBusyForItsTime)
{
    CBVTFunctionNet& f = bvt.BVTFunction();
    model->SetBusyTime(300);
    // Starting at -1 shows that the call writes both outputs even when the answer is 0 and 0.
    int16_t busy = -1, last = -1;
    f.IsBusy(busy, last);
    EXPECT_EQ((std::pair{busy, last}), (std::pair{int16_t(0), int16_t(0)}));
    f.LoadPressure(50, 1);
    f.IsBusy(busy, last);
    EXPECT_EQ((std::pair{busy, last}), (std::pair{int16_t(1), int16_t(1)}));
    // One tick short of the 300 set above: the device must still be busy.
    clock->Advance(299);
    f.IsBusy(busy, last);
    EXPECT_EQ(busy, 1);
    // At exactly 300 it is idle again, while the last operation stays 1. Being idle does not clear
    // it.
    clock->Advance(1);
    f.IsBusy(busy, last);
    EXPECT_EQ((std::pair{busy, last}), (std::pair{int16_t(0), int16_t(1)}));
    f.FirePressurePulse(1, 2);
    f.IsBusy(busy, last);
    EXPECT_EQ((std::pair{busy, last}), (std::pair{int16_t(1), int16_t(2)}));
}

// The bus message that writes a curve command of the sensor board.
LoggedRequest CurveWrite(uint16_t command, std::vector<uint8_t> data)
{
    // The leading false asks for a write; the read of the repeats further down passes true. The
    // encoding packs group, command, bus and address into wValue and wIndex.
    const auto setup = vek::bus::EncodeLong(false, vek::bus::kGroupSensor, command, kBus, kSensor, 0);
    return Out(kBusRequest, setup.wValue, setup.wIndex, std::move(data));
}

// One block of 32-bit points: the position of the first point as a word, then n values. Ten points
// take 4 + 10 * 4 = 44 bytes. The range from + n must lie within values, as it is not checked.
std::vector<uint8_t> Block32(uint32_t index, const std::vector<int32_t>& values, size_t from, size_t n)
{
    std::vector<uint8_t> b = WordBytes(index);
    for (size_t i = from; i < from + n; ++i)
        b = Cat(b, WordBytes(uint32_t(values[i])));
    return b;
}

// The 16-bit form used for durations. Its position is also 16 bits wide, so ten points take 2 + 10
// * 2 = 22 bytes.
std::vector<uint8_t> Block16(uint16_t index, const std::vector<int16_t>& values, size_t from, size_t n)
{
    std::vector<uint8_t> b = HalfBytes(index);
    for (size_t i = from; i < from + n; ++i)
        b = Cat(b, HalfBytes(uint16_t(values[i])));
    return b;
}

// What Program sends for these arrays on a channel: each array in blocks of
// 10, then the count.
std::vector<LoggedRequest> CurveMessages(int32_t channel, const std::vector<int32_t>& p, const std::vector<int32_t>& s,
                                         const std::vector<int16_t>& d)
{
    std::vector<LoggedRequest> out;
    // The channel sits in the high byte of the command: channel 2 gives 0x200, so its pressures go
    // to 0x265 and its count to 0x268.
    const uint16_t base = uint16_t(channel * 256);
    // With 25 points the blocks start at 0, 10 and 20, and the minimum trims the last one to 5. An
    // empty array does not enter the loop.
    for (size_t first = 0; first < p.size(); first += 10)
        out.push_back(CurveWrite(base + 0x65, Block32(uint32_t(first), p, first, std::min<size_t>(10, p.size() - first))));
    // Steps begin only after the last pressure block, and durations after the last step block; the
    // arrays are not interleaved.
    for (size_t first = 0; first < s.size(); first += 10)
        out.push_back(CurveWrite(base + 0x66, Block32(uint32_t(first), s, first, std::min<size_t>(10, s.size() - first))));
    for (size_t first = 0; first < d.size(); first += 10)
        out.push_back(CurveWrite(base + 0x67, Block16(uint16_t(first), d, first, std::min<size_t>(10, d.size() - first))));
    // The count closes the sequence and is sent even for an empty curve, where it is the only
    // message.
    out.push_back(CurveWrite(base + 0x68, HalfBytes(uint16_t(p.size()))));
    return out;
}

// The three arrays of a curve, with one entry in each per point; their lengths have to match when
// they are programmed.
struct Points {
    std::vector<int32_t> pressures, steps;
    std::vector<int16_t> durations;
};
// Makes values that differ by position and by array, so that a shifted block or a swapped array
// shows up. Point 0 is -50, 1, -1 and point 24 is 190, 25, -25; the negative ones also test the
// sign.
Points MakePoints(size_t n)
{
    Points pts;
    for (size_t i = 0; i < n; ++i) {
        pts.pressures.push_back(int32_t(i) * 10 - 50);
        pts.steps.push_back(int32_t(i) + 1);
        pts.durations.push_back(int16_t(-int16_t(i) - 1));
    }
    return pts;
}

// Compares each curve with the expected messages and with what the model decoded from them, then
// checks block sizes and the repeat count on the wire.
TEST_F(BvtNet, PressureCurvesGoInBlocksOfTenThenTheCount)
{
    CProgramPressureCurveNet curve(bvt);
    struct Case {
        const char* name;
        int32_t channel;
        size_t points;
        size_t messages;  // 3 x blocks + 1
    };
    // The message counts follow from rounding up to whole blocks: 11 points need 2 blocks in each
    // of 3 arrays plus the count, which makes 7. Lengths of 10 and 11 sit on either side of the
    // block limit.
    const std::vector<Case> cases = {
        {"25 points: blocks of 10, 10 and 5 at 0, 10 and 20", 0, 25, 10},
        {"no points: the count only", 0, 0, 1},
        {"10 points: one block each", 1, 10, 4},
        {"11 points: two blocks each", 1, 11, 7},
        {"channel 2 uses 0x265-0x268", 2, 3, 4},
        {"channel 31, the last", 31, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Points pts = MakePoints(c.points);
        RequestWatch watch(model->GetFirmware(), kBusRequest);
        curve.Program(kBus, kSensor, c.channel, pts.pressures, pts.steps, pts.durations);
        const auto sent = watch.Requests();
        // Checked against a number written in the table, because the list on the next line is
        // computed and could share a mistake in the block arithmetic.
        EXPECT_EQ(sent.size(), c.messages);
        EXPECT_EQ(sent, CurveMessages(c.channel, pts.pressures, pts.steps, pts.durations));
        const auto got = model->Sensor().CurveOf(uint16_t(c.channel));
        EXPECT_EQ(got.count, c.points);
        // Only the first count points are compared. The model's curve may hold more than that, for
        // instance on channel 0, which is given 25 points and then none.
        EXPECT_EQ(std::vector<int32_t>(got.pressures.begin(), got.pressures.begin() + std::ptrdiff_t(c.points)),
                  pts.pressures);
        EXPECT_EQ(std::vector<int32_t>(got.steps.begin(), got.steps.begin() + std::ptrdiff_t(c.points)), pts.steps);
        EXPECT_EQ(std::vector<int16_t>(got.durations.begin(), got.durations.begin() + std::ptrdiff_t(c.points)),
                  pts.durations);
        EXPECT_EQ(bvt.GetStatusOfLastCommand(), 0u);
    }
    // The 25-point blocks start at 0, 10 and 20.
    const Points pts = MakePoints(25);
    RequestWatch watch(model->GetFirmware(), kBusRequest);
    curve.Program(kBus, kSensor, 0, pts.pressures, pts.steps, pts.durations);
    const auto sent = watch.Requests();
    // Three blocks for each of three arrays and one count. The fixed positions used below depend
    // on this number.
    ASSERT_EQ(sent.size(), 10u);
    for (size_t i = 0; i < 3; ++i) {
        // Each pressure block opens with the position of its first point as a 32-bit word.
        EXPECT_EQ(vek::emulator::instruments::WordOf(sent[i].data), 10 * i);
        // Full blocks have 4 + 40 bytes; the last one has 4 + 5 * 4 = 24.
        EXPECT_EQ(sent[i].data.size(), i < 2 ? 44u : 24u);
        // The durations are messages 6 to 8, after three blocks of pressures and three of steps.
        // Their last block has 2 + 5 * 2 = 12 bytes.
        EXPECT_EQ(sent[6 + i].data.size(), i < 2 ? 22u : 12u);
    }
    EXPECT_EQ(sent[9].data, HalfBytes(25));

    // Repeats on 0x69 of the channel.
    watch.Restart();
    // A million does not fit in 16 bits, so this also shows that repeats travel as a full word,
    // unlike the point count.
    curve.SetRepeats(kBus, kSensor, 2, 1000000);
    EXPECT_EQ(curve.GetRepeats(kBus, kSensor, 2), 1000000u);
    EXPECT_EQ(model->Sensor().CurveOf(2).repeats, 1000000u);
    const auto repeats = watch.Requests();
    ASSERT_EQ(repeats.size(), 2u);
    EXPECT_EQ(repeats[0], CurveWrite(0x269, WordBytes(1000000)));
    // The same command with the read flag set; only the direction differs between the two repeat
    // messages.
    const auto read = vek::bus::EncodeLong(true, vek::bus::kGroupSensor, 0x269, kBus, kSensor, 0);
    EXPECT_EQ(repeats[1], In(kBusRequest, read.wValue, read.wIndex, 4, WordBytes(1000000)));
}

// Invalid curves must be caught before the first block, since blocks sent earlier would already
// have changed the device. One watch stays open over the whole test to show that.
TEST_F(BvtNet, ACurveThatCannotBeSentIsRefusedUnsent)
{
    CProgramPressureCurveNet curve(bvt);
    RequestWatch watch(model->GetFirmware(), kBusRequest);
    // Lengths that differ: nothing sent, nothing recorded.
    bvt.EnableExceptions(false);
    // Arrays of different length are an error in the caller's arguments: a standard exception is
    // thrown even with device exceptions off, and the device's status stays 0.
    try {
        curve.Program(kBus, kSensor, 0, {1, 2, 3}, {1, 2, 3}, {1, 2});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Array Lengths do not match");
    }
    EXPECT_EQ(bvt.GetStatusOfLastCommand(), 0u);

    // One point more than a 16-bit count can express; cut to 16 bits it would announce 0 points.
    const Points big = MakePoints(65536);
    const Points one = MakePoints(1);
    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t status;
    };
    // Channel 32 is the first past the last valid one, 31. The last two rows call the native
    // object directly, because the wrapper's arrays cannot express a negative count or a missing
    // array.
    const std::vector<Case> cases = {
        {"Program on channel 32", [&] { curve.Program(kBus, kSensor, 32, one.pressures, one.steps, one.durations); },
         vek::Status_ParameterOutOfRange},
        {"Program on channel -1", [&] { curve.Program(kBus, kSensor, -1, one.pressures, one.steps, one.durations); },
         vek::Status_ParameterOutOfRange},
        {"65536 points", [&] { curve.Program(kBus, kSensor, 0, big.pressures, big.steps, big.durations); },
         vek::Status_ParameterOutOfRange},
        {"SetRepeats on channel 32", [&] { curve.SetRepeats(kBus, kSensor, 32, 1); }, vek::Status_ParameterOutOfRange},
        {"GetRepeats on channel -1", [&] { curve.GetRepeats(kBus, kSensor, -1); }, vek::Status_ParameterOutOfRange},
        {"bus number 8", [&] { curve.Program(8, kSensor, 0, one.pressures, one.steps, one.durations); },
         vek::Status_ParameterOutOfRange},
        {"a count of -1 natively",
         [&] { curve.GetUnManagedPointer()->Program(kBus, kSensor, 0, nullptr, nullptr, nullptr, -1); },
         vek::Status_ParameterOutOfRange},
        {"missing arrays with a count natively",
         [&] { curve.GetUnManagedPointer()->Program(kBus, kSensor, 0, one.pressures.data(), nullptr, nullptr, 1); },
         vek::Status_InvalidParameter},
    };
    for (bool exceptions : {true, false}) {
        bvt.EnableExceptions(exceptions);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (exceptions ? ", exceptions on" : ", exceptions off"));
            // Status 0 goes in before each case. Neighbouring cases expect the same status, so one
            // left over would otherwise satisfy the check below.
            bvt.ThrowCUsbExceptionNetOnError(0);
            uint32_t thrown = 0;
            // The wrapper and the native object throw different types with different accessors, so
            // both are caught here and reduced to one number; 0 means that nothing was thrown.
            try {
                c.call();
            } catch (const CUsbExceptionNet& e) {
                thrown = e.Status();
            } catch (const CUsbException& e) {
                thrown = e.GetStatus();
            }
            EXPECT_EQ(thrown, exceptions ? c.status : 0u);
            // The status is recorded in both modes, with or without an exception.
            EXPECT_EQ(bvt.GetStatusOfLastCommand(), c.status);
        }
    }
    // Covers the mismatched arrays and the eight cases in both exception modes.
    EXPECT_TRUE(watch.Requests().empty());
}

// A stall in the middle of a curve stops the sequence at once. Later blocks and the count must not
// follow, and the first error is the one the caller sees.
TEST_F(BvtNet, AFailingBlockEndsTheCurveAndIsRecorded)
{
    CProgramPressureCurveNet curve(bvt);
    const Points pts = MakePoints(25);
    // The old curve of the channel: what a partial program would leave behind.
    model->Sensor().SetCurve(0, {std::vector<int32_t>(25, 9), {}, {}, 25, 0, 0});
    // Matches only pressure blocks of channel 0, so the script counts these and leaves the other
    // messages alone.
    const auto block = vek::emulator::robotics::BusMaster::LongKey(false, vek::bus::kGroupSensor, 0x65, kBus, kSensor, 0);
    for (bool exceptions : {true, false}) {
        SCOPED_TRACE(exceptions ? "exceptions on" : "exceptions off");
        bvt.EnableExceptions(exceptions);
        // The second pressure block stalls: the first one passes.
        model->GetFirmware().Script(block, {Answer::Pass().Times(1), Answer::Stall(0xA0110004).Times(1)});
        RequestWatch watch(model->GetFirmware(), kBusRequest);
        // With exceptions off Program returns normally, and only the recorded status tells the
        // caller that the curve is incomplete.
        EXPECT_EQ(StatusOf([&] { curve.Program(kBus, kSensor, 0, pts.pressures, pts.steps, pts.durations); }),
                  exceptions ? 0xA0110004u : 0u);
        EXPECT_EQ(bvt.GetStatusOfLastCommand(), 0xA0110004u);
        const auto sent = watch.Requests();
        ASSERT_EQ(sent.size(), 2u);  // no later block, no count
        // The stalled message is in the log as well, which is why two entries are expected
        // although only one block was accepted.
        EXPECT_EQ(sent[1].handshake, emulator::Handshake::Stall);
        EXPECT_EQ(model->Sensor().CurveOf(0).count, 25u);
        // Point 15 belongs to the second block, positions 10 to 19. Had that block been stored,
        // the value would be 15 * 10 - 50 = 100.
        EXPECT_EQ(model->Sensor().CurveOf(0).pressures[15], 9);  // untouched past the failed block
    }
}

// Three devices of different families are plugged at once and each class connects without being
// told which one to take. The last part removes the pump to see what its class does with only the
// others present.
TEST(PumpListsNet, EachDeviceIsListedInItsFamilyAndConnectsThroughItsClass)
{
    platform::ScopedTestClock clock;
    InstrumentMachine machine;
    auto& glkModel = machine.Add<GlkModel>(Identity(products::kGlkFirst, "GLKL"));
    auto& bvtModel = machine.Add<BvtModel>(Identity(products::kBvtDevice, "BVTL"));
    auto& pumpModel = machine.Add<PeristalticPumpModel>(Identity(products::kPeristalticPump, "PPL"));
    // The wrappers come after the machine, so they are destroyed before the devices they are
    // connected to.
    CGLK_DeviceNet glk;
    CBVTDeviceNet bvt;
    CPeristalticPumpDeviceNet pump;
    // The kind is known before Connect: it belongs to the class and is not read from a device.
    EXPECT_EQ(glk.GetDeviceEnum(), DeviceEnumNet::VEK_GLK_DEVICE);
    EXPECT_EQ(bvt.GetDeviceEnum(), DeviceEnumNet::VEK_BVT_DEVICE);
    EXPECT_EQ(pump.GetDeviceEnum(), DeviceEnumNet::VEK_PERISTALTIC_PUMP_DEVICE);
    EXPECT_EQ(pump.GetUnManagedPointer()->GetDeviceEnum(), VEK_DEVICE_USB);  // a plain device
    ASSERT_EQ(glk.Connect(), 0u);
    ASSERT_EQ(bvt.Connect(), 0u);
    ASSERT_EQ(pump.Connect(), 0u);
    // Connect returning 0 does not tell which device was opened; the serial number does.
    EXPECT_EQ(glk.GetSerialNumber(), SerialOf(glkModel));
    EXPECT_EQ(bvt.GetSerialNumber(), SerialOf(bvtModel));
    EXPECT_EQ(pump.GetSerialNumber(), SerialOf(pumpModel));

    // The peristaltic pump is driven through its motor controller alone.
    pumpModel.Motor().SetValue(emulator::robotics::kGroupWorking, 2, 0, 321);
    EXPECT_EQ(pump.VekBus_MotorControl().GetMCMaxSpeed(PumpModel::kBus, PumpModel::kMotorAddress, 0), 321u);

    // Without a device of the family: nothing to connect.
    pump.Disconnect();
    ASSERT_TRUE(machine.Unplug(pumpModel));
    // The other two devices are still plugged in but must not be taken for a pump.
    EXPECT_EQ(pump.Connect(), vek::Status_SerialNotFound);
    pump.Dispose();
    // After Dispose the same call fails for a different reason, and the status is returned and not
    // thrown.
    EXPECT_EQ(pump.Connect(), vek::Status_InvalidDeviceHandle);
}

}  // namespace
}  // namespace vek::testing
