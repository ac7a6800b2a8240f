// The emulated CMOS chip's frame body and group table, driven by control
// requests as the host sends them: the enabled sites column by column with a
// pad after an odd column, the other groups in table order in their sample
// sizes each padded to 32-bit words, the trailer after it, the frame's words
// in the channels-in-block query, and the endpoint's interval size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/mea/CmosChipModel.h"
#include "emulator/mea/MeaDeviceModel.h"

namespace vek::emulator::mea {
namespace {

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

void Put(std::vector<uint8_t>& out, uint32_t v, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

class CmosChipModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(model.Plug(machine)); }
    ControlResult Out(uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& data)
    {
        return model.Device().Control(SetupPacket::VendorOut(request, value, index, uint16_t(data.size())), data);
    }
    ControlResult In(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        return model.Device().Control(SetupPacket::VendorIn(request, value, index, length));
    }
    uint32_t In32(uint8_t request, uint16_t value, uint16_t index)
    {
        const ControlResult r = In(request, value, index, 4);
        uint32_t v = 0;
        if (r.data.size() >= 4)
            std::memcpy(&v, r.data.data(), 4);
        return v;
    }

    kdriver::KernelDriverMachine machine;
    MeaDeviceModel model{"CMOSEMU1"};
    CmosChipModel chip{model};
};

TEST_F(CmosChipModelTest, FrameBodyFollowsTheMasksAndTheGroupTable)
{
    auto groups = CmosChipModel::DefaultGroups();
    groups[1].sampleSize = 260;  // group 16 in 32-bit samples
    chip.SetGroups(groups);
    // Columns 0 and 2, rows 0 and 1: the enabled list is column-major over them.
    ASSERT_TRUE(Out(0x2E, 49, 0, Le32({0b101, 0, 0})).Ok());
    ASSERT_TRUE(Out(0x2E, 50, 0, Le32({0b11, 0, 0})).Ok());
    // Column 0: row 0 (a pad follows); column 2: rows 0 and 1.
    ASSERT_TRUE(Out(0x2D, 5, 0, Le32({0b1101})).Ok());
    ASSERT_TRUE(Out(0x2D, 5, 16, Le32({0b10})).Ok());
    ASSERT_TRUE(Out(0x2D, 5, 128, Le32({0b10101})).Ok());
    // Enabled masks echo, padded to the group's words.
    EXPECT_EQ(In(0x2D, 5, 128, 4).data, Le32({0b10101}));
    EXPECT_EQ(In(0x2D, 5, 0, 600).data.size(), (65u * 65 + 31) / 32 * 4);

    for (uint64_t n : {0ull, 7ull, 1234ull}) {
        std::vector<uint8_t> expected;
        Put(expected, CmosChipModel::SiteSample(0, 0, n), 2);
        Put(expected, 0, 2);
        Put(expected, CmosChipModel::SiteSample(2, 0, n), 2);
        Put(expected, CmosChipModel::SiteSample(2, 1, n), 2);
        Put(expected, CmosChipModel::GroupSample(16, 1, n), 4);
        for (uint32_t ch : {0u, 2u, 4u})
            Put(expected, CmosChipModel::GroupSample(128, ch, n), 2);
        Put(expected, 0, 2);
        EXPECT_EQ(chip.Body(n), expected) << n;
    }
    EXPECT_EQ(chip.BodyBytes(), 20u);
    // The frame's words: the body and the two trailer words.
    EXPECT_EQ(In32(0x4E, 0x10F, 0), 12u);
    EXPECT_EQ(model.FrameBytes(0), 24u);
    EXPECT_EQ(model.Engine(0).PacketBytes(), CmosChipModel::kPacketBytes);
    EXPECT_EQ(model.Device().EndpointTransferLimit(0x82), CmosChipModel::kPacketBytes);
}

TEST_F(CmosChipModelTest, GroupTableAndRefusals)
{
    EXPECT_EQ(In32(0x2D, 1, 0), 4u);
    EXPECT_EQ(In32(0x2D, 2, 3 << 8), 255u);
    EXPECT_FALSE(In(0x2D, 2, 4 << 8, 4).Ok());
    EXPECT_EQ(In32(0x2D, 3, 0), 65u * 65);
    EXPECT_EQ(In32(0x2D, 4, 128), 2u);
    EXPECT_EQ(In32(0x2D, 7, 16), 258u);
    EXPECT_FALSE(In(0x2D, 3, 48, 4).Ok());  // a group the table lacks
    EXPECT_FALSE(In(0x2D, 6, 16, 4).Ok());  // a sub-command the chip lacks
    // Records of the wrong size and read-only values are refused.
    EXPECT_FALSE(Out(0x2E, 61, 0, Le32({1, 2})).Ok());
    EXPECT_FALSE(Out(0x2E, 39, 0, Le32({1})).Ok());
    EXPECT_FALSE(Out(0x2E, 34, 0, {1, 2}).Ok());
    EXPECT_FALSE(Out(0x29, 0x400, 0, std::vector<uint8_t>(1023)).Ok());
    EXPECT_FALSE(Out(0x29, 24, 4, Le32({1})).Ok());
    EXPECT_FALSE(In(0x2E, 63, 0, 12).Ok());
    // The MEA model's own 0x29 and 0x2E keys still answer.
    EXPECT_TRUE(Out(0x29, 0xA6, 0, Le32({3})).Ok());
    EXPECT_EQ(In32(0x29, 0xA6, 0), 3u);
    EXPECT_EQ(In32(0x2E, 70, 0), 1u);
    // Without the chip model the ramp pattern's frames return.
    {
        MeaDeviceModel other{"CMOSEMU2", MeaLayout{4, 1, 2, 25000}};
        { CmosChipModel gone{other}; }
        EXPECT_EQ(other.FrameBytes(0), (4u + 1 + 2) * 2);
    }
}

}  // namespace
}  // namespace vek::emulator::mea
