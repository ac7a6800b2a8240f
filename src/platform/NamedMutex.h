// Named mutexes shared between processes (the "Global\..." request locks and
// status-sharing locks): recursive for the owning thread, waited for with a
// time-out on the library clock, and abandoned when the owner dies holding it.
//
// Each name is a process-shared robust pthread mutex in a POSIX shared-memory
// segment named by SystemObjectName("mutex", name, NamedMutexScope()), mode
// 0600: only the user's own processes can open it. With VEKUSB_SHARED_GROUP
// naming a group of the process, the segment is the group's (mode 0660), so
// that the members' processes share the locks. A segment that exists but
// belongs to another user (group), or can be reached by others, is refused.
//
// Contract:
// - Open(): any thread; blocks only while another process initialises the
//   same segment (microseconds; at most 2 s on the library clock, then
//   kErrorSemTimeout). Returns nullptr with *error set on failure:
//   kErrorInvalidParameter (empty name), kErrorFilenameExcedRange (longer than
//   kMaxNamedMutexName), kErrorAccessDenied (the segment is not the user's
//   own, or open fails for lack of rights), kErrorInvalidHandle (the segment
//   holds another name or is not a mutex), kErrorNoSystemResources (no shared
//   memory). On success *error is kErrorSuccess when this call created the
//   mutex, kErrorAlreadyExists when it existed.
// - Several NamedMutex objects of one name in one process share one mapping.
//   When the last of them goes and no thread of the process holds the mutex,
//   the mapping goes too, and the segment is removed from the system when no
//   other process has it open (each process that maps it holds a shared
//   record lock on it, which the system drops however the process ends) and
//   no one holds the mutex. A segment a thread still holds stays mapped for
//   the life of the process. A later Open() of the name makes a new segment;
//   an opener that meets a segment being removed waits for the removal and
//   makes the new one. A process forked (without exec) from one that has the
//   segment open shares its parent's presence and never removes it.
//   RemoveNamedMutex() removes a name at once (tests and tools).
// - Wait(): any thread; blocks until acquired or timeoutMs passes on the
//   library clock (0: try once; negative: without limit). Results:
//   kWaitObject0 (acquired; again +1 recursion when the caller owns it),
//   kWaitAbandoned0 (acquired, the previous owner thread or process died
//   holding it: callers treat it as acquired), kWaitTimeout, kWaitFailed.
// - Release(): the owning thread; never blocks. kErrorSuccess, or
//   kErrorNotOwner when the calling thread does not own the mutex (nothing is
//   unlocked then).
// - A thread that ends while owning the mutex abandons it: the next waiter
//   gets kWaitAbandoned0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace vek::platform {

inline constexpr size_t kMaxNamedMutexName = 260;

class NamedMutex {
public:
    static std::shared_ptr<NamedMutex> Open(std::string_view name, uint32_t* error = nullptr);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    uint32_t Wait(Millis timeoutMs);
    uint32_t Release();
    const std::string& Name() const { return m_name; }

    struct Shared;   // the layout in shared memory
    struct Segment;  // the process's hold on one segment

private:
    NamedMutex(std::string name, std::string shm, Segment* segment);
    void Took();

    std::string m_name;
    std::string m_shm;
    Segment* m_segment;
    Shared* m_shared;
};

// Unlinks the segment of this name (tests and tools). Processes that have it
// open keep using it; a later Open() makes a new one.
bool RemoveNamedMutex(std::string_view name);

}  // namespace vek::platform
