// The emulated temperature controller, pump devices, cleaning device and
// charger: their own checks, straight on their firmware. What only a faulty
// host would send stalls (unknown wValues, values of another size, data
// where none belongs, channels the device lacks); the pressure-curve board
// refuses blocks of another shape. The object API tests cover what the
// library sends.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/instruments/ChargerModel.h"
#include "emulator/instruments/MeaCleanCoatModels.h"
#include "emulator/instruments/PressureCurveBoard.h"
#include "emulator/instruments/PumpModels.h"
#include "emulator/instruments/TemperatureControllerModel.h"

namespace vek::emulator::instruments {
namespace {

ControlResult Out(Firmware& fw, uint8_t request, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> data)
{
    return fw.Control(SetupPacket::VendorOut(request, wValue, wIndex, uint16_t(data.size())), data);
}

ControlResult In(Firmware& fw, uint8_t request, uint16_t wValue, uint16_t wIndex, uint16_t length)
{
    return fw.Control(SetupPacket::VendorIn(request, wValue, wIndex, length));
}

devices::DeviceIdentity Id(uint16_t product)
{
    devices::DeviceIdentity id;
    id.productId = product;
    return id;
}

TEST(TemperatureControllerModel, UnknownRegistersAndOtherSizesStall)
{
    TemperatureControllerModel model(Id(0x1321));
    Firmware& fw = model.GetFirmware();
    for (uint16_t w : {0x82, 0x8B, 0x94, 0x97, 0xA1, 0xBC, 0xC4, 0xD4, 0xEF, 0xFC, 0x10, 0x23}) {
        SCOPED_TRACE(w);
        EXPECT_FALSE(In(fw, 0x28, w, 0, 4).Ok());
    }
    for (uint16_t w : {0x14, 0x17, 0x1E, 0x54, 0x90, 0x80}) {
        SCOPED_TRACE(w);
        EXPECT_FALSE(Out(fw, 0x28, w, 0, {1, 0, 0, 0}).Ok());
    }
    EXPECT_FALSE(Out(fw, 0x28, 0x10, 0, {1, 0, 0}).Ok());
    EXPECT_FALSE(Out(fw, 0x28, 0x10, 0, {1, 0, 0, 0, 0}).Ok());
    EXPECT_FALSE(Out(fw, 0x28, 0x1C, 0, {}).Ok());
    EXPECT_FALSE(Out(fw, 0x28, 0x23, 0, {0}).Ok());
    EXPECT_EQ(model.FactoryResets(), 0u);
    // A name keeps its first 24 bytes, read as a 24-byte block.
    ASSERT_TRUE(Out(fw, 0x28, 0x1C, 1, std::vector<uint8_t>(30, 'a')).Ok());
    EXPECT_EQ(In(fw, 0x28, 0x9C, 1, 64).data, std::vector<uint8_t>(24, 'a'));
    // The thermocouple commands sit beside request 0x28.
    EXPECT_TRUE(In(fw, 0x31, 0x93, 0, 4).Ok());
}

TEST(PumpModels, RegistersHaveTheirSizesAndAccess)
{
    GlkModel glk(Id(0x13A1));
    Firmware& g = glk.GetFirmware();
    EXPECT_FALSE(Out(g, 0x4A, 0x0C02, 0, {1, 2, 3, 4}).Ok());  // a 2-byte value
    EXPECT_TRUE(Out(g, 0x4A, 0x0C02, 0, {1, 2}).Ok());
    EXPECT_FALSE(Out(g, 0x4A, 0x0C30, 0, {1, 2}).Ok());  // read only
    EXPECT_FALSE(In(g, 0x4A, 0x3601, 0, 4).Ok());        // write only
    EXPECT_FALSE(In(g, 0x4A, 0x1203, 0, 4).Ok());        // another device's

    BvtModel bvt(Id(0x13F4));
    Firmware& b = bvt.GetFirmware();
    EXPECT_FALSE(Out(b, 0x4A, 0x1221, 0, {1, 2, 3, 4}).Ok());  // an 8-byte pair
    EXPECT_FALSE(Out(b, 0x4A, 0x1299, 0, {1}).Ok());
    EXPECT_FALSE(Out(b, 0x4A, 0x1207, 0, {0, 0, 0, 0}).Ok());
    EXPECT_EQ(bvt.PressureOffsets(), 0u);
}

TEST(PressureCurveBoard, BlocksOfAnotherShapeAreRefused)
{
    PressureCurveBoard board;
    auto write = [&](uint16_t command, std::vector<uint8_t> data) {
        robotics::BusMessage m;
        m.group = robotics::kGroupSensor;
        m.command = command;
        m.length = uint32_t(data.size());
        m.data = std::move(data);
        return board.Serve(m).error;
    };
    EXPECT_NE(write(0x65, {0, 0, 0, 0}), 0u);                  // an index without values
    EXPECT_NE(write(0x65, {0, 0, 0, 0, 1, 2}), 0u);            // half a value
    EXPECT_NE(write(0x65, std::vector<uint8_t>(48, 0)), 0u);   // 11 values
    EXPECT_NE(write(0x65, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}), 0u);  // an index past any curve
    EXPECT_NE(write(0x68, {1, 0, 0, 0}), 0u);                  // the count is 2 bytes
    EXPECT_EQ(write(0x67, {2, 0, 7, 0, 8, 0}), 0u);            // durations from index 2
    EXPECT_EQ(board.CurveOf(0).durations, (std::vector<int16_t>{0, 0, 7, 8}));
    EXPECT_EQ(write(31 * 256 + 0x69, {1, 0, 0, 0}), 0u);
    EXPECT_EQ(board.CurveOf(31).repeats, 1u);
    EXPECT_EQ(board.CurveOf(0).blocks, 1u);
}

TEST(MeaCleanAndChargerModels, RunsAndChannelsRefuseWhatTheyCannotDo)
{
    MeaCleanModel clean(Id(0x13D1));
    Firmware& c = clean.GetFirmware();
    EXPECT_FALSE(Out(c, 0x4A, 0x0E01, 2, {}).Ok());
    EXPECT_FALSE(Out(c, 0x4A, 0x0E01, 1, {1, 0, 0, 0}).Ok());
    EXPECT_FALSE(Out(c, 0x4A, 0x0E06, 0, {1, 0, 0, 0}).Ok());  // the output is read only
    EXPECT_EQ(clean.Starts(), 0u);
    // A run of no cycles ends at once.
    ASSERT_TRUE(Out(c, 0x4A, 0x0E01, 1, {}).Ok());
    EXPECT_FALSE(clean.Running());

    ChargerModel charger(Id(0x13F2));
    Firmware& m = charger.GetFirmware();
    charger.SetChannels(2);
    EXPECT_TRUE(In(m, 0x4A, 0x1005, 1, 4).Ok());
    EXPECT_FALSE(In(m, 0x4A, 0x1005, 2, 4).Ok());
    EXPECT_FALSE(Out(m, 0x4A, 0x1009, 2, {}).Ok());
    EXPECT_FALSE(Out(m, 0x4A, 0x1009, 0, {0}).Ok());
    EXPECT_FALSE(Out(m, 0x4A, 0x1001, 0, {0, 0, 0, 0}).Ok());  // read only
    EXPECT_FALSE(In(m, 0x4A, 0x100E, 0, 4).Ok());              // write only
    EXPECT_FALSE(In(m, 0x4A, 0x1007, 1, 4).Ok());              // the device's, wIndex 0
    EXPECT_EQ(charger.State(0), 0);
}

}  // namespace
}  // namespace vek::emulator::instruments
