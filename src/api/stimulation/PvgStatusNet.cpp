/*
 * Copies a native status record into vectors of its own, so the decoded status does not depend on
 * the record's lifetime.
 */
#include "api/stimulation/PvgStatusNet.h"

#include <algorithm>

namespace Vek::Usb {

PvgStatusNet PvgStatusNet::FromPtr(const _pvgstatus_t* record)
{
    PvgStatusNet status;
    if (!record)
        return status;
    // Limits reads to the record's arrays: a count of 40 yields 32 entries, a count of 0 none.
    const uint32_t triggers = std::min(record->TriggerCount, kPvgMaxTriggers);
    const uint32_t changed = std::min(record->ChangedCount, kPvgMaxTriggers);
    status.TiggerStatus.reserve(triggers);
    for (uint32_t n = 0; n < triggers; ++n)
        status.TiggerStatus.push_back(static_cast<TavricTriggerStatusEnumNet>(record->TiggerStatus[n]));
    status.ListOfChangedTriggers.assign(record->ListOfChangedTriggers, record->ListOfChangedTriggers + changed);
    status.OvercurrentStatus = static_cast<OrmelOvercurrentStatusEnumNet>(record->OvercurrentStatus);
    return status;
}

}  // namespace Vek::Usb
