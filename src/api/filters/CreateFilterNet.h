/// @file
/// Object API of the biquad-cascade designer.
///
/// CCreateFilterNet owns its native designer (Dispose deletes it, a second
/// Dispose does nothing, the destructor disposes; a disposed wrapper throws
/// std::logic_error when used) and knows how many sections the target device
/// runs, NumCoefSets. Thread rules: designers are immutable, so any number of
/// threads may read one at once. Errors: the native designer's
/// (std::invalid_argument for a design it cannot make, std::logic_error
/// "laguerre failed"), and std::invalid_argument for a negative NumCoefSets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/filters/FilterCoefficientsNet.h"
#include "filters/CreateFilter.h"

namespace Vek::Usb {

/// A designer of a cascade of second-order sections for a device that runs
/// numCoefSets sections. Frequencies are in Hz, the sample rate in frames per
/// second (a design needs its cutoff or centre below half of it); orders 0 to
/// 10; scale is the cascade's gain at the reference frequency (DC for a
/// low-pass, the sample rate's half for a high-pass, the centre for a
/// band-pass), spread evenly over its sections. Low- and high-pass designs
/// have (order + 1) / 2 sections, band-pass designs order sections.
class CCreateFilterNet {
public:
    /// A plain designer: pass-through sections {scale, 0, 0}.
    CCreateFilterNet(int32_t numCoefSets, int32_t order, double sampleRate, double cutoffFrequency,
                     double scale);
    virtual ~CCreateFilterNet() = default;

    CCreateFilterNet(const CCreateFilterNet&) = delete;
    CCreateFilterNet& operator=(const CCreateFilterNet&) = delete;

    /// The sections the device runs (GetBiQuads pads the cascade to them).
    int32_t NumCoefSets() const { return m_numCoefSets; }
    /// The filter's order.
    int32_t Order() const { return Native().GetOrder(); }
    /// The sample rate, Hz.
    double SampleRate() const { return Native().GetSampleRate(); }
    /// The cutoff (low- and high-pass) or centre (band-pass) frequency, Hz.
    double CutoffOrCenterFrequency() const { return Native().GetCutoffOrCenterFrequency(); }
    /// The band-pass width between its -3 dB edges, Hz (0 for the others).
    double WidthFrequency() const { return Native().GetWidthFrequency(); }
    /// The cascade's gain at the reference frequency.
    double Scale() const { return Native().GetScale(); }

    /// Section index (the identity section beyond the cascade). Designs the
    /// whole cascade: std::invalid_argument for a design the family cannot
    /// make (order outside 0-10, a rate not above 0, a cutoff or centre at or
    /// above half the rate, values not finite), std::logic_error "laguerre
    /// failed" when the root finder does not converge.
    CFilterCoefficientsNet GetBiQuad(int32_t index) const;
    /// NumCoefSets sections: the cascade, padded with identity sections.
    std::vector<CFilterCoefficientsNet> GetBiQuads() const;
    /// Internal: the native designer (null once disposed).
    CCreateFilter* GetCpp() const { return m_native.get(); }

    /// Index of the first designer in param whose sections, under FiltAttr,
    /// are the words in coef (one array of five words per device section;
    /// entries beyond the designer's NumCoefSets must be identity sections),
    /// or -1. A designer whose coefficients the layout cannot hold does not
    /// match. Throws std::invalid_argument for a layout that cannot exist, a
    /// null designer or a word array of another length than 5.
    static int32_t FindFilter(const std::vector<std::vector<uint64_t>>& coef,
                              const std::vector<const CCreateFilterNet*>& param,
                              const CFilterCoefficientsNet::s_FilterAttributesNet& FiltAttr,
                              bool DoVEKLegacyCompare);

    /// Deletes the native designer; a second call does nothing.
    void Dispose() { m_native.reset(); }

protected:
    /// Takes ownership of a designer made by a subclass.
    CCreateFilterNet(int32_t numCoefSets, std::unique_ptr<CCreateFilter> native);

private:
    const CCreateFilter& Native() const;

