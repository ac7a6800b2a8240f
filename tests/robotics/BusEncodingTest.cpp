// The two message forms as pure functions, exactly as their formulas give
// them (values outside a field's range run into the neighbouring fields),
// and the checks that keep the sending functions from doing so.
#include "robotics/bus/BusEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek::bus {
namespace {

// Packs bus messages into wValue and wIndex and compares both words with literals, or with the
// packing of another message where an excess value spills over. The channel swap is checked on its
// own, as its result is used as the axis of a short form. The last test covers the checks, which
// return 0 or Status_ParameterOutOfRange and so have to run before a message is encoded.
TEST(BusEncoding, LongAndShortFormsOfTheExamples)
{
    struct Case {
        std::string name;
        BusSetup got;
        BusSetup want;
    };
    // Long form: address in bits 0-4 of wValue, 3 (read) or 2 (write) from bit 5, axis from bit
    // 10, group / 16 from bit 12; wIndex is command + bus * 8192. Parameter 7 read at (1, 5) gives
    // 5 + 0x60 + 0x8000 = 0x8065 and 7 + 0x2000 = 0x2007. The short form has the command in the
    // high byte, the length shifted left by 7 and 0x20 for a read: 8 on axis 1 at address 3 with 2
    // bytes is 0x0800 + 0x0400 + 0x0100 + 3 = 0x0D03.
    const std::vector<Case> cases = {
        {"read of working parameter 7 at (1, 5)", EncodeLong(true, kGroupWorking, 7, 1, 5, 0), {0x8065, 0x2007}},
        {"write of stored parameter 0 at (1, 5)", EncodeLong(false, kGroupEeprom, 0, 1, 5, 0), {0x0045, 0x2000}},
        {"write at (7, 31, 3), command 8191", EncodeLong(false, kGroupWorking, 8191, 7, 31, 3), {0x8C5F, 0xFFFF}},
        {"speed write on axis 1 at (0, 3)", EncodeLong(false, kGroupWorking, 13, 0, 3, 1), {0x8443, 13}},
        {"sensor read of command 0x214 at (0, 4)", EncodeLong(true, kGroupSensor, 0x214, 0, 4, 0), {0x1064, 0x0214}},
        {"ZOM write", EncodeLong(false, kGroupZOMExtension, 5, 2, 1, 0), {0x4041, 0x4005}},
        {"2-byte short write of 8 on axis 1 at (0, 3)", EncodeShort(false, 8, 0, 3, 1, 2), {0x0D03, 0}},
        {"4-byte short read of 40 at (0, 3)", EncodeShort(true, 40, 0, 3, 0, 4), {0x2A23, 0}},
        {"short write without data of 56 at (0, 2)", EncodeShort(false, 56, 0, 2, 0, 0), {0x3802, 0}},
        {"voltage on swapped channel 2", EncodeShort(false, 16, 0, 7, SwapChannel(1), 2), {0x1907, 0}},
        {"short form on bus 5", EncodeShort(true, 80, 5, 9, 0, 2), {0x5129, 0xA000}},
        // Out of range: the bits land in the neighbouring fields.
        {"command 8192 on bus 0 is command 0 on bus 1", EncodeLong(true, kGroupWorking, 8192, 0, 0, 0),
         EncodeLong(true, kGroupWorking, 0, 1, 0, 0)},
        {"bus address 32 sets a read/write bit", EncodeLong(false, kGroupWorking, 1, 0, 32, 0), {0x8060, 1}},
        {"axis 4 reaches the group", EncodeLong(false, kGroupEeprom, 1, 0, 0, 4), {0x1040, 1}},
        {"short axis 2 lands on command bit 3", EncodeShort(false, 8, 0, 3, 2, 2), EncodeShort(false, 8, 0, 3, 0, 2)},
        {"odd short length sets bit 7", EncodeShort(false, 8, 0, 3, 0, 1), {0x0883, 0}},
        {"short length 8 carries into the axis", EncodeShort(false, 8, 0, 3, 0, 8), EncodeShort(false, 8, 0, 3, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.wValue, c.want.wValue) << std::hex << c.got.wValue;
        EXPECT_EQ(c.got.wIndex, c.want.wIndex) << std::hex << c.got.wIndex;
    }
}

TEST(BusEncoding, ChannelSwapExchangesBitsZeroAndOne)
{
    EXPECT_EQ(SwapChannel(0), 0);
    EXPECT_EQ(SwapChannel(1), 2);
    EXPECT_EQ(SwapChannel(2), 1);
    EXPECT_EQ(SwapChannel(3), 3);
    // 5 is binary 101: its low two bits 01 become 10, and bit 2 is lost.
    EXPECT_EQ(SwapChannel(5), 2) << "higher bits dropped";
}

TEST(BusEncoding, ChecksRefuseWhatWouldLeaveAField)
{
    EXPECT_EQ(CheckSlave(7, 31, 3), 0u);
    EXPECT_EQ(CheckSlave(8, 0, 0), Status_ParameterOutOfRange);
    EXPECT_EQ(CheckSlave(0, 32, 0), Status_ParameterOutOfRange);
    EXPECT_EQ(CheckSlave(0, 0, 4), Status_ParameterOutOfRange);
    EXPECT_EQ(CheckLongCommand(8191), 0u);
    EXPECT_EQ(CheckLongCommand(8192), Status_ParameterOutOfRange);
    // Cut to 16 bits the value would be 5 and pass, so the check has to see the full width.
    EXPECT_EQ(CheckLongCommand(65536 + 5), Status_ParameterOutOfRange) << "no wrap to a small command";
    struct Short {
        uint32_t command, axis, length, status;
    };
    // Length and axis share the high byte with the command, so a command must leave their bits
    // clear. Command 16 has bits 2 and 3 free and takes axes 2 and 3; command 8 already uses bit
    // 3, which axis 2 would set again, and 9 has bit 0 where the length code sits. Lengths other
    // than 0, 2 and 4 are refused.
    const std::vector<Short> shorts = {
        {8, 1, 2, 0},        {40, 0, 4, 0},          {56, 0, 0, 0},       {16, 2, 2, 0},  // channel bits of 16
        {16, 3, 2, 0},       {8, 2, 2, Status_ParameterOutOfRange},    {9, 0, 2, Status_ParameterOutOfRange},
        {8, 0, 1, Status_ParameterOutOfRange}, {8, 0, 3, Status_ParameterOutOfRange},
        {8, 0, 6, Status_ParameterOutOfRange}, {8, 0, 8, Status_ParameterOutOfRange},
        {0, 4, 2, Status_ParameterOutOfRange}, {256, 0, 2, Status_ParameterOutOfRange},
    };
    for (const Short& s : shorts) {
        SCOPED_TRACE(std::to_string(s.command) + " axis " + std::to_string(s.axis) + " length " +
                     std::to_string(s.length));
        EXPECT_EQ(CheckShort(s.command, s.axis, s.length), s.status);
    }
}

}  // namespace
}  // namespace vek::bus
