// Object API of the biquad-cascade designer.
//
// CCreateFilterNet owns its native designer (Dispose deletes it, a second
// Dispose does nothing, the destructor disposes; a disposed wrapper throws
// std::logic_error when used) and knows how many sections the target device
// runs, NumCoefSets. Thread rules: designers are immutable, so any number of
// threads may read one at once. Errors: the native designer's
// (std::invalid_argument for a design it cannot make, std::logic_error
// "laguerre failed"), and std::invalid_argument for a negative NumCoefSets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/filters/FilterCoefficientsNet.h"
#include "filters/CreateFilter.h"

namespace Vek::Usb {

class CCreateFilterNet {
public:
    // A plain designer: pass-through sections {scale, 0, 0}.
    CCreateFilterNet(int32_t numCoefSets, int32_t order, double sampleRate, double cutoffFrequency,
                     double scale);
    virtual ~CCreateFilterNet() = default;

    CCreateFilterNet(const CCreateFilterNet&) = delete;
    CCreateFilterNet& operator=(const CCreateFilterNet&) = delete;

    int32_t NumCoefSets() const { return m_numCoefSets; }
    int32_t Order() const { return Native().GetOrder(); }
    double SampleRate() const { return Native().GetSampleRate(); }
    double CutoffOrCenterFrequency() const { return Native().GetCutoffOrCenterFrequency(); }
    double WidthFrequency() const { return Native().GetWidthFrequency(); }
    double Scale() const { return Native().GetScale(); }

    // Section index (the identity section beyond the cascade).
    CFilterCoefficientsNet GetBiQuad(int32_t index) const;
    // NumCoefSets sections: the cascade, padded with identity sections.
    std::vector<CFilterCoefficientsNet> GetBiQuads() const;
    CCreateFilter* GetCpp() const { return m_native.get(); }

    // Index of the first designer in param whose sections, under FiltAttr,
    // are the words in coef (one array of five words per device section;
    // entries beyond the designer's NumCoefSets must be identity sections),
    // or -1. A designer whose coefficients the layout cannot hold does not
    // match. Throws std::invalid_argument for a layout that cannot exist, a
    // null designer or a word array of another length than 5.
    static int32_t FindFilter(const std::vector<std::vector<uint64_t>>& coef,
                              const std::vector<const CCreateFilterNet*>& param,
                              const CFilterCoefficientsNet::s_FilterAttributesNet& FiltAttr,
                              bool DoVEKLegacyCompare);

    void Dispose() { m_native.reset(); }

protected:
    // Takes ownership of a designer made by a subclass.
    CCreateFilterNet(int32_t numCoefSets, std::unique_ptr<CCreateFilter> native);

private:
    const CCreateFilter& Native() const;

    int32_t m_numCoefSets;
    std::unique_ptr<CCreateFilter> m_native;
};

#define VEK_LOWHIGH_FILTER_NET(Name, Native)                                                 \
    class Name : public CCreateFilterNet {                                                   \
    public:                                                                                  \
        Name(int32_t numCoefSets, int32_t order, double sampleRate, double cutoffFrequency,  \
             double scale)                                                                   \
            : CCreateFilterNet(numCoefSets, std::make_unique<CCreateFilter>(Native(          \
                                                order, sampleRate, cutoffFrequency, scale))) \
        {                                                                                    \
        }                                                                                    \
    }

#define VEK_BANDPASS_FILTER_NET(Name, Native)                                                   \
    class Name : public CCreateFilterNet {                                                      \
    public:                                                                                     \
        Name(int32_t numCoefSets, int32_t order, double sampleRate, double centerFrequency,     \
             double widthFrequency, double scale)                                               \
            : CCreateFilterNet(numCoefSets,                                                     \
                               std::make_unique<CCreateFilter>(Native(                          \
                                   order, sampleRate, centerFrequency, widthFrequency, scale))) \
        {                                                                                       \
        }                                                                                       \
    }

// Each subclass hands the wrapper a copy of its native family designer (the
// family designers are plain values: a copy keeps its design function).
VEK_LOWHIGH_FILTER_NET(ButterworthFilterLowPassNet, ButterworthFilterLowPass);
VEK_LOWHIGH_FILTER_NET(ButterworthFilterHighPassNet, ButterworthFilterHighPass);
VEK_BANDPASS_FILTER_NET(ButterworthFilterBandPassNet, ButterworthFilterBandPass);
VEK_LOWHIGH_FILTER_NET(BesselLegacyFilterLowPassNet, BesselLegacyFilterLowPass);
VEK_LOWHIGH_FILTER_NET(BesselLegacyFilterHighPassNet, BesselLegacyFilterHighPass);
VEK_LOWHIGH_FILTER_NET(BesselConstDelayFilterLowPassNet, BesselConstDelayFilterLowPass);
VEK_LOWHIGH_FILTER_NET(BesselConstDelayFilterHighPassNet, BesselConstDelayFilterHighPass);
VEK_BANDPASS_FILTER_NET(BesselConstDelayFilterBandPassNet, BesselConstDelayFilterBandPass);
VEK_LOWHIGH_FILTER_NET(Bessel3dBFilterLowPassNet, Bessel3dBFilterLowPass);
VEK_LOWHIGH_FILTER_NET(Bessel3dBFilterHighPassNet, Bessel3dBFilterHighPass);
VEK_BANDPASS_FILTER_NET(Bessel3dBFilterBandPassNet, Bessel3dBFilterBandPass);

#undef VEK_LOWHIGH_FILTER_NET
#undef VEK_BANDPASS_FILTER_NET

}  // namespace Vek::Usb
