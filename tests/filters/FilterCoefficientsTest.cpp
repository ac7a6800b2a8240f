// Fixed-point words of filter sections: one table of (coefficient, layout)
// -> word with its rounding, the b1 rule and the a1 step. What the conversion
// refuses is in RefusalsTest.cpp.
#include <gtest/gtest.h>

#include <stdexcept>

#include "filters/FilterCoefficients.h"

namespace {

// Coefficients held as doubles are turned into fixed-point words here and compared bit for bit.
// The main test is a table: a row names a section, a layout and a word, WordOf calls the matching
// getter, and the result must equal the listed value. The layout helpers vary one half and leave
// the other at its default. The remaining tests cover how sections are built, which indices throw,
// and that a value too large for its layout is refused only when its own word is requested.
constexpr double kLsb16 = 1.0 / 65536;  // one step of 16 fraction bits

// The order is pre, post and comma for B, then the same for A. A word has a sign bit plus pre plus
// post bits, so B is 18 bits wide here and A is 35. The finished B word is shifted left by comma -
// post = 14.
const s_FilterAttributes kDefault{1, 16, 30, 1, 33, 33};

// Layouts with the given B half (A half default) or A half (B half default).
s_FilterAttributes B(uint32_t pre, uint32_t post, uint32_t comma)
{
    return {pre, post, comma, 1, 33, 33};
}
s_FilterAttributes A(uint32_t pre, uint32_t post, uint32_t comma)
{
    return {1, 16, 30, pre, post, comma};
}

// One word of a section, named as the device orders them.
enum class Word { b0, b1, b2, a0, a1, a2 };

// Maps the table's Word to the getter and index that produce it, so that one loop can check
// numerator and denominator words alike.
uint64_t WordOf(const CFilterCoefficients& c, Word w, const s_FilterAttributes& layout)
{
    switch (w) {
    case Word::b0:
        return c.GetUintB(0, layout);
    case Word::b1:
        return c.GetUintB(1, layout);
    case Word::b2:
        return c.GetUintB(2, layout);
    case Word::a0:
        return c.GetUintA(0, layout);
    case Word::a1:
        return c.GetUintA(1, layout);
    case Word::a2:
        return c.GetUintA(2, layout);
    }
    // Reached only by a value that is none of the enumerators, as the cases above return for the
    // six named ones.
    return 0;
}

// With b1, b2 and the a side at zero, the b0 word shows plain rounding, masking and shifting, with
// no influence from the b1 or a1 rules.
CFilterCoefficients Numerator(double b0)
{
    return CFilterCoefficients(b0, 0, 0, 0, 0);
}

TEST(FilterCoefficients, WordsByCoefficientAndLayout)
{
    struct Case {
        const char* what;
        CFilterCoefficients section;
        s_FilterAttributes layout;
        Word word;
        uint64_t expected;
    };
    // The denominator 1 - 2 z^-1 + z^-2 is (1 - z^-1)^2, which puts both poles at z = 1.
    const CFilterCoefficients doublePole(1, 0, 0, -2.0, 1.0);
    // Worked example for B(1, 16, 30): 0.5 x 2^16 is 0x8000, and shifted by 14 it is 0x20000000.
    // For -0.5 the low 18 bits are 0x38000, which shift to 0xE0000000. In A(1, 29, 29), a1 = -2.0
    // masks to 0x40000000 in 31 bits, and the step makes it 0x40000001.
    const Case cases[] = {
        {"18-bit layout, radix point at bit 30", Numerator(0.5), B(1, 16, 30), Word::b0,
         0x20000000},
        {"masked two's complement", Numerator(-0.5), B(1, 16, 30), Word::b0, 0xE0000000},
        {"the most negative value fits", Numerator(-2.0), B(1, 16, 30), Word::b0, 0x80000000},
        {"zero", Numerator(0.0), B(1, 16, 30), Word::b0, 0},
        {"comma at post is no shift", Numerator(0.5), B(1, 16, 16), Word::b0, 0x8000},
        {"+0.5 LSB rounds away from zero", Numerator(0.5 * kLsb16), B(1, 16, 16), Word::b0, 1},
        {"-0.5 LSB rounds away from zero", Numerator(-0.5 * kLsb16), B(1, 16, 16), Word::b0,
         0x3FFFF},
        {"below +0.5 LSB", Numerator(0.49 * kLsb16), B(1, 16, 16), Word::b0, 0},
        {"above -0.5 LSB", Numerator(-0.49 * kLsb16), B(1, 16, 16), Word::b0, 0},
        {"+1.5 LSB", Numerator(1.5 * kLsb16), B(1, 16, 16), Word::b0, 2},
        {"-1.5 LSB", Numerator(-1.5 * kLsb16), B(1, 16, 16), Word::b0, 0x3FFFE},
        {"+2.5 LSB", Numerator(2.5 * kLsb16), B(1, 16, 16), Word::b0, 3},
        {"full 64 bits", Numerator(0.25), B(0, 63, 63), Word::b0, uint64_t{1} << 61},
        {"full 64 bits, most negative", Numerator(-1.0), B(0, 63, 63), Word::b0,
         0x8000000000000000},
        // a0 is always 1.0.
        {"a0 in 35 bits: no mask, no shift", doublePole, kDefault, Word::a0, uint64_t{1} << 33},
        {"a0 in 31 bits", doublePole, A(1, 29, 29), Word::a0, 0x20000000},
        // The b1 rule: b0 = b2 = 1.5 LSB round to 2 LSB; b1 = 3 LSB would
        // round to 3 but keeps 2 x word(b0) with one fraction bit less.
        {"b0 of a symmetric numerator",
         CFilterCoefficients(1.5 * kLsb16, 3 * kLsb16, 1.5 * kLsb16, 0, 0), kDefault, Word::b0,
         uint64_t{2} << 14},
        {"b1 = 2 x b0 exactly", CFilterCoefficients(1.5 * kLsb16, 3 * kLsb16, 1.5 * kLsb16, 0, 0),
         kDefault, Word::b1, uint64_t{4} << 14},
        {"b2 of a symmetric numerator",
         CFilterCoefficients(1.5 * kLsb16, 3 * kLsb16, 1.5 * kLsb16, 0, 0), kDefault, Word::b2,
         uint64_t{2} << 14},
        {"b1 of a plain low-pass", CFilterCoefficients(0.25, 0.5, 0.25, -0.5, 0.1), kDefault,
         Word::b1, 0x20000000},
        {"unequal b0 and b2: b1 in the full layout",
         CFilterCoefficients(0.25, 3 * kLsb16 + 0.25, 0.125, 0, 0), kDefault, Word::b1,
         uint64_t{16384 + 3} << 14},
        {"no fraction bit to give up", CFilterCoefficients(1, 3, 1, 0, 0), B(3, 0, 4), Word::b1,
         uint64_t{3} << 4},
        // The a1 step: a double pole at z = 1 sums to 3 << comma.
        {"a1 of a double pole steps by one", doublePole, A(1, 29, 29), Word::a1, 0x40000001},
        {"a2 of a double pole", doublePole, A(1, 29, 29), Word::a2, 0x20000000},
        {"shifted layout steps by 1 << (comma - post)", doublePole, A(1, 20, 28), Word::a1,
         (uint64_t{1} << 29) + (uint64_t{1} << 8)},
        {"wide layout keeps 64-bit words: no step", doublePole, kDefault, Word::a1,
         0xFFFFFFFC00000000},
        {"a2 in the wide layout", doublePole, kDefault, Word::a2, uint64_t{1} << 33},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing row by its
    // description.
    for (const Case& c : cases) {
        EXPECT_EQ(WordOf(c.section, c.word, c.layout), c.expected) << c.what;
    }
}

TEST(FilterCoefficients, ConstructorsAndIndices)
{
    const CFilterCoefficients identity;
    EXPECT_EQ(identity, CFilterCoefficients(1, 0, 0, 0, 0));
    // The three-argument form takes b0, b1 and a1, and leaves b2 and a2 at zero, which is a
    // first-order section.
    const CFilterCoefficients first(0.5, 0.25, -0.75);
    EXPECT_EQ(first, CFilterCoefficients(0.5, 0.25, 0, -0.75, 0));
    const double b[3] = {1, 2, 3};
    const double a[3] = {9, 4, 5};  // a[0] is ignored
    const CFilterCoefficients arrays(b, a);
    // The 9 passed as a[0] is dropped and a0 reads 1.0. The other coefficients are not divided by
    // it: 4 and 5 come back unchanged.
    EXPECT_EQ(arrays.GetA(0), 1.0);
    EXPECT_EQ(arrays.GetA(1), 4.0);
    EXPECT_EQ(arrays.GetA(2), 5.0);
    EXPECT_EQ(arrays.GetB(0), 1.0);
    EXPECT_EQ(arrays.GetB(2), 3.0);
    // -1 and 3 lie just outside the valid indices 0 to 2, and 1000 lies far outside. The plain
    // getters and the word getters must refuse them alike.
    for (int32_t index : {-1, 3, 1000}) {
        EXPECT_THROW((void)arrays.GetB(index), std::out_of_range);
        EXPECT_THROW((void)arrays.GetA(index), std::out_of_range);
        EXPECT_THROW((void)arrays.GetUintB(index, kDefault), std::out_of_range);
        EXPECT_THROW((void)arrays.GetUintA(index, kDefault), std::out_of_range);
    }
    EXPECT_EQ(kDefault.Get(static_cast<int32_t>(FilterAttributeEnum::PostCommaB)), 16u);
    // Index 5 is the last of the six layout fields, the comma of A, so 6 is the first that throws.
    EXPECT_EQ(kDefault.Get(5), 33u);
    EXPECT_THROW((void)kDefault.Get(6), std::out_of_range);
}

TEST(FilterCoefficients, LayoutCheckAcceptsTheDeviceLayouts)
{
    EXPECT_NO_THROW(CFilterCoefficients::CheckAttributes(kDefault));
    // A B half using the full 64 bits (sign, 0 and 63) is accepted next to a 31-bit A half.
    EXPECT_NO_THROW(CFilterCoefficients::CheckAttributes(s_FilterAttributes{0, 63, 63, 1, 29, 29}));
    // b0 = 1.0 fits while b1 = 2.5 does not: only the word asked for is refused.
    const CFilterCoefficients large(1.0, 2.5, 1.0, 0, 0);
    // 1.0 is 2^16 in 16 fraction bits, and the shift by 14 makes it 2^30.
    EXPECT_EQ(large.GetUintB(0, kDefault), uint64_t{1} << 30);
    // One integer bit plus the sign covers -2 up to just below 2, so 2.5 cannot be represented.
    EXPECT_THROW((void)large.GetUintB(1, kDefault), std::range_error);
}

}  // namespace
