// CPU-set information: the logical processors of the machine with their
// efficiency class (higher is faster; 0 on machines whose cores are all
// alike, or when the system does not tell), for keeping time-critical threads
// off efficiency cores.
//
// Classes come from sysfs: each processor's cpu_capacity where the kernel
// offers it, else its cpufreq cpuinfo_max_freq; the distinct values, in
// rising order, are classes 0, 1, ... . Processors without either value, or
// a machine where only some have one, get class 0 throughout.
//
// Contract: any thread. GetSystemCpuSets() reads sysfs once per process (the
// first call) and then answers from that table, or from the table a test
// installed; it never fails (an unreadable sysfs yields one entry per online
// processor, class 0). Ids are 0x100 + the processor number, as the system
// numbers CPU sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek::platform {

struct CpuSetInfo {
    uint32_t id;
    uint32_t logicalProcessor;
    uint8_t efficiencyClass;
};

std::vector<CpuSetInfo> GetSystemCpuSets();

// Reads the table from a sysfs cpu directory (normally /sys/devices/system/cpu).
std::vector<CpuSetInfo> ReadCpuSets(const std::string& cpuRoot);

// Tests: installs a table (e.g. a hybrid machine) or, with nullopt, goes back
// to the system's.
void SetCpuSetsForTesting(std::optional<std::vector<CpuSetInfo>> table);

}  // namespace vek::platform
