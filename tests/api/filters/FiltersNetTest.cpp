// The object API of the filter designers: arrays sized for what is written,
// refusals as exceptions, ownership, and finding a design from device words.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/filters/CreateFilterNet.h"
#include "api/filters/FilterCoefficientsNet.h"
#include "api/filters/FilterPropertyNet.h"
#include "api/filters/mkfilterNet.h"

namespace Vek::Usb {
namespace {

using Attributes = CFilterCoefficientsNet::s_FilterAttributesNet;

// The fixed-point layout the tests below share. Numerators carry 30 fraction bits and denominators
// 33, so 0.25 in B becomes 0.25 * 2^30 = 0x10000000 and 0.125 in A becomes 0.125 * 2^33 = 2^30.
// Changing a number here changes the words those tests expect.
Attributes DefaultLayout()
{
    return Attributes(s_FilterAttributes{1, 16, 30, 1, 33, 33});
}

TEST(mkfilterNet, ArraysHoldExactlyWhatIsWritten)
{
    struct Case {
        const char* family;
        double value;
        const char* band;
        int32_t order;
        // Low-pass designs write order + 1 elements, so 4 gives 5. Band-pass and band-stop double
        // the order first, so 32 gives 65 and 10 gives 21.
        int32_t count;
    };
    // Resonators write 3 and the proportional-integral family 2 whatever the
    // order, order 0 included.
    const Case cases[] = {
        {"Bu", 0, "Lp", 4, 5},  {"Ch", -1, "Bp", 32, 65}, {"Re", 0, "Bp", 0, 3},
        {"Re", 3, "Ap", -5, 3}, {"Pi", 0, "Hp", 0, 2},    {"Be", 0, "Bs", 10, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + c.band + std::to_string(c.order));
        std::vector<double> x;
        std::vector<double> y;
        EXPECT_EQ(mkfilterNet::mkfilter(c.family, c.value, c.band, c.order, 0.1, 0.2, x, y),
                  c.count);
        EXPECT_EQ(x.size(), static_cast<size_t>(c.count));
        EXPECT_EQ(y.size(), static_cast<size_t>(c.count));
        // The denominator comes out normalised to a leading 1, which is why the five-word sections
        // further down can leave that element out.
        EXPECT_EQ(y[0], 1.0);
    }
}

TEST(mkfilterNet, RefusalThrowsTheDesignersTextAndKeepsTheArrays)
{
    // One-element sentinels: a design that resized or wrote the arrays before throwing would lose
    // the 7 or the 8.
    std::vector<double> x{7};
    std::vector<double> y{8};
    try {
        mkfilterNet::mkfilter("Ch", 0.5, "Lp", 4, 0.1, 0, x, y);
        FAIL() << "no refusal";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "mkfilter: Chebyshev ripple is 0.5 dB; must be .lt. 0.0");
    }
    EXPECT_EQ(x, std::vector<double>{7});
    EXPECT_EQ(y, std::vector<double>{8});
    // Order 11 is one past the order 10 that the Bessel row of the previous test accepts.
    EXPECT_THROW(mkfilterNet::mkfilter("Be", 0, "Lp", 11, 0.1, 0, x, y), std::invalid_argument);
    EXPECT_THROW(mkfilterNet::mkfilter("Bu", 0, "Lp", 1000000, 0.1, 0, x, y),
                 std::invalid_argument);
    // The resonator designs above are accepted as Bp and Ap; the same family as Lp is refused.
    EXPECT_THROW(mkfilterNet::mkfilter("Re", 0, "Lp", 2, 0.1, 0, x, y), std::invalid_argument);
}

TEST(mkfilterNet, SmallHelpersForward)
{
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> k;
    EXPECT_EQ(mkfilterNet::mkfilter_VEK(1000, 1, 1, 1e-3, 3, 1, x, y), 2);
    ASSERT_EQ(x.size(), 2u);
    // The first numerator element is 1 + (amplification - 1) * 0.5. An amplification of 3 gives 2
    // here, and the overload without that argument derives 2 from the two equal resistors and
    // gives 1.5.
    EXPECT_DOUBLE_EQ(x[0], 1 + 2 * 0.5);
    EXPECT_EQ(mkfilterNet::mkfilter_VEK(1000, 1, 1, 1e-3, 1, x, y), 2);
    EXPECT_DOUBLE_EQ(x[0], 1 + 1 * 0.5);  // amplification (R1 + R2) / R2 = 2
    EXPECT_EQ(mkfilterNet::mkfilter_VEK_k(1000, 1, 1, 1e-3, 3, 1, k), 2);
    // The k form holds the two factors separately: (amplification - 1) * 0.5 and 0.5. With
    // amplification 3 that is {1.0, 0.5}, with the derived 2 it is {0.5, 0.5}.
    EXPECT_EQ(k, (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(mkfilterNet::mkfilter_VEK_k(1000, 1, 1, 1e-3, 1, k), 2);
    EXPECT_EQ(k, (std::vector<double>{0.5, 0.5}));
    // 0.062832 is 6.2832 * 10 / 1000, with 2 pi rounded to four decimals. The full 2 pi would give
    // 0.06283185, which EXPECT_DOUBLE_EQ does not accept.
    EXPECT_DOUBLE_EQ(mkfilterNet::mkfilter_highpass_coeff(1000, 10), 1 - 0.062832);
    EXPECT_DOUBLE_EQ(mkfilterNet::mkfilter_highpass_k(1000, 10), 0.062832);
    // The inverse functions must return the 10 Hz that went in. Forming 1 - k and undoing it costs
    // a few low bits, hence a tolerance instead of equality.
    EXPECT_NEAR(mkfilterNet::mkfilter_highpass_frequency_from_coeff(1000, 1 - 0.062832), 10, 1e-12);
    EXPECT_NEAR(mkfilterNet::mkfilter_highpass_frequency_from_k(1000, 0.062832), 10, 1e-12);
}

TEST(mkfilterNet, PackingChecksItsCount)
{
    const std::vector<double> x{1, 2, 3};
    const std::vector<double> y{4, 5};
    std::vector<double> out;
    // The count applies to each array: the first two of x are followed by the first two of y, and
    // the 3 left over in x is dropped.
    mkfilterNet::mkfilter_coef_in_one_set(2, x, y, out);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 4, 5}));
    mkfilterNet::mkfilter_scale_coef_in_one_set(2, 9, x, y, out);
    EXPECT_EQ(out, (std::vector<double>{9, 1, 2, 4, 5}));
    // A count of 0 is valid and leaves just the scale in the output.
    mkfilterNet::mkfilter_scale_coef_in_one_set(0, 9, x, y, out);
    EXPECT_EQ(out, (std::vector<double>{9}));
    // Three elements exist in x but not in y, so the count has to fit the shorter array.
    EXPECT_THROW(mkfilterNet::mkfilter_coef_in_one_set(3, x, y, out), std::out_of_range);
    EXPECT_THROW(mkfilterNet::mkfilter_coef_in_one_set(-1, x, y, out), std::out_of_range);
    EXPECT_THROW(mkfilterNet::mkfilter_scale_coef_in_one_set(3, 1, x, y, out), std::out_of_range);
    // The three refusals happen before the output is touched: it still holds the result of the
    // count-0 call.
    EXPECT_EQ(out, (std::vector<double>{9}));
}

