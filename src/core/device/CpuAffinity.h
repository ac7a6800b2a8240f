// The process-wide CPU-set table behind the efficiency-core exclusion
// (VekUsb_SetPerformanceCoreAffinity, CVekUsb.h), and its test seams.
//
// Contract: any thread; the table is rebuilt and read under one lock. The
// affinity mask has one bit per logical processor number below 64 (the
// processor index of each record, not the record's place in the table);
// processors numbered 64 and beyond are not covered by the mask.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vek::device {

struct CpuSetRecord {
    uint32_t id = 0;
    uint16_t group = 0;
    uint8_t numaNodeIndex = 0;
    uint8_t logicalProcessorIndex = 0;
    uint8_t coreIndex = 0;
    bool realTime = false;
    bool parked = false;
    bool allocated = false;
    bool allocatedToTargetProcess = false;
    uint64_t allocationTag = 0;
    uint8_t efficiencyClass = 0;
    uint8_t schedulingClass = 0;
};

// A copy of the table the last exclusion built.
std::vector<CpuSetRecord> CpuSetTable();
// The mask of the processors of the highest efficiency class of a table.
uint64_t PerformanceCoreMask(const std::vector<CpuSetRecord>& table);

// How the mask is applied: by default to every thread of the process and to
// the library threads started later (platform::SetProcessAffinityMask);
// returns 0 or a system error. Tests install a recorder; an empty function
// restores the default.
using AffinitySetter = std::function<uint32_t(uint64_t mask)>;
void SetAffinitySetterForTesting(AffinitySetter setter);

}  // namespace vek::device
