// Fixed-point words of filter sections: the conversion table, the b1 rule,
// the a1 step, and what the conversion refuses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "filters/FilterCoefficients.h"

namespace {

constexpr double kLsb16 = 1.0 / 65536;  // one step of 16 fraction bits

TEST(FilterCoefficientToWord, ConvertsByLayout)
{
    struct Case {
        double value;
        uint32_t pre;
        uint32_t post;
        uint32_t comma;
        uint64_t word;
    };
    const Case cases[] = {
        // 18-bit layout, radix point moved to bit 30.
        {0.5, 1, 16, 30, 0x20000000},
        {-0.5, 1, 16, 30, 0xE0000000},  // masked two's complement
        {-2.0, 1, 16, 30, 0x80000000},  // the most negative value fits
        {0.0, 1, 16, 30, 0},
        // 35 bits: no mask, no shift, 64-bit two's complement.
        {1.0, 1, 33, 33, uint64_t{1} << 33},
        {-2.0, 1, 33, 33, 0xFFFFFFFC00000000},
        // 31 bits: still masked.
        {-2.0, 1, 29, 29, 0x40000000},
        {1.0, 1, 29, 29, 0x20000000},
        // Rounding half away from zero at +-0.5 LSB.
        {0.5 * kLsb16, 1, 16, 16, 1},
        {-0.5 * kLsb16, 1, 16, 16, 0x3FFFF},
        {0.49 * kLsb16, 1, 16, 16, 0},
        {-0.49 * kLsb16, 1, 16, 16, 0},
        {1.5 * kLsb16, 1, 16, 16, 2},
        {-1.5 * kLsb16, 1, 16, 16, 0x3FFFE},
        {2.5 * kLsb16, 1, 16, 16, 3},
        // The full 64 bits.
        {0.25, 0, 63, 63, uint64_t{1} << 61},
        {-1.0, 0, 63, 63, 0x8000000000000000},
        // Comma below post is no shift.
        {0.5, 1, 16, 16, 0x8000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterCoefficientToWord(c.value, c.pre, c.post, c.comma), c.word)
            << c.value << " in (" << c.pre << ", " << c.post << ", " << c.comma << ")";
    }
}

const s_FilterAttributes kDefault{1, 16, 30, 1, 33, 33};

TEST(FilterCoefficients, SymmetricNumeratorKeepsB1TwiceB0)
{
    // b0 = b2 = 1.5 LSB rounds to 2 LSB; b1 = 3 LSB would round to 3 with the
    // full layout but keeps 2 x word(b0) with one fraction bit less.
    const CFilterCoefficients c(1.5 * kLsb16, 3 * kLsb16, 1.5 * kLsb16, 0, 0);
    EXPECT_EQ(c.GetUintB(0, kDefault), uint64_t{2} << 14);
    EXPECT_EQ(c.GetUintB(1, kDefault), 2 * c.GetUintB(0, kDefault));
    EXPECT_EQ(c.GetUintB(2, kDefault), c.GetUintB(0, kDefault));
    // A plain low-pass section.
    const CFilterCoefficients lp(0.25, 0.5, 0.25, -0.5, 0.1);
    EXPECT_EQ(lp.GetUintB(1, kDefault), 2 * lp.GetUintB(0, kDefault));
    // Unequal b0 and b2: b1 has the full layout.
    const CFilterCoefficients other(0.25, 3 * kLsb16 + 0.25, 0.125, 0, 0);
    EXPECT_EQ(other.GetUintB(1, kDefault), FilterCoefficientToWord(3 * kLsb16 + 0.25, 1, 16, 30));
    // Without fraction bits there is none to give up.
    const s_FilterAttributes integral{3, 0, 4, 1, 33, 33};
    const CFilterCoefficients ints(1, 3, 1, 0, 0);
    EXPECT_EQ(ints.GetUintB(1, integral), uint64_t{3} << 4);
}

TEST(FilterCoefficients, DoublePoleAtOneStepsA1)
{
    const CFilterCoefficients c(1, 0, 0, -2.0, 1.0);
    const s_FilterAttributes narrow{1, 16, 30, 1, 29, 29};
    EXPECT_EQ(c.GetUintA(1, narrow), 0x40000001u);
    EXPECT_EQ(c.GetUintA(2, narrow), 0x20000000u);
    EXPECT_EQ(c.GetUintA(0, narrow), 0x20000000u);
    // The wide layout keeps the 64-bit words: their sum is not 3 << 33.
    EXPECT_EQ(c.GetUintA(1, kDefault), 0xFFFFFFFC00000000u);
    EXPECT_EQ(c.GetUintA(2, kDefault), uint64_t{1} << 33);
    EXPECT_EQ(c.GetUintA(0, kDefault), uint64_t{1} << 33);
    // Shifted layout: the step is one lowest fraction bit, 1 << (comma - post).
    const s_FilterAttributes shifted{1, 16, 30, 1, 20, 28};
    EXPECT_EQ(c.GetUintA(1, shifted), (uint64_t{1} << 29) + (uint64_t{1} << 8));
}

TEST(FilterCoefficients, ConstructorsAndIndices)
{
    const CFilterCoefficients identity;
    EXPECT_EQ(identity, CFilterCoefficients(1, 0, 0, 0, 0));
    const CFilterCoefficients first(0.5, 0.25, -0.75);
    EXPECT_EQ(first, CFilterCoefficients(0.5, 0.25, 0, -0.75, 0));
    const double b[3] = {1, 2, 3};
    const double a[3] = {9, 4, 5};  // a[0] is ignored
    const CFilterCoefficients arrays(b, a);
    EXPECT_EQ(arrays.GetA(0), 1.0);
    EXPECT_EQ(arrays.GetA(1), 4.0);
    EXPECT_EQ(arrays.GetA(2), 5.0);
    EXPECT_EQ(arrays.GetB(0), 1.0);
    EXPECT_EQ(arrays.GetB(2), 3.0);
    for (int32_t index : {-1, 3, 1000}) {
        EXPECT_THROW((void)arrays.GetB(index), std::out_of_range);
        EXPECT_THROW((void)arrays.GetA(index), std::out_of_range);
        EXPECT_THROW((void)arrays.GetUintB(index, kDefault), std::out_of_range);
        EXPECT_THROW((void)arrays.GetUintA(index, kDefault), std::out_of_range);
    }
    EXPECT_EQ(kDefault.Get(static_cast<int32_t>(FilterAttributeEnum::PostCommaB)), 16u);
    EXPECT_EQ(kDefault.Get(5), 33u);
    EXPECT_THROW((void)kDefault.Get(6), std::out_of_range);
}

TEST(FilterCoefficients, LayoutCheckAcceptsTheDeviceLayouts)
{
    EXPECT_NO_THROW(CFilterCoefficients::CheckAttributes(kDefault));
    EXPECT_NO_THROW(CFilterCoefficients::CheckAttributes(s_FilterAttributes{0, 63, 63, 1, 29, 29}));
    // b0 = 1.0 fits while b1 = 2.5 does not: only the word asked for is refused.
    const CFilterCoefficients large(1.0, 2.5, 1.0, 0, 0);
    EXPECT_EQ(large.GetUintB(0, kDefault), uint64_t{1} << 30);
    EXPECT_THROW((void)large.GetUintB(1, kDefault), std::range_error);
}

}  // namespace
