// The fluid controller through CFluidControlDeviceNet against its emulated
// model: each method is its request 0x31 with the device's value; every
// failure throws whatever the exceptions setting and leaves the status of
// last command alone; channels that would alias through wIndex are refused
// unsent; the wrapper's voltage-mode function reaches the device's bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/instruments/InstrumentMachine.h"
#include "api/robotics/FluidControlDeviceNet.h"
#include "core/Status.h"
#include "emulator/instruments/FluidControlModel.h"
#include "robotics/fluid/FluidControl.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::FluidControlModel;

// The bRequest that the rows, the scripted answers and the request watches below share. The
// methods differ only in wValue (0x01, 0x81 and so on) and in the channel in wIndex.
constexpr uint8_t kRequest = 0x31;

// The four bytes as they travel, lowest first: 1234 is 0x4D2 and gives D2 04 00 00. A negative
// value is cast to uint32_t by the caller first, so -250 gives 06 FF FF FF.
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Turns a throwing call into a status that can be compared: 0 means the call returned. Only
// CUsbExceptionNet is caught, so an exception of another type escapes and fails the test.
uint32_t StatusOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
    return 0;
}

// Members are destroyed in reverse order, so the wrapper goes before the machine that holds its
// emulated device.
class FluidControlNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Add<FluidControlModel>(Identity(products::kDruvFirst + 1, "FLU"));
        // The serial is read back from string descriptor 3 of the emulated device, because the
        // list entry to connect is looked up by it.
        const auto serial = model->DevicePtr()->Descriptors().StringText(3).value_or("");
        // A fatal failure in SetUp keeps the test body from running on a device that never
        // connected.
        ASSERT_EQ(fluid.Connect(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_DRUV_DEVICE, serial)), 0u);
    }

    InstrumentMachine machine;
    FluidControlModel* model = nullptr;
    CFluidControlDeviceNet fluid;
};

TEST_F(FluidControlNet, EachMethodIsItsRequestWithTheDevicesValue)
{
    EXPECT_EQ(fluid.GetDeviceEnum(), DeviceEnumNet::VEK_DRUV_DEVICE);
    auto& fw = model->Fluid();
    // Values that the tested methods can read but not write are planted in the model, by wValue
    // and wIndex. The others are written by a setter row of the table.
    fw.SetValue(0x90, 5, 1234);
    fw.SetValue(0x91, 0, 0x0F);
    fw.SetValue(0x92, 1, uint32_t(-250));
    fw.SetValue(0x93, 7, 371);
    fw.SetCalibrationResult(2, 77);

    struct Row {
        const char* name;
        // The result is widened to int64_t so that signedness shows: -250 returned as unsigned
        // would arrive as 4294967046, while the valve mask 0x80000001 must stay positive.
        std::function<int64_t(CFluidControlDeviceNet&)> call;  // the value a getter returned (0 for a setter)
        LoggedRequest request;
        int64_t value;
    };
    // The order of the rows matters: a getter such as GetValve, GetDigout or GetPWM expects what
    // the setter row before it wrote. PWM uses channel 65535, the highest that fits in wIndex.
    const std::vector<Row> rows = {
        {"SetValve", [](auto& f) { f.SetValve(0x80000001); return 0; }, Out(kRequest, 0x01, 0, Le32(0x80000001)), 0},
        {"GetValve", [](auto& f) { return f.GetValve(); }, In(kRequest, 0x81, 0, 4, Le32(0x80000001)), 0x80000001},
        {"SetDigout", [](auto& f) { f.SetDigout(6); return 0; }, Out(kRequest, 0x02, 0, Le32(6)), 0},
        {"GetDigout", [](auto& f) { return f.GetDigout(); }, In(kRequest, 0x82, 0, 4, Le32(6)), 6},
        {"SetPWM", [](auto& f) { f.SetPWM(65535, 900); return 0; }, Out(kRequest, 0x03, 0xFFFF, Le32(900)), 0},
        {"GetPWM", [](auto& f) { return f.GetPWM(65535); }, In(kRequest, 0x83, 0xFFFF, 4, Le32(900)), 900},
        {"SetSingleValve(3, 1)", [](auto& f) { f.SetSingleValve(3, 1); return 0; }, Out(kRequest, 0x04, 3, {1, 0}), 0},
        {"GetSingleValve(3)", [](auto& f) { return f.GetSingleValve(3); }, In(kRequest, 0x84, 3, 2, {1, 0}), 1},
        {"GetAdc", [](auto& f) { return f.GetAdc(5); }, In(kRequest, 0x90, 5, 4, Le32(1234)), 1234},
        {"GetDigin", [](auto& f) { return f.GetDigin(); }, In(kRequest, 0x91, 0, 4, Le32(0x0F)), 0x0F},
        {"GetReferenceTemperature is signed", [](auto& f) { return f.GetReferenceTemperature(1); },
         In(kRequest, 0x92, 1, 4, Le32(uint32_t(-250))), -250},
        {"GetThermocoupleTemperature", [](auto& f) { return f.GetThermocoupleTemperature(7); },
         In(kRequest, 0x93, 7, 4, Le32(371)), 371},
        {"CalibrateThermocouple(2) has no data", [](auto& f) { f.CalibrateThermocouple(2); return 0; },
         Out(kRequest, 0x21, 2, {}), 0},
        {"GetThermocoupleCalibration", [](auto& f) { return f.GetThermocoupleCalibration(2); },
         In(kRequest, 0xA1, 2, 4, Le32(77)), 77},
        {"SetThermocoupleNanovoltPerKelvin", [](auto& f) { f.SetThermocoupleNanovoltPerKelvin(4, 41000); return 0; },
         Out(kRequest, 0x22, 4, Le32(41000)), 0},
        {"GetThermocoupleNanovoltPerKelvin", [](auto& f) { return f.GetThermocoupleNanovoltPerKelvin(4); },
         In(kRequest, 0xA2, 4, 4, Le32(41000)), 41000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new watch for each row. Comparing with a list of exactly one request also fails a
        // method that sends a second request 0x31 along with the right one.
        RequestWatch watch(model->GetFirmware(), kRequest);
        EXPECT_EQ(row.call(fluid), row.value);
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{row.request});
    }
    // Reading the calibration result afterwards must not start another calibration, so the count
    // for channel 2 stays at one.
    EXPECT_EQ(fw.Calibrations(2), 1u);
    EXPECT_EQ(fw.SingleValve(3), 1u);
}

