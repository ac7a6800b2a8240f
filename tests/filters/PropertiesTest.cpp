// Properties every valid design has, over many designs of both designers:
// the faults a table of a few designs could hide.
#include <gtest/gtest.h>

#include <string>

#include "filters/FilterTestSupport.h"

namespace vek::filters::test {
namespace {

// Step-down (Schur-Cohn) test: all roots of 1 + a1 z^-1 + ... lie strictly
// inside the unit circle when every reflection coefficient has |k| < 1.
bool AllRootsInsideUnitCircle(Poly a)
{
    // Each pass reads one reflection coefficient off the two ends of the polynomial and lowers the
    // degree by one, until a constant is left. Traced in exact arithmetic for the roots 1.0 and
    // 0.2, a = {1, -1.2, 0.2}: k is 0.2, next becomes {1, -1}, then k is -1 and the root on the
    // circle is rejected.
    while (a.size() > 1) {
        const size_t m = a.size() - 1;
        const double k = a[m] / a[0];
        // A negated comparison, so that a NaN k also returns false. Past this test 1 - k * k is
        // above 0, which the division below needs.
        if (!(std::fabs(k) < 1)) {
            return false;
        }
        Poly next(m);
        for (size_t i = 0; i < m; ++i) {
            // For i = 0 this gives a[0] back, so the leading coefficient survives each pass.
            next[i] = (a[i] - k * a[m - i]) / (1 - k * k);
        }
        a = next;
    }
    return true;
}

struct Design {
    std::string family;
    std::string band;
    double fraction;  // cutoff or centre / sample rate
    double width;     // band-pass width / sample rate
};

// The test below designs at a sample rate of 1.0, so the fractions serve as frequencies in Hz
// unchanged. Low- and high-pass rows have no width and leave it 0.
const Design kCascadeDesigns[] = {
    {"Butterworth", "Lp", 0.001, 0},       {"Butterworth", "Lp", 0.25, 0},
    {"Butterworth", "Lp", 0.49, 0},        {"Butterworth", "Hp", 0.001, 0},
    {"Butterworth", "Hp", 0.3, 0},         {"Butterworth", "Hp", 0.49, 0},
    {"Bessel3dB", "Lp", 0.01, 0},          {"Bessel3dB", "Hp", 0.2, 0},
    {"BesselConstDelay", "Lp", 0.1, 0},    {"BesselConstDelay", "Hp", 0.1, 0},
    {"BesselLegacy", "Lp", 0.3, 0},        {"BesselLegacy", "Hp", 0.01, 0},
    {"Butterworth", "Bp", 0.1, 0.05},      {"Bessel3dB", "Bp", 0.25, 0.1},
    {"BesselConstDelay", "Bp", 0.35, 0.2},
};

TEST(DesignProperties, ButterworthIsThreeDecibelsDownAtTheCutoff)
{
    for (const char* band : {"Lp", "Hp"}) {
        for (double fc : {0.002, 0.05, 0.2, 0.45}) {
            for (int order = 1; order <= 10; ++order) {
                const std::string what = std::string(band) + " order " + std::to_string(order) +
                                         " at " + std::to_string(fc);
                const auto cascade =
                    Sections(MakeDesigner("Butterworth", band, order, 1.0, fc, 0, 1));
                // Half power is 20 log10(1 / sqrt 2) = -3.0103 dB, whatever the order. With a
                // sample rate of 1.0, fc is both the cutoff given to the designer and the fraction
                // at which the response is read.
                EXPECT_NEAR(20 * std::log10(CascadeMagnitude(cascade, fc)), -3.0103, 1e-4)
                    << "cascade " << what;
                // One polynomial of order 10 with its poles near z = 1 is too
                // ill-conditioned in double precision for the lowest cutoff.
                if (fc > 0.005) {
                    const DirectForm direct = Mkfilter("Bu", 0, band, order, fc, 0);
                    EXPECT_NEAR(direct.AsRational().Db(fc), -3.0103, 1e-4) << "direct " << what;
                }
            }
        }
    }
}

TEST(DesignProperties, CascadeHasItsScaleAtTheReferenceAndStablePoles)
{
    for (const Design& d : kCascadeDesigns) {
        for (int order = 1; order <= 10; ++order) {
            // The second scale shows that the whole cascade carries it once: two sections with 2.5
            // each would reach 6.25.
            for (double scale : {1.0, 2.5}) {
                const std::string what = d.family + " " + d.band + " order " +
                                         std::to_string(order) + " at " +
                                         std::to_string(d.fraction);
                const auto sections = Sections(
                    MakeDesigner(d.family, d.band, order, 1.0, d.fraction, d.width, scale));
                if (d.band == "Lp") {
                    EXPECT_NEAR(CascadeMagnitude(sections, 0.0), scale, 1e-9 * scale) << what;
                } else if (d.band == "Hp") {
                    EXPECT_NEAR(CascadeMagnitude(sections, 0.5), scale, 1e-9 * scale) << what;
                } else {
                    // A band-pass must block both DC and half the sample rate, and a gain of 0
                    // there is the same for either scale, hence the absolute tolerance.
                    EXPECT_NEAR(CascadeMagnitude(sections, 0.0), 0.0, 1e-9) << what;
                    EXPECT_NEAR(CascadeMagnitude(sections, 0.5), 0.0, 1e-9) << what;
                }
                for (const CFilterCoefficients& s : sections) {
                    // Poles are taken section by section, which avoids the rounding of a
                    // multiplied-out polynomial. A NaN pole fails the comparison too.
                    for (const Complex& p : SectionRoots(s.a0, s.a1, s.a2)) {
                        EXPECT_LT(std::abs(p), 1.0) << what;
                    }
                    // The numerator does not influence the poles, so it needs its own check for
                    // NaN and infinity.
                    EXPECT_TRUE(std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2))
                        << what;
                }
            }
        }
    }
}

TEST(DesignProperties, DirectFormHasUnitGainAtTheReferenceAndStablePoles)
{
    struct Case {
        const char* family;
        // Passband ripple in dB for the "Ch" rows, 0 for the families that take no such value.
        double value;
        const char* band;
        double alpha1;
        double alpha2;
        int maxOrder;
    };
    const Case cases[] = {
        {"Bu", 0, "Lp", 0.1, 0, 16},  {"Bu", 0, "Hp", 0.3, 0, 16},    {"Be", 0, "Lp", 0.05, 0, 10},
        {"Be", 0, "Hp", 0.4, 0, 10},  {"Ch", -0.5, "Lp", 0.2, 0, 12}, {"Ch", -3, "Hp", 0.1, 0, 12},
        {"Bu", 0, "Bs", 0.1, 0.2, 8}, {"Be", 0, "Bs", 0.2, 0.3, 8},
    };
    for (const Case& c : cases) {
        for (int order = 1; order <= c.maxOrder; ++order) {
            const std::string what =
                std::string(c.family) + " " + c.band + " order " + std::to_string(order);
            const DirectForm f = Mkfilter(c.family, c.value, c.band, order, c.alpha1, c.alpha2);
            // ASSERT ends the test here, so a refused design is not evaluated below as if it held
            // coefficients.
            ASSERT_GT(f.count, 0) << what;
            // High-pass gain is read at half the sample rate; low-pass and band-stop both pass DC
            // and are read there.
            const double reference = std::string(c.band) == "Hp" ? 0.5 : 0.0;
            EXPECT_NEAR(f.AsRational().Magnitude(reference), 1.0, 1e-9) << what;
            EXPECT_TRUE(AllRootsInsideUnitCircle(f.y)) << what;
        }
    }
}

TEST(DesignProperties, StabilityCheckOfTheTestItselfRejectsAnOutsidePole)
{
    // The magnitudes are 0.9 and sqrt(0.5) = 0.707 here, and sqrt(0.64 + 0.49) = 1.063 for the
    // pair on the next line. The last case puts a root exactly on the circle, which must count as
    // unstable.
    EXPECT_TRUE(AllRootsInsideUnitCircle(FromRoots({0.9, Complex(0.5, 0.5), Complex(0.5, -0.5)})));
    EXPECT_FALSE(AllRootsInsideUnitCircle(FromRoots({0.9, Complex(0.8, 0.7), Complex(0.8, -0.7)})));
    EXPECT_FALSE(AllRootsInsideUnitCircle(FromRoots({1.0, 0.2})));
}

}  // namespace
}  // namespace vek::filters::test
