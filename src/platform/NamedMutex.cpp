#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/Event.h"
#include "platform/ObjectNames.h"
#include "platform/SystemErrorText.h"

namespace vek::platform {

struct NamedMutex::Shared {
    std::atomic<uint32_t> ready;  // kReadyMagic once initialised
    uint32_t nameLength;
    pthread_mutex_t mutex;
    char name[kMaxNamedMutexName];
};

namespace {

constexpr uint32_t kReadyMagic = 0x564D5458;  // "VMTX"
static_assert(std::atomic<uint32_t>::is_always_lock_free);

std::string ShmName(std::string_view name, const ObjectScope& scope)
{
    return "/" + SystemObjectName("mutex", name, scope);
}

// Whether a segment may be trusted: the user's own and closed to everyone
// else, or (group scope) the group's and closed to everyone outside it.
bool Trusted(const struct stat& st, const ObjectScope& scope)
{
    if (!S_ISREG(st.st_mode))
        return false;
    if (scope.group)
        return st.st_gid == scope.id && (st.st_mode & 007) == 0;
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The process's mappings by segment name, kept for the process's lifetime.
std::mutex g_mapsMutex;
std::map<std::string, NamedMutex::Shared*, std::less<>> g_maps;

void Set(uint32_t* error, uint32_t value)
{
    if (error)
        *error = value;
}

bool InitMutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Takes the segment's set-up lock. Its holders keep it for microseconds; a
// process that hangs holding it does not hang us (2 s on the library clock).
bool LockForInit(int fd)
{
    const Deadline deadline(2000);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (deadline.Expired())
            return false;
        SleepMs(1);
    }
}

// Maps the segment, initialising it under an exclusive file lock if no one
// has yet (a creator that died half-way leaves it uninitialised: the next
// opener finishes the job).
NamedMutex::Shared* MapSegment(const std::string& shm, const std::string& name, const ObjectScope& scope,
                              uint32_t* error)
{
    int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, scope.group ? 0660 : 0600);
    if (fd < 0) {
        Set(error, errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorNoSystemResources);
        return nullptr;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (!LockForInit(fd)) {
        Set(error, kErrorSemTimeout);
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        Set(error, kErrorNoSystemResources);
        return nullptr;
    }
    if (scope.group && st.st_size == 0 && st.st_uid == geteuid()) {
        // Ours and new: hand it to the group (the umask may have taken its bits).
        if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(scope.id)) != 0 || fchmod(fd, 0660) != 0 ||
            fstat(fd, &st) != 0) {
            Set(error, kErrorAccessDenied);
            return nullptr;
        }
    }
    if (!Trusted(st, scope)) {
        Set(error, kErrorAccessDenied);
        return nullptr;
    }
    const size_t size = sizeof(NamedMutex::Shared);
    const bool created = st.st_size == 0;
    if (created && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        Set(error, kErrorNoSystemResources);
        return nullptr;
    }
    if (!created && static_cast<size_t>(st.st_size) != size) {
        Set(error, kErrorInvalidHandle);
        return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        Set(error, kErrorNoSystemResources);
        return nullptr;
    }
    auto* s = static_cast<NamedMutex::Shared*>(p);
    bool existed = true;
    if (s->ready.load(std::memory_order_acquire) != kReadyMagic) {
        existed = false;
        std::memset(s->name, 0, sizeof s->name);
        std::memcpy(s->name, name.data(), name.size());
        s->nameLength = static_cast<uint32_t>(name.size());
        if (!InitMutex(&s->mutex)) {
            munmap(p, size);
            Set(error, kErrorNoSystemResources);
            return nullptr;
        }
        s->ready.store(kReadyMagic, std::memory_order_release);
    } else if (s->nameLength != name.size() || std::memcmp(s->name, name.data(), name.size()) != 0) {
        munmap(p, size);  // another name with the same hash: not ours to use
        Set(error, kErrorInvalidHandle);
        return nullptr;
    }
    flock(fd, LOCK_UN);
    Set(error, existed ? kErrorAlreadyExists : kErrorSuccess);
    return s;
}

}  // namespace

std::shared_ptr<NamedMutex> NamedMutex::Open(std::string_view name, uint32_t* error)
{
    if (name.empty()) {
        Set(error, kErrorInvalidParameter);
        return nullptr;
    }
    if (name.size() > kMaxNamedMutexName) {
        Set(error, kErrorFilenameExcedRange);
        return nullptr;
    }
    const ObjectScope scope = NamedMutexScope();
    const std::string shm = ShmName(name, scope);
    std::lock_guard lock(g_mapsMutex);
    Shared* shared = nullptr;
    if (auto it = g_maps.find(shm); it != g_maps.end()) {
        shared = it->second;
        Set(error, kErrorAlreadyExists);
    } else {
        shared = MapSegment(shm, std::string(name), scope, error);
        if (!shared)
            return nullptr;
        g_maps.emplace(shm, shared);
    }
    return std::make_shared<NamedMutex>(std::string(name), shared);
}

uint32_t NamedMutex::Wait(Millis timeoutMs)
{
    pthread_mutex_t* m = &m_shared->mutex;
    const Deadline deadline(timeoutMs);
    for (;;) {
        int rc;
        const Millis slice = deadline.RealSlice();
        if (timeoutMs == 0 || slice == 0) {
            rc = pthread_mutex_trylock(m);
        } else if (slice < 0) {
            rc = pthread_mutex_lock(m);
        } else {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += static_cast<time_t>(slice / 1000);
            until.tv_nsec += static_cast<long>(slice % 1000) * 1'000'000L;
            if (until.tv_nsec >= 1'000'000'000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1'000'000'000L;
            }
            rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
        }
        switch (rc) {
        case 0:
            return kWaitObject0;
        case EOWNERDEAD:
            pthread_mutex_consistent(m);
            return kWaitAbandoned0;
        case EBUSY:
        case ETIMEDOUT:
            if (deadline.Expired())
                return kWaitTimeout;
            break;
        case EINTR:
            break;
        default:
            return kWaitFailed;  // ENOTRECOVERABLE, EAGAIN (recursion limit)
        }
    }
}

uint32_t NamedMutex::Release()
{
    return pthread_mutex_unlock(&m_shared->mutex) == 0 ? kErrorSuccess : kErrorNotOwner;
}

bool RemoveNamedMutex(std::string_view name)
{
    const std::string shm = ShmName(name, NamedMutexScope());
    std::lock_guard lock(g_mapsMutex);
    if (auto it = g_maps.find(shm); it != g_maps.end())
        g_maps.erase(it);  // the mapping itself stays: handles may still use it
    return shm_unlink(shm.c_str()) == 0;
}

}  // namespace vek::platform