TEST(mkfilterNet, NormalisationTakesItsLengthFromTheArray)
{
    std::vector<int16_t> s;
    // The largest magnitude, 1.0, is mapped to 32767 and the rest follow in proportion. 0.5 gives
    // 16383.5 and 0.25 gives 8191.75, so the results 16384 and 8192 show rounding, not truncation.
    mkfilterNet::mkfilter_normalize_coeffs_short(32767, {0.5, -1.0, 0.25}, s);
    EXPECT_EQ(s, (std::vector<int16_t>{16384, -32767, 8192}));
    std::vector<int32_t> i;
    // The factor is 100 / 4 = 25, taken from the magnitude of -4, and the signs are kept.
    mkfilterNet::mkfilter_normalize_coeffs_int(100, {2, -4}, i);
    EXPECT_EQ(i, (std::vector<int32_t>{50, -100}));
    // The leading scale does not share the factor of the coefficients. It becomes 0.5 * 100 = 50,
    // where the common factor 25 would have given 12.5.
    mkfilterNet::mkfilter_normalize_scale_coeffs_int(100, {0.5, 2, -4}, i);
    EXPECT_EQ(i, (std::vector<int32_t>{50, 50, -100}));
    // Without a non-zero element there is no magnitude to divide by, so a zero array and an empty
    // one are refused instead of yielding a meaningless factor.
    EXPECT_THROW(mkfilterNet::mkfilter_normalize_coeffs_int(100, {0, 0}, i), std::invalid_argument);
    EXPECT_THROW(mkfilterNet::mkfilter_normalize_coeffs_short(100, {}, s), std::invalid_argument);
    EXPECT_EQ(i, (std::vector<int32_t>{50, 50, -100}));
}

