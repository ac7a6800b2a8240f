// The descriptor of a hardware or software filter that devices report and
// accept: corner frequency, order, band, family, type and whether it is
// active. Seven 32-bit words, 28 bytes on the wire, in field order.
//
// Contract:
//   thread   plain value: any thread; concurrent reads are safe.
//   blocking never.
//   errors   FromFilterInfo throws std::invalid_argument for a record too short
//            to hold the descriptor (it reads nothing then).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

enum class FilterBandEnum : uint32_t { Unknown = 0, Lowpass = 1, Highpass = 2 };
enum class FilterFamilyEnum : uint32_t { Unknown = 0, Bessel = 1, Butterworth = 2, RC = 3 };
enum class FilterTypeEnum : uint32_t { Hardware = 0, Software = 1 };

class CFilterProperty {
public:
    // Size of a filter record as devices send and return it: five 64-bit
    // coefficient words, then the descriptor.
    static constexpr size_t FilterRecordSize = 68;
    static constexpr size_t DescriptorOffset = 40;
    static constexpr size_t DescriptorSize = 28;

    CFilterProperty() = default;
    // Info is 0.
    CFilterProperty(uint32_t cornerFrequencymHz, uint32_t order, FilterBandEnum band,
                    FilterFamilyEnum family, FilterTypeEnum type, int32_t active);

    // The descriptor at byte 40 of a filter record (little-endian words).
    static CFilterProperty FromFilterInfo(std::span<const uint8_t> record);

    uint32_t GetCornerFrequencymHz() const { return CornerFrequencymHz; }
    uint32_t GetInfo() const { return Info; }
    uint32_t GetOrder() const { return Order; }
    FilterBandEnum GetFilterBand() const { return FilterBand; }
    FilterFamilyEnum GetFilterFamily() const { return FilterFamily; }
    FilterTypeEnum GetFilterType() const { return FilterType; }
    int32_t GetFilterActive() const { return FilterActive; }

    // "<type> <family> <band> Order <order> <Hz with one decimal> Hz Active|Inactive",
    // for example "Hardware Butterworth Highpass Order 2 300.0 Hz Active". The
    // decimal point is '.' whatever the locale; the frequency is rounded half
    // away from zero; enumeration values without a name print as numbers.
    std::string ToString() const;

    bool operator==(const CFilterProperty&) const = default;

    uint32_t CornerFrequencymHz = 0;
    uint32_t Info = 0;
    uint32_t Order = 0;
    FilterBandEnum FilterBand = FilterBandEnum::Unknown;
    FilterFamilyEnum FilterFamily = FilterFamilyEnum::Unknown;
    FilterTypeEnum FilterType = FilterTypeEnum::Hardware;
    int32_t FilterActive = 0;
};

static_assert(sizeof(CFilterProperty) == CFilterProperty::DescriptorSize);
