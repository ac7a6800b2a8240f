/*
 * Restricts the process to its fastest processors: it rebuilds a table from the system's CPU sets,
 * derives a bit mask from it and hands the mask to the platform or an installed setter.
 */
#include "core/device/CpuAffinity.h"

#include <algorithm>
#include <mutex>

#include "core/device/VekUsb.h"
#include "platform/CpuSets.h"
#include "platform/SystemErrorText.h"

namespace vek::device {

namespace {

std::mutex g_mutex;
std::vector<CpuSetRecord> g_table;
AffinitySetter g_setter;

}  // namespace

std::vector<CpuSetRecord> CpuSetTable()
{
    std::lock_guard lock(g_mutex);
    return g_table;
}

uint64_t PerformanceCoreMask(const std::vector<CpuSetRecord>& table)
{
    // The highest class must be known before any bit is set. Processors 0 and 1 of class 0 with 2
    // and 3 of class 1 give 0xC.
    uint8_t highest = 0;
    for (const CpuSetRecord& r : table)
        highest = std::max(highest, r.efficiencyClass);
    uint64_t mask = 0;
    for (const CpuSetRecord& r : table)
        if (r.efficiencyClass == highest && r.logicalProcessorIndex < 64)
            mask |= uint64_t{1} << r.logicalProcessorIndex;
    return mask;
}

void SetAffinitySetterForTesting(AffinitySetter setter)
{
    std::lock_guard lock(g_mutex);
    g_setter = std::move(setter);
}

}  // namespace vek::device

uint32_t VekUsb_SetPerformanceCoreAffinity()
{
    using namespace vek::device;
    const std::vector<vek::platform::CpuSetInfo> sets = vek::platform::GetSystemCpuSets();
    std::lock_guard lock(g_mutex);
    g_table.clear();
    for (const auto& s : sets) {
        CpuSetRecord r;
        r.id = s.id;
        // Clamped rather than truncated: 300 becomes 255, which the mask skips, not 44.
        r.logicalProcessorIndex = static_cast<uint8_t>(std::min<uint32_t>(s.logicalProcessor, 255));
        r.coreIndex = r.logicalProcessorIndex;
        r.efficiencyClass = s.efficiencyClass;
        g_table.push_back(r);
    }
    if (g_table.empty())
        return uint32_t{vek::platform::kErrorInvalidParameter};
    const uint64_t mask = PerformanceCoreMask(g_table);
    // The lock is still held, so a setter must not call CpuSetTable.
    return g_setter ? g_setter(mask) : vek::platform::SetProcessAffinityMask(mask);
}
