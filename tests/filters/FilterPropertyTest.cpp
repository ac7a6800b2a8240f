// The filter descriptor: its text and its place in a filter record.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "filters/FilterProperty.h"

namespace {

// A filter descriptor is checked in both directions here: as the text it prints and as the fields
// read from a raw byte record. The text must be the same whatever C++ or C locale is active, so
// one test installs foreign number formats, prints, and puts the old locales back. The record test
// writes seven 32-bit words by hand, parses them and compares the getters, then repeats the parse
// with longer and shorter records.
TEST(FilterProperty, ToStringNamesEveryPart)
{
    struct Case {
        CFilterProperty property;
        const char* text;
    };
    // Frequencies are given in mHz and printed in Hz with one decimal: 1234567 is 1234.567 Hz and
    // prints as 1234.6. The active flag is a number, and -1 counts as active just as 1 does. The
    // type 0x80000000 must print as an unsigned number, without a minus sign.
    const Case cases[] = {
        {{300000, 2, FilterBandEnum::Highpass, FilterFamilyEnum::Butterworth,
          FilterTypeEnum::Hardware, 1},
         "Hardware Butterworth Highpass Order 2 300.0 Hz Active"},
        {{1234567, 4, FilterBandEnum::Lowpass, FilterFamilyEnum::Bessel, FilterTypeEnum::Software,
          0},
         "Software Bessel Lowpass Order 4 1234.6 Hz Inactive"},
        // Tenths round half away from zero: 0.25 Hz -> 0.3, 0.249 Hz -> 0.2.
        {{250, 1, FilterBandEnum::Unknown, FilterFamilyEnum::RC, FilterTypeEnum::Hardware, -1},
         "Hardware RC Unknown Order 1 0.3 Hz Active"},
        {{249, 1, FilterBandEnum::Lowpass, FilterFamilyEnum::Unknown, FilterTypeEnum::Hardware, 0},
         "Hardware Unknown Lowpass Order 1 0.2 Hz Inactive"},
        {{0xFFFFFFFF, 0, FilterBandEnum::Lowpass, FilterFamilyEnum::RC, FilterTypeEnum::Hardware,
          0},
         "Hardware RC Lowpass Order 0 4294967.3 Hz Inactive"},
        // Values without a name print as numbers.
        {{1000, 3, static_cast<FilterBandEnum>(7), static_cast<FilterFamilyEnum>(99),
          static_cast<FilterTypeEnum>(0x80000000u), 1},
         "2147483648 99 7 Order 3 1.0 Hz Active"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.property.ToString(), c.text);
    }
}

// Decimal comma and digit grouping, as some locales print numbers.
class CommaNumbers : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The digits are grouped in threes, so a stream that obeyed this facet would write 1234.6 as
    // 1.234,6.
    std::string do_grouping() const override { return "\3"; }
};

TEST(FilterProperty, ToStringIgnoresTheLocale)
{
    const CFilterProperty p(1234567, 2, FilterBandEnum::Highpass, FilterFamilyEnum::Butterworth,
                            FilterTypeEnum::Hardware, 1);
    const char* expected = "Hardware Butterworth Highpass Order 2 1234.6 Hz Active";
    // The new locale owns the facet and deletes it with the last reference, so there is no delete
    // here. A locale built this way has no name, so making it global leaves the C locale alone;
    // the C side is tested separately below.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    EXPECT_EQ(p.ToString(), expected);
    // Restored at once, since the global locale would otherwise leak into later tests. The check
    // above is an EXPECT, so a mismatch does not skip this line.
    std::locale::global(previous);
    // The C locales installed here (a comma locale, where there is one).
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        // setlocale returns null for a locale that is not installed and changes nothing, so such
        // names are passed over.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            EXPECT_EQ(p.ToString(), expected) << name;
        }
    }
    // The old name was copied into a std::string because later setlocale calls may overwrite the
    // buffer it came from.
    std::setlocale(LC_ALL, before.c_str());
}

TEST(FilterProperty, ValueConstructorLeavesInfoZero)
{
    const CFilterProperty p(5000, 2, FilterBandEnum::Lowpass, FilterFamilyEnum::Bessel,
                            FilterTypeEnum::Software, 1);
    EXPECT_EQ(p.GetCornerFrequencymHz(), 5000u);
    EXPECT_EQ(p.GetInfo(), 0u);
    EXPECT_EQ(p.GetOrder(), 2u);
    EXPECT_EQ(p.GetFilterBand(), FilterBandEnum::Lowpass);
    EXPECT_EQ(p.GetFilterFamily(), FilterFamilyEnum::Bessel);
    EXPECT_EQ(p.GetFilterType(), FilterTypeEnum::Software);
    EXPECT_EQ(p.GetFilterActive(), 1);
    // A default descriptor has zero numbers, unknown band and family, and is inactive; its type is
    // Hardware.
    EXPECT_EQ(CFilterProperty(),
              CFilterProperty(0, 0, FilterBandEnum::Unknown, FilterFamilyEnum::Unknown,
                              FilterTypeEnum::Hardware, 0));
}

TEST(FilterProperty, FromFilterInfoReadsTheDescriptorAtByte40)
{
    // The 0xEE filler makes a read outside the descriptor's own bytes show up as a wrong value.
    std::vector<uint8_t> record(CFilterProperty::FilterRecordSize, 0xEE);
    // The word order is frequency, info, order, band, family, type, active. The info word has four
    // different bytes, so a wrong byte order cannot go unnoticed.
    const uint32_t words[7] = {300000, 0x01020304, 2, 2, 2, 1, 1};
    for (int w = 0; w < 7; ++w) {
        for (int b = 0; b < 4; ++b) {
            // Least significant byte first: word 1 starts at byte 44, and 0x01020304 is stored
            // there as 04 03 02 01.
            record[40 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        }
    }
    const CFilterProperty p = CFilterProperty::FromFilterInfo(record);
    EXPECT_EQ(p.GetCornerFrequencymHz(), 300000u);
    EXPECT_EQ(p.GetInfo(), 0x01020304u);
    EXPECT_EQ(p.GetOrder(), 2u);
    EXPECT_EQ(p.GetFilterBand(), FilterBandEnum::Highpass);
    EXPECT_EQ(p.GetFilterFamily(), FilterFamilyEnum::Butterworth);
    EXPECT_EQ(p.GetFilterType(), FilterTypeEnum::Software);
    EXPECT_EQ(p.GetFilterActive(), 1);
    // A longer record (two sections and more) is read at the same place.
    record.resize(108, 0);
    EXPECT_EQ(CFilterProperty::FromFilterInfo(record), p);
    // A short record is refused.
    const std::vector<uint8_t> shortRecord(67, 0);
    // Seven words of 4 bytes from byte 40 end at byte 68, so 67 bytes are one too few.
    EXPECT_THROW((void)CFilterProperty::FromFilterInfo(shortRecord), std::invalid_argument);
    EXPECT_THROW((void)CFilterProperty::FromFilterInfo({}), std::invalid_argument);
}

}  // namespace
