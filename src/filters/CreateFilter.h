// The biquad-cascade designer: Bessel and Butterworth low-, high- and
// band-pass filters as cascades of second-order sections.
//
// A designer holds the filter's parameters; GetBiQuad(i) designs the whole
// cascade (analogue prototype, frequency transformation into the z-plane with
// prewarping, grouping into sections, normalisation to the gain `scale` at
// the reference frequency, spread evenly over the sections) and returns
// section i. Low- and high-pass designs have (order + 1) / 2 sections,
// band-pass designs `order`.
//
// Contract:
//   thread   designers are immutable after construction; any number of
//            threads may call GetBiQuad on one designer at once.
//   blocking never; a design allocates nothing (all working storage has fixed
//            capacity on the stack), except for an exception's text.
//   errors   GetBiQuad throws std::invalid_argument for a design the family
//            designer cannot make, whatever the index: an order outside 0 to
//            10 (the capacities hold 10 analogue poles), a sample rate that is
//            not a finite number above 0, parameters that are not finite, a
//            low- or high-pass cutoff at or above half the sample rate, a
//            band-pass centre at or above half the sample rate, and a negative
//            scale with more than one section. It throws std::logic_error
//            "laguerre failed" when the root finder does not converge.
//            A cutoff (centre, width) of 0 or below is no error: every section
//            is then a pass-through carrying scale^(1 / sections), so that
//            the cascade's gain is still `scale`.
#pragma once

#include <cstdint>

#include "filters/FilterCoefficients.h"

class CCreateFilter {
public:
    // Designs section `section` of the cascade into b = {b0, b1, b2} and
    // a = {a0, a1, a2} (a0 = 1).
    using DesignFunction = void (*)(int32_t order, int32_t section, double sampleRate,
                                    double cutoffOrCenter, double width, double scale, double b[3],
                                    double a[3]);
    // Throws std::invalid_argument when the parameters make no design.
    using CheckFunction = void (*)(int32_t order, double sampleRate, double cutoffOrCenter,
                                   double width, double scale);

    // A cascade of pass-through sections {scale, 0, 0} / {1, 0, 0}.
    CCreateFilter(int32_t order, double sampleRate, double cutoff, double scale);

    static void DesignSection(int32_t order, int32_t section, double sampleRate,
                              double cutoffOrCenter, double width, double scale, double b[3],
                              double a[3]);

    // Section `section`; the identity section when the index is at or above
    // the section count (or negative).
    CFilterCoefficients GetBiQuad(int32_t section) const;

    int32_t GetOrder() const { return m_order; }
    int32_t GetPoleCount() const { return m_poleCount; }
    int32_t GetSectionCount() const { return static_cast<int32_t>((int64_t{m_poleCount} + 1) / 2); }
    double GetSampleRate() const { return m_sampleRate; }
    double GetCutoffOrCenterFrequency() const { return m_cutoffOrCenter; }
    double GetWidthFrequency() const { return m_width; }
    double GetScale() const { return m_scale; }

protected:
    CCreateFilter(int32_t order, int32_t poleCount, double sampleRate, double cutoffOrCenter,
                  double width, double scale, DesignFunction design, CheckFunction check);

private:
    int32_t m_order;
    int32_t m_poleCount;
    double m_sampleRate;
    double m_cutoffOrCenter;
    double m_width;
    double m_scale;
    DesignFunction m_design;
    CheckFunction m_check;
};

namespace vek::filters {

enum class Prototype { Butterworth, Bessel3dB, BesselConstDelay, BesselLegacy };
enum class Band { Lowpass, Highpass, Bandpass };

// Bessel -3 dB frequency of the unit-delay prototype of `order` (1.0 above 10).
double BesselFactor(int32_t order);

// 2 x order, saturated to the int32 range (such orders are refused anyway).
constexpr int32_t BandPassPoles(int32_t order)
{
    return order > INT32_MAX / 2 ? INT32_MAX : order < INT32_MIN / 2 ? INT32_MIN : 2 * order;
}

// The family designers share one implementation, chosen by prototype and band.
template <Prototype P, Band B>
class CFamilyFilter : public CCreateFilter {
public:
    static void DesignSection(int32_t order, int32_t section, double sampleRate,
                              double cutoffOrCenter, double width, double scale, double b[3],
                              double a[3]);
    static void CheckDesign(int32_t order, double sampleRate, double cutoffOrCenter, double width,
                            double scale);

protected:
    CFamilyFilter(int32_t order, double sampleRate, double cutoffOrCenter, double width,
                  double scale)
        : CCreateFilter(order, B == Band::Bandpass ? BandPassPoles(order) : order, sampleRate,
                        cutoffOrCenter, width, scale, &DesignSection, &CheckDesign)
    {
    }
};

}  // namespace vek::filters

#define VEK_LOWHIGH_FILTER(Name, P, B)                                                            \
    class Name                                                                                    \
        : public vek::filters::CFamilyFilter<vek::filters::Prototype::P, vek::filters::Band::B> { \
    public:                                                                                       \
        Name(int32_t order, double sampleRate, double cutoff, double scale)                       \
            : CFamilyFilter(order, sampleRate, cutoff, 0.0, scale)                                \
        {                                                                                         \
        }                                                                                         \
    }

#define VEK_BANDPASS_FILTER(Name, P)                                                      \
    class Name : public vek::filters::CFamilyFilter<vek::filters::Prototype::P,           \
                                                    vek::filters::Band::Bandpass> {       \
    public:                                                                               \
        Name(int32_t order, double sampleRate, double centre, double width, double scale) \
            : CFamilyFilter(order, sampleRate, centre, width, scale)                      \
        {                                                                                 \
        }                                                                                 \
    }

VEK_LOWHIGH_FILTER(ButterworthFilterLowPass, Butterworth, Lowpass);
VEK_LOWHIGH_FILTER(ButterworthFilterHighPass, Butterworth, Highpass);
VEK_BANDPASS_FILTER(ButterworthFilterBandPass, Butterworth);
VEK_LOWHIGH_FILTER(Bessel3dBFilterLowPass, Bessel3dB, Lowpass);
VEK_LOWHIGH_FILTER(Bessel3dBFilterHighPass, Bessel3dB, Highpass);
VEK_BANDPASS_FILTER(Bessel3dBFilterBandPass, Bessel3dB);
VEK_LOWHIGH_FILTER(BesselConstDelayFilterLowPass, BesselConstDelay, Lowpass);
VEK_LOWHIGH_FILTER(BesselConstDelayFilterHighPass, BesselConstDelay, Highpass);
VEK_BANDPASS_FILTER(BesselConstDelayFilterBandPass, BesselConstDelay);
// The legacy Bessel designs use the unit-delay poles at cutoff / factor(order)
// (low-pass) or cutoff x factor(order) (high-pass).
VEK_LOWHIGH_FILTER(BesselLegacyFilterLowPass, BesselLegacy, Lowpass);
VEK_LOWHIGH_FILTER(BesselLegacyFilterHighPass, BesselLegacy, Highpass);

#undef VEK_LOWHIGH_FILTER
#undef VEK_BANDPASS_FILTER
