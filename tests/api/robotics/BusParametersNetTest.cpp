// Stored values of the slaves through the object API: every parameter of
// the motor controller, the base parameters of any slave, the temperature,
// voltage-mode and extension boards. Each value written arrives in the
// slave as the bytes of its row, and comes back through its getter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/BusFixture.h"
#include "api/robotics/VekBusNet.h"
#include "api/robotics/VekBus_BoardsNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"

namespace Vek::Usb::test {
namespace {

// The expected bytes of a value, lowest first. The detour through uint64_t makes the shift well
// defined for negative numbers and keeps two's complement: Le(-3, 4) is FD FF FF FF. Higher bytes
// are dropped without notice, and bytes must not exceed 8, or the shift would be wider than the
// type.
std::vector<uint8_t> Le(int64_t value, uint32_t bytes)
{
    std::vector<uint8_t> out(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        out[i] = uint8_t(uint64_t(value) >> (8 * i));
    return out;
}

// One stored value with its setter and getter. Values travel as int64_t so that signed, unsigned
// and enum parameters fit in one table. The functions capture the test's wrapper by reference, so
// rows must not outlive it.
struct Row {
    std::string name;
    uint8_t group;
    uint16_t command;
    uint32_t bytes;
    // Has to fit the type of both setter and getter, because the value read back is compared at
    // full width: 60000 comes back as 60000 only from an unsigned 16-bit getter, and -13 only from
    // a signed one.
    int64_t value;
    std::function<void(int64_t)> set;
    std::function<int64_t()> get;
};

// A parameter of the motor controller on axis 2 (the long form reaches all
// four axes), working and stored.
#define VEK_MC_ROWS(name, command, bytes, working, stored)                                                      \
    Row{"SetMC" #name, emu::kGroupWorking, command, bytes, working,                                             \
        [&](int64_t v) { mc.SetMC##name(0, 3, 2, static_cast<decltype(mc.GetMC##name(0, 3, 2))>(v)); },        \
        [&] { return int64_t(mc.GetMC##name(0, 3, 2)); }},                                                      \
        Row{"SetMC" #name "Eeprom", emu::kGroupEeprom, command, bytes, stored,                                  \
            [&](int64_t v) {                                                                                    \
                mc.SetMC##name##Eeprom(0, 3, 2, static_cast<decltype(mc.GetMC##name##Eeprom(0, 3, 2))>(v));     \
            },                                                                                                  \
            [&] { return int64_t(mc.GetMC##name##Eeprom(0, 3, 2)); }}

using BusParametersNet = BusFixture;

// Writes through the API, looks at the raw bytes inside the slave, then reads through the API. The
// middle step matters: a setter and getter that shared the same wrong command or group would still
// agree with each other. The three steps run row by row, so a later row may overwrite an earlier
// one.
void Check(const std::vector<Row>& rows, emu::RegisterSlave& slave, uint8_t axis)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.set(row.value);
        // Compares the length too, so a parameter sent with two bytes instead of four fails even
        // if its value is small.
        EXPECT_EQ(slave.Bytes(row.group, row.command, axis), Le(row.value, row.bytes));
        EXPECT_EQ(row.get(), row.value);
    }
}

// Each macro line gives two rows, one per group, and the two single rows exist in the stored group
// only: 15 * 2 + 2 = 32 rows. Working and stored values differ in each pair, so a write to the
// wrong group cannot pass for the right one.
TEST_F(BusParametersNet, EveryMotorParameterInBothGroups)
{
    // Must be declared before the rows, whose functions refer to it.
    CVekBus_MotorControlNet mc(device);
    const std::vector<Row> rows = {
        VEK_MC_ROWS(ScalingFactor, 1, 4, -70000, 70001),
        VEK_MC_ROWS(MaxSpeed, 2, 2, 60000, 60001),
        VEK_MC_ROWS(MaxTravel, 3, 4, -3, 0x7FFFFFFF),
        VEK_MC_ROWS(Current, 4, 2, -4, 4),
        VEK_MC_ROWS(MaxCurrent, 5, 2, -5, 5),
        VEK_MC_ROWS(RegulatorGain, 6, 2, -6, 6),
        VEK_MC_ROWS(MaxAcceleration, 8, 2, 65535, 8),
        VEK_MC_ROWS(StandbyCurrent, 9, 2, 50, -9),
        VEK_MC_ROWS(StandbyTime, 10, 2, -10, 10),
        VEK_MC_ROWS(BreakCurrent, 11, 2, -11, 11),
        VEK_MC_ROWS(Config, 12, 2, 0xF00F, 12),
        VEK_MC_ROWS(Speed, 13, 2, -13, 65000),  // working int16, stored uint16
        VEK_MC_ROWS(Acceleration, 14, 2, 40000, 14),
        VEK_MC_ROWS(ReferenceCurrent, 15, 2, -15, 15),
        VEK_MC_ROWS(CurrentMode, 16, 2, 4, 2),
        Row{"SetMCAxisRevisionEeprom", emu::kGroupEeprom, 17, 2, 0xABCD,
            [&](int64_t v) { mc.SetMCAxisRevisionEeprom(0, 3, 2, uint16_t(v)); },
            [&] { return int64_t(mc.GetMCAxisRevisionEeprom(0, 3, 2)); }},
        Row{"SetMCSpeedUnitEeprom", emu::kGroupEeprom, 64, 4, -64,
            [&](int64_t v) { mc.SetMCSpeedUnitEeprom(0, 3, 2, int32_t(v)); },
            [&] { return int64_t(mc.GetMCSpeedUnitEeprom(0, 3, 2)); }},
    };
    // The axis must match the 2 written into the macro and the single rows, as it chooses where
    // the slave's bytes are looked up.
    Check(rows, *motor, 2);
    // The working row wrote 4 and the stored row 2 after it; Movement here shows that the stored
    // write left the working value alone.
    EXPECT_EQ(mc.GetMCCurrentMode(0, 3, 2), ZarvoCurrentModeEnumNet::Movement);
    // The 100 comes from the fixture, which gives it to each axis as working parameter 13.
    EXPECT_EQ(motor->Bytes(emu::kGroupWorking, 13, 1), (std::vector<uint8_t>{100, 0})) << "axis 1 untouched";
}

// The short form carries its own command numbers, so these setters and getters are checked against
// each other, and some against the long form or the slave itself. Axis 1 is used, with axis 0 as
// the one that must stay unchanged.
TEST_F(BusParametersNet, ShortCommandsOfTheMotorController)
{
    CVekBus_MotorControlNet mc(device);
    mc.SetMCAccelerationShortCommand(0, 3, 1, 5000);
    mc.SetMCCurrentShortCommand(0, 3, 1, -40);
    mc.SetMCMaxTravelShortCommand(0, 3, 1, 123456);
    mc.SetMCCurrentModeShortCommand(0, 3, 1, ZarvoCurrentModeEnumNet::Standby);
    mc.SetSubChannel(0, 3, 1, 7);
    EXPECT_EQ(mc.GetMCAccelerationShortCommand(0, 3, 1), 5000);
    EXPECT_EQ(mc.GetMCCurrentShortCommand(0, 3, 1), -40);
    EXPECT_EQ(mc.GetMCMaxTravelShortCommand(0, 3, 1), 123456);
    EXPECT_EQ(mc.GetMCCurrentModeShortCommand(0, 3, 1), ZarvoCurrentModeEnumNet::Standby);
    // Written by the short command and read by the long one: both reach the same value in the
    // controller.
    EXPECT_EQ(mc.GetMCCurrentMode(0, 3, 1), ZarvoCurrentModeEnumNet::Standby) << "the working parameter";
    EXPECT_EQ(mc.GetSubChannel(0, 3, 1), 7);
    EXPECT_EQ(motor->SubChannel(1), 7);
    EXPECT_EQ(motor->SubChannel(0), 0);
    // Placed in the emulated controller directly, with two different values so that a mix-up of
    // phase and offset would show.
    motor->SetPhases(1, 0x1111, 0x2222);
    EXPECT_EQ(mc.GetMCPhase(0, 3, 1), 0x1111);
    EXPECT_EQ(mc.GetMCPhaseOffset(0, 3, 1), 0x2222);
    EXPECT_EQ(mc.GetMCPhase(0, 3, 0), 0);
}

TEST_F(BusParametersNet, BaseParametersOfAnySlave)
{
    CVekBusNet bus(device);
    // Writing 31 as the bus address only stores a number here: the emulated slave stays attached
    // at (1, 5), so the getter and the later rows still reach it there.
    const std::vector<Row> rows = {
        {"SetBusAddress", emu::kGroupWorking, 7, 2, 31, [&](int64_t v) { bus.SetBusAddress(1, 5, uint16_t(v)); },
         [&] { return int64_t(bus.GetBusAddress(1, 5)); }},
        {"SetBusAddressEeprom", emu::kGroupEeprom, 7, 2, 6,
         [&](int64_t v) { bus.SetBusAddressEeprom(1, 5, uint16_t(v)); },
         [&] { return int64_t(bus.GetBusAddressEeprom(1, 5)); }},
        {"SetMode", emu::kGroupWorking, 0, 2, 0xBEEF, [&](int64_t v) { bus.SetMode(1, 5, uint16_t(v)); },
         [&] { return int64_t(bus.GetMode(1, 5)); }},
        {"SetModeEeprom", emu::kGroupEeprom, 0, 2, 2, [&](int64_t v) { bus.SetModeEeprom(1, 5, uint16_t(v)); },
         [&] { return int64_t(bus.GetModeEeprom(1, 5)); }},
        {"SetHWRevisionEeprom", emu::kGroupEeprom, 18, 2, 0x0203,
         [&](int64_t v) { bus.SetHWRevisionEeprom(1, 5, uint16_t(v)); },
         [&] { return int64_t(bus.GetHWRevisionEeprom(1, 5)); }},
    };
    Check(rows, *plain, 0);

    // Any real-time command in both sizes, signed and unsigned.
    bus.SetCommand(48, 0, 3, 1, int32_t(-7));
    EXPECT_EQ(motor->NewPosition(1), -7);
    // The type of the last argument chooses size and sign. The same four bytes of -7 read as
    // 0xFFFFFFF9 into a uint32_t and as -7 into an int32_t.
    uint32_t u32 = 0;
    int32_t i32 = 0;
    bus.GetCommand(48, 0, 3, 1, u32);
    bus.GetCommand(48, 0, 3, 1, i32);
    EXPECT_EQ(u32, 0xFFFFFFF9u);
    EXPECT_EQ(i32, -7);
    // The same in two bytes: 0xFFFE is written unsigned and is -2 when read as int16_t, which is
    // also how the controller takes it as a speed.
    bus.SetCommand(8, 0, 3, 0, uint16_t(0xFFFE));
    int16_t i16 = 0;
    uint16_t u16 = 0;
    bus.GetCommand(8, 0, 3, 0, i16);
    bus.GetCommand(8, 0, 3, 0, u16);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0xFFFE);
    EXPECT_EQ(motor->Speed(0), -2);
}

TEST_F(BusParametersNet, TemperatureVoltageAndExtensionBoards)
{
    CVekBus_TempSensorNet t(device);
    // Index 0 is the one that GetTemperatur without an index reads.
    temp->SetTemperature(0, 215);
    temp->SetTemperature(14, -40);
    temp->SetThermoVoltage(15, -3);
    temp->SetThermoTemp(2, 370);
    EXPECT_EQ(t.GetTemperatur(0, 6), 215);
    EXPECT_EQ(t.GetTemperatur(0, 6, 14), -40);
    EXPECT_EQ(t.GetThermoVoltage(0, 6, 15), -3);
    EXPECT_EQ(t.GetThermoTemp(0, 6, 2), 370);
    t.SetNanoVoltsPerKelvin(0, 6, 40700);
    t.SetThermoOffset(0, 6, 5, -12);
    EXPECT_EQ(temp->NanoVoltsPerKelvin(), 40700);
    EXPECT_EQ(temp->ThermoOffset(5), -12);
    EXPECT_EQ(t.GetNanoVoltsPerKelvin(0, 6), 40700);
    EXPECT_EQ(t.GetThermoOffset(0, 6, 5), -12);

    // The voltage-mode board sees each channel under its swapped number.
    CVekBus_VoltageModeNet v(device);
    // Channels 1 and 2 change places, 0 and 3 stay. The swap is its own inverse, so a getter that
    // uses the same table finds what the setter wrote.
    const uint8_t wire[4] = {0, 2, 1, 3};
    for (uint8_t channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(int(channel));
        // The value depends on the channel so that a missing swap is seen: channel 1 sends -101,
        // which must turn up in the board under number 2. Reading back through the API alone would
        // not notice, since both directions could lack the swap.
        v.SetVMVoltage(0, 7, channel, int16_t(-100 - channel));
        v.SetVMOutputOnOff(0, 7, channel, uint16_t(channel + 1));
        v.SetVMMaxPositiveCurrent(0, 7, channel, int16_t(30 + channel));
        v.SetVMMaxNegativeCurrent(0, 7, channel, int16_t(-31 - channel));
        v.SetVMMaxPositiveVoltage(0, 7, channel, int16_t(32 + channel));
        v.SetVMMaxNegativeVoltageEeprom(0, 7, channel, int16_t(-33 - channel));
        EXPECT_EQ(vm->Voltage(wire[channel]), -100 - channel);
        EXPECT_EQ(vm->OutputStatus(wire[channel]), channel + 1);
        EXPECT_EQ(vm->Limit(emu::kGroupWorking, 30, wire[channel]), 30 + channel);
        EXPECT_EQ(vm->Limit(emu::kGroupWorking, 31, wire[channel]), -31 - channel);
        EXPECT_EQ(vm->Limit(emu::kGroupWorking, 32, wire[channel]), 32 + channel);
        EXPECT_EQ(vm->Limit(emu::kGroupEeprom, 33, wire[channel]), -33 - channel);
        // Parameter 33 was written in the stored group only, so its working value is still 0.
        EXPECT_EQ(vm->Limit(emu::kGroupWorking, 33, wire[channel]), 0);
    }
    // A loop of its own, run after all four channels are written, so a channel that overwrote
    // another one would be found.
    for (uint8_t channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(v.GetVMVoltage(0, 7, channel), -100 - channel);
        EXPECT_EQ(v.GetVMOutputOnOff(0, 7, channel), channel + 1);
        EXPECT_EQ(v.GetVMMaxPositiveCurrent(0, 7, channel), 30 + channel);
        EXPECT_EQ(v.GetVMMaxNegativeCurrent(0, 7, channel), -31 - channel);
        EXPECT_EQ(v.GetVMMaxPositiveVoltage(0, 7, channel), 32 + channel);
        EXPECT_EQ(v.GetVMMaxNegativeVoltageEeprom(0, 7, channel), -33 - channel);
        // Nothing has written the stored value of parameter 30 yet; the working values 30 to 33
        // must not appear in it.
        EXPECT_EQ(v.GetVMMaxPositiveCurrentEeprom(0, 7, channel), 0);
    }
    // The four limit setters in the group that the loop left out, on a channel whose number is
    // swapped, with a different value for each.
    v.SetVMMaxPositiveVoltageEeprom(0, 7, 1, 9);
    v.SetVMMaxNegativeCurrentEeprom(0, 7, 1, 8);
    v.SetVMMaxPositiveCurrentEeprom(0, 7, 1, 7);
    v.SetVMMaxNegativeVoltage(0, 7, 1, 6);
    EXPECT_EQ(v.GetVMMaxPositiveVoltageEeprom(0, 7, 1), 9);
    EXPECT_EQ(v.GetVMMaxNegativeCurrentEeprom(0, 7, 1), 8);
    EXPECT_EQ(v.GetVMMaxPositiveCurrentEeprom(0, 7, 1), 7);
    EXPECT_EQ(v.GetVMMaxNegativeVoltage(0, 7, 1), 6);

    CVekBus_ExtensionNet e(device);
    e.SetLEDSwitch(0, 8, 1);
    EXPECT_EQ(extension->LedSwitch(), 1);
    EXPECT_EQ(e.GetLEDSwitch(0, 8), 1);

    CVekBus_ZOMExtensionNet z(device);
    // The top bit is set, so the value survives only if it stays unsigned and 32 bits wide
    // throughout.
    z.SetValves(0, 9, 0x80000005);
    z.SetDIO(0, 9, 0x0F0F);
    z.SetSingleHeater(0, 9, 7, 900);
    EXPECT_EQ(zom->Valves(), 0x80000005u);
    EXPECT_EQ(zom->Dio(), 0x0F0F);
    EXPECT_EQ(zom->Heater(7), 900);
    EXPECT_EQ(z.GetValves(0, 9), 0x80000005u);
    EXPECT_EQ(z.GetDIO(0, 9), 0x0F0F);
    EXPECT_EQ(z.GetSingleHeater(0, 9, 7), 900);
    // Heater 0 was never set; a getter that ignored the index would answer 900.
    EXPECT_EQ(z.GetSingleHeater(0, 9, 0), 0);
}

}  // namespace
}  // namespace Vek::Usb::test
