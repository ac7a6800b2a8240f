// Helpers of the status poll tests: a recorder for the loop callbacks, a
// bounded wait on the library clock, and device names unique per process.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace vek::testing {

using Packet = std::vector<uint8_t>;

// Collects what a loop hands to its callbacks (the worker thread writes, the
// test reads).
struct PollRecorder {
    std::mutex mutex;
    std::vector<Packet> packets;
    std::vector<platform::Millis> idles;

    static void Data(void* context, const uint8_t* data, uint32_t length)
    {
        auto* self = static_cast<PollRecorder*>(context);
        std::lock_guard lock(self->mutex);
        self->packets.emplace_back(data, data + length);
    }
    static void Idle(void* context)
    {
        auto* self = static_cast<PollRecorder*>(context);
        std::lock_guard lock(self->mutex);
        self->idles.push_back(platform::NowMs());
    }
    std::vector<Packet> Packets()
    {
        std::lock_guard lock(mutex);
        return packets;
    }
    size_t PacketCount()
    {
        std::lock_guard lock(mutex);
        return packets.size();
    }
    size_t IdleCount()
    {
        std::lock_guard lock(mutex);
        return idles.size();
    }
};

// Polls the condition on the library clock (system clock: real time) for at
// most timeoutMs.
inline bool WaitUntil(const std::function<bool()>& condition, platform::Millis timeoutMs = 5000)
{
    const platform::Deadline deadline(timeoutMs);
    while (!condition()) {
        if (deadline.Expired())
            return false;
        platform::SleepMs(1);
    }
    return true;
}

// The same in real time, for tests that hold virtual time still. True as
// soon as one evaluation holds (that one is the answer, not a later one).
inline bool RealWaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    for (int i = 0; i < timeoutMs; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// A count that other threads change (pending reads of an endpoint, readers):
// its value once it has stayed the same for settleMs of real time (at most
// boundMs in all, then its last value). A reader re-arms its read right
// after each packet, so a count read at the instant a packet arrived can be
// one short; a second reader shows as a count that settles above one.
inline size_t SettledCount(const std::function<size_t()>& count, int settleMs = 30, int boundMs = 5000)
{
    size_t value = count();
    int stable = 0;
    for (int i = 0; i < boundMs && stable < settleMs; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t now = count();
        stable = now == value ? stable + 1 : 0;
        value = now;
    }
    return value;
}

// The threads of this process whose system name is `name` (the first 15
// bytes of a library thread's name).
inline size_t ThreadsNamed(const std::string& name)
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                ++n;
        }
        closedir(dir);
    }
    return n;
}

// The system name of the status poll loops' workers.
inline const std::string kStatusPipeThread = "VekUsb status p";

// Serials (and so device ids, mutex and mailslot names) of their own for each
// test, as test cases run in parallel processes.
inline std::string UniqueSerial(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + std::to_string(getpid()) + "N" + std::to_string(counter++);
}

// A status packet numbered i (first byte, then a fill).
inline Packet NumberedPacket(uint32_t i, size_t size = 8)
{
    Packet p(size, static_cast<uint8_t>(0xA0 + (i % 16)));
    p[0] = static_cast<uint8_t>(i);
    if (size > 1)
        p[1] = static_cast<uint8_t>(i >> 8);
    return p;
}

inline std::vector<Packet> NumberedPackets(uint32_t first, uint32_t count, size_t size = 8)
{
    std::vector<Packet> v;
    for (uint32_t i = first; i < first + count; ++i)
        v.push_back(NumberedPacket(i, size));
    return v;
}

}  // namespace vek::testing
