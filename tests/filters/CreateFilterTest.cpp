// The biquad-cascade designer: section counts and shapes, pass-through
// sections, the gain spread over the sections, and designs on many threads.
// Its refusals are in RefusalsTest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filters/FilterTestSupport.h"

namespace vek::filters::test {
namespace {

// Designer objects are built here from order, sample rate, frequencies and scale, then read back
// section by section. Sections walks a designer's biquads into a vector, and the tests compare
// those coefficients with a second design, with fixed values or with the cascade's response and
// poles. The section below, with b0 = 1 and nothing else, is what a designer must return for an
// index outside its cascade. The thread test at the end shares one const designer and one set of
// expected results among its workers.
const CFilterCoefficients kIdentity(1, 0, 0, 0, 0);

TEST(CreateFilter, ButterworthOrderFourCarriesScaleOverTwoSections)
{
    const ButterworthFilterLowPass f(4, 10000, 1000, 4.0);
    EXPECT_EQ(f.GetSectionCount(), 2);
    const auto s = Sections(f);
    // At DC a Butterworth low-pass has gain 1, so what remains there is the scale alone.
    EXPECT_NEAR(CascadeMagnitude(s, 0), 4.0, 1e-12);
    // Each section carries scale^(1/2) of the scale.
    const auto unit = Sections(ButterworthFilterLowPass(4, 10000, 1000, 1.0));
    // Scale 4.0 over two sections is 4^(1/2) = 2 in each, hence the numerator ratio of 2. The
    // scale must not touch the denominators, so a1 is compared exactly.
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_NEAR(s[i].b0 / unit[i].b0, 2.0, 1e-12);
        EXPECT_NEAR(s[i].b2 / unit[i].b2, 2.0, 1e-12);
        EXPECT_EQ(s[i].a1, unit[i].a1);
        EXPECT_EQ(s[i].a0, 1.0);
    }
    EXPECT_EQ(f.GetOrder(), 4);
    EXPECT_EQ(f.GetSampleRate(), 10000);
    EXPECT_EQ(f.GetCutoffOrCenterFrequency(), 1000);
    // A low-pass has no band width and reports 0 for it.
    EXPECT_EQ(f.GetWidthFrequency(), 0);
    EXPECT_EQ(f.GetScale(), 4.0);
}

TEST(CreateFilter, OddOrderEndsWithAOnePoleSection)
{
    // Converting to CCreateFilter gives the braced list a single element type, so different
    // families run through one loop. The sections and the order must survive that conversion.
    for (const CCreateFilter& f : {CCreateFilter(ButterworthFilterLowPass(3, 1000, 100, 1)),
                                   CCreateFilter(Bessel3dBFilterHighPass(3, 1000, 100, 1)),
                                   CCreateFilter(BesselLegacyFilterLowPass(5, 1000, 100, 1))}) {
        const auto s = Sections(f);
        // Rounding up makes room for the unpaired pole: order 3 gives 2 sections, order 5 gives 3.
        // The ASSERT also stops the test before front() and back() could be called on an empty
        // vector.
        ASSERT_EQ(static_cast<int>(s.size()), (f.GetOrder() + 1) / 2);
        // The unpaired pole comes last, so callers may rely on the pole pairs standing first. With
        // b2 = a2 = 0 the last section is first order.
        EXPECT_EQ(s.back().b2, 0.0);
        EXPECT_EQ(s.back().a2, 0.0);
        EXPECT_NE(s.front().a2, 0.0);
    }
}

TEST(CreateFilter, BandPassHasOneSectionPerOrder)
{
    const ButterworthFilterBandPass f(3, 1000, 100, 40, 1);
    // A band-pass doubles the poles of its order: order 3 has 6 poles, and two per section make 3
    // sections. A low-pass needs 4 orders for just 2 sections.
    EXPECT_EQ(f.GetSectionCount(), 3);
    EXPECT_EQ(f.GetPoleCount(), 6);
    EXPECT_EQ(f.GetWidthFrequency(), 40);
    // A band-pass must block DC completely.
    EXPECT_NEAR(CascadeMagnitude(Sections(f), 0.0), 0.0, 1e-12);
}

TEST(CreateFilter, IndicesBeyondTheCascadeGiveTheIdentitySection)
{
    const ButterworthFilterLowPass f(4, 1000, 100, 1);
    // Order 4 fills indices 0 and 1, so 2 is the first one past the end. Negative indices get the
    // same answer instead of an exception.
    EXPECT_EQ(f.GetBiQuad(2), kIdentity);
    EXPECT_EQ(f.GetBiQuad(100), kIdentity);
    EXPECT_EQ(f.GetBiQuad(-1), kIdentity);
    // Order 0 has no sections at all.
    EXPECT_EQ(ButterworthFilterLowPass(0, 1000, 100, 1).GetBiQuad(0), kIdentity);
}

TEST(CreateFilter, PlainDesignerIsAPassThroughOfScale)
{
    const CCreateFilter f(4, 1000, 100, 3.0);
    EXPECT_EQ(f.GetSectionCount(), 2);
    // Without a family the scale is not spread: both sections carry the full 3.0, not 3^(1/2), so
    // the gain of the two in series is 9.
    EXPECT_EQ(f.GetBiQuad(0), CFilterCoefficients(3.0, 0, 0, 0, 0));
    EXPECT_EQ(f.GetBiQuad(1), CFilterCoefficients(3.0, 0, 0, 0, 0));
    EXPECT_EQ(f.GetBiQuad(2), kIdentity);
}

// Parameters outside the design range give pass-through sections whose
// product is still the scale.
TEST(CreateFilter, UnusableFrequenciesGivePassThroughsCarryingTheScale)
{
    struct Case {
        const char* what;
        CCreateFilter filter;
    };
    // The scales are chosen for easy roots: 9.0 over two sections is 3 each, 8.0 over three is 2
    // each, and 4.0 over two is 2 each. The negative scale is paired with order 2 because a single
    // section can carry -2.0 directly, with no root to take.
    const Case cases[] = {
        {"cutoff 0", ButterworthFilterLowPass(4, 1000, 0, 9.0)},
        {"negative cutoff", Bessel3dBFilterHighPass(6, 1000, -5, 8.0)},
        {"band-pass width 0", ButterworthFilterBandPass(3, 1000, 100, 0, 8.0)},
        {"band-pass centre 0", BesselConstDelayFilterBandPass(2, 1000, 0, 50, 4.0)},
        {"one section, negative scale", ButterworthFilterLowPass(2, 1000, 0, -2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = Sections(c.filter);
        double product = 1;
        for (const CFilterCoefficients& section : s) {
            EXPECT_EQ(section.b1, 0.0);
            EXPECT_EQ(section.b2, 0.0);
            EXPECT_EQ(section.a1, 0.0);
            EXPECT_EQ(section.a2, 0.0);
            // Equal b0 values show that the scale is spread evenly; the product below shows that
            // none of it is lost.
            EXPECT_EQ(section.b0, s.front().b0);
            product *= section.b0;
        }
        EXPECT_NEAR(product, c.filter.GetScale(), 1e-12);
    }
}

TEST(CreateFilter, BandEdgesAreClampedIntoTheOpenBand)
{
    // Lower edge below 0 Hz and upper edge above Nyquist: clamped, and the
    // design still has stable poles and its gain at the centre.
    for (const CCreateFilter& f :
         {CCreateFilter(ButterworthFilterBandPass(2, 1000, 20, 100, 1)),
          CCreateFilter(ButterworthFilterBandPass(2, 1000, 480, 100, 1))}) {
        // With edges half a width from the centre, the first case spans -30 to 70 Hz and the
        // second 430 to 530 Hz, where Nyquist is 500 Hz.
        for (const CFilterCoefficients& s : Sections(f)) {
            for (const Complex& p : SectionRoots(s.a0, s.a1, s.a2)) {
                // Poles strictly inside the unit circle make a section stable.
                EXPECT_LT(std::abs(p), 1.0);
            }
            EXPECT_TRUE(std::isfinite(s.b0));
        }
    }
}

TEST(CreateFilter, BesselLegacyMovesTheCutoffByTheFactor)
{
    // The legacy low-pass at fc is the unit-delay design at fc / factor.
    const auto legacy = Sections(BesselLegacyFilterLowPass(4, 1000, 100 * BesselFactor(4), 1));
    // Multiplying the legacy cutoff by BesselFactor(4) cancels the division inside the legacy
    // design, so both designs end up at 100 Hz and must agree.
    const auto delay = Sections(BesselConstDelayFilterLowPass(4, 1000, 100, 1));
    ASSERT_EQ(legacy.size(), delay.size());
    for (size_t i = 0; i < legacy.size(); ++i) {
        EXPECT_NEAR(legacy[i].a1, delay[i].a1, 1e-12);
        EXPECT_NEAR(legacy[i].a2, delay[i].a2, 1e-12);
        EXPECT_NEAR(legacy[i].b0, delay[i].b0, 1e-12);
    }
    EXPECT_DOUBLE_EQ(BesselFactor(2), 1.36165412871613);
    // Order 11 gets the neutral factor 1.0, which leaves a cutoff where it is.
    EXPECT_EQ(BesselFactor(11), 1.0);
}

TEST(CreateFilter, HighestOrdersAreDesigned)
{
    for (const CCreateFilter& f :
         {CCreateFilter(ButterworthFilterLowPass(10, 1000, 100, 1)),
          CCreateFilter(Bessel3dBFilterBandPass(10, 1000, 100, 50, 1)),
          CCreateFilter(BesselConstDelayFilterHighPass(10, 1000, 10, 1))}) {
        const auto s = Sections(f);
        EXPECT_EQ(static_cast<int>(s.size()), f.GetSectionCount());
        // At order 10 an overflow or an invalid operation in the design would surface as an
        // infinity or NaN in these coefficients.
        for (const CFilterCoefficients& c : s) {
            EXPECT_TRUE(std::isfinite(c.b0) && std::isfinite(c.a1) && std::isfinite(c.a2));
        }
    }
}

// The designers keep no state between calls: designs made on many threads
// at once agree with the same designs made on one.
TEST(CreateFilter, ConcurrentDesignsAgree)
{
    const Bessel3dBFilterBandPass bessel(10, 25000, 1000, 300, 2);
    // The reference results are made before any thread starts, so the workers only read them.
    const auto expected = Sections(bessel);
    const DirectForm direct = Mkfilter("Ch", -1, "Bs", 12, 0.1, 0.2);
    std::vector<std::thread> threads;
    // One counter per thread: no two workers write the same element, and the vector is not resized
    // while they run, so no lock is needed.
    std::vector<int> mismatches(8, 0);
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // The index t is captured by value because the loop changes it while the threads run; the
        // rest is shared by reference.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // The comparison is exact, with no tolerance: the same calculation on the same
                // input must give the same bits.
                if (Sections(bessel) != expected) {
                    ++mismatches[t];
                }
                const DirectForm again = Mkfilter("Ch", -1, "Bs", 12, 0.1, 0.2);
                if (again.x != direct.x || again.y != direct.y) {
                    ++mismatches[t];
                }
            }
        });
    }
    // Joining comes before the counters are read. It is also required before the vector is
    // destroyed, since destroying a joinable std::thread ends the program.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

}  // namespace
}  // namespace vek::filters::test
