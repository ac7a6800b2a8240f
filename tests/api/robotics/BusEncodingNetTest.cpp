// Each bus message as it leaves the object API classes: one vector table of
// the message forms (direction, wValue, wIndex, data), checked in the
// device's request log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/VekBusNet.h"
#include "api/robotics/VekBus_BoardsNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "api/robotics/VekBus_SensorNet.h"
#include "api/robotics/BusFixture.h"

namespace Vek::Usb::test {
namespace {

// One wrapper of each class over the same device, so that a row's call needs a single reference to
// reach any of them. The members keep working through that device, so a Classes object must go
// before the device does; here it is a local of the test and the device belongs to the fixture.
struct Classes {
    explicit Classes(CVekUsbNet& device)
        : bus(device), mc(device), axes(device), sensor(device), temp(device), vm(device)
    {
    }
    CVekBusNet bus;
    CVekBus_MotorControlNet mc;
    CVekBus_AxisParametersNet axes;
    CVekBus_SensorNet sensor;
    CVekBus_TempSensorNet temp;
    CVekBus_VoltageModeNet vm;
};

// A call and the single message it must produce. The fields after call are expectations only;
// nothing in them influences what is sent.
struct Row {
    std::string name;
    std::function<void(Classes&)> call;
    Direction direction;
    uint16_t wValue;
    uint16_t wIndex;
    // For In the number of bytes asked for, for Out the number of payload bytes. It is given apart
    // from data because an In row has no payload to count: GetPressure(count 3) asks for 3 * 4 =
    // 12 bytes.
    uint16_t length;
    std::vector<uint8_t> data;  // OUT: the payload
};

using BusEncodingNet = BusFixture;

// Bit 6 of wValue marks the long form, bit 5 a read, and the low five bits hold the slave address.
// In the long form the high byte is the group plus the axis shifted left by 2, and wIndex is the
// first address number shifted left by 13 plus the command. GetBusAddress(1, 5) thus gives 0x80 as
// high byte, 0x40 + 0x20 + 5 = 0x65 as low byte, and 0x2000 + 7 as wIndex.
TEST_F(BusEncodingNet, EveryFormLeavesTheClassesAsItsBitLayoutSays)
{
    // Built once for the whole table, and before the log is first cleared in the loop, so creating
    // the wrappers cannot add to a row's messages.
    Classes classes(device);
    // The short form leaves bit 6 clear and wIndex 0, and packs the command itself into the high
    // byte: command + axis * 4 + size code, where the code is 0 for no data, 1 for two bytes and 2
    // for four. Command 8 on axis 1 with an int16_t gives 8 + 4 + 1 = 0x0D. The voltage-mode rows
    // swap channels 1 and 2 on the way out, so channel 1 appears as 2 << 2 = 8 in the high byte.
    const std::vector<Row> rows = {
        {"GetBusAddress(1, 5)", [](Classes& c) { c.bus.GetBusAddress(1, 5); }, Direction::In, 0x8065, 0x2007, 2, {}},
        {"SetModeEeprom(1, 5)", [](Classes& c) { c.bus.SetModeEeprom(1, 5, 0x0102); }, Direction::Out, 0x0045, 0x2000,
         2, {0x02, 0x01}},
        {"short write of 8 on axis 1 at (0, 3)",
         [](Classes& c) { c.bus.SetCommand(8, 0, 3, 1, int16_t(-2)); }, Direction::Out, 0x0D03, 0x0000, 2,
         {0xFE, 0xFF}},
        {"4-byte short read of 40 at (0, 3)",
         [](Classes& c) {
             // The type of the variable picks the overload and with it the size code: int32_t
             // makes 40 + 2 = 0x2A and a length of 4.
             int32_t v = 0;
             c.bus.GetCommand(40, 0, 3, 0, v);
         },
         Direction::In, 0x2A23, 0x0000, 4, {}},
        {"2-byte short read of 8 on axis 1",
         [](Classes& c) {
             // Two bytes this time, so the high byte is 8 + 4 + 1 = 0x0D as in the write above;
             // only the read bit 0x20 tells the two messages apart.
             uint16_t v = 0;
             c.bus.GetCommand(8, 0, 3, 1, v);
         },
         Direction::In, 0x0D23, 0x0000, 2, {}},
        {"long write to (7, 31, 3), command 8191, group 0x80",
         [](Classes& c) {
             // Raw bytes go out in the order given, with no number to convert.
             const uint8_t bytes[2] = {0x34, 0x12};
             // The largest address numbers, axis and command at once, so a field that is too
             // narrow or spills into its neighbour shows: 7 << 13 | 8191 = 0xFFFF, 0x80 + (3 << 2)
             // = 0x8C, and 0x40 + 31 = 0x5F. It goes through the native function, which takes the
             // command number directly.
             c.bus.GetUnManagedPointer()->SetParameter(8191, 7, 31, 3, bytes, 2);
         },
         Direction::Out, 0x8C5F, 0xFFFF, 2, {0x34, 0x12}},
        {"SetMCSpeed(0, 3, 1, 500)", [](Classes& c) { c.mc.SetMCSpeed(0, 3, 1, 500); }, Direction::Out, 0x8443,
         13, 2, {0xF4, 0x01}},
        {"SetMCMaxTravelEeprom (4 bytes, stored group)",
         [](Classes& c) { c.mc.SetMCMaxTravelEeprom(0, 3, 2, -2); }, Direction::Out, 0x0843, 3, 4,
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"StartMCMovement(0, 2, 0)", [](Classes& c) { c.mc.StartMCMovement(0, 2, 0); }, Direction::Out, 0x3802, 0,
         0, {}},
        {"StopMCMovement(0, 2, 1)", [](Classes& c) { c.mc.StopMCMovement(0, 2, 1); }, Direction::Out, 0x4C02, 0, 0,
         {}},
        {"SetMCRotation(0, 3, 0, 0)", [](Classes& c) { c.mc.SetMCRotation(0, 3, 0, 0); }, Direction::Out, 0x3903, 0,
         2, {0x00, 0x01}},
        {"SetMCReference(0, 3, 1, 1, 0)", [](Classes& c) { c.mc.SetMCReference(0, 3, 1, 1, 0); }, Direction::Out,
         0x4503, 0, 2, {0x01, 0x00}},
        {"SetMCOutputOnOff(true)", [](Classes& c) { c.mc.SetMCOutputOnOff(0, 3, 0, true); }, Direction::Out, 0x0103,
         0, 2, {0x01, 0x00}},
        {"SetMCNewPosition (4 bytes)", [](Classes& c) { c.mc.SetMCNewPosition(0, 3, 1, 70000); }, Direction::Out,
         0x3603, 0, 4, {0x70, 0x11, 0x01, 0x00}},
        {"GetMCSpeedUnitEeprom", [](Classes& c) { c.mc.GetMCSpeedUnitEeprom(0, 3, 0); }, Direction::In, 0x0063, 64,
         4, {}},
        {"GetAxisParametersEeprom(index 0)",
         [](Classes& c) { c.axes.GetAxisParametersUnsignedEeprom(0, 3, 0, 0); }, Direction::In, 0x0063, 64, 4, {}},
        {"GetAxisParametersEeprom(index 5, axis 1)",
         [](Classes& c) { c.axes.GetAxisParametersSignedEeprom(0, 3, 1, 5); }, Direction::In, 0x0463, 69, 4, {}},
        {"GetPressure(index 2) at (0, 4)", [](Classes& c) { c.sensor.GetPressure(0, 4, uint16_t(2)); },
         Direction::In, 0x1064, 0x0214, 4, {}},
        {"GetPressure(count 3)", [](Classes& c) { c.sensor.GetPressure(0, 4, int32_t(3)); }, Direction::In, 0x1064,
         20, 12, {}},
        {"SetPressureOffset(1)", [](Classes& c) { c.sensor.SetPressureOffset(0, 4, 1); }, Direction::Out, 0x1044,
         0x0119, 0, {}},
        {"SetMovePump(0, 300, -5)", [](Classes& c) { c.sensor.SetMovePump(0, 4, 0, 300, -5); }, Direction::Out,
         0x1044, 28, 8, {0x2C, 0x01, 0x00, 0x00, 0xFB, 0xFF, 0xFF, 0xFF}},
        {"SetRegulatorOnOff(3, 1): one byte", [](Classes& c) { c.sensor.SetRegulatorOnOff(0, 4, 3, 1); },
         Direction::Out, 0x1044, 0x0317, 1, {0x01}},
        {"Set4DAC", [](Classes& c) { c.sensor.Set4DAC(0, 4, {1, 2, 3, 0x0102, 9}); }, Direction::Out, 0x1044, 31, 8,
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0x01}},
        {"SetDACs(2, three values)", [](Classes& c) { c.sensor.SetDACs(0, 4, 2, {7, 8, 9}); }, Direction::Out,
         0x1044, 52, 6, {0x07, 0x00, 0x08, 0x00, 0x09, 0x00}},
        {"GetADCs(5)", [](Classes& c) { c.sensor.GetADCs(0, 4, 5); }, Direction::In, 0x1064, 40, 10, {}},
        {"GetTemperatur()", [](Classes& c) { c.temp.GetTemperatur(0, 6); }, Direction::In, 0x2066, 1, 2, {}},
        {"GetTemperatur(0)", [](Classes& c) { c.temp.GetTemperatur(0, 6, 0); }, Direction::In, 0x2066, 1, 2, {}},
        {"GetThermoOffset(3)", [](Classes& c) { c.temp.GetThermoOffset(0, 6, 3); }, Direction::In, 0x2066, 52, 2,
         {}},
        {"SetVMVoltage on channel 1", [](Classes& c) { c.vm.SetVMVoltage(0, 7, 1, -100); }, Direction::Out, 0x1907,
         0, 2, {0x9C, 0xFF}},
        {"GetVMOutputOnOff on channel 2", [](Classes& c) { c.vm.GetVMOutputOnOff(0, 7, 2); }, Direction::In, 0x0527,
         0, 2, {}},
        {"SetVMMaxNegativeVoltage on channel 1", [](Classes& c) { c.vm.SetVMMaxNegativeVoltage(0, 7, 1, 5); },
         Direction::Out, 0x8847, 33, 2, {0x05, 0x00}},
        {"SetVMMaxNegativeCurrent on channel 1", [](Classes& c) { c.vm.SetVMMaxNegativeCurrent(0, 7, 1, 5); },
         Direction::Out, 0x8847, 31, 2, {0x05, 0x00}},
        {"SetVMMaxPositiveCurrentEeprom on channel 3",
         [](Classes& c) { c.vm.SetVMMaxPositiveCurrentEeprom(0, 7, 3, 5); }, Direction::Out, 0x0C47, 30, 2,
         {0x05, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so the count below covers this row's call alone.
        Log().Clear();
        row.call(classes);
        const auto log = BusLog();
        // Exactly one message: a call that sent an additional read or a repeat would fail here. It
        // has to be an ASSERT, because front() on an empty vector is undefined.
        ASSERT_EQ(log.size(), 1u);
        const LoggedRequest& e = log.front();
        EXPECT_EQ(e.direction, row.direction);
        EXPECT_EQ(e.value, row.wValue) << std::hex << e.value;
        EXPECT_EQ(e.index, row.wIndex) << std::hex << e.index;
        EXPECT_EQ(e.length, row.length);
        // A well-formed message is not enough; the emulated slave at that address must also know
        // the command, which is why the fixture defines 8191 on the slave at (7, 31).
        EXPECT_EQ(e.handshake, vek::emulator::Handshake::Ack) << "the slave understood it";
        // For a read the log entry's data is left unchecked, since the rows state only how much is
        // asked for and not what the slave answers.
        if (row.direction == Direction::Out) {
            EXPECT_EQ(e.data, row.data);
        }
    }
}

}  // namespace
}  // namespace Vek::Usb::test