TEST_F(FluidControlNet, FailuresThrowWhateverTheSettingAndRecordNothing)
{
    // A status recorded before: the fluid methods leave it as it is.
    fluid.EnableExceptions(false);
    // With exceptions off this call records the status rather than throwing it. None of the cases
    // below expects this status, so a fluid method that recorded its own failure would be noticed.
    fluid.ThrowCUsbExceptionNetOnError(vek::Status_Unimplemented);
    ASSERT_EQ(fluid.GetStatusOfLastCommand(), vek::Status_Unimplemented);

    struct Case {
        const char* name;
        RequestKey key;
        Answer answer;
        std::function<void(CFluidControlDeviceNet&)> call;
        uint32_t status;
    };
    // The last two cases answer with too few bytes, 3 of 4 and 1 of 2. A short answer has to
    // become an error and not a value pieced together from what arrived.
    const std::vector<Case> cases = {
        {"a stalled read", RequestKey::In(kRequest, 0x93, 1), Answer::Stall(0xA0110004),
         [](auto& f) { f.GetThermocoupleTemperature(1); }, 0xA0110004},
        {"a stalled write", RequestKey::Out(kRequest, 0x01), Answer::Stall(0xA011003F), [](auto& f) { f.SetValve(1); },
         0xA011003F},
        {"a calibration the device refuses", RequestKey::Out(kRequest, 0x21), Answer::Stall(0xA0110004),
         [](auto& f) { f.CalibrateThermocouple(0); }, 0xA0110004},
        {"three bytes of a 4-byte value", RequestKey::In(kRequest, 0x90), Answer::Value(7).Short(3),
         [](auto& f) { f.GetAdc(0); }, vek::Status_ErrorShortTransfer},
        {"one byte of a single valve", RequestKey::In(kRequest, 0x84), Answer::Bytes({1}),
         [](auto& f) { f.GetSingleValve(0); }, vek::Status_ErrorShortTransfer},
    };
    for (bool exceptions : {false, true}) {
        fluid.EnableExceptions(exceptions);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (exceptions ? ", exceptions on" : ", exceptions off"));
            // The answer is copied because the table is const and is used again in the second
            // pass. Times(1) limits the script to the one call that follows, so it can't leak into
            // the next case.
            model->GetFirmware().Script(c.key, {Answer(c.answer).Times(1)});
            EXPECT_EQ(StatusOf([&] { c.call(fluid); }), c.status);
            EXPECT_EQ(fluid.GetStatusOfLastCommand(), vek::Status_Unimplemented);
        }
    }
    // Without a connection the getter still throws, now with the status for a missing handle.
    fluid.Disconnect();
    EXPECT_EQ(StatusOf([&] { fluid.GetDigin(); }), vek::Status_InvalidDeviceHandle);
}

