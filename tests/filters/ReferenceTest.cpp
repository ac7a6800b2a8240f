// Both designers against reference tables computed independently (see
// reference/make_reference.py), and against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "filters/FilterTestSupport.h"

namespace vek::filters::test {
namespace {

enum class Designer { Biquad, Mkfilter };

struct ReferenceDesign {
    Designer designer;
    const char* family;
    const char* band;
    int order;
    double fs;
    double f1;
    double f2;
    double ripple;
    int poleCount;
    double poles[20][2];
    int zeroCount;
    double zeros[20][2];
    double magnitude[8];
};

#include "filters/reference/ReferenceTables.inc"

std::string Name(const ReferenceDesign& d)
{
    return std::string(d.designer == Designer::Biquad ? "cascade " : "direct ") + d.family + " " +
           d.band + " order " + std::to_string(d.order) + " at " + std::to_string(d.f1) + "/" +
           std::to_string(d.f2) + " of " + std::to_string(d.fs) + " Hz";
}

std::vector<Complex> Roots(const double (*table)[2], int count)
{
    std::vector<Complex> r;
    for (int i = 0; i < count; ++i) {
        r.emplace_back(table[i][0], table[i][1]);
    }
    return r;
}

const char* MkfilterFamily(const std::string& family)
{
    if (family == "Butterworth") {
        return "Bu";
    }
    if (family == "Chebyshev") {
        return "Ch";
    }
    return "Be";  // the direct-form Bessel table is the -3 dB one
}

void ExpectPolynomial(const Poly& expected, const Poly& actual, const std::string& what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(expected[k], actual[k], 1e-9 * std::max(1.0, std::fabs(expected[k])))
            << what << ", coefficient of z^-" << k;
    }
}

// Every expected root has a distinct match in actual.
void ExpectSameRoots(std::vector<Complex> expected, std::vector<Complex> actual,
                     const std::string& what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (const Complex& e : expected) {
        auto best = std::min_element(actual.begin(), actual.end(), [&](Complex a, Complex b) {
            return std::abs(a - e) < std::abs(b - e);
        });
        EXPECT_LT(std::abs(*best - e), 1e-9) << what << ": no pole near " << e;
        actual.erase(best);
    }
}

// Order-10 designs with all poles close to z = 1 lose a few more digits in
// double precision than the rest; 5e-9 still catches any real fault.
void ExpectResponse(const ReferenceDesign& d, const Rational& r, const std::string& what)
{
    for (size_t i = 0; i < std::size(kResponseFractions); ++i) {
        EXPECT_NEAR(d.magnitude[i], r.Magnitude(kResponseFractions[i]), 5e-9)
            << what << " at " << kResponseFractions[i] << " of the sample rate";
    }
}

// The reference's numerator is normalised by its gain at the reference
// frequency; the designs' numerators carry that gain, so compare monic forms.
Poly Monic(Poly p)
{
    const double lead = p.front();
    for (double& c : p) {
        c /= lead;
    }
    return p;
}

TEST(ReferenceTables, CascadeDesignsMatchPolesZerosAndResponse)
{
    for (const ReferenceDesign& d : kReferenceDesigns) {
        if (d.designer != Designer::Biquad) {
            continue;
        }
        const std::string what = Name(d);
        const auto sections =
            Sections(MakeDesigner(d.family, d.band, d.order, d.fs, d.f1, d.f2, 1.0));
        const Rational r = CascadeProduct(sections);
        ExpectSameRoots(Roots(d.poles, d.poleCount), CascadePoles(sections), what);
        ExpectPolynomial(FromRoots(Roots(d.zeros, d.zeroCount)), Monic(r.numerator),
                         what + " zeros");
        ExpectResponse(d, r, what);
    }
}

TEST(ReferenceTables, DirectFormDesignsMatchPolesZerosAndResponse)
{
    for (const ReferenceDesign& d : kReferenceDesigns) {
        const std::string band = d.band;
        const std::string family = d.family;
        // The cascade rows of low- and high-pass Butterworth and -3 dB Bessel
        // designs are the direct-form designer's too.
        const bool shared = d.designer == Designer::Biquad && band != "Bp" &&
                            (family == "Butterworth" || family == "Bessel3dB");
        if (d.designer != Designer::Mkfilter && !shared) {
            continue;
        }
        const std::string what = "direct form of " + Name(d);
        const DirectForm f =
            Mkfilter(MkfilterFamily(family), d.ripple, band, d.order, d.f1 / d.fs, d.f2 / d.fs);
        ASSERT_EQ(f.count, d.poleCount + 1) << what;
        EXPECT_EQ(f.y[0], 1.0) << what;
        ExpectPolynomial(FromRoots(Roots(d.poles, d.poleCount)), f.y, what + " poles");
        ExpectPolynomial(FromRoots(Roots(d.zeros, d.zeroCount)), Monic(f.x), what + " zeros");
        ExpectResponse(d, f.AsRational(), what);
    }
}

// The published example of the direct-form method: 4th-order Butterworth
// low-pass at alpha 0.2.
TEST(ReferenceTables, PublishedButterworthExample)
{
    const DirectForm f = Mkfilter("Bu", 0, "Lp", 4, 0.2, 0);
    ASSERT_EQ(f.count, 5);
    EXPECT_NEAR(std::tan(kPi * 0.2) / kPi, 0.2312656694, 1e-10);  // warped alpha
    const double gain = 1 / f.x[0];
    EXPECT_NEAR(gain, 2.146710182e+01, 1e-7);
    const double numerator[5] = {1, 4, 6, 4, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(f.x[i] * gain, numerator[i], 1e-9);
    }
    // Recursion y[n] = sum x / gain + c4 y[n-4] + c3 y[n-3] + c2 y[n-2] + c1 y[n-1].
    EXPECT_NEAR(-f.y[4], -0.0301188750, 1e-10);
    EXPECT_NEAR(-f.y[3], 0.1826756978, 1e-10);
    EXPECT_NEAR(-f.y[2], -0.6799785269, 1e-10);
    EXPECT_NEAR(-f.y[1], 0.7820951980, 1e-10);
}

// Same transfer function from both designers, whatever the grouping into
// sections.
TEST(ReferenceTables, DirectFormEqualsCascadeProductUpToOrder10)
{
    struct Case {
        const char* mk;
        const char* family;
        const char* band;
        double fraction;
    };
    const Case cases[] = {
        {"Bu", "Butterworth", "Lp", 0.1},  {"Bu", "Butterworth", "Hp", 0.05},
        {"Bu", "Butterworth", "Lp", 0.42}, {"Be", "Bessel3dB", "Lp", 0.1},
        {"Be", "Bessel3dB", "Hp", 0.2},    {"Be", "Bessel3dB", "Lp", 0.01},
    };
    for (const Case& c : cases) {
        for (int order = 1; order <= 10; ++order) {
            const std::string what = std::string(c.mk) + " " + c.band + " order " +
                                     std::to_string(order) + " at " + std::to_string(c.fraction);
            const DirectForm f = Mkfilter(c.mk, 0, c.band, order, c.fraction, 0);
            const Rational cascade = CascadeProduct(
                Sections(MakeDesigner(c.family, c.band, order, 1000.0, 1000.0 * c.fraction, 0, 1)));
            ExpectPolynomial(f.y, cascade.denominator, what + " denominator");
            ExpectPolynomial(f.x, cascade.numerator, what + " numerator");
        }
    }
}

}  // namespace
}  // namespace vek::filters::test
