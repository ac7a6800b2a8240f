// The direct-form designer: counts, resonators, proportional-integral,
// refusals with their texts, and the small helpers.
#include <gtest/gtest.h>

#include <string>

#include "filters/FilterTestSupport.h"

namespace vek::filters::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Mkfilter, CountsFollowTheBand)
{
    struct Case {
        const char* family;
        double value;
        const char* band;
        int order;
        int count;
    };
    const Case cases[] = {
        {"Bu", 0, "Lp", 2, 3},  {"Bu", 0, "Hp", 32, 33}, {"Be", 0, "Lp", 10, 11},
        {"Ch", -1, "Bp", 3, 7}, {"Bu", 0, "Bs", 32, 65}, {"Be", 0, "Bs", 1, 3},
        {"Re", 0, "Bp", 0, 3},  {"Re", 10, "Bs", 7, 3},  {"Re", 5, "Ap", -1, 3},
        {"Pi", 0, "Hp", 0, 2},  {"Pi", 0, "Bp", 9, 2},   {"Pi", 0, "Ap", 1, 2},
        {"xx", 0, "Lp", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.band + " order " + std::to_string(c.order));
        EXPECT_EQ(mkfilter_coefficient_count(c.family, c.band, c.order), c.count);
        const DirectForm f = Mkfilter(c.family, c.value, c.band, c.order, 0.1, 0.2);
        ASSERT_EQ(f.count, c.count);
        EXPECT_EQ(f.y[0], 1.0);
    }
}

TEST(Mkfilter, ButterworthOrderTwoHasUnitDcGain)
{
    const DirectForm f = Mkfilter("Bu", 0, "Lp", 2, 0.1, 0.3);
    ASSERT_EQ(f.count, 3);
    EXPECT_NEAR(f.x[0] + f.x[1] + f.x[2], f.y[0] + f.y[1] + f.y[2], 1e-15);
    // alpha2 is ignored outside "Bp" and "Bs".
    const DirectForm same = Mkfilter("Bu", 0, "Lp", 2, 0.1, 0.0);
    EXPECT_EQ(f.x, same.x);
    EXPECT_EQ(f.y, same.y);
}

TEST(Mkfilter, StringsAreComparedWhole)
{
    EXPECT_EQ(mkfilter_family_code("Bu"), mkfilter_Butterworth);
    EXPECT_EQ(mkfilter_family_code("bu"), mkfilter_NoFamily);
    EXPECT_EQ(mkfilter_family_code("Bu "), mkfilter_NoFamily);
    EXPECT_EQ(mkfilter_family_code(nullptr), mkfilter_NoFamily);
    EXPECT_EQ(mkfilter_band_code("Ap"), mkfilter_Allpass);
    EXPECT_EQ(mkfilter_band_code("Lpx"), mkfilter_NoBand);
}

TEST(Mkfilter, ResonatorWithInfiniteQSitsOnTheUnitCircleQuietly)
{
    CaptureStderr();
    const DirectForm f = Mkfilter("Re", 0, "Bp", 1, 0.125, 0.125);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(f.count, 3);
    // Poles e^(+-j pi/4): 1 - 2 cos(pi/4) z^-1 + z^-2.
    EXPECT_NEAR(f.y[1], -2 * std::cos(kPi / 4), 1e-15);
    EXPECT_NEAR(f.y[2], 1.0, 1e-15);
    // Zeros at 1 and -1.
    EXPECT_NEAR(f.x[1], 0.0, 1e-15);
    EXPECT_NEAR(f.x[2], -f.x[0], 1e-15);
}

