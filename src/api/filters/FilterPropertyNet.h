// Object API of the filter descriptor.
//
// CFilterPropertyNet owns a copy of a native descriptor (Dispose deletes it,
// a second Dispose does nothing; a disposed wrapper throws std::logic_error
// when used). A plain value: concurrent reads are safe; nothing blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filters/FilterProperty.h"

namespace Vek::Usb {

enum class FilterBandEnumNet : int32_t { Unknown = 0, Lowpass = 1, Highpass = 2 };
enum class FilterFamilyEnumNet : int32_t { Unknown = 0, Bessel = 1, Butterworth = 2, RC = 3 };
enum class FilterTypeEnumNet : int32_t { Hardware = 0, Software = 1 };

class CFilterPropertyNet {
public:
    explicit CFilterPropertyNet(const CFilterProperty& native);
    // Info is 0; Active is stored as 1 or 0.
    CFilterPropertyNet(uint32_t CornerFrequenzymHz, uint32_t Order, FilterBandEnumNet FilterBand,
                       FilterFamilyEnumNet FilterFamily, FilterTypeEnumNet FilterType, bool Active);

    CFilterPropertyNet(CFilterPropertyNet&&) noexcept = default;
    CFilterPropertyNet& operator=(CFilterPropertyNet&&) noexcept = default;
    CFilterPropertyNet(const CFilterPropertyNet&) = delete;
    CFilterPropertyNet& operator=(const CFilterPropertyNet&) = delete;
    ~CFilterPropertyNet() = default;

    uint32_t CornerFrequencymHz() const { return Native().GetCornerFrequencymHz(); }
    // Hertz: millihertz / 1000.0.
    double CornerFrequency() const { return Native().GetCornerFrequencymHz() / 1000.0; }
    uint32_t Order() const { return Native().GetOrder(); }
    FilterBandEnumNet FilterBand() const;
    FilterFamilyEnumNet FilterFamily() const;
    FilterTypeEnumNet FilterType() const;
    bool FilterActive() const { return Native().GetFilterActive() != 0; }

    // See CFilterProperty::ToString.
    std::string ToString() const { return Native().ToString(); }

    CFilterProperty* GetUnManagedPointer() const { return m_native.get(); }
    void Dispose() { m_native.reset(); }

private:
    const CFilterProperty& Native() const;

    std::unique_ptr<CFilterProperty> m_native;
};

}  // namespace Vek::Usb
