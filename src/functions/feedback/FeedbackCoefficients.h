// The signal processor's three fixed-point formats of IIR filter
// coefficients, and the conversion of floating-point coefficient sets into
// them. The filter index chooses the format:
// - bits 0-6 of the index 8-15 (indices 8-15 and 136-143): 16-bit words
//   normalised to the set: s = m x (1 + 2^-15), m the largest magnitude;
//   word = coefficient / s x 32768, rounded to nearest, ties to even;
// - 16-23: 32-bit words normalised the same way with 1 + 2^-31 and 2^31;
// - 24-31: mixed words without normalisation: the first half of the set with
//   16 fraction bits (a set of exactly six: its second coefficient with 15),
//   the second half with 30. A coefficient of f fraction bits is rounded
//   half away from zero to v = coefficient x 2^f and occupies the top f + 2
//   bits of its 32-bit word (v shifted left by 30 - f), so every word reads
//   as coefficient x 2^30 and each format holds [-2, 2).
// Any other index is no filter.
//
// Refused (nothing to send): an index of no format, an odd or negative
// count, a coefficient that is not a finite number, and in the mixed format
// a coefficient whose v does not fit its f + 2 bits (a value at or beyond
// 2.0 would turn into another one: 2.0 into -2.0). A normalised set of
// zeros becomes zero words.
//
// Contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vek::feedback {

enum class CoefficientFormat {
    None,
    Normalized16,  // 16-bit words, Mea_FeedbackSetFilterParameter
    Normalized32,  // 32-bit words, Mea_FeedbackSetFilterParameter32
    Mixed,         // 32-bit words, Mea_FeedbackSetFilterParameter32
};

CoefficientFormat FormatOfFilter(uint8_t filter);

// Fraction bits of coefficient i of a mixed set of `count`.
int FractionBitsOfMixed(int32_t i, int32_t count);

// The words of a set (16-bit words as int16 values); false when refused
// (words then empty).
bool ConvertCoefficients(CoefficientFormat format, int32_t count, const double* coefficients,
                         std::vector<int32_t>& words);

// x rounded to the nearest integer, ties to even, whatever the floating-point
// rounding mode (|x| below 2^52).
double RoundHalfEven(double x);

}  // namespace vek::feedback
