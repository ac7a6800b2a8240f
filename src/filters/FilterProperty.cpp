/*
 * Reads a filter descriptor out of a raw byte record and renders it as one line of text.
 * FromFilterInfo checks the length once, ahead of its ReadWord calls, and stores the enum words
 * unchecked. ToString therefore has to cope with numbers that have no enumerator, which the name
 * helpers print in decimal.
 */
#include "filters/FilterProperty.h"

#include <stdexcept>

namespace {

uint32_t ReadWord(std::span<const uint8_t> bytes, size_t offset)
{
    // Lowest byte first, whatever the host's byte order or the record's alignment: 10 27 00 00
    // (hex) gives 10000. The caller must ensure that offset + 3 lies inside the span, as
    // operator[] throws nothing.
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::string BandName(FilterBandEnum band)
{
    switch (band) {
    case FilterBandEnum::Unknown:
        return "Unknown";
    case FilterBandEnum::Lowpass:
        return "Lowpass";
    case FilterBandEnum::Highpass:
        return "Highpass";
    }
    return std::to_string(static_cast<uint32_t>(band));
}

std::string FamilyName(FilterFamilyEnum family)
{
    switch (family) {
    case FilterFamilyEnum::Unknown:
        return "Unknown";
    case FilterFamilyEnum::Bessel:
        return "Bessel";
    case FilterFamilyEnum::Butterworth:
        return "Butterworth";
    case FilterFamilyEnum::RC:
        return "RC";
    }
    return std::to_string(static_cast<uint32_t>(family));
}

std::string TypeName(FilterTypeEnum type)
{
    switch (type) {
    case FilterTypeEnum::Hardware:
        return "Hardware";
    case FilterTypeEnum::Software:
        return "Software";
    }
    return std::to_string(static_cast<uint32_t>(type));
}

}  // namespace

CFilterProperty::CFilterProperty(uint32_t cornerFrequencymHz, uint32_t order, FilterBandEnum band,
                                 FilterFamilyEnum family, FilterTypeEnum type, int32_t active)
    : CornerFrequencymHz(cornerFrequencymHz),
      Info(0),
      Order(order),
      FilterBand(band),
      FilterFamily(family),
      FilterType(type),
      FilterActive(active)
{
}

CFilterProperty CFilterProperty::FromFilterInfo(std::span<const uint8_t> record)
{
    // Longer records pass; bytes outside the descriptor are ignored.
    if (record.size() < DescriptorOffset + DescriptorSize) {
        throw std::invalid_argument("filter record of " + std::to_string(record.size()) +
                                    " bytes; the descriptor needs " +
                                    std::to_string(DescriptorOffset + DescriptorSize));
    }
    CFilterProperty p;
    const size_t o = DescriptorOffset;
    p.CornerFrequencymHz = ReadWord(record, o);
    p.Info = ReadWord(record, o + 4);
    p.Order = ReadWord(record, o + 8);
    p.FilterBand = static_cast<FilterBandEnum>(ReadWord(record, o + 12));
    p.FilterFamily = static_cast<FilterFamilyEnum>(ReadWord(record, o + 16));
    p.FilterType = static_cast<FilterTypeEnum>(ReadWord(record, o + 20));
    // ToString counts any nonzero word as active, including one that turns negative here.
    p.FilterActive = static_cast<int32_t>(ReadWord(record, o + 24));
    return p;
}

std::string CFilterProperty::ToString() const
{
    // Tenths of a hertz, rounded half away from zero, in integers: exact and
    // independent of the locale.
    const uint64_t tenths = (static_cast<uint64_t>(CornerFrequencymHz) + 50) / 100;
    // 1250 mHz becomes (1250 + 50) / 100 = 13 tenths and prints as 1.3 Hz, 1249 mHz as 1.2 Hz.
    // Adding in 64 bits keeps frequencies near the uint32_t maximum from wrapping to almost 0.
    // Info is left out of the text.
    return TypeName(FilterType) + " " + FamilyName(FilterFamily) + " " + BandName(FilterBand) +
           " Order " + std::to_string(Order) + " " + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + " Hz " + (FilterActive != 0 ? "Active" : "Inactive");
}