    int32_t m_numCoefSets;
    std::unique_ptr<CCreateFilter> m_native;
};

/// A low- or high-pass designer over the native family designer TDesigner
/// (the aliases below name each family).
template <class TDesigner>
class CLowHighPassFilterNet : public CCreateFilterNet {
public:
    /// A design of `order` (0-10) at sampleRate Hz with its cutoff at
    /// cutoffFrequency Hz and the gain scale, for a device that runs
    /// numCoefSets sections (refusals: see GetBiQuad).
    CLowHighPassFilterNet(int32_t numCoefSets, int32_t order, double sampleRate, double cutoffFrequency, double scale)
        : CCreateFilterNet(numCoefSets,
                           std::make_unique<CCreateFilter>(TDesigner(order, sampleRate, cutoffFrequency, scale)))
    {
    }
};

/// A band-pass designer over the native family designer TDesigner.
template <class TDesigner>
class CBandPassFilterNet : public CCreateFilterNet {
public:
    /// A design of `order` (0-10) sections at sampleRate Hz around
    /// centerFrequency Hz, widthFrequency Hz wide between its -3 dB edges,
    /// with the gain scale at the centre, for a device that runs numCoefSets
    /// sections (refusals: see GetBiQuad).
    CBandPassFilterNet(int32_t numCoefSets, int32_t order, double sampleRate, double centerFrequency,
                       double widthFrequency, double scale)
        : CCreateFilterNet(numCoefSets, std::make_unique<CCreateFilter>(
                                            TDesigner(order, sampleRate, centerFrequency, widthFrequency, scale)))
    {
    }
};

// Each class hands the wrapper a copy of its native family designer (the
// family designers are plain values: a copy keeps its design function).

/// Butterworth low-pass (maximally flat pass band).
using ButterworthFilterLowPassNet = CLowHighPassFilterNet<ButterworthFilterLowPass>;
/// Butterworth high-pass.
using ButterworthFilterHighPassNet = CLowHighPassFilterNet<ButterworthFilterHighPass>;
/// Butterworth band-pass of centre and width (Hz): gain scale at the centre,
/// -3 dB at centre +- width / 2.
using ButterworthFilterBandPassNet = CBandPassFilterNet<ButterworthFilterBandPass>;
/// Bessel low-pass of the devices' earlier designs: the unit-delay prototype
/// at cutoff / the order's -3 dB factor.
using BesselLegacyFilterLowPassNet = CLowHighPassFilterNet<BesselLegacyFilterLowPass>;
/// Bessel high-pass of the devices' earlier designs: the unit-delay prototype
/// at cutoff x the order's -3 dB factor.
using BesselLegacyFilterHighPassNet = CLowHighPassFilterNet<BesselLegacyFilterHighPass>;
/// Bessel low-pass of the unit-delay prototype's poles at the cutoff (its -3 dB
/// point lies above the cutoff).
using BesselConstDelayFilterLowPassNet = CLowHighPassFilterNet<BesselConstDelayFilterLowPass>;
/// Bessel high-pass of the unit-delay prototype's poles at the cutoff.
using BesselConstDelayFilterHighPassNet = CLowHighPassFilterNet<BesselConstDelayFilterHighPass>;
/// Bessel band-pass of the unit-delay prototype, of centre and width (Hz).
using BesselConstDelayFilterBandPassNet = CBandPassFilterNet<BesselConstDelayFilterBandPass>;
/// Bessel low-pass whose poles are divided by the order's -3 dB factor, so
/// that the cutoff is its -3 dB frequency.
using Bessel3dBFilterLowPassNet = CLowHighPassFilterNet<Bessel3dBFilterLowPass>;
/// Bessel high-pass whose cutoff is its -3 dB frequency (poles divided by the
/// order's factor).
using Bessel3dBFilterHighPassNet = CLowHighPassFilterNet<Bessel3dBFilterHighPass>;
/// Bessel band-pass of the -3 dB-normalised prototype, of centre and width (Hz).
using Bessel3dBFilterBandPassNet = CBandPassFilterNet<Bessel3dBFilterBandPass>;

}  // namespace Vek::Usb
