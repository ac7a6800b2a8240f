#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace

// One segment as this process holds it: the mapping, the open descriptor
// that carries the process's presence lock, the handles open on it and the
// holds its threads took through them.
struct NamedMutex::Segment {
    NamedMutex::Shared* shared = nullptr;
    int fd = -1;
    pid_t opener = 0;     // the process that opened fd (a forked child shares it)
    size_t handles = 0;   // guarded by g_mapsMutex
    std::atomic<int> held{0};
};

namespace {

using Segment = NamedMutex::Segment;

// The process's segments by segment name. A segment leaves the table when its
// last handle closes and no thread of the process holds it.
std::mutex g_mapsMutex;
std::map<std::string, std::unique_ptr<Segment>, std::less<>> g_maps;
// Segments that RemoveNamedMutex() took out of the table while handles still
// used them: unmapped when their last handle goes.
std::vector<std::unique_ptr<Segment>> g_removed;

// The holds of the calling thread, by segment: a thread releases only what it
// holds (the mutex is never unlocked by a thread that does not own it).
thread_local std::map<const NamedMutex::Shared*, uint32_t> t_owned;

// The presence lock: every process that uses a segment holds a shared
// record lock on its first byte (open-file-description locks: released when
// the process ends, however it ends). A process may remove the segment only
// when it can turn its own into an exclusive lock, that is when no other
// process holds one.
bool PresenceLock(int fd, short type, bool wait)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0;
}

// The segment's file locks are held by another process for microseconds
// (set-up, removal). Their waits run on real time, not on the library clock:
// they wait for another process, and a virtual test clock must neither move
// because of them nor run their bound out in a few spins.
class ShortLockWait {
public:
    bool Expired() const { return std::chrono::steady_clock::now() >= m_end; }
    void Pause() const { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

private:
    std::chrono::steady_clock::time_point m_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
};

// Takes the shared presence lock; a remover holds the exclusive one for
// microseconds, so the wait is short (at most 2 s).
bool TakePresence(int fd)
{
    const ShortLockWait wait;
    for (;;) {
        if (PresenceLock(fd, F_RDLCK, false))
            return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        if (wait.Expired())
            return false;
        wait.Pause();
    }
}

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
// process that hangs holding it does not hang us (2 s).
bool LockForInit(int fd)
{
    const ShortLockWait wait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (wait.Expired())
            return false;
        wait.Pause();
    }
}

// Maps the segment, initialising it under an exclusive file lock if no one
// has yet (a creator that died half-way leaves it uninitialised: the next
// opener finishes the job), and takes the process's presence lock on it. A
// segment that another process removed meanwhile (its last user) is left
// for a new one of the name.
std::unique_ptr<Segment> MapSegment(const std::string& shm, const std::string& name, const ObjectScope& scope,
                                    uint32_t* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, scope.group ? 0660 : 0600);
        if (fd < 0) {
            Set(error, errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorNoSystemResources);
            return nullptr;
        }
        struct Closer {
            int fd;
            ~Closer()
            {
                if (fd >= 0)
                    close(fd);
            }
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
        if (st.st_nlink == 0)
            continue;  // removed by its last user between our open and our lock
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
        if (!TakePresence(fd)) {
            Set(error, kErrorSemTimeout);
            return nullptr;
        }
        if (fstat(fd, &st) != 0 || st.st_nlink == 0)
            continue;  // its last user removed it while we waited for the presence lock
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            Set(error, kErrorNoSystemResources);
            return nullptr;
        }
        auto* shared = static_cast<NamedMutex::Shared*>(p);
        bool existed = true;
        if (shared->ready.load(std::memory_order_acquire) != kReadyMagic) {
            existed = false;
            std::memset(shared->name, 0, sizeof shared->name);
            std::memcpy(shared->name, name.data(), name.size());
            shared->nameLength = static_cast<uint32_t>(name.size());
            if (!InitMutex(&shared->mutex)) {
                munmap(p, size);
                Set(error, kErrorNoSystemResources);
                return nullptr;
            }
            shared->ready.store(kReadyMagic, std::memory_order_release);
        } else if (shared->nameLength != name.size() || std::memcmp(shared->name, name.data(), name.size()) != 0) {
            munmap(p, size);  // another name with the same hash: not ours to use
            Set(error, kErrorInvalidHandle);
            return nullptr;
        }
        flock(fd, LOCK_UN);
        auto segment = std::make_unique<Segment>();
        segment->shared = shared;
        segment->fd = fd;
        segment->opener = getpid();
        closer.fd = -1;  // the segment keeps it
        Set(error, existed ? kErrorAlreadyExists : kErrorSuccess);
        return segment;
    }
    Set(error, kErrorSemTimeout);  // removed again and again under us
    return nullptr;
}

