/*
 * Checks how a list of version entries formats its versions, looks entries up and answers for keys
 * it lacks. The tests fill a list with AddEntry and read it back by unsigned position or by
 * destination code. The later ones cover the fallback values and entries stored with a failing
 * status.
 */
#include <gtest/gtest.h>

#include "core/version/DriverVersion.h"

namespace {

// The cast gives the number the enum type, so the overload by destination is chosen; a plain 1u
// chooses the one by position.
constexpr auto D(uint32_t code) { return static_cast<CFirmwareDestination>(code); }

TEST(DriverVersionTest, FormatVersionPrintsTwoDigitMinorsAndHidesLargeMajors)
{
    // The upper 16 bits are the major, the lower 16 the minor: 0x0001000C is 1 and 12. Major 99
    // still prints, major 100 gives an empty text. Two digits are a minimum for the minor, so 100
    // prints whole.
    const struct {
        uint32_t version;
        const char* text;
    } cases[] = {
        {0x00030005, "3.05"}, {0x0001000C, "1.12"}, {0x00630064, "99.100"}, {0x00000000, "0.00"},
        {0x00640001, ""},     {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriverVersion_t::FormatVersion(c.version), c.text) << std::hex << c.version;
}

TEST(DriverVersionTest, EntriesAreFoundByIndexAndByTheirLatestDestination)
{
    DriverVersion_t list;
    list.AddEntry(0x00010002, 0, D(1), "USB", "S1");
    list.AddEntry(0x00020003, 0, D(0), "FPGA", "");
    list.AddEntry(0x00040005, 0, D(1), "USB again", "S2");

    ASSERT_EQ(list.GetNumEntries(), 3u);
    EXPECT_EQ(list.GetDestinationName(0u), "USB");
    EXPECT_EQ(list.GetDestinationName(2u), "USB again");
    // Two entries share destination 1, and the later one answers.
    EXPECT_EQ(list.GetDestinationName(D(1)), "USB again");
    EXPECT_EQ(list.GetSerialNumber(D(1)), "S2");
    EXPECT_EQ(list.GetMajor(D(1)), 4u);
    EXPECT_EQ(list.GetMinor(D(1)), 5u);
    EXPECT_EQ(list.GetVersionString(D(0)), "2.03");
    EXPECT_EQ(list.GetDestinationCode(1u), D(0));
    EXPECT_EQ(list.GetVersionInt(0u), 0x00010002u);
}

TEST(DriverVersionTest, UnknownIndicesAndDestinationsAnswerNeutralValues)
{
    DriverVersion_t list;
    list.AddEntry(0x00010002, 0, D(1), "USB", "S1");
    list.AddEntry(0x00010002, 0, D(2), "MCU", "S2");

    // All ones, because 0 is the status of a successful entry.
    EXPECT_EQ(list.GetStatus(D(7)), 0xFFFFFFFFu);
    EXPECT_EQ(list.GetStatus(5u), 0xFFFFFFFFu);
    EXPECT_EQ(list.GetMajor(5u), 0u);
    EXPECT_EQ(list.GetMinor(D(7)), 0u);
    EXPECT_EQ(list.GetVersionInt(5u), 0u);
    EXPECT_EQ(list.GetDestinationCode(5u), CFirmwareDestination::UnknownDest);
    EXPECT_EQ(list.GetDestinationName(D(7)), "");
    EXPECT_EQ(list.GetSerialNumber(5u), "");
    EXPECT_EQ(list.GetVersionString(5u), "N/A");
    EXPECT_EQ(list.GetVersionString(D(7)), "N/A");
}

TEST(DriverVersionTest, AFailedQueryPrintsNotAvailableWhateverItsVersionWord)
{
    DriverVersion_t list;
    list.AddEntry(0x00030005, 0xA0100011, D(0), "FPGA", "");
    EXPECT_EQ(list.GetVersionString(0u), "N/A");
    EXPECT_EQ(list.GetStatus(D(0)), 0xA0100011u);

    list.Clear();
    EXPECT_EQ(list.GetNumEntries(), 0u);
    EXPECT_EQ(list.GetStatus(D(0)), 0xFFFFFFFFu);
}

}  // namespace
