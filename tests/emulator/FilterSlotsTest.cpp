// The emulated filter slots: the word decoder against hand-made words, and
// what the slot properties keep, answer and refuse.
#include "emulator/devices/FilterSlots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/generic/GenericDevice.h"

namespace vek::emulator::devices {
namespace {

TEST(FilterSlotsDecode, ReadsTheSignedFieldBetweenItsBitsAndIgnoresTheRest)
{
    // The three numbers place a signed field in the word: its lowest bit is comma - post, its sign
    // bit is comma + pre, and the field counts in steps of 2^-post. For (1, 16, 30) that is bits
    // 14 to 31, so 0x20000000 holds 2^15 steps of 2^-16, which is 0.5.
    struct Case {
        const char* name;
        uint64_t word;
        uint32_t pre, post, comma;
        double value;
    };
    // Every expected value is exact in a double, so the loop can compare with EXPECT_EQ. The two
    // -2.0 rows differ only above bit 34, the sign bit of (1, 33, 33), and must therefore decode
    // alike.
    const Case cases[] = {
        {"0.5 in the b layout", 0x20000000, 1, 16, 30, 0.5},
        {"-0.5 in the b layout", 0xE0000000, 1, 16, 30, -0.5},
        {"smallest step", uint64_t{1} << 14, 1, 16, 30, std::ldexp(1.0, -16)},
        {"bits below the field", 0x20000000 | 0x3FFF, 1, 16, 30, 0.5},
        {"bits above the field", 0xFFFFFFFF00000000 | 0x20000000, 1, 16, 30, 0.5},
        {"1.0 in the a layout", uint64_t{1} << 33, 1, 33, 33, 1.0},
        {"-2.0 in the a layout, sign-extended", 0xFFFFFFFC00000000, 1, 33, 33, -2.0},
        {"-2.0 in the a layout, 35 bits only", 0x400000000, 1, 33, 33, -2.0},
        {"all 64 bits", 0x8000000000000000, 0, 63, 63, -1.0},
        {"no fraction bits", 0xFFFFFFFFFFFFFFFD, 62, 0, 0, -3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilterSlots::Decode(c.word, c.pre, c.post, c.comma), c.value);
    }
    // A layout that does not fit the word gives NaN instead of a number: (1, 31, 30) would start
    // at bit -1, and (2, 30, 62) would have its sign at bit 64.
    EXPECT_TRUE(std::isnan(FilterSlots::Decode(0, 1, 31, 30)));  // comma < post
    EXPECT_TRUE(std::isnan(FilterSlots::Decode(0, 2, 30, 62)));  // bits beyond 63
}

// Least significant byte first, the order in which a record carries its coefficients.
std::vector<uint8_t> Le64s(std::initializer_list<uint64_t> words)
{
    std::vector<uint8_t> out;
    for (uint64_t w : words)
        for (int i = 0; i < 8; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

class FilterSlotsTest : public ::testing::Test {
protected:
    ControlResult In(uint16_t property, uint16_t slot, uint16_t length)
    {
        return fw.Control(SetupPacket::VendorIn(0x2E, property, slot, length));
    }
    ControlResult Out(uint16_t property, uint16_t slot, const std::vector<uint8_t>& data = {})
    {
        // wLength is taken from the data, so a record of the wrong size is still a consistent
        // transfer and a refusal comes from the property itself.
        return fw.Control(SetupPacket::VendorOut(0x2E, property, slot, uint16_t(data.size())), data);
    }
    // One section {a1, a2, b0, b1, b2} in the default layout, then a
    // descriptor: 300 Hz, order 2, high-pass, Butterworth, hardware, active.
    static std::vector<uint8_t> OneSectionRecord()
    {
        // With 33 fraction bits a1 is -3 * 2^32 / 2^33 = -1.5 and a2 is 2^32 / 2^33 = 0.5. Five
        // coefficients take 40 bytes and the seven descriptor words 28, so the whole record is 68
        // bytes.
        std::vector<uint8_t> r = Le64s({0xFFFFFFFD00000000, uint64_t{1} << 32, 0x20000000, 0xE0000000, 0x10000000});
        for (uint32_t w : {300000u, 0u, 2u, 2u, 2u, 0u, 1u})
            for (int i = 0; i < 4; ++i)
                r.push_back(uint8_t(w >> (8 * i)));
        return r;
    }

    // The order of these members matters: fw refers into the device, and slots is built on it and
    // must be destroyed before it.
    std::shared_ptr<EmulatedDevice> device = generic::GenericDevice::MakeDevice();
    Firmware& fw = device->GetFirmware();
    FilterSlots slots{*device};
};

TEST_F(FilterSlotsTest, KeepsTheDecodedRecordAndAnswersItsDescriptor)
{
    const auto layout = In(106, 0x0102, 24);
    ASSERT_TRUE(layout.Ok());
    // Six little-endian 32-bit words: pre, post and comma of the b coefficients, then the same
    // three for the a coefficients.
    EXPECT_EQ(layout.data, std::vector<uint8_t>({1, 0, 0, 0, 16, 0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 33, 0, 0, 0, 33, 0, 0, 0}));

    ASSERT_TRUE(Out(102, 0x0102, OneSectionRecord()).Ok());
    const auto live = slots.Live(0x0102);
    ASSERT_TRUE(live);
    ASSERT_EQ(live->sections.size(), 1u);
    EXPECT_EQ(live->sections[0].a1, -1.5);
    EXPECT_EQ(live->sections[0].a2, 0.5);
    EXPECT_EQ(live->sections[0].b0, 0.5);
    EXPECT_EQ(live->sections[0].b1, -0.5);
    EXPECT_EQ(live->sections[0].b2, 0.25);
    EXPECT_EQ(live->bytes, OneSectionRecord());

    const auto info = In(99, 0x0102, 8);
    ASSERT_TRUE(info.Ok());
    // The first four bytes are 300000 (0x000493E0), the record's first descriptor word, unchanged.
    EXPECT_EQ(info.data, std::vector<uint8_t>({0xE0, 0x93, 0x04, 0x00, 0x01, 0x02, 0x02, 0x02}));
    EXPECT_FALSE(In(99, 0x0103, 8).Ok()) << "another slot keeps the device's own answer (none here)";
}

TEST_F(FilterSlotsTest, DecodesUnderTheSlotsOwnLayout)
{
    slots.SetLayout(7, {2, 20, 28, 2, 30, 30});
    EXPECT_EQ(In(106, 7, 24).data[4], 20);
    std::vector<uint8_t> record = OneSectionRecord();
    // b0 = 0.5 under (2, 20, 28): 2^19 << 8.
    const auto b0 = Le64s({uint64_t{1} << 27});
    // Byte 16 is where b0 starts, behind the 8 bytes each of a1 and a2.
    std::copy(b0.begin(), b0.end(), record.begin() + 16);
    ASSERT_TRUE(Out(102, 7, record).Ok());
    // For a1 the sign bit is now bit 32 and all bits below it are zero, so the value is -2^32 /
    // 2^30 = -4.0 where the default layout gives -1.5.
    EXPECT_EQ(slots.Live(7)->sections[0].b0, 0.5);
    // The same a1 word read as a 33-bit number with 30 fraction bits.
    EXPECT_EQ(slots.Live(7)->sections[0].a1, -4.0);
}

TEST_F(FilterSlotsTest, StoresErasesAndRefusesWhatItCannotServe)
{
    EXPECT_FALSE(Out(103, 5).Ok()) << "nothing live to store";
    // One byte short of a one-section record; the refusal must also leave no live record behind.
    EXPECT_FALSE(Out(102, 5, std::vector<uint8_t>(67)).Ok());
    EXPECT_FALSE(slots.Live(5));
    ASSERT_TRUE(Out(102, 5, OneSectionRecord()).Ok());
    EXPECT_FALSE(Out(103, 5, {0}).Ok()) << "103 carries no data";
    ASSERT_TRUE(Out(103, 5).Ok());
    ASSERT_TRUE(slots.Permanent(5));
    EXPECT_EQ(slots.Permanent(5)->bytes, OneSectionRecord());
    ASSERT_TRUE(Out(104, 5).Ok());
    EXPECT_FALSE(slots.Permanent(5));
    EXPECT_TRUE(slots.Live(5)) << "erasing the stored copy leaves the live record";

    ASSERT_TRUE(Out(32, 0, {1, 0, 0, 0}).Ok());
    EXPECT_TRUE(slots.HighpassEnabled());
    EXPECT_EQ(In(32, 0, 4).data, std::vector<uint8_t>({1, 0, 0, 0}));
    EXPECT_FALSE(Out(32, 0, {1}).Ok());
    // The request carries no data and is counted each time, so two of them give two resets.
    ASSERT_TRUE(Out(62, 0).Ok());
    ASSERT_TRUE(Out(62, 0).Ok());
    EXPECT_EQ(slots.HighpassResets(), 2u);
}

}  // namespace
}  // namespace vek::emulator::devices
