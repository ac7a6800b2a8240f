/*
 * Builds the wrapper's own copy of a native filter descriptor and reads it back in the object
 * API's enumerations. Both constructors allocate a fresh CFilterProperty, and the getters reach it
 * through Native().
 */
#include "api/filters/FilterPropertyNet.h"

#include <stdexcept>

namespace Vek::Usb {

CFilterPropertyNet::CFilterPropertyNet(const CFilterProperty& native)
    : m_native(std::make_unique<CFilterProperty>(native))
{
}

CFilterPropertyNet::CFilterPropertyNet(uint32_t CornerFrequenzymHz, uint32_t Order,
                                       FilterBandEnumNet FilterBand,
                                       FilterFamilyEnumNet FilterFamily,
                                       FilterTypeEnumNet FilterType, bool Active)
    : m_native(std::make_unique<CFilterProperty>(
          CornerFrequenzymHz, Order, static_cast<FilterBandEnum>(FilterBand),
          static_cast<FilterFamilyEnum>(FilterFamily), static_cast<FilterTypeEnum>(FilterType),
          Active ? 1 : 0))
{
}

const CFilterProperty& CFilterPropertyNet::Native() const
{
    // m_native is null after Dispose and also after a move, so a moved-from wrapper gets the same
    // exception instead of a null dereference.
    if (!m_native) {
        throw std::logic_error("CFilterPropertyNet: used after Dispose");
    }
    return *m_native;
}

FilterBandEnumNet CFilterPropertyNet::FilterBand() const
{
    // The target has a fixed 32-bit underlying type, so an unnamed value such as 7 stays 7.
    return static_cast<FilterBandEnumNet>(Native().GetFilterBand());
}

FilterFamilyEnumNet CFilterPropertyNet::FilterFamily() const
{
    return static_cast<FilterFamilyEnumNet>(Native().GetFilterFamily());
}

FilterTypeEnumNet CFilterPropertyNet::FilterType() const
{
    return static_cast<FilterTypeEnumNet>(Native().GetFilterType());
}

}  // namespace Vek::Usb
