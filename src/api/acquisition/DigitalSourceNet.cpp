/*
 * Maps an enumeration's runtime type to its family's row table by linear search;
 * DigitalSourceGeneral's size and bit-count queries all go through it.
 */
#include "api/acquisition/DigitalSourceNet.h"

#include <utility>

namespace Vek::Usb {

std::span<const DigitalSourceRow> DigitalSourceGeneral::list(std::type_index type)
{
    // The spans view constants of static storage, so results never dangle. A family missing here
    // still works through DigitalSource but looks unknown to DigitalSourceGeneral.
    static const std::pair<std::type_index, std::span<const DigitalSourceRow>> kTables[] = {
    {typeid(KestanDigitalSourceEnumNet), kKestanDigitalSourceTable},
    {typeid(MultiwellDigitalSourceEnumNet), kMultiwellDigitalSourceTable},
    {typeid(TrevolanDigitalSourceEnumNet), kTrevolanDigitalSourceTable},
    {typeid(VorlanDigitalSourceEnumNet), kVorlanDigitalSourceTable},
    {typeid(KYUDigitalSourceEnumNet), kKYUDigitalSourceTable},
    {typeid(Kestan_256DigitalSourceEnumNet), kKestan_256DigitalSourceTable},
    {typeid(YZEL_DACQDigitalSourceEnumNet), kYZEL_DACQDigitalSourceTable},
    };
    for (const auto& [t, rows] : kTables) {
        if (t == type) {
            return rows;
        }
    }
    // With no rows to scan, BitsOf falls through to 0.
    return {};
}

}  // namespace Vek::Usb
