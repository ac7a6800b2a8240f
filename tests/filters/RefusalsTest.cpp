// Every request the filter library refuses, in one table: what the fault
// was, the call, and the clear error it now gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "filters/CreateFilter.h"
#include "filters/FilterCoefficients.h"
#include "filters/FilterProperty.h"
#include "filters/Mkfilter.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Weight of the lowest bit in a word with 16 fraction bits. The rows on rounding and on the most
// negative value step past the range in parts of it.
constexpr double kLsb16 = 1.0 / 65536;
// The first three numbers are the B half and the last three the A half, each as integer bits,
// fraction bits and radix position. Both halves satisfy the limits quoted in Layout(): for B, 1 +
// 16 + 1 = 18 bits, 16 <= 30 and 1 + 30 = 31.
const s_FilterAttributes kDefault{1, 16, 30, 1, 33, 33};

// The error of a call: the exception's type and text, "no error" when it
// returns normally.
struct Error {
    std::string type;
    std::string text;
};

// Turns the outcome of a call into data the table can compare. The handler for std::exception must
// stay last, because it would otherwise take the three specific types before their own handlers
// saw them. Something thrown that does not derive from std::exception passes through to the test
// framework.
template <typename F>
Error ErrorOf(F&& call)
{
    try {
        call();
    } catch (const std::range_error& e) {
        return {"range_error", e.what()};
    } catch (const std::out_of_range& e) {
        return {"out_of_range", e.what()};
    } catch (const std::invalid_argument& e) {
        return {"invalid_argument", e.what()};
    } catch (const std::exception& e) {
        // The reference is polymorphic, so typeid names the type actually thrown. The spelling
        // depends on the compiler; it serves to show an unexpected type in the failure message,
        // and no row expects it.
        return {typeid(e).name(), e.what()};
    }
    // A row whose call returns normally ends up here and fails against its expected type.
    return {"no error", ""};
}

// The direct-form designer reports on standard error and by its result, and
// writes nothing into the caller's arrays; both forms give the same text.
Error DesignRefusal(const char* family, double value, const char* band, int32_t order,
                    double alpha1, double alpha2, int32_t capacity = 80)
{
    // The arrays hold 80 entries whatever capacity says, so a row may claim less room but must not
    // claim more. The band-pass row of order 4 claims 8 while its design needs 2 x 4 + 1 = 9, and
    // a stray ninth write would land inside the array where the check below can see it.
    std::array<double, 80> x;
    std::array<double, 80> y;
    // A marker value in every entry, so that a partial write before the refusal shows up
    // afterwards.
    x.fill(7.0);
    y.fill(7.0);
    // GoogleTest allows one capture of standard error at a time, so each start must be matched by
    // GetCapturedStderr() before the next row begins its own.
    CaptureStderr();
    const int32_t n =
        mkfilter(family, value, band, order, alpha1, alpha2, x.data(), y.data(), capacity);
    std::string printed = GetCapturedStderr();
    std::string quiet;
    // The second form hands its text back through the string argument. It runs on the same arrays,
    // so the marker check below covers both calls.
    mkfilter(family, value, band, order, alpha1, alpha2, x.data(), y.data(), capacity, quiet);
    const auto seven = [](double v) { return v == 7.0; };
    const bool untouched =
        std::all_of(x.begin(), x.end(), seven) && std::all_of(y.begin(), y.end(), seven);
    // All three conditions must hold: the refusal result, arrays left alone, and the same text
    // from both forms, where the printed one has a line end in addition. If one fails, the type
    // returned matches no row, and the text shows what was printed.
    if (n != mkfilter_Refused || !untouched || printed != quiet + "\n") {
        return {"not refused cleanly", printed};
    }
    // The comparison above has established that the text ends in a line end, so there is a
    // character to remove.
    printed.pop_back();
    return {"refused", printed};
}

// The normalisers report by returning false and by printing. The output arrays belong to the test
// body, which checks them once after all rows have run.
Error NormaliseRefusal(const std::function<bool()>& call)
{
    CaptureStderr();
    const bool ok = call();
    std::string printed = GetCapturedStderr();
    // A false result without a message does not count as a refusal. The test for empty text also
    // makes the pop_back() below valid.
    if (ok || printed.empty()) {
        return {"not refused", printed};
    }
    printed.pop_back();
    return {"refused", printed};
}