TEST(CFilterCoefficientsNet, ArraysWordsAndAttributes)
{
    const CFilterCoefficientsNet c({0.25, 0.5, 0.25}, {1, -0.5, 0.125});
    EXPECT_EQ(c.B(), (std::vector<double>{0.25, 0.5, 0.25}));
    EXPECT_EQ(c.A(), (std::vector<double>{1, -0.5, 0.125}));
    const Attributes layout = DefaultLayout();
    const std::vector<uint64_t> words = c.GetUints(layout);
    // Five words for six coefficients, since the leading 1 of A is not stored. The order is b0,
    // b1, a1, b2, a2, so indices 2 and 4 are the denominators.
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[0], c.GetUintB(0, layout));
    EXPECT_EQ(words[1], c.GetUintB(1, layout));
    EXPECT_EQ(words[2], c.GetUintA(1, layout));
    EXPECT_EQ(words[3], c.GetUintB(2, layout));
    EXPECT_EQ(words[4], c.GetUintA(2, layout));
    EXPECT_EQ(words[0], 0x10000000u);
    EXPECT_EQ(words[4], uint64_t{1} << 30);
    s_FilterAttributes native;
    layout.ToCpp(native);
    EXPECT_EQ(native.PostCommaA, 33u);
    EXPECT_EQ(native.CommaPositionB, 30u);
    // A numerator of two elements and a denominator of four are each refused beside a correct
    // array of three.
    EXPECT_THROW(CFilterCoefficientsNet({1, 2}, {1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(CFilterCoefficientsNet({1, 2, 3}, {1, 2, 3, 4}), std::invalid_argument);
    EXPECT_THROW((void)c.GetUintB(3, layout), std::out_of_range);
    // A default section is the identity, with b0 = 1 and zeros after it, and it serves as padding
    // in the section tests below.
    EXPECT_EQ(CFilterCoefficientsNet().B(), (std::vector<double>{1, 0, 0}));
    // The three-argument form takes b0, b1 and a1; b2 and a2 are left zero.
    EXPECT_EQ(CFilterCoefficientsNet(1, 2, 3).A(), (std::vector<double>{1, 3, 0}));
}

TEST(CFilterCoefficientsNet, IsEqualToleratesOnlyDenominatorWordsInLegacyMode)
{
    const CFilterCoefficientsNet c(0.25, 0.5, 0.25, -0.5, 0.125);
    const Attributes layout = DefaultLayout();
    const std::vector<uint64_t> words = c.GetUints(layout);
    // Each row changes one word by delta. The index follows the b0, b1, a1, b2, a2 order, and the
    // two flags are the expected results without and with the legacy mode.
    struct Case {
        size_t index;
        int64_t delta;
        bool exact;
        bool legacy;
    };
    // The legacy tolerance is 8 steps either way, inclusive, and applies to words 2 and 4. A
    // difference of 9 there, or of 1 in a numerator, already makes the sections unequal.
    const Case cases[] = {
        {0, 0, true, true},    {2, 8, false, true},  {2, -8, false, true},  {4, 8, false, true},
        {4, -3, false, true},  {2, 9, false, false}, {4, -9, false, false}, {0, 1, false, false},
        {1, -1, false, false}, {3, 8, false, false},
    };
    for (const Case& k : cases) {
        std::vector<uint64_t> read = words;
        // A negative delta is added through its unsigned form; unsigned arithmetic wraps, so
        // adding 2^64 - 8 subtracts 8.
        read[k.index] += static_cast<uint64_t>(k.delta);
        EXPECT_EQ(c.IsEqual(read, layout, false), k.exact) << k.index << " " << k.delta;
        EXPECT_EQ(c.IsEqual(read, layout, true), k.legacy) << k.index << " " << k.delta;
    }
    // The difference is signed 64-bit, across the wrap.
    const CFilterCoefficientsNet zero(0, 0, 0, 0, 0);
    std::vector<uint64_t> nearZero = zero.GetUints(layout);
    // The stored word for a1 is 0, so an unsigned subtraction would see a distance of nearly 2^64
    // instead of 3 and reject it.
    nearZero[2] = ~uint64_t{0} - 2;  // -3
    EXPECT_TRUE(zero.IsEqual(nearZero, layout, true));
    EXPECT_THROW((void)c.IsEqual({1, 2, 3, 4}, layout, false), std::invalid_argument);
}

TEST(CFilterCoefficientsNet, DisposeReleasesOnce)
{
    CFilterCoefficientsNet c(1, 2, 3);
    ASSERT_NE(c.GetUnManagedPointer(), nullptr);
    c.Dispose();
    EXPECT_EQ(c.GetUnManagedPointer(), nullptr);
    // A second Dispose does nothing, and reading coefficients afterwards throws instead of
    // following the null pointer.
    c.Dispose();
    EXPECT_THROW((void)c.B(), std::logic_error);
}

TEST(CCreateFilterNet, BiQuadsArePaddedToTheDevicesSectionCount)
{
    // The arguments are device sections, order, sample rate, cutoff and scale. Order 4 needs two
    // sections, so the other two of the device must be filled.
    const ButterworthFilterLowPassNet f(4, 4, 1000, 100, 1);
    EXPECT_EQ(f.NumCoefSets(), 4);
    EXPECT_EQ(f.Order(), 4);
    EXPECT_EQ(f.SampleRate(), 1000);
    EXPECT_EQ(f.CutoffOrCenterFrequency(), 100);
    EXPECT_EQ(f.WidthFrequency(), 0);
    EXPECT_EQ(f.Scale(), 1);
    const auto sections = f.GetBiQuads();
    ASSERT_EQ(sections.size(), 4u);
    const ButterworthFilterLowPass native(4, 1000, 100, 1);
    EXPECT_EQ(*sections[0].GetUnManagedPointer(), native.GetBiQuad(0));
    EXPECT_EQ(*sections[1].GetUnManagedPointer(), native.GetBiQuad(1));
    // Padding with identity sections lets the signal through the unused stages unchanged.
    EXPECT_EQ(*sections[2].GetUnManagedPointer(), CFilterCoefficients());
    EXPECT_EQ(*sections[3].GetUnManagedPointer(), CFilterCoefficients());
    // Fewer device sections than the cascade cut it.
    EXPECT_EQ(ButterworthFilterLowPassNet(1, 4, 1000, 100, 1).GetBiQuads().size(), 1u);
    EXPECT_THROW(ButterworthFilterLowPassNet(-1, 4, 1000, 100, 1), std::invalid_argument);
}

TEST(CCreateFilterNet, EachSubclassMakesItsFamily)
{
    // Band-pass order 3 doubles to 6 poles and so fills three sections. Comparing the last one
    // covers the whole cascade length.
    const Bessel3dBFilterBandPassNet bp(3, 3, 1000, 200, 50, 2);
    EXPECT_EQ(bp.WidthFrequency(), 50);
    EXPECT_EQ(*bp.GetBiQuad(2).GetUnManagedPointer(),
              Bessel3dBFilterBandPass(3, 1000, 200, 50, 2).GetBiQuad(2));
    // With order 3 the second section holds the single pole left over from the first pair.
    EXPECT_EQ(*BesselLegacyFilterHighPassNet(2, 3, 1000, 20, 1).GetBiQuad(1).GetUnManagedPointer(),
              BesselLegacyFilterHighPass(3, 1000, 20, 1).GetBiQuad(1));
    EXPECT_EQ(
        *BesselConstDelayFilterLowPassNet(2, 2, 1000, 20, 1).GetBiQuad(0).GetUnManagedPointer(),
        BesselConstDelayFilterLowPass(2, 1000, 20, 1).GetBiQuad(0));
    // The base class used directly designs no filter: its section is a pure gain equal to the
    // scale.
    const CCreateFilterNet plain(2, 4, 1000, 100, 3);
    EXPECT_EQ(plain.GetBiQuad(0).B(), (std::vector<double>{3, 0, 0}));
    // Refusals of the native designer pass unchanged.
    EXPECT_THROW((void)ButterworthFilterHighPassNet(1, 11, 1000, 100, 1).GetBiQuads(),
                 std::invalid_argument);
}

TEST(CCreateFilterNet, DisposeReleasesTheDesigner)
{
    Bessel3dBFilterLowPassNet f(2, 4, 1000, 100, 1);
    ASSERT_NE(f.GetCpp(), nullptr);
    f.Dispose();
    EXPECT_EQ(f.GetCpp(), nullptr);
    f.Dispose();
    EXPECT_THROW((void)f.GetBiQuads(), std::logic_error);
    // The section count is still answered after Dispose, whereas calls that need the released
    // designer throw.
    EXPECT_EQ(f.NumCoefSets(), 2);
}

// Each designer here fills two sections, the band-pass because its order 2 doubles to 4. Their
// words therefore differ in value and not in length, which makes the search decide by comparing
// coefficients.
class FindFilter : public testing::Test {
protected:
    // Words as a device holds them: one array of five per section.
    static std::vector<std::vector<uint64_t>> DeviceWords(const CCreateFilterNet& f)
    {
        std::vector<std::vector<uint64_t>> words;
        for (const CFilterCoefficientsNet& s : f.GetBiQuads()) {
            words.push_back(s.GetUints(DefaultLayout()));
        }
        return words;
    }

    const ButterworthFilterLowPassNet m_lp200{2, 4, 25000, 200, 1};
    const ButterworthFilterLowPassNet m_lp300{2, 4, 25000, 300, 1};
    const ButterworthFilterHighPassNet m_hp300{2, 4, 25000, 300, 1};
    const Bessel3dBFilterBandPassNet m_bp{2, 2, 25000, 1000, 400, 1};
    // FindFilter returns a position in this list, so the tests depend on the order: 0 is m_lp200,
    // 1 is m_lp300, 2 is m_hp300 and 3 is m_bp.
    const std::vector<const CCreateFilterNet*> m_candidates{&m_lp200, &m_lp300, &m_hp300, &m_bp};
};

TEST_F(FindFilter, RecoversEachDesignerFromItsOwnWords)
{
    for (size_t j = 0; j < m_candidates.size(); ++j) {
        // The match must be at the designer's own position, which also shows that no earlier
        // candidate is mistaken for it.
        EXPECT_EQ(CCreateFilterNet::FindFilter(DeviceWords(*m_candidates[j]), m_candidates,
                                               DefaultLayout(), false),
                  static_cast<int32_t>(j));
    }
}

TEST_F(FindFilter, LegacyCompareAcceptsSmallDenominatorDifferences)
{
    auto words = DeviceWords(m_hp300);
    // Word 2 of the second section is its a1, and 5 steps lie within the legacy tolerance of 8.
    words[1][2] += 5;
    EXPECT_EQ(CCreateFilterNet::FindFilter(words, m_candidates, DefaultLayout(), false), -1);
    EXPECT_EQ(CCreateFilterNet::FindFilter(words, m_candidates, DefaultLayout(), true), 2);
    words[0][0] += 1;  // a numerator word never differs
    EXPECT_EQ(CCreateFilterNet::FindFilter(words, m_candidates, DefaultLayout(), true), -1);
}

TEST_F(FindFilter, ExtraDeviceSectionsMustBeIdentity)
{
    const Attributes layout = DefaultLayout();
    auto words = DeviceWords(m_lp300);
    // A device with more sections than the designer still matches when the surplus passes the
    // signal unchanged.
    words.push_back(CFilterCoefficientsNet().GetUints(layout));
    EXPECT_EQ(CCreateFilterNet::FindFilter(words, m_candidates, layout, false), 1);
    // A gain of 0.5 alters the signal, so the device no longer does what the designer describes.
    words.back() = CFilterCoefficientsNet(0.5, 0, 0).GetUints(layout);
    EXPECT_EQ(CCreateFilterNet::FindFilter(words, m_candidates, layout, false), -1);
    // Fewer device sections than a designer's: it cannot match.
    words = DeviceWords(m_lp300);
    words.pop_back();
    EXPECT_EQ(CCreateFilterNet::FindFilter(words, m_candidates, layout, false), -1);
}

TEST_F(FindFilter, EmptyWordsMatchTheFirstDesignerWithoutSections)
{
    // A designer for zero sections has nothing to compare, which makes it the match for an empty
    // device array; m_lp200 before it still expects two sections.
    const ButterworthFilterLowPassNet none(0, 4, 25000, 300, 1);
    const std::vector<const CCreateFilterNet*> candidates{&m_lp200, &none, &m_lp300};
    EXPECT_EQ(CCreateFilterNet::FindFilter({}, candidates, DefaultLayout(), false), 1);
    EXPECT_EQ(CCreateFilterNet::FindFilter({}, m_candidates, DefaultLayout(), false), -1);
    EXPECT_EQ(CCreateFilterNet::FindFilter({}, {}, DefaultLayout(), false), -1);
}

TEST_F(FindFilter, CandidatesTheLayoutCannotHoldAreSkipped)
{
    // Scale 100 puts b0 far outside one integer bit.
    const ButterworthFilterLowPassNet loud(2, 4, 25000, 300, 100);
    const std::vector<const CCreateFilterNet*> candidates{&loud, &m_lp300};
    // A candidate whose words cannot be formed counts as no match and does not end the search, so
    // the designer behind it is found at index 1.
    EXPECT_EQ(
        CCreateFilterNet::FindFilter(DeviceWords(m_lp300), candidates, DefaultLayout(), false), 1);
}

TEST_F(FindFilter, RefusesBadLayoutsWordArraysAndNullDesigners)
{
    const auto words = DeviceWords(m_lp300);
    Attributes bad = DefaultLayout();
    // A layout invalid in itself is an error of the caller. It throws, unlike a sound layout that
    // merely cannot hold one candidate.
    bad.CommaPositionA = 64;
    EXPECT_THROW(CCreateFilterNet::FindFilter(words, m_candidates, bad, false),
                 std::invalid_argument);
    auto shortWords = words;
    // A section of four words cannot be split into coefficients, so the call throws instead of
    // reporting -1.
    shortWords[0].pop_back();
    EXPECT_THROW(CCreateFilterNet::FindFilter(shortWords, m_candidates, DefaultLayout(), false),
                 std::invalid_argument);
    EXPECT_THROW(CCreateFilterNet::FindFilter(words, {nullptr}, DefaultLayout(), false),
                 std::invalid_argument);
}

TEST(CFilterPropertyNet, PropertiesAndText)
{
    // The frequency is given in millihertz: 300000 is 300.0 Hz, and the text prints it with one
    // decimal.
    const CFilterPropertyNet p(300000, 2, FilterBandEnumNet::Highpass,
                               FilterFamilyEnumNet::Butterworth, FilterTypeEnumNet::Hardware, true);
    EXPECT_EQ(p.CornerFrequencymHz(), 300000u);
    EXPECT_DOUBLE_EQ(p.CornerFrequency(), 300.0);
    EXPECT_EQ(p.Order(), 2u);
    EXPECT_EQ(p.FilterBand(), FilterBandEnumNet::Highpass);
    EXPECT_EQ(p.FilterFamily(), FilterFamilyEnumNet::Butterworth);
    EXPECT_EQ(p.FilterType(), FilterTypeEnumNet::Hardware);
    EXPECT_TRUE(p.FilterActive());
    EXPECT_EQ(p.ToString(), "Hardware Butterworth Highpass Order 2 300.0 Hz Active");
    EXPECT_EQ(p.GetUnManagedPointer()->GetInfo(), 0u);
    EXPECT_EQ(p.GetUnManagedPointer()->GetFilterActive(), 1);

    // The active flag is a number in the native type; 7 checks that a non-zero value other than 1
    // also reads as active.
    CFilterProperty native(1500, 1, FilterBandEnum::Lowpass, FilterFamilyEnum::RC,
                           FilterTypeEnum::Software, 7);
    native.Info = 42;
    CFilterPropertyNet copy(native);
    EXPECT_TRUE(copy.FilterActive());
    // Info has no argument in the constructor and is 0 there, but wrapping a native object must
    // carry its value along.
    EXPECT_EQ(copy.GetUnManagedPointer()->GetInfo(), 42u);
    EXPECT_EQ(copy.ToString(), "Software RC Lowpass Order 1 1.5 Hz Active");
    copy.Dispose();
    copy.Dispose();
    EXPECT_EQ(copy.GetUnManagedPointer(), nullptr);
    EXPECT_THROW((void)copy.Order(), std::logic_error);
}

}  // namespace
}  // namespace Vek::Usb