TEST_F(FluidControlNet, ChannelsThatWouldAliasAreRefusedUnsent)
{
    fluid.EnableExceptions(false);
    // Cut to 16 bits, these channels would reach a real one: 0x10003 would become 3, 65537 would
    // become 1 and 70000 would become 4464. The refusal must come before the cut.
    const std::vector<std::pair<const char*, std::function<void(CFluidControlDeviceNet&)>>> calls = {
        {"SetPWM", [](auto& f) { f.SetPWM(65536, 1); }},
        {"GetPWM", [](auto& f) { f.GetPWM(0x10003); }},
        {"GetAdc", [](auto& f) { f.GetAdc(0xFFFFFFFF); }},
        {"GetReferenceTemperature", [](auto& f) { f.GetReferenceTemperature(65536); }},
        {"GetThermocoupleTemperature", [](auto& f) { f.GetThermocoupleTemperature(65537); }},
        {"CalibrateThermocouple", [](auto& f) { f.CalibrateThermocouple(65536); }},
        {"GetThermocoupleCalibration", [](auto& f) { f.GetThermocoupleCalibration(70000); }},
        {"SetThermocoupleNanovoltPerKelvin", [](auto& f) { f.SetThermocoupleNanovoltPerKelvin(65536, 1); }},
        {"GetThermocoupleNanovoltPerKelvin", [](auto& f) { f.GetThermocoupleNanovoltPerKelvin(65536); }},
    };
    RequestWatch watch(model->GetFirmware(), kRequest);
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StatusOf([&] { call(fluid); }), vek::Status_ParameterOutOfRange);
    }
    // The refusals alone would not show that nothing was sent; the empty watch does.
    EXPECT_TRUE(watch.Requests().empty());
    EXPECT_EQ(fluid.GetStatusOfLastCommand(), 0u);

    // The flat functions return the refusal.
    vekusb_hal_device_t* handle = fluid.pFluidControl()->GetDeviceHandle();
    // A value to recognise: the refused call must leave the caller's variable at 5.
    int32_t t = 5;
    EXPECT_EQ(FluidControl_GetThermocoupleTemperatureAbs(handle, 65536, &t), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(t, 5);
    // 65535 is the last channel accepted, one below the first refused. The planted -12 also checks
    // the sign on the way back.
    model->Fluid().SetValue(0x94, 65535, uint32_t(-12));
    EXPECT_EQ(FluidControl_GetThermocoupleTemperatureAbs(handle, 65535, &t), 0u);
    EXPECT_EQ(t, -12);
    // The watch has run since before the refused calls, so a single entry means that only the
    // accepted call reached the device.
    EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{In(kRequest, 0x94, 0xFFFF, 4, Le32(uint32_t(-12)))});
}

TEST_F(FluidControlNet, TheVoltageModeFunctionDrivesTheDevicesBoard)
{
    constexpr uint8_t bus = FluidControlModel::kVoltageModeBus, address = FluidControlModel::kVoltageModeAddress;
    fluid.VekBus_VoltageMode().SetVMVoltage(bus, address, 1, -300);
    // Written through the wrapper and looked up in the model, so a wrapper that merely remembered
    // the voltage would fail here.
    EXPECT_EQ(model->VoltageMode().Voltage(2), -300);  // channel 1 is the board's wire channel 2
    EXPECT_EQ(fluid.VekBus_VoltageMode().GetVMVoltage(bus, address, 1), -300);
    // The native device's own function reaches the same board.
    EXPECT_EQ(fluid.pFluidControl()->GetVoltageMode()->GetVMVoltage(bus, address, 1), -300);

    // Disposed: the device and its function answer 0xE0100013.
    fluid.Dispose();
    EXPECT_EQ(StatusOf([&] { fluid.GetValve(); }), vek::Status_InvalidDeviceHandle);
    EXPECT_EQ(StatusOf([&] { fluid.VekBus_VoltageMode().GetVMVoltage(bus, address, 1); }),
              vek::Status_InvalidDeviceHandle);
}

TEST(FluidControlListNet, TheDeviceConnectsAsTheFirstOfItsFamily)
{
    InstrumentMachine machine;
    auto& model = machine.Add<FluidControlModel>(Identity(products::kDruvFirst, "FLC"));
    CFluidControlDeviceNet fluid;
    ASSERT_EQ(fluid.Connect(), 0u);
    // The fallback "?" differs from the one in SetUp, so that a model without a serial string
    // doesn't match an empty serial number by accident.
    EXPECT_EQ(fluid.GetSerialNumber(), model.DevicePtr()->Descriptors().StringText(3).value_or("?"));
    model.Fluid().SetValue(0x81, 0, 5);
    EXPECT_EQ(fluid.GetValve(), 5u);
}

}  // namespace
}  // namespace vek::testing