TEST(Mkfilter, ResonatorsPeakNotchAndPassAll)
{
    const double alpha = 0.1;
    const DirectForm bp = Mkfilter("Re", 20, "Bp", 0, alpha, alpha);
    const DirectForm bs = Mkfilter("Re", 20, "Bs", 0, alpha, alpha);
    const DirectForm ap = Mkfilter("Re", 20, "Ap", 0, alpha, alpha);
    // The band-pass resonator has unit gain at its centre and a real
    // response there (the bisection's aim).
    const Complex centre = bp.AsRational().Response(alpha);
    EXPECT_NEAR(std::abs(centre), 1.0, 1e-9);
    EXPECT_NEAR(centre.imag(), 0.0, 1e-8);
    EXPECT_LT(bp.AsRational().Magnitude(0.3), 0.1);
    // The notch passes DC with unit gain and blocks its centre.
    EXPECT_NEAR(bs.AsRational().Magnitude(0.0), 1.0, 1e-12);
    EXPECT_NEAR(bs.AsRational().Magnitude(alpha), 0.0, 1e-9);
    // Same poles for all three.
    EXPECT_EQ(bp.y, bs.y);
    EXPECT_EQ(bp.y, ap.y);
    // The all-pass has constant magnitude (not normalised: the ratio of the
    // poles' radius squared).
    const double m0 = ap.AsRational().Magnitude(0.0);
    for (double f : {0.05, 0.1, 0.2, 0.45}) {
        EXPECT_NEAR(ap.AsRational().Magnitude(f), m0, 1e-12 * m0);
    }
}

// With a very low Q the poles sit at the origin, where their angle no longer
// turns the response: the bisection cannot converge, says so and keeps its
// last poles.
TEST(Mkfilter, ResonatorThatCannotConvergeWarnsAndGoesOn)
{
    CaptureStderr();
    const DirectForm f = Mkfilter("Re", 0.01, "Bp", 0, 0.1, 0.1);
    EXPECT_EQ(GetCapturedStderr(), "mkfilter: warning: failed to converge\n");
    ASSERT_EQ(f.count, 3);
    EXPECT_NEAR(f.y[2], 0.0, 1e-12);  // |pole|^2 = e^(-theta / Q)
    EXPECT_TRUE(std::isfinite(f.x[0]));
}

TEST(Mkfilter, ProportionalIntegralHasAPoleAtDcAndItsZeroAtTheCorner)
{
    const double alpha = 0.05;
    const DirectForm f = Mkfilter("Pi", 0, "Hp", 1, alpha, 0);
    ASSERT_EQ(f.count, 2);
    EXPECT_DOUBLE_EQ(f.y[1], -1.0);  // pole at z = 1
    const double w = 2 * std::tan(kPi * alpha);
    const double zero = (2 - w) / (2 + w);
    EXPECT_NEAR(-f.x[1] / f.x[0], zero, 1e-15);
    EXPECT_NEAR(f.AsRational().Magnitude(0.5), 1.0, 1e-15);
}

TEST(Mkfilter, ExactCapacityIsEnough)
{
    double x[9];
    double y[9];
    EXPECT_EQ(mkfilter("Bu", 0, "Bp", 4, 0.1, 0.2, x, y, 9), 9);
    EXPECT_EQ(mkfilter("Re", 0, "Bs", 0, 0.1, 0.1, x, y, 3), 3);
    EXPECT_EQ(mkfilter("Pi", 0, "Hp", 0, 0.1, 0, x, y, 2), 2);
}

