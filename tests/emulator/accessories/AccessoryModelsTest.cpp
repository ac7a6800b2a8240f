// The emulated accessories' own checks, straight on their firmware: the
// potentiostat's recorder refuses a record of another size (and an unknown
// command), the Ussing model's timed finishes and its wIndex forms, the
// two-to-64 switch's bounds. The object API tests cover what the library
// sends; these cover what only a faulty host would send.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/accessories/PotentiostatModel.h"
#include "emulator/accessories/Sw2to64Model.h"
#include "emulator/accessories/UssingModel.h"
#include "platform/Clock.h"

namespace vek::emulator::accessories {
namespace {

ControlResult Out(Firmware& fw, uint8_t request, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> data)
{
    return fw.Control(SetupPacket::VendorOut(request, wValue, wIndex, uint16_t(data.size())), data);
}

ControlResult In(Firmware& fw, uint8_t request, uint16_t wValue, uint16_t wIndex, uint16_t length)
{
    return fw.Control(SetupPacket::VendorIn(request, wValue, wIndex, length));
}

TEST(PotentiostatModel, EveryCommandHasItsRecordSizeAndAnotherSizeStalls)
{
    PotentiostatModel model("POTM", 0x1301);
    Firmware& fw = model.GetFirmware();
    const std::vector<std::pair<uint16_t, int>> sizes = {
        {1, 2},   {2, 6},   {3, 2},    {4, 10},   {5, 24},   {6, 2},    {7, 4},    {8, 6},    {9, 0},
        {0x10, 0}, {0x11, 2}, {0x12, 2}, {0x13, 4}, {0x14, 2}, {0x15, 12}, {0x16, 2}, {0x1F, 4}, {0x20, 4},
    };
    for (const auto& [wValue, size] : sizes) {
        SCOPED_TRACE(wValue);
        EXPECT_EQ(PotentiostatModel::RecordSize(wValue), size);
        EXPECT_TRUE(Out(fw, 0x2F, wValue, 0, std::vector<uint8_t>(size_t(size), 0)).Ok());
        EXPECT_FALSE(Out(fw, 0x2F, wValue, 0, std::vector<uint8_t>(size_t(size) + 1, 0)).Ok());
        if (size > 0) {
            EXPECT_FALSE(Out(fw, 0x2F, wValue, 0, std::vector<uint8_t>(size_t(size) - 1, 0)).Ok());
        }
    }
    EXPECT_FALSE(Out(fw, 0x2F, 0x17, 0, {}).Ok());
    EXPECT_EQ(fw.LastUsbError(), 0xE0100004u);
    EXPECT_EQ(model.Records().size(), sizes.size());

    // Offsets: the ADC word as sent, the DAC half-word sign-extended.
    ASSERT_TRUE(Out(fw, 0x2F, 8, 0, {3, 0, 0xFE, 0xFF, 0xFF, 0xFF}).Ok());
    ASSERT_TRUE(Out(fw, 0x2F, 7, 0, {3, 0, 0x00, 0x80}).Ok());
    EXPECT_EQ(model.AdcOffset(3), -2);
    EXPECT_EQ(model.DacOffset(3), -0x8000);
    EXPECT_EQ(In(fw, 0x4E, 0x13, 3, 4).data, (std::vector<uint8_t>{0x00, 0x80, 0xFF, 0xFF}));
    EXPECT_FALSE(Out(fw, 0x29, 35, 0, {1, 2}).Ok());
}

TEST(UssingModel, CalibrationAndCompensationsFinishOnTheLibraryClock)
{
    platform::ScopedTestClock clock(false);
    UssingModel model("USSM", 0x1402);
    Firmware& fw = model.GetFirmware();
    model.SetSlots(2, 0b11);
    model.Update(1, [](UssingChamber& c) {
        c.calibrationFinishesAt = platform::NowMs() + 1000;
        c.electrodeCompensationMs = 500;
        c.internalCompensationMs = std::nullopt;
    });
    auto word = [&](uint16_t wValue, uint16_t wIndex) {
        const auto r = In(fw, 0x4A, wValue, wIndex, 4);
        return r.data.size() == 4 ? r.data[0] : 0xEE;
    };
    EXPECT_EQ(word(0x3208, 1), 0);
    EXPECT_EQ(word(0x3224, 1), 0);  // not in its mode
    ASSERT_TRUE(Out(fw, 0x4A, 0x3207, 1, {5, 0, 0, 0}).Ok());
    clock->Advance(499);
    EXPECT_EQ(word(0x3224, 1), 0);
    clock->Advance(1);
    EXPECT_EQ(word(0x3224, 1), 1);
    EXPECT_EQ(word(0x3208, 1), 0);
    clock->Advance(500);
    EXPECT_EQ(word(0x3208, 1), 1);
    ASSERT_TRUE(Out(fw, 0x4A, 0x3207, 1, {6, 0, 0, 0}).Ok());
    clock->Advance(100000);
    EXPECT_EQ(word(0x322E, 1), 0);  // never
    EXPECT_EQ(word(0x3224, 1), 0);  // no longer in its mode

    // Mode-indexed requests find the chamber in the low byte, pulse requests
    // in the low 12 bits; unknown and read-only values stall.
    ASSERT_TRUE(Out(fw, 0x4A, 0x321D, 0x0201, {9, 0, 0, 0}).Ok());
    ASSERT_TRUE(Out(fw, 0x4A, 0x3221, 0x3001, {4, 0, 0, 0}).Ok());
    EXPECT_EQ(model.Chamber(1).idleOffset.at(2), 9);
    EXPECT_EQ(model.Chamber(1).pulseRepetitions.at(3), 4);
    EXPECT_FALSE(Out(fw, 0x4A, 0x3201, 1, {1, 0, 0, 0}).Ok());
    EXPECT_FALSE(In(fw, 0x4A, 0x3214, 1, 4).Ok());
    EXPECT_FALSE(In(fw, 0x4A, 0x321F, 1, 4).Ok());
    EXPECT_FALSE(Out(fw, 0x4A, 0x321F, 1, {1, 2, 3}).Ok());
    EXPECT_FALSE(Out(fw, 0x4A, 0x3222, 1, {1, 2}).Ok());
}

TEST(Sw2to64Model, BulkWritesCoverTheChannelsTheyCarrySingleOnesStayInRange)
{
    Sw2to64Model model(devices::DeviceIdentity{});
    Firmware& fw = model.GetFirmware();
    model.SetChannelCount(3);
    ASSERT_TRUE(Out(fw, 0x4A, 0x0304, 0, {0x21}).Ok());
    EXPECT_EQ(model.Channels(), (std::vector<uint8_t>{1, 2, 0}));
    ASSERT_TRUE(Out(fw, 0x4A, 0x0304, 0, {0x21, 0x43, 0x65}).Ok());
    EXPECT_EQ(model.Channels(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(In(fw, 0x4A, 0x0303, 0, 16).data, (std::vector<uint8_t>{0x21, 0x03}));
    EXPECT_FALSE(Out(fw, 0x4A, 0x0306, 3, {1}).Ok());
    EXPECT_FALSE(In(fw, 0x4A, 0x0305, 3, 1).Ok());
    EXPECT_FALSE(Out(fw, 0x4A, 0x0306, 0, {1, 2}).Ok());
    EXPECT_EQ(model.BulkWrites(), 2u);
}

}  // namespace
}  // namespace vek::emulator::accessories
