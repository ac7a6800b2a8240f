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

// The process's affinity: the logical processors (bit i = processor i, below
// 64) its threads may run on.
// - SetProcessAffinityMask(): any thread. Applies the mask to every thread of
//   the process now and records it, so that each library thread started
//   later (Thread.h) applies it as it starts; other threads started later
//   inherit it from their creator. kErrorSuccess, or kErrorInvalidParameter
//   when the mask is 0 or holds no processor the process may use (nothing
//   changes then).
// - ProcessAffinityMask(): the recorded mask, 0 while none was set.
// - ApplyProcessAffinityToCallingThread(): the recorded mask on the calling
//   thread (nothing while none was set).
// - GetThreadAffinityMask(): the mask of one thread of the process, by its
//   system id; 0 when it cannot be read.
// - ProcessThreadIds(): the system ids of the process's threads now, sorted.
uint32_t SetProcessAffinityMask(uint64_t mask);
uint64_t ProcessAffinityMask();
void ApplyProcessAffinityToCallingThread();
uint64_t GetThreadAffinityMask(uint32_t threadId);
std::vector<uint32_t> ProcessThreadIds();

}  // namespace vek::platform