TEST(Mkfilter, FirstOrderRcRecursions)
{
    // k = Correction / ((R1 + R2) C) / fs, g = (A - 1) k.
    const double k = 1.1 / ((1000.0 + 3000.0) * 1e-6) / 10000;
    double x[2];
    double y[2];
    double c[2];
    EXPECT_EQ(mkfilter_VEK1(10000, 1000, 3000, 1e-6, 5, 1.1, x, y), 2);
    EXPECT_DOUBLE_EQ(x[0], 1 + 4 * k);
    EXPECT_DOUBLE_EQ(x[1], k - 1);
    EXPECT_DOUBLE_EQ(y[0], 1);
    EXPECT_DOUBLE_EQ(y[1], k - 1);
    EXPECT_EQ(mkfilter_VEK1_k(10000, 1000, 3000, 1e-6, 5, 1.1, c), 2);
    EXPECT_DOUBLE_EQ(c[0], 4 * k);
    EXPECT_DOUBLE_EQ(c[1], k);
    // The second form takes the amplification of the divider, (R1 + R2) / R2.
    double x2[2];
    double y2[2];
    EXPECT_EQ(mkfilter_VEK2(10000, 1000, 3000, 1e-6, 1.1, x2, y2), 2);
    EXPECT_DOUBLE_EQ(x2[0], 1 + (4.0 / 3 - 1) * k);
    EXPECT_EQ(mkfilter_VEK2_k(10000, 1000, 3000, 1e-6, 1.1, c), 2);
    EXPECT_DOUBLE_EQ(c[0], (4.0 / 3 - 1) * k);
}

TEST(Mkfilter, HighpassConversionsUseTheirRoundedConstants)
{
    EXPECT_DOUBLE_EQ(mkfilter_highpass_k(1000, 10), 0.062832);
    const double coeff = mkfilter_highpass_coeff(1000, 10);
    EXPECT_DOUBLE_EQ(coeff, 1 - 0.062832);
    EXPECT_NEAR(mkfilter_highpass_frequency_from_coeff(1000, coeff), 10 * 6.2832 * 0.5 / 3.1416,
                1e-12);
    EXPECT_NEAR(mkfilter_highpass_frequency_from_coeff(1000, coeff), 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(mkfilter_highpass_frequency_from_k(1000, 0.062832),
                     1000 * 0.062832 * 0.5 / 3.1416);
}

TEST(Mkfilter, PackingLaysOutScaleNumeratorDenominator)
{
    const double x[3] = {1, 2, 3};
    const double y[3] = {4, 5, 6};
    double out[7];
    mkfilter_coef_in_one_set(3, x, y, out);
    EXPECT_EQ((std::vector<double>(out, out + 6)), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    mkfilter_scale_coef_in_one_set(3, 0.5, x, y, out);
    EXPECT_EQ((std::vector<double>(out, out + 7)), (std::vector<double>{0.5, 1, 2, 3, 4, 5, 6}));
}

TEST(Mkfilter, IntegerNormalisation)
{
    const double in[3] = {0.5, -1.0, 0.25};
    int16_t s[3];
    ASSERT_TRUE(mkfilter_normalize_coeffs_short(3, 32767, in, s));
    EXPECT_EQ(s[0], 16384);  // 16383.5 rounds to the even neighbour
    EXPECT_EQ(s[1], -32767);
    EXPECT_EQ(s[2], 8192);
    int32_t i[3];
    ASSERT_TRUE(mkfilter_normalize_coeffs_int(3, 1000, in, i));
    EXPECT_EQ((std::vector<int32_t>(i, i + 3)), (std::vector<int32_t>{500, -1000, 250}));
    // Ties go to the even neighbour: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
    const double ties[4] = {0.125, -0.375, 0.625, 1.0};
    int32_t t[4];
    ASSERT_TRUE(mkfilter_normalize_coeffs_int(4, 4, ties, t));
    EXPECT_EQ((std::vector<int32_t>(t, t + 4)), (std::vector<int32_t>{0, -2, 2, 4}));
    // The scaled form keeps its first entry absolute.
    const double scaled[4] = {0.75, 0.5, -2.0, 1.0};
    int32_t o[4];
    ASSERT_TRUE(mkfilter_normalize_scale_coeffs_int(4, 1000, scaled, o));
    EXPECT_EQ((std::vector<int32_t>(o, o + 4)), (std::vector<int32_t>{750, 250, -1000, 500}));
    // A lone scale needs no relative part.
    const double lone[1] = {0.5};
    ASSERT_TRUE(mkfilter_normalize_scale_coeffs_int(1, 1000, lone, o));
    EXPECT_EQ(o[0], 500);
}

}  // namespace
}  // namespace vek::filters::test
