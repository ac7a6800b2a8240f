/// @file
/// Object API of the filter descriptor.
///
/// CFilterPropertyNet owns a copy of a native descriptor (Dispose deletes it,
/// a second Dispose does nothing; a disposed wrapper throws std::logic_error
/// when used). A plain value: concurrent reads are safe; nothing blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filters/FilterProperty.h"

namespace Vek::Usb {

/// The band of a filter.
enum class FilterBandEnumNet : int32_t { Unknown = 0, Lowpass = 1, Highpass = 2 };
/// The family of a filter (RC: a first-order analogue stage).
enum class FilterFamilyEnumNet : int32_t { Unknown = 0, Bessel = 1, Butterworth = 2, RC = 3 };
/// Whether the filter runs in the device's analogue hardware or its signal processor.
enum class FilterTypeEnumNet : int32_t { Hardware = 0, Software = 1 };

/// The descriptor of a hardware or software filter of a device: corner
/// frequency, order, band, family, type and whether it is on (seven 32-bit
/// fields as the device keeps them).
class CFilterPropertyNet {
public:
    /// Internal: a copy of a native descriptor.
    explicit CFilterPropertyNet(const CFilterProperty& native);
    /// A descriptor of these fields: the corner frequency in mHz (1000 = 1
    /// Hz), the order (sections or poles as the family counts them); Info is
    /// 0; Active is stored as 1 or 0.
    CFilterPropertyNet(uint32_t CornerFrequenzymHz, uint32_t Order, FilterBandEnumNet FilterBand,
                       FilterFamilyEnumNet FilterFamily, FilterTypeEnumNet FilterType, bool Active);

    /// Takes other's descriptor; other is left disposed.
    CFilterPropertyNet(CFilterPropertyNet&&) noexcept = default;
    /// Takes other's descriptor; other is left disposed.
    CFilterPropertyNet& operator=(CFilterPropertyNet&&) noexcept = default;
    CFilterPropertyNet(const CFilterPropertyNet&) = delete;
    CFilterPropertyNet& operator=(const CFilterPropertyNet&) = delete;
    ~CFilterPropertyNet() = default;

    /// The corner frequency in millihertz.
    uint32_t CornerFrequencymHz() const { return Native().GetCornerFrequencymHz(); }
    /// Hertz: millihertz / 1000.0.
    double CornerFrequency() const { return Native().GetCornerFrequencymHz() / 1000.0; }
    /// The order.
    uint32_t Order() const { return Native().GetOrder(); }
    /// The band (values the enumeration does not name pass through as they are).
    FilterBandEnumNet FilterBand() const;
    /// The family.
    FilterFamilyEnumNet FilterFamily() const;
    /// Hardware or software.
    FilterTypeEnumNet FilterType() const;
    /// Whether the filter is on.
    bool FilterActive() const { return Native().GetFilterActive() != 0; }

    /// The descriptor as text, for example "Hardware Butterworth Highpass
    /// Order 2 300.0 Hz Active" (values without a name print as numbers).
    std::string ToString() const { return Native().ToString(); }

    /// Internal: the owned native descriptor (null once disposed).
    CFilterProperty* GetUnManagedPointer() const { return m_native.get(); }
    /// Deletes the native descriptor; a second call does nothing.
    void Dispose() { m_native.reset(); }

private:
    const CFilterProperty& Native() const;

    std::unique_ptr<CFilterProperty> m_native;
};

}  // namespace Vek::Usb