// One message serves every cause, so the text cannot tell these rows apart; the fault column does
// that when a row fails.
const std::string kNoNormalisation =
    "mkfilter: coefficients cannot be normalised (no inputs, all zero, not finite or out of the "
    "output range)";

// The value comes as text, in the six significant digits the library prints. For example -2 -
// 1/65536 = -2.0000152... appears as -2.00002, and a value just under 2 appears as 2.
std::string CoefficientRange(const char* value, int pre, int post)
{
    return std::string("filter coefficient ") + value + " does not fit the layout of " +
           std::to_string(pre) + " integer and " + std::to_string(post) + " fraction bits";
}

// half is empty for a direct call of FilterCoefficientToWord, and "A " or "B ", with its space,
// when the layout is one half of the device attributes.
std::string Layout(const char* half, const char* numbers)
{
    // The rows break these limits one at a time where they can: (64, 0, 0) needs 65 bits, (1, 17,
    // 16) has more fraction bits than its radix position, and (1, 16, 63) reaches 64 in the last
    // sum. With pre = 0xFFFFFFFF and post = 2, a 32-bit sum would wrap to 2 and look valid, so
    // that row holds only if the sum is formed without wrapping.
    return std::string("filter layout ") + half + numbers +
           " cannot exist: needs pre + post + 1 <= 64, post <= comma and pre + comma <= 63";
}

// One row of the table. The call is stored and run later by the loop, so building the table
// triggers no refusal; fault is used as the failure message and takes no part in the comparison.
struct Refusal {
    const char* fault;
    std::function<Error()> call;
    std::string type;
    std::string text;
};

