// The fluid-control firmware's own checks, straight on a firmware: what only
// a faulty host would send stalls (unknown commands, values of another size,
// a calibration with data), and a write lands where its read answers it.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/robotics/FluidControlFirmware.h"

namespace vek::emulator::robotics {
namespace {

ControlResult Out(Firmware& fw, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> data)
{
    return fw.Control(SetupPacket::VendorOut(kFluidControlRequest, wValue, wIndex, uint16_t(data.size())), data);
}

ControlResult In(Firmware& fw, uint16_t wValue, uint16_t wIndex, uint16_t length)
{
    return fw.Control(SetupPacket::VendorIn(kFluidControlRequest, wValue, wIndex, length));
}

TEST(FluidControlFirmware, WritesLandAtTheirReadsAndEverythingElseStalls)
{
    Firmware fw;
    FluidControlFirmware fluid(fw);
    const std::vector<std::pair<uint16_t, size_t>> writes = {{0x01, 4}, {0x02, 4}, {0x03, 4}, {0x04, 2}, {0x22, 4}};
    for (const auto& [wValue, size] : writes) {
        SCOPED_TRACE(wValue);
        EXPECT_FALSE(Out(fw, wValue, 1, std::vector<uint8_t>(size + 1, 7)).Ok());
        EXPECT_FALSE(Out(fw, wValue, 1, std::vector<uint8_t>(size - 1, 7)).Ok());
        ASSERT_TRUE(Out(fw, wValue, 1, std::vector<uint8_t>(size, 7)).Ok());
        EXPECT_EQ(In(fw, uint16_t(wValue + 0x80), 1, 8).data, std::vector<uint8_t>(size, 7));
        EXPECT_EQ(fluid.Writes(wValue, 1), 1u);
    }
    // Unknown commands, reads of commands, writes of reads.
    for (uint16_t wValue : {0x00, 0x05, 0x23, 0x81, 0x90, 0x94}) {
        SCOPED_TRACE(wValue);
        EXPECT_FALSE(Out(fw, wValue, 0, {0, 0, 0, 0}).Ok());
    }
    for (uint16_t wValue : {0x01, 0x21, 0x80, 0x85, 0x95, 0xA0, 0xA3}) {
        SCOPED_TRACE(wValue);
        EXPECT_FALSE(In(fw, wValue, 0, 4).Ok());
    }
    // A calibration takes no data and leaves the channel's result.
    fluid.SetCalibrationResult(3, 99);
    EXPECT_FALSE(Out(fw, 0x21, 3, {1}).Ok());
    EXPECT_EQ(fluid.Calibrations(3), 0u);
    ASSERT_TRUE(Out(fw, 0x21, 3, {}).Ok());
    EXPECT_EQ(fluid.Calibrations(3), 1u);
    EXPECT_EQ(fluid.Value(0xA1, 3), 99u);
    EXPECT_EQ(fluid.Value(0xA1, 2), 0u);
}

}  // namespace
}  // namespace vek::emulator::robotics
