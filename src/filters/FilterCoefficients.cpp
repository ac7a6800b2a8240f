/*
 * Turns the coefficients of one second-order section into fixed-point device words. GetUintB and
 * GetUintA check the index and both layout halves, then leave scaling, rounding, range check and
 * shift to FilterCoefficientToWord. Two words also depend on their neighbours: b1 on the words of
 * b0 and b2, a1 on that of a2.
 */
#include "filters/FilterCoefficients.h"

#include "filters/NumberText.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

void CheckIndex(int32_t index, const char* what)
{
    if (index < 0 || index > 2) {
        throw std::out_of_range(std::string(what) + ": coefficient index " + std::to_string(index) +
                                " outside 0 to 2");
    }
}

void CheckLayout(uint64_t pre, uint64_t post, uint64_t comma, const char* half)
{
    // The sign bit lands at bit pre + comma, hence at most 63, and post <= comma keeps the
    // unsigned shift comma - post from wrapping. The 64-bit parameters keep sums of huge device
    // values from wrapping back into range.
    if (pre + post + 1 > 64 || post > comma || pre + comma > 63) {
        throw std::invalid_argument(
            std::string("filter layout ") + half + (*half != 0 ? " (" : "(") + std::to_string(pre) +
            ", " + std::to_string(post) + ", " + std::to_string(comma) +
            ") cannot exist: needs pre + post + 1 <= 64, post <= comma and pre + comma <= 63");
    }
}

}  // namespace

uint32_t s_FilterAttributes::Get(int32_t attribute) const
{
    switch (attribute) {
    case 0:
        return PreCommaB;
    case 1:
        return PostCommaB;
    case 2:
        return CommaPositionB;
    case 3:
        return PreCommaA;
    case 4:
        return PostCommaA;
    case 5:
        return CommaPositionA;
    default:
        throw std::out_of_range("filter attribute " + std::to_string(attribute) +
                                " outside 0 to 5");
    }
}

uint64_t FilterCoefficientToWord(double value, uint32_t pre, uint32_t post, uint32_t comma)
{
    CheckLayout(pre, post, comma, "");
    const uint32_t bits = pre + post + 1;
    // NaN would slip through the range test below, where both comparisons are false, into an
    // undefined cast.
    if (!std::isfinite(value)) {
        throw std::range_error("filter coefficient " + vek::filters::NumberText(value) +
                               " is not a finite number");
    }
    const double scaled = std::ldexp(value, static_cast<int>(post));
    const double rounded = std::trunc(scaled > 0 ? scaled + 0.5 : scaled - 0.5);
    // The rounded value must be a two's-complement number of `bits` bits.
    const double limit = std::ldexp(1.0, static_cast<int>(bits - 1));
    // Tested after rounding: with pre 1 and post 2 the limit is 8, so 1.9 (7.6, rounded to 8) is
    // refused while -2.0 (-8) fits.
    if (rounded < -limit || rounded >= limit) {
        throw std::range_error("filter coefficient " + vek::filters::NumberText(value) +
                               " does not fit the layout of " + std::to_string(pre) +
                               " integer and " + std::to_string(post) + " fraction bits");
    }
    uint64_t word = static_cast<uint64_t>(static_cast<int64_t>(rounded));
    // Drops the sign extension above the field: -0.75 with pre 1, post 1, comma 3 scales to -1.5,
    // rounds to -2, is masked to 3 bits as 6 and shifted by 2 to 24.
    if (bits <= 31) {
        word &= (uint64_t{1} << bits) - 1;
    }
    if (comma > post) {
        word <<= (comma - post);
    }
    return word;
}

CFilterCoefficients::CFilterCoefficients() : CFilterCoefficients(1, 0, 0, 0, 0) {}

CFilterCoefficients::CFilterCoefficients(double b0_, double b1_, double a1_)
    : CFilterCoefficients(b0_, b1_, 0, a1_, 0)
{
}

CFilterCoefficients::CFilterCoefficients(double b0_, double b1_, double b2_, double a1_, double a2_)
    : b0(b0_), b1(b1_), b2(b2_), a0(1.0), a1(a1_), a2(a2_)
{
}

CFilterCoefficients::CFilterCoefficients(const double b[3], const double a[3])
    : CFilterCoefficients(b[0], b[1], b[2], a[1], a[2])
{
}

double CFilterCoefficients::GetB(int32_t index) const
{
    CheckIndex(index, "GetB");
    return index == 0 ? b0 : index == 1 ? b1 : b2;
}

double CFilterCoefficients::GetA(int32_t index) const
{
    CheckIndex(index, "GetA");
    return index == 0 ? a0 : index == 1 ? a1 : a2;
}

void CFilterCoefficients::CheckAttributes(const s_FilterAttributes& attributes)
{
    CheckLayout(attributes.PreCommaB, attributes.PostCommaB, attributes.CommaPositionB, "B");
    CheckLayout(attributes.PreCommaA, attributes.PostCommaA, attributes.CommaPositionA, "A");
}

uint64_t CFilterCoefficients::GetUintB(int32_t index, const s_FilterAttributes& attributes) const
{
    CheckIndex(index, "GetUintB");
    CheckAttributes(attributes);
    const uint32_t pre = attributes.PreCommaB;
    const uint32_t post = attributes.PostCommaB;
    const uint32_t comma = attributes.CommaPositionB;
    if (index != 1) {
        return FilterCoefficientToWord(index == 0 ? b0 : b2, pre, post, comma);
    }
    // With no fraction bit to give up, b1 keeps the full layout.
    const bool symmetric = post > 0 && FilterCoefficientToWord(b0, pre, post, comma) ==
                                           FilterCoefficientToWord(b2, pre, post, comma);
    // Giving up a fraction bit while comma stays makes the shift one longer, so the scale holds.
    // With pre 1, post 2, comma 2, b0 = b2 = 0.35 becomes 1; b1 = 0.7 would round from 2.8 to 3,
    // but here 1.4 rounds to 1 and shifts to 2.
    return FilterCoefficientToWord(b1, pre, symmetric ? post - 1 : post, comma);
}

uint64_t CFilterCoefficients::GetUintA(int32_t index, const s_FilterAttributes& attributes) const
{
    CheckIndex(index, "GetUintA");
    CheckAttributes(attributes);
    const uint32_t pre = attributes.PreCommaA;
    const uint32_t post = attributes.PostCommaA;
    const uint32_t comma = attributes.CommaPositionA;
    if (index == 0) {
        return FilterCoefficientToWord(a0, pre, post, comma);
    }
    // Index 1 and 2 both convert both words, so either coefficient failing to fit makes both calls
    // throw.
    const uint64_t word1 = FilterCoefficientToWord(a1, pre, post, comma);
    const uint64_t word2 = FilterCoefficientToWord(a2, pre, post, comma);
    if (index == 2) {
        return word2;
    }
    // A double pole at z = 1 (a1 = -2, a2 = 1) sums to 3 << comma in the
    // masked form; the device needs a1 one step off that point.
    if (word1 + word2 == (uint64_t{3} << comma)) {
        // With pre 1, post 2, comma 2, a1 = -2 gives 8 and a2 = 1 gives 4; the sum 12 equals 3 <<
        // 2, so a1 is returned as 9, which reads as -1.75.
        return word1 + (uint64_t{1} << (comma - post));
    }
    return word1;
}
