// The emulated partner device and the emulated graphene and Intan commands,
// driven by control requests as a host would send them wrongly: EEPROM
// packets out of order or unknown, pages without a write start, buses the
// interface does not have, the busy status after each write start, the
// UART's 513-byte cut; and refused sizes and directions of the graphene and
// Intan requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/mea/GrapheneIntanModel.h"
#include "emulator/serdo/SerdoModel.h"

namespace vek::emulator {
namespace {

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

ControlResult Out(EmulatedDevice& d, uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& data)
{
    return d.Control(SetupPacket::VendorOut(request, value, index, uint16_t(data.size())), data);
}
ControlResult In(EmulatedDevice& d, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    return d.Control(SetupPacket::VendorIn(request, value, index, length));
}
uint32_t Word(const ControlResult& r)
{
    uint32_t v = 0;
    if (r.data.size() >= 4)
        std::memcpy(&v, r.data.data(), 4);
    return v;
}

TEST(SerdoModel, TheEepromKeepsPagesOnlyOfAWholeWriteAndAnswersBusyAfterEachStart)
{
    kdriver::KernelDriverMachine machine;
    serdo::SerdoModel model("SRDM1");
    ASSERT_TRUE(model.Plug(machine));
    EmulatedDevice& d = model.Mea().Device();
    // A page without a write start is a fault and is not kept.
    EXPECT_TRUE(Out(d, 0x32, 5, 0, {1, 2, 3}).Ok());
    EXPECT_EQ(model.Eeprom(0).faults, 1u);
    EXPECT_TRUE(model.Eeprom(0).pages.empty());
    // Unknown packets, wrong packet sizes and a third bus stall.
    EXPECT_FALSE(Out(d, 0x32, 4, 0, Le32({9, 9, 9})).Ok());
    EXPECT_FALSE(Out(d, 0x32, 4, 0, Le32({5, 6})).Ok());
    EXPECT_FALSE(Out(d, 0x32, 4, 2, Le32({5, 6, 0})).Ok());
    EXPECT_FALSE(In(d, 0x32, 2, 2, 4).Ok());
    EXPECT_EQ(model.Eeprom(0).faults, 2u);

    model.SetBusyReads(0, 2);
    EXPECT_TRUE(Out(d, 0x32, 4, 0, Le32({5, 6, 0})).Ok());
    EXPECT_TRUE(Out(d, 0x32, 4, 0, Le32({0x303, 2, 40})).Ok());
    EXPECT_TRUE(Out(d, 0x32, 5, 0, {7, 8}).Ok());
    EXPECT_TRUE(Out(d, 0x32, 4, 0, Le32({1, 5, 0})).Ok());
    EXPECT_EQ(Word(In(d, 0x32, 2, 0, 4)), 1u);
    EXPECT_EQ(Word(In(d, 0x32, 2, 0, 4)), 1u);
    EXPECT_EQ(Word(In(d, 0x32, 2, 0, 4)), 0u);
    EXPECT_TRUE(Out(d, 0x32, 4, 0, Le32({4, 0, 0})).Ok());
    // A second start is busy again.
    EXPECT_TRUE(Out(d, 0x32, 4, 0, Le32({1, 5, 0})).Ok());
    EXPECT_EQ(Word(In(d, 0x32, 2, 0, 4)), 1u);
    const auto eeprom = model.Eeprom(0);
    EXPECT_EQ(eeprom.completedWrites, 1u);
    EXPECT_EQ(eeprom.pages.at(40), (std::vector<uint8_t>{7, 8}));
    EXPECT_TRUE(model.Eeprom(1).pages.empty());

    // Read: the page at the start P3 named; none without P3 of that bus.
    EXPECT_TRUE(In(d, 0x32, 5, 1, 16).data.empty());
    EXPECT_TRUE(Out(d, 0x32, 4, 0, Le32({0x303, 3, 40})).Ok());
    EXPECT_EQ(In(d, 0x32, 5, 0, 16).data, (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(In(d, 0x32, 5, 0, 1).data, (std::vector<uint8_t>{7}));

    // The UART answers at most 513 bytes; unknown wValues stall.
    model.SetUartAnswer(std::vector<uint8_t>(600, 'x'));
    EXPECT_EQ(In(d, 0x32, 22, 0, 0xFFFF).data.size(), 513u);
    EXPECT_FALSE(In(d, 0x32, 11, 0, 4).Ok());
    EXPECT_FALSE(In(d, 0x32, 25, 0, 4).Ok());
    EXPECT_FALSE(Out(d, 0x32, 24, 0, {1}).Ok());
}

TEST(SerdoModel, WithoutBulkOutThereIsNoEndpointAndNoSink)
{
    serdo::SerdoModel with("SRDM2"), without("SRDM3", serdo::kSerdoProductId, false);
    EXPECT_NE(with.Download(), nullptr);
    EXPECT_TRUE(with.Mea().Device().Descriptors().FindEndpoint(0x02).has_value());
    EXPECT_EQ(without.Download(), nullptr);
    EXPECT_FALSE(without.Mea().Device().Descriptors().FindEndpoint(0x02).has_value());
}

TEST(GrapheneIntanModel, RefusesWrongSizesAndDirections)
{
    kdriver::KernelDriverMachine machine;
    mea::MeaDeviceModel mea("GRM1");
    mea::GrapheneIntanModel model(mea);
    ASSERT_TRUE(mea.Plug(machine));
    EmulatedDevice& d = mea.Device();
    EXPECT_FALSE(Out(d, 0x2E, 201, 0, Le32({1})).Ok());
    EXPECT_FALSE(Out(d, 0x2E, 205, 0, Le32({1})).Ok());
    EXPECT_FALSE(Out(d, 0x2E, 200, 0, {1, 2}).Ok());
    EXPECT_FALSE(Out(d, 0x2E, 64, 0, Le32({1})).Ok());
    EXPECT_FALSE(Out(d, 0x2E, 66, 0, {1}).Ok());
    EXPECT_FALSE(Out(d, 0x2E, 68, 0, {1, 0}).Ok());
    EXPECT_FALSE(Out(d, 0x2E, 69, 0, {1, 0, 0}).Ok());
    EXPECT_FALSE(In(d, 0x2E, 64, 0, 8).Ok());
    EXPECT_TRUE(model.Records().empty());
    EXPECT_TRUE(Out(d, 0x2E, 203, 7, Le32({0})).Ok());
    EXPECT_EQ(Word(In(d, 0x2E, 203, 7, 4)), 0u);
    model.SetQuery(0x142, 3, 0xFFFFFFFF);
    EXPECT_EQ(Word(In(d, 0x4E, 0x142, 3, 4)), 0xFFFFFFFFu);
    EXPECT_EQ(Word(In(d, 0x4E, 0x142, 4, 4)), 0u);
}

}  // namespace
}  // namespace vek::emulator