// The last handle of the process closed and no thread of it holds the
// mutex: unmaps the segment, and removes it from the system when no other
// process uses it (an exclusive presence lock) and no one holds the mutex.
// g_mapsMutex held.
void CloseSegment(const std::string& shm, Segment& segment)
{
    NamedMutex::Shared* shared = segment.shared;
    // A forked child shares its parent's presence lock: only the opener may
    // decide that no other process uses the segment.
    if (segment.opener == getpid() && PresenceLock(segment.fd, F_WRLCK, false)) {
        const int rc = pthread_mutex_trylock(&shared->mutex);
        if (rc == EOWNERDEAD)
            pthread_mutex_consistent(&shared->mutex);
        if (rc == 0 || rc == EOWNERDEAD) {
            shm_unlink(shm.c_str());
            pthread_mutex_unlock(&shared->mutex);
        }
    }
    munmap(shared, sizeof(NamedMutex::Shared));
    close(segment.fd);  // also drops the presence lock
}

// One blocking attempt of at most slice ms of real time. The monotonic clock
// keeps a change of the wall clock from stretching or cutting the wait. The
// ThreadSanitizer build polls with trylock instead: the sanitizer intercepts
// neither the clock form nor (for an abandoned mutex) the outcome of the
// timed form, and would see the lock taken nowhere and every release as a
// stray unlock.
int TimedLock(pthread_mutex_t* m, Millis slice)
{
#if defined(VEK_TSAN)
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
    for (;;) {
        const int rc = pthread_mutex_trylock(m);
        if (rc != EBUSY || std::chrono::steady_clock::now() >= end)
            return rc == EBUSY ? ETIMEDOUT : rc;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
#else
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(slice / 1000);
    until.tv_nsec += static_cast<long>(slice % 1000) * 1'000'000L;
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000L;
    }
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
#endif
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
    Segment* segment = nullptr;
    if (auto it = g_maps.find(shm); it != g_maps.end()) {
        segment = it->second.get();
        Set(error, kErrorAlreadyExists);
    } else {
        std::unique_ptr<Segment> made = MapSegment(shm, std::string(name), scope, error);
        if (!made)
            return nullptr;
        segment = made.get();
        g_maps.emplace(shm, std::move(made));
    }
    ++segment->handles;
    return std::shared_ptr<NamedMutex>(new NamedMutex(std::string(name), shm, segment));
}

NamedMutex::NamedMutex(std::string name, std::string shm, Segment* segment)
    : m_name(std::move(name)), m_shm(std::move(shm)), m_segment(segment), m_shared(segment->shared)
{
}

NamedMutex::~NamedMutex()
{
    std::lock_guard lock(g_mapsMutex);
    if (--m_segment->handles != 0 || m_segment->held.load() != 0)
        return;  // still in use here (a thread that holds it keeps the mapping)
    const auto it = g_maps.find(m_shm);
    if (it != g_maps.end() && it->second.get() == m_segment) {
        CloseSegment(m_shm, *m_segment);
        g_maps.erase(it);
        return;
    }
    // Taken out by RemoveNamedMutex(): its name is gone already.
    munmap(m_segment->shared, sizeof(Shared));
    close(m_segment->fd);
    std::erase_if(g_removed, [&](const auto& s) { return s.get() == m_segment; });
}

uint32_t NamedMutex::Wait(Millis timeoutMs)
{
    pthread_mutex_t* m = &m_shared->mutex;
    const Deadline deadline(timeoutMs);
    for (;;) {
        int rc;
        const Millis slice = deadline.RealSlice();
        if (timeoutMs == 0 || slice == 0)
            rc = pthread_mutex_trylock(m);
        else if (slice < 0)
            rc = pthread_mutex_lock(m);
        else
            rc = TimedLock(m, slice);
        switch (rc) {
        case 0:
            Took();
            return kWaitObject0;
        case EOWNERDEAD:
            pthread_mutex_consistent(m);
            Took();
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

void NamedMutex::Took()
{
    ++t_owned[m_shared];
    ++m_segment->held;
}

uint32_t NamedMutex::Release()
{
    const auto it = t_owned.find(m_shared);
    if (it == t_owned.end() || it->second == 0)
        return kErrorNotOwner;
    if (pthread_mutex_unlock(&m_shared->mutex) != 0)
        return kErrorNotOwner;
    if (--it->second == 0)
        t_owned.erase(it);
    --m_segment->held;
    return kErrorSuccess;
}

bool RemoveNamedMutex(std::string_view name)
{
    const std::string shm = ShmName(name, NamedMutexScope());
    std::lock_guard lock(g_mapsMutex);
    if (auto it = g_maps.find(shm); it != g_maps.end()) {
        Segment& segment = *it->second;
        if (segment.handles == 0) {
            munmap(segment.shared, sizeof(NamedMutex::Shared));  // a thread's hold outlived its handles
            close(segment.fd);
        } else {
            g_removed.push_back(std::move(it->second));  // the handles still use the mapping
        }
        g_maps.erase(it);
    }
    return shm_unlink(shm.c_str()) == 0;
}

}  // namespace vek::platform
