// What a process holds, as the remote tests compare it before and after a
// row or round: open descriptors (/proc/self/fd), threads (/proc/self/task)
// and resident memory (VmRSS of /proc/self/status); and the soft descriptor
// limit, raised when a test needs more connections than it allows.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vek::remote::test {

struct ProcessResources {
    int64_t fds = -1;
    int64_t threads = -1;
    int64_t rssKiB = -1;

    std::string Text() const
    {
        return std::to_string(fds) + " " + std::to_string(threads) + " " + std::to_string(rssKiB);
    }
};

// Entries of a /proc directory (without "." and ".."; the directory's own
// descriptor not counted).
inline int64_t CountEntries(const char* path)
{
    DIR* dir = opendir(path);
    if (!dir)
        return -1;
    int64_t n = 0;
    while (const dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    closedir(dir);
    return std::strcmp(path, "/proc/self/fd") == 0 ? n - 1 : n;
}

inline ProcessResources OwnResources()
{
    ProcessResources r;
    r.fds = CountEntries("/proc/self/fd");
    r.threads = CountEntries("/proc/self/task");
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                r.rssKiB = std::strtoll(line + 6, nullptr, 10);
        std::fclose(f);
    }
    return r;
}

// Raises the soft descriptor limit to at least `wanted` (as far as the hard
// limit allows); the limit now in force.
inline uint64_t RaiseDescriptorLimit(uint64_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return uint64_t(limit.rlim_cur);
}

}  // namespace vek::remote::test
