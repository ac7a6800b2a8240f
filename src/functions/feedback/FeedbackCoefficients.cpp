/*
 * Turns a set of floating-point filter coefficients into the words the signal processor takes.
 * FormatOfFilter picks the format from the filter index, and ConvertCoefficients checks the set,
 * then hands it to Normalized or Mixed. No state is kept between calls.
 */
#include "functions/feedback/FeedbackCoefficients.h"

#include <cmath>

namespace vek::feedback {
namespace {

constexpr double kNormalization16 = 1.000030517578125;   // 1 + 2^-15
constexpr double kNormalization32 = 1.0000000004656613;  // 1 + 2^-31

bool AllFinite(int32_t count, const double* c)
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(c[i]))
            return false;
    return true;
}

// The extra factor keeps the largest word inside its type: {1.0, -0.5} in 16 bits gives 32767 and
// -16384, where dividing by m alone would give 32768, which wraps to -32768.
void Normalized(int32_t count, const double* c, double scale, std::vector<int32_t>& words)
{
    double m = 0;
    for (int32_t i = 0; i < count; ++i)
        m = std::fmax(m, std::fabs(c[i]));
    words.assign(size_t(count), 0);
    if (m == 0)
        return;
    const double factor = scale == 32768.0 ? kNormalization16 : kNormalization32;
    const double s = m * factor;
    for (int32_t i = 0; i < count; ++i) {
        // |c / s| stays below 1, so the word fits its width (a largest
        // magnitude near the top of the double range divides in two steps).
        const double r = std::isfinite(s) ? c[i] / s : c[i] / m / factor;
        const auto w = static_cast<int64_t>(RoundHalfEven(r * scale));
        words[size_t(i)] = scale == 32768.0 ? int32_t{static_cast<int16_t>(w)} : static_cast<int32_t>(w);
    }
}

bool Mixed(int32_t count, const double* c, std::vector<int32_t>& words)
{
    words.assign(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        const int f = FractionBitsOfMixed(i, count);
        const double x = std::ldexp(c[i], f);
        const double v = x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
        const double limit = std::ldexp(1.0, f + 1);  // v must fit f + 2 bits, signed
        // The test is on the rounded v: with 16 fraction bits 1.99999999 rounds to 131072, the
        // limit itself, and is refused, while -2.0 gives -131072 and passes.
        if (!(v >= -limit && v < limit))
            return false;
        words[size_t(i)] = static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << (30 - f)));
    }
    return true;
}

}  // namespace

CoefficientFormat FormatOfFilter(uint8_t filter)
{
    // Bit 7 is dropped for this range alone: 136 counts as 8, but 144 has no format.
    const uint8_t low = filter & 0x7F;
    if (low >= 8 && low <= 15)
        return CoefficientFormat::Normalized16;
    if (filter >= 16 && filter <= 23)
        return CoefficientFormat::Normalized32;
    if (filter >= 24 && filter <= 31)
        return CoefficientFormat::Mixed;
    return CoefficientFormat::None;
}

int FractionBitsOfMixed(int32_t i, int32_t count)
{
    if (i >= count / 2)
        return 30;
    return count == 6 && i == 1 ? 15 : 16;
}

double RoundHalfEven(double x)
{
    const double f = std::floor(x);
    const double rest = x - f;
    if (rest < 0.5)
        return f;
    if (rest > 0.5)
        return f + 1;
    // At a tie f is the lower neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

bool ConvertCoefficients(CoefficientFormat format, int32_t count, const double* coefficients,
                         std::vector<int32_t>& words)
{
    words.clear();
    if (format == CoefficientFormat::None || count < 0 || count % 2 != 0 || (count > 0 && !coefficients))
        return false;
    // Must come before Normalized, whose fmax skips a NaN and would hide it.
    if (!AllFinite(count, coefficients))
        return false;
    switch (format) {
    case CoefficientFormat::Normalized16:
        Normalized(count, coefficients, 32768.0, words);
        return true;
    case CoefficientFormat::Normalized32:
        Normalized(count, coefficients, 2147483648.0, words);
        return true;
    case CoefficientFormat::Mixed:
        if (Mixed(count, coefficients, words))
            return true;
        // Mixed may have filled some words before it met one that does not fit.
        words.clear();
        return false;
    case CoefficientFormat::None:
        break;
    }
    return false;
}

}  // namespace vek::feedback
