/*
 * Lists the online processors with a relative efficiency class, and applies a 64-bit affinity mask
 * to the threads of the process. The table is built from sysfs on first request and then served as
 * copies from a cache, unless a test table is installed; one mutex guards both. The affinity side
 * is separate: the last accepted mask sits in an atomic, which starting threads read to apply it
 * to themselves.
 */
#include "platform/CpuSets.h"

#include "platform/SystemErrorText.h"
#include "platform/Thread.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace vek::platform {
namespace {

constexpr uint32_t kCpuSetIdBase = 0x100;
constexpr uint32_t kMaxProcessors = 4096;  // more than any machine here; bounds a corrupt "online" list

std::optional<uint64_t> ReadNumber(const std::string& path)
{
    std::ifstream in(path);
    uint64_t v = 0;
    if (!(in >> v))
        return std::nullopt;
    return v;
}

// "0-3,8,10-11" -> processor numbers.
std::vector<uint32_t> ParseList(const std::string& text)
{
    std::vector<uint32_t> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        char* end = nullptr;
        const unsigned long lo = std::strtoul(part.c_str(), &end, 10);
        unsigned long hi = lo;
        if (end == part.c_str())
            continue;
        if (*end == '-')
            hi = std::strtoul(end + 1, nullptr, 10);
        // A reversed range such as "5-2" is dropped whole, and so is one reaching 4096 or more,
        // which also keeps the loop below from filling memory.
        if (hi < lo || hi >= kMaxProcessors)
            continue;
        for (unsigned long c = lo; c <= hi; ++c)
            out.push_back(static_cast<uint32_t>(c));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Ranks each processor's value among the distinct values; all 0 when any is
// missing.
void AssignClasses(std::vector<CpuSetInfo>& sets, const std::vector<std::optional<uint64_t>>& values)
{
    // Leaves the classes at the 0 that ReadCpuSets gave them. A partial ranking would compare
    // processors with known values against ones without.
    if (std::any_of(values.begin(), values.end(), [](const auto& v) { return !v; }))
        return;
    std::set<uint64_t> distinct;
    for (const auto& v : values)
        distinct.insert(*v);
    // The rank has to fit the 8-bit class field.
    if (distinct.size() > 255)
        return;
    // The sorted set makes the position the rank: values 1024, 446, 1024 give the set {446, 1024}
    // and classes 1, 0, 1. Both vectors must hold the same processors in the same order.
    for (size_t i = 0; i < sets.size(); ++i)
        sets[i].efficiencyClass = static_cast<uint8_t>(std::distance(distinct.begin(), distinct.find(*values[i])));
}

std::mutex g_mutex;
std::optional<std::vector<CpuSetInfo>> g_table;
std::optional<std::vector<CpuSetInfo>> g_testTable;

// Zero means that no mask has been set, which is unambiguous because SetProcessAffinityMask
// rejects zero.
std::atomic<uint64_t> g_processMask{0};

cpu_set_t SetOf(uint64_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned i = 0; i < 64; ++i)
        if (mask & (uint64_t{1} << i))
            CPU_SET(i, &set);
    return set;
}

// Thread 0 stands for the calling thread, as sched_setaffinity defines it.
bool ApplyTo(pid_t thread, uint64_t mask)
{
    const cpu_set_t set = SetOf(mask);
    return sched_setaffinity(thread, sizeof set, &set) == 0;
}

}  // namespace

std::vector<uint32_t> ProcessThreadIds()
{
    std::vector<uint32_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return {CurrentThreadId()};
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(e->d_name, &end, 10);
        // Accepts only names that are numbers throughout, which skips "." and "..".
        if (end != e->d_name && *end == '\0')
            ids.push_back(static_cast<uint32_t>(id));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

uint32_t SetProcessAffinityMask(uint64_t mask)
{
    if (mask == 0)
        return kErrorInvalidParameter;
    // The calling thread first: a mask the system refuses changes nothing.
    if (!ApplyTo(0, mask))
        return kErrorInvalidParameter;
    // Stored before the walk, so a thread starting during it can already pick up the new mask
    // through ApplyProcessAffinityToCallingThread.
    g_processMask.store(mask);
    // Every other thread; threads that start meanwhile inherit the mask from
    // a thread already set, or apply it themselves (library threads), so
    // two passes that find no new thread cover them all.
    std::set<uint32_t> done{CurrentThreadId()};
    for (bool found = true; found;) {
        found = false;
        for (uint32_t id : ProcessThreadIds()) {
            // An id already handled is skipped, so the outer loop ends once a pass over the task
            // list brings nothing new.
            if (!done.insert(id).second)
                continue;
            found = true;
            ApplyTo(static_cast<pid_t>(id), mask);  // a thread that just ended is no failure
        }
    }
    return kErrorSuccess;
}

uint64_t ProcessAffinityMask() { return g_processMask.load(); }

void ApplyProcessAffinityToCallingThread()
{
    if (const uint64_t mask = g_processMask.load())
        ApplyTo(0, mask);
}

uint64_t GetThreadAffinityMask(uint32_t threadId)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Zero reports failure, for example for a thread that has ended. Processors from 64 up have no
    // bit in the result.
    if (sched_getaffinity(static_cast<pid_t>(threadId), sizeof set, &set) != 0)
        return 0;
    uint64_t mask = 0;
    for (unsigned i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set))
            mask |= uint64_t{1} << i;
    return mask;
}

std::vector<CpuSetInfo> ReadCpuSets(const std::string& cpuRoot)
{
    std::vector<uint32_t> cpus;
    {
        std::ifstream in(cpuRoot + "/online");
        std::string line;
        if (std::getline(in, line))
            cpus = ParseList(line);
    }
    // Without a readable list, processors are numbered from 0 by the online count. The clamp turns
    // a failed sysconf, -1, into one processor, so the table is never empty.
    if (cpus.empty()) {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long c = 0; c < std::clamp(n, 1L, static_cast<long>(kMaxProcessors)); ++c)
            cpus.push_back(static_cast<uint32_t>(c));
    }
    std::vector<CpuSetInfo> sets;
    std::vector<std::optional<uint64_t>> capacity, maxFreq;
    for (uint32_t c : cpus) {
        sets.push_back(CpuSetInfo{kCpuSetIdBase + c, c, 0});
        const std::string dir = cpuRoot + "/cpu" + std::to_string(c);
        capacity.push_back(ReadNumber(dir + "/cpu_capacity"));
        maxFreq.push_back(ReadNumber(dir + "/cpufreq/cpuinfo_max_freq"));
    }
    // Capacity is used only if every processor reports it, otherwise maximum frequency is used for
    // all; the two scales cannot be ranked against each other.
    const bool haveCapacity = std::all_of(capacity.begin(), capacity.end(), [](const auto& v) { return v.has_value(); });
    AssignClasses(sets, haveCapacity ? capacity : maxFreq);
    return sets;
}

std::vector<CpuSetInfo> GetSystemCpuSets()
{
    std::lock_guard lock(g_mutex);
    if (g_testTable)
        return *g_testTable;
    // Read once and kept, so processors that go online or offline later do not show up. The lock
    // is held during the read, so concurrent first callers do not build it twice.
    if (!g_table)
        g_table = ReadCpuSets("/sys/devices/system/cpu");
    return *g_table;
}

void SetCpuSetsForTesting(std::optional<std::vector<CpuSetInfo>> table)
{
    std::lock_guard lock(g_mutex);
    // An empty optional removes the test table and makes the cached system table visible again.
    g_testTable = std::move(table);
}

}  // namespace vek::platform
