// Digital-source tables and lookups, and the rule-built wireless group ids.
#include "api/acquisition/DigitalSourceNet.h"

#include <gtest/gtest.h>

#include "api/acquisition/DacqEnumsNet.h"

namespace Vek::Usb {
namespace {

// The expected shape of one enumeration's table. The type is held as a type_index, the run-time
// key that DigitalSourceGeneral takes, so one loop can check enumerations that share no base type.
struct TableCase {
    const char* name;
    std::type_index type;
    // Includes the closing row: 14 for Vorlan means 13 sources and the end row.
    int32_t rows;
    int32_t lastValue;
};

const TableCase kTables[] = {
    {"Kestan", typeid(KestanDigitalSourceEnumNet), 36, 0x174},
    {"Multiwell", typeid(MultiwellDigitalSourceEnumNet), 20, 0x174},
    {"Trevolan", typeid(TrevolanDigitalSourceEnumNet), 18, 0x174},
    {"Vorlan", typeid(VorlanDigitalSourceEnumNet), 14, 0x140},
    {"KYU", typeid(KYUDigitalSourceEnumNet), 64, 0xFF00},
    {"Kestan_256", typeid(Kestan_256DigitalSourceEnumNet), 84, 0xFF00},
    {"YZEL_DACQ", typeid(YZEL_DACQDigitalSourceEnumNet), 14, 0xFF00},
};

// Every table ends with its end row (0 bits), and each source's bits end at
// or before the next source's first value.
TEST(DigitalSourceNet, TablesAreOrderedRangesEndedByAnEmptyRow)
{
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.name);
        const auto rows = DigitalSourceGeneral::list(c.type);
        ASSERT_EQ(DigitalSourceGeneral::size(c.type), c.rows);
        EXPECT_EQ(rows.back().value, c.lastValue);
        EXPECT_EQ(rows.back().bits, 0);
        // Leaves out the end row, whose 0 bits would fail the first check and which has no
        // successor for the second.
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            EXPECT_GT(rows[i].bits, 0) << i;
            // Value plus bits is the first value past a source, so equality means neighbours that
            // touch, and gaps are allowed. Kestan's 0x150 with 32 bits ends at 0x170, the lowest
            // value its next row may have.
            EXPECT_LE(rows[i].value + rows[i].bits, rows[i + 1].value) << i;
        }
    }
}

TEST(DigitalSourceNet, MaxBitNumberByMemberValue)
{
    EXPECT_EQ(DigitalSource<VorlanDigitalSourceEnumNet>::MaxBitNumberStatic(VorlanDigitalSourceEnumNet::PulseGenerator), 8);
    // A value without a row gives 0, the same answer as the end row below, so a result of 0 does
    // not tell the two apart.
    EXPECT_EQ(DigitalSource<VorlanDigitalSourceEnumNet>::MaxBitNumberStatic(static_cast<VorlanDigitalSourceEnumNet>(0x65)), 0);
    EXPECT_EQ(DigitalSource<VorlanDigitalSourceEnumNet>::MaxBitNumberStatic(VorlanDigitalSourceEnumNet::LastPosition), 0);
    const DigitalSource<KYUDigitalSourceEnumNet> kyu(KYUDigitalSourceEnumNet::DeviceRunStatus);
    EXPECT_EQ(kyu.MaxBitNumber(), 8);
    // The argument is looked up in place of the source the object holds.
    EXPECT_EQ(kyu.MaxBitNumber(KYUDigitalSourceEnumNet::KYU2LEDStim4), 16);
    EXPECT_EQ(DigitalSource<Kestan_256DigitalSourceEnumNet>::size(), 84);
    EXPECT_EQ(DigitalSource<KestanDigitalSourceEnumNet>().Source(), KestanDigitalSourceEnumNet::DigitalInOfOutPort);

    DigitalSourceGeneral general(typeid(KestanDigitalSourceEnumNet), 0x150);
    EXPECT_EQ(general.MaxBitNumber(), 32);
    EXPECT_EQ(general.MaxBitNumber(0x13C), 2);
    // Lookups match a row's first value exactly: 0x151 lies inside the 32 bits of 0x150 and still
    // gives 0.
    general.Source(0x151);
    EXPECT_EQ(general.MaxBitNumber(), 0);
    // A type that is no digital-source enumeration has no table.
    EXPECT_TRUE(DigitalSourceGeneral::list(typeid(int)).empty());
    EXPECT_EQ(DigitalSourceGeneral::MaxBitNumber(typeid(int), 0), 0);
}

TEST(DacqEnumsNet, WirelessHeadstageGroupsFollowTheirRule)
{
    using V = VorlanDacqGroupChannelEnumNet;
    // Ids come in blocks of 16, two kinds to a block: base + 2 * (4 * (RE - 1) + (HS - 1)), plus 1
    // for the second kind. Status of RE2HS4 is 64 + 2 * 7 + 1 = 79.
    EXPECT_EQ(int(V::WirelessHeadStageAnalogRE1HS1), 64);
    EXPECT_EQ(int(V::WirelessHeadStageStatusRE1HS1), 65);
    EXPECT_EQ(int(V::WirelessHeadStageAnalogRE1HS2), 66);
    EXPECT_EQ(int(V::WirelessHeadStageAnalogRE2HS1), 72);
    EXPECT_EQ(int(V::WirelessHeadStageStatusRE2HS4), 79);
    EXPECT_EQ(int(V::WirelessHeadStageGyroDataRE1HS1), 80);
    EXPECT_EQ(int(V::WirelessHeadStageAccDataRE1HS1), 81);
    // First kind of the block at 96: 96 + 14.
    EXPECT_EQ(int(V::WirelessHeadStageOptoStimCurrentRE2HS4), 110);
    EXPECT_EQ(int(V::WirelessHeadStageReservedBRE1HS1), 112);
    EXPECT_EQ(int(V::WirelessHeadStageReservedCRE2HS4), 127);
    // These last three lie outside the wireless range of 64 to 127.
    EXPECT_EQ(int(V::PacketFrameContextGroup), 255);
    EXPECT_EQ(int(KYUDacqGroupChannelEnumNet::KYU2ElectrodeGroupHS4), 11);
    EXPECT_EQ(int(DacqGroupChannelEnumNet::DACQ1DigitalGroup), 160);
}

}  // namespace
}  // namespace Vek::Usb