TEST(FilterRefusals, EachFaultHasItsClearError)
{
    // Shared by all normalisation rows and captured by reference. The 9s are markers: a write by
    // one of those rows stays visible until the checks at the end.
    int16_t shortOut[3] = {9, 9, 9};
    int32_t out[3] = {9, 9, 9};
    const double zeros[3] = {0, 0, 0};
    // Rows are independent and may be added in any order. Type "refused" comes from the two
    // helpers for functions that print and return a result, while the exception names come from
    // ErrorOf(). Texts are compared whole, so rewording a library message means changing its row
    // here.
    const Refusal table[] = {
        // The direct-form designer.
        {"Chebyshev ripple of 0 dB gave non-finite coefficients",
         [] { return DesignRefusal("Ch", 0, "Lp", 4, 0.1, 0); }, "refused",
         "mkfilter: Chebyshev ripple is 0 dB; must be .lt. 0.0"},
        {"positive Chebyshev ripple", [] { return DesignRefusal("Ch", 1.5, "Hp", 4, 0.1, 0); },
         "refused", "mkfilter: Chebyshev ripple is 1.5 dB; must be .lt. 0.0"},
        {"Bessel order 11 read past the pole table",
         [] { return DesignRefusal("Be", 0, "Lp", 11, 0.1, 0); }, "refused",
         "mkfilter: order 11 out of range; must be 1 to 10"},
        {"Bessel order 0 has no rows", [] { return DesignRefusal("Be", 0, "Lp", 0, 0.1, 0); },
         "refused", "mkfilter: order 0 out of range; must be 1 to 10"},
        {"Butterworth order 33 kept 32 poles and returned a wrong filter",
         [] { return DesignRefusal("Bu", 0, "Lp", 33, 0.1, 0); }, "refused",
         "mkfilter: order 33 out of range; must be 1 to 32"},
        {"negative Chebyshev order", [] { return DesignRefusal("Ch", -1, "Bp", -2, 0.1, 0.2); },
         "refused", "mkfilter: order -2 out of range; must be 1 to 32"},
        {"resonator low-pass sets no poles", [] { return DesignRefusal("Re", 0, "Lp", 2, 0.1, 0); },
         "refused", "mkfilter: resonator needs pass type \"Bp\", \"Bs\" or \"Ap\""},
        {"resonator high-pass sets no poles",
         [] { return DesignRefusal("Re", 0, "Hp", 2, 0.1, 0); }, "refused",
         "mkfilter: resonator needs pass type \"Bp\", \"Bs\" or \"Ap\""},
        {"negative Q puts the resonator's poles outside the unit circle",
         [] { return DesignRefusal("Re", -1, "Bp", 2, 0.1, 0.1); }, "refused",
         "mkfilter: resonator Q is -1; must be .ge. 0.0"},
        {"Butterworth all-pass sets no zeros",
         [] { return DesignRefusal("Bu", 0, "Ap", 2, 0.1, 0); }, "refused",
         "mkfilter: pass type must be \"Lp\", \"Hp\", \"Bp\" or \"Bs\""},
        {"unknown pass type", [] { return DesignRefusal("Be", 0, "xx", 2, 0.1, 0); }, "refused",
         "mkfilter: pass type must be \"Lp\", \"Hp\", \"Bp\" or \"Bs\""},
        {"all-pass of no family", [] { return DesignRefusal("", 0, "Ap", 2, 0.1, 0); }, "refused",
         "mkfilter: pass type must be \"Lp\", \"Hp\", \"Bp\" or \"Bs\""},
        {"proportional-integral normalised at its infinite DC gain",
         [] { return DesignRefusal("Pi", 0, "Lp", 1, 0.1, 0); }, "refused",
         "mkfilter: proportional-integral filter has no finite gain at DC; pass type \"Lp\" and "
         "\"Bs\" cannot be normalised"},
        {"cutoff at Nyquist", [] { return DesignRefusal("Bu", 0, "Lp", 4, 0.5, 0); }, "refused",
         "mkfilter: alpha1 is 0.5; must be .gt. 0.0 and .lt. 0.5"},
        {"cutoff 0", [] { return DesignRefusal("Bu", 0, "Hp", 4, 0.0, 0); }, "refused",
         "mkfilter: alpha1 is 0; must be .gt. 0.0 and .lt. 0.5"},
        {"resonator above Nyquist", [] { return DesignRefusal("Re", 0, "Bp", 1, 0.7, 0); },
         "refused", "mkfilter: alpha1 is 0.7; must be .gt. 0.0 and .lt. 0.5"},
        {"band-pass edges reversed", [] { return DesignRefusal("Bu", 0, "Bp", 2, 0.2, 0.1); },
         "refused", "mkfilter: alpha2 is 0.1; must be .gt. alpha1 and .lt. 0.5"},
        {"band-stop edge at Nyquist", [] { return DesignRefusal("Bu", 0, "Bs", 2, 0.2, 0.5); },
         "refused", "mkfilter: alpha2 is 0.5; must be .gt. alpha1 and .lt. 0.5"},
        {"frequency not a number", [] { return DesignRefusal("Bu", 0, "Lp", 2, kNaN, 0); },
         "refused", "mkfilter: value, alpha1 and alpha2 must be finite numbers"},
        {"arrays sized 2 x order + 1 overflowed",
         [] { return DesignRefusal("Bu", 0, "Bp", 4, 0.1, 0.2, 8); }, "refused",
         "mkfilter: arrays hold 8 coefficients; the design needs 9"},
        {"resonator of order 0 wrote 3 entries into arrays of 1",
         [] { return DesignRefusal("Re", 0, "Bp", 0, 0.1, 0.1, 1); }, "refused",
         "mkfilter: arrays hold 1 coefficients; the design needs 3"},
        {"no arrays",
         [] {
             // DesignRefusal() passes its own arrays to each call, so the case of null pointers
             // has to do its own capture.
             CaptureStderr();
             // The request is otherwise valid, and the claimed capacity of 10 exceeds the 3
             // coefficients of a second-order low-pass, so the missing arrays are the one reason
             // to refuse.
             const int32_t n = mkfilter("Bu", 0, "Lp", 2, 0.1, 0, nullptr, nullptr, 10);
             std::string printed = GetCapturedStderr();
             printed.pop_back();
             return Error{n == mkfilter_Refused ? "refused" : "not refused", printed};
         },
         "refused", "mkfilter: coefficient arrays missing"},
        // Integer normalisation.
        {"all-zero input divided by 0",
         [&] {
             // Scaling relative to the largest coefficient has nothing to divide by when all three
             // are 0.
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_coeffs_int(3, 1000, zeros, out); });
         },
         "refused", kNoNormalisation},
        {"all-zero 16-bit input",
         [&] {
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_coeffs_short(3, 1000, zeros, shortOut); });
         },
         "refused", kNoNormalisation},
        {"infinite input",
         [&] {
             // A finite coefficient stands beside the infinite one, so a single bad entry is
             // enough to refuse the whole set.
             const double in[2] = {1, kInf};
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_coeffs_int(2, 1000, in, out); });
         },
         "refused", kNoNormalisation},
        {"no input",
         [&] {
             // The array pointer is valid and the count is 0, so the refusal must come from the
             // count.
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_coeffs_int(0, 1000, zeros, out); });
         },
         "refused", kNoNormalisation},
        {"-32768 x -1 wrapped in 16 bits",
         [&] {
             // The product is 32768, one more than the largest 16-bit value 32767. The mirrored
             // result -32768 would fit, which makes this the smallest step past the range.
             const double in[1] = {-1};
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_coeffs_short(1, -32768, in, shortOut); });
         },
         "refused", kNoNormalisation},
        {"absolute scale beyond 32 bits",
         [&] {
             // The first entry is the scale, and 3e6 x 1000 = 3e9 is beyond the 32-bit maximum of
             // 2147483647. The coefficient 1 after it is harmless, so the scale alone causes the
             // refusal.
             const double in[2] = {3e6, 1};
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_scale_coeffs_int(2, 1000, in, out); });
         },
         "refused", kNoNormalisation},
        {"scale followed by all-zero coefficients",
         [&] {
             // The nonzero 0.5 is the scale and must not hide that the coefficients after it are
             // all 0.
             const double in[3] = {0.5, 0, 0};
             return NormaliseRefusal(
                 [&] { return mkfilter_normalize_scale_coeffs_int(3, 1000, in, out); });
         },
         "refused", kNoNormalisation},
        // The cascade designer, whatever the section index.
        {"order 11 overflowed the 10-pole capacities",
         [] {
             // Construction and use both sit inside the lambda, so the row holds whichever of them
             // throws. The section index differs between rows, up to 50, to show that the message
             // is about the order even when the index is far out.
             return ErrorOf([] { (void)ButterworthFilterLowPass(11, 1000, 100, 1).GetBiQuad(7); });
         },
         "invalid_argument", "filter design: order 11 outside 0 to 10"},
        {"band-pass order 12",
         [] {
             return ErrorOf(
                 [] { (void)Bessel3dBFilterBandPass(12, 1000, 100, 10, 1).GetBiQuad(50); });
         },
         "invalid_argument", "filter design: order 12 outside 0 to 10"},
        {"negative order",
         [] {
             return ErrorOf(
                 [] { (void)BesselConstDelayFilterHighPass(-1, 1000, 100, 1).GetBiQuad(0); });
         },
         "invalid_argument", "filter design: order -1 outside 0 to 10"},
        {"band-pass order beyond int32 / 2",
         [] {
             return ErrorOf([] {
                 // Doubling this order for a band-pass would overflow a 32-bit integer. The
                 // section count is asked for first, so the row also covers the path that works
                 // out a count before designing.
                 const Bessel3dBFilterBandPass f(INT32_MAX, 1000, 100, 10, 1);
                 (void)f.GetSectionCount();
                 (void)f.GetBiQuad(0);
             });
         },
         "invalid_argument", "filter design: order 2147483647 outside 0 to 10"},
        {"most negative order",
         [] {
             // The lowest 32-bit integer has no positive counterpart, so a check that negated it
             // would not work; the message must print it unchanged.
             return ErrorOf(
                 [] { (void)ButterworthFilterBandPass(INT32_MIN, 1000, 100, 10, 1).GetBiQuad(0); });
         },
         "invalid_argument", "filter design: order -2147483648 outside 0 to 10"},
        {"low-pass cutoff at Nyquist gave unstable sections",
         [] {
             // 500 Hz is exactly half of 1000 Hz: the limit itself is refused, not just what lies
             // above it.
             return ErrorOf([] { (void)ButterworthFilterLowPass(4, 1000, 500, 1).GetBiQuad(0); });
         },
         "invalid_argument",
         "filter design: cutoff 500 Hz at or above half the sample rate 1000 Hz"},
        {"high-pass cutoff above Nyquist gave NaN sections",
         [] {
             return ErrorOf([] { (void)ButterworthFilterHighPass(4, 1000, 700, 1).GetBiQuad(1); });
         },
         "invalid_argument",
         "filter design: cutoff 700 Hz at or above half the sample rate 1000 Hz"},
        {"legacy high-pass moved above Nyquist by its factor",
         [] {
             // The requested 400 Hz lies below the limit of 500 Hz. The design moves it to 544.662
             // Hz, a factor of about 1.3617, so the limit applies to the moved cutoff and the
             // message reports that one.
             return ErrorOf([] { (void)BesselLegacyFilterHighPass(2, 1000, 400, 1).GetBiQuad(0); });
         },
         "invalid_argument",
         "filter design: cutoff 544.662 Hz at or above half the sample rate 1000 Hz"},
        {"band-pass centre at Nyquist",
         [] {
             // For a band-pass the limit is tested on the centre, and the message says "centre" in
             // place of "cutoff".
             return ErrorOf(
                 [] { (void)Bessel3dBFilterBandPass(2, 1000, 500, 100, 1).GetBiQuad(0); });
         },
         "invalid_argument",
         "filter design: centre 500 Hz at or above half the sample rate 1000 Hz"},
        {"sample rate 0",
         [] { return ErrorOf([] { (void)ButterworthFilterLowPass(4, 0, 100, 1).GetBiQuad(0); }); },
         "invalid_argument", "filter design: sample rate 0 Hz must be a finite number above 0"},
        {"cutoff not a number",
         [] {
             return ErrorOf([] { (void)ButterworthFilterLowPass(4, 1000, kNaN, 1).GetBiQuad(0); });
         },
         "invalid_argument", "filter design: frequencies and scale must be finite numbers"},
        {"scale not a number",
         [] {
             // The frequencies are valid here, so this row and the one before it show that scale
             // and cutoff share one check and one message.
             return ErrorOf(
                 [] { (void)ButterworthFilterLowPass(4, 1000, 100, kNaN).GetBiQuad(0); });
         },
         "invalid_argument", "filter design: frequencies and scale must be finite numbers"},
        {"negative scale over two sections gave non-finite coefficients",
         [] {
             // Order 4 makes two sections, and two equal shares whose product is -1 would each be
             // the square root of a negative number.
             return ErrorOf([] { (void)ButterworthFilterLowPass(4, 1000, 100, -1).GetBiQuad(0); });
         },
         "invalid_argument", "filter design: negative scale -1 cannot be spread over 2 sections"},
        {"negative scale over pass-through sections",
         [] {
             // With a cutoff of 0 the sections pass the signal through, but the scale is still
             // spread over both of them, so the same refusal applies. Asking for section 1 shows
             // it does not depend on the index.
             return ErrorOf([] { (void)ButterworthFilterLowPass(4, 1000, 0, -1).GetBiQuad(1); });
         },
         "invalid_argument", "filter design: negative scale -1 cannot be spread over 2 sections"},
        // Fixed-point words.
        {"NaN was truncated to an integer",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(kNaN, 1, 16, 30); }); },
         "range_error", "filter coefficient nan is not a finite number"},
        {"infinity was truncated to an integer",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(-kInf, 1, 33, 33); }); },
         "range_error", "filter coefficient -inf is not a finite number"},
        {"2.0 wrapped to -2.0 by the mask",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(2.0, 1, 16, 30); }); },
         "range_error", CoefficientRange("2", 1, 16)},
        {"below the most negative value",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(-2.0 - kLsb16, 1, 16, 30); }); },
         "range_error", CoefficientRange("-2.00002", 1, 16)},
        {"rounding carried past the top",
         [] {
             // In units of the lowest bit the value is 131072 - 0.25 = 131071.75. It is below 2
             // and yet rounds to 131072, one above the largest word 131071, so the range has to be
             // tested after rounding.
             return ErrorOf([] { (void)FilterCoefficientToWord(2.0 - 0.25 * kLsb16, 1, 16, 30); });
         },
         "range_error", CoefficientRange("2", 1, 16)},
        {"1.0 in a 64-bit fraction",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(1.0, 0, 63, 63); }); },
         "range_error", CoefficientRange("1", 0, 63)},
        {"huge value in a wide layout",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(1e300, 1, 33, 33); }); },
         "range_error", CoefficientRange("1e+300", 1, 33)},
        {"b1 beyond one integer bit despite its rule",
         [] {
             // The expected layout has 15 fraction bits although the attributes say 16: the rule
             // for b1 gives up one here. The integer part stays at one bit, which ends just below
             // 2, so 2.5 does not fit.
             return ErrorOf(
                 [] { (void)CFilterCoefficients(1.0, 2.5, 1.0, 0, 0).GetUintB(1, kDefault); });
         },
         "range_error", CoefficientRange("2.5", 1, 15)},
        {"b1's rule reads a bad b0",
         [] {
             // b1 itself is a valid 0. Its word still depends on b0, so a NaN there must be
             // refused and not slip through a comparison.
             return ErrorOf(
                 [] { (void)CFilterCoefficients(kNaN, 0, 0, 0, 0).GetUintB(1, kDefault); });
         },
         "range_error", "filter coefficient nan is not a finite number"},
        {"65-bit layout",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(0.5, 64, 0, 0); }); },
         "invalid_argument", Layout("", "(64, 0, 0)")},
        {"65-bit fraction layout",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(0.5, 1, 63, 63); }); },
         "invalid_argument", Layout("", "(1, 63, 63)")},
        {"radix point below the fraction",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(0.5, 1, 17, 16); }); },
         "invalid_argument", Layout("", "(1, 17, 16)")},
        {"sign bit shifted out of 64 bits",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(0.5, 1, 16, 63); }); },
         "invalid_argument", Layout("", "(1, 16, 63)")},
        {"shift by 64",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(0.5, 0, 0, 64); }); },
         "invalid_argument", Layout("", "(0, 0, 64)")},
        {"pre + post overflowing 32 bits",
         [] { return ErrorOf([] { (void)FilterCoefficientToWord(0.5, 0xFFFFFFFF, 2, 3); }); },
         "invalid_argument", Layout("", "(4294967295, 2, 3)")},
        {"device layout with a bad A half refuses B words too",
         [] {
             // The B half is the valid default, but the A half has 40 fraction bits with its radix
             // point at 33. Asking for a B word must fail all the same, since the attributes are
             // checked as a whole.
             return ErrorOf([] {
                 (void)CFilterCoefficients().GetUintB(0, s_FilterAttributes{1, 16, 30, 1, 40, 33});
             });
         },
         "invalid_argument", Layout("A ", "(1, 40, 33)")},
        {"device layout with a bad B half",
         [] {
             // The mirrored case: an A word is requested and the B half is at fault, with 40 + 30
             // + 1 = 71 bits. The prefix in the message names the half that is wrong, not the one
             // requested.
             return ErrorOf([] {
                 (void)CFilterCoefficients().GetUintA(1, s_FilterAttributes{40, 30, 30, 1, 33, 33});
             });
         },
         "invalid_argument", Layout("B ", "(40, 30, 30)")},
        // Indices and records.
        {"coefficient index 3 was read unchecked",
         [] { return ErrorOf([] { (void)CFilterCoefficients().GetB(3); }); }, "out_of_range",
         "GetB: coefficient index 3 outside 0 to 2"},
        {"negative coefficient index",
         [] { return ErrorOf([] { (void)CFilterCoefficients().GetA(-1); }); }, "out_of_range",
         "GetA: coefficient index -1 outside 0 to 2"},
        {"word index 3",
         [] { return ErrorOf([] { (void)CFilterCoefficients().GetUintB(3, kDefault); }); },
         "out_of_range", "GetUintB: coefficient index 3 outside 0 to 2"},
        {"word index 1000",
         [] { return ErrorOf([] { (void)CFilterCoefficients().GetUintA(1000, kDefault); }); },
         "out_of_range", "GetUintA: coefficient index 1000 outside 0 to 2"},
        {"attribute index 6", [] { return ErrorOf([] { (void)kDefault.Get(6); }); }, "out_of_range",
         "filter attribute 6 outside 0 to 5"},
        {"filter record too short for its descriptor",
         [] {
             return ErrorOf([] {
                 // One byte short of the 68 the descriptor needs, which pins the exact limit. The
                 // contents are zero and play no part, because the length is refused first.
                 const std::array<uint8_t, 67> record{};
                 (void)CFilterProperty::FromFilterInfo(record);
             });
         },
         "invalid_argument", "filter record of 67 bytes; the descriptor needs 68"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every row that differs.
    for (const Refusal& r : table) {
        const Error e = r.call();
        EXPECT_EQ(e.type, r.type) << r.fault;
        EXPECT_EQ(e.text, r.text) << r.fault;
    }
    // Refused normalisations wrote nothing.
    EXPECT_EQ((std::vector<int32_t>(out, out + 3)), (std::vector<int32_t>{9, 9, 9}));
    // Vectors are compared by element, where bare arrays would compare as addresses. The array has
    // three entries although the 16-bit wrap row passes a single coefficient, so a write past the
    // given count would show as well.
    EXPECT_EQ((std::vector<int16_t>(shortOut, shortOut + 3)), (std::vector<int16_t>{9, 9, 9}));
}

}  // namespace
