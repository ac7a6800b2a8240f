/*
 * Keeps a flag and an eventfd in step under one mutex, so that a waiter decides by the flag and
 * sleeps on the descriptor. Single and multiple waits share one loop: look at the events under
 * their locks, take what satisfies the wait, check the deadline, then poll. A readable descriptor
 * is only a reason to look again, because another thread may take the signal first.
 */
#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <system_error>
#include <thread>

namespace vek::platform {
namespace {

// The eventfd counter mirrors the signalled flag: 1 while signalled, 0 else.
void RaiseFd(int fd)
{
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read returns the whole counter and zeroes it, so the descriptor stops being readable.
// Callers hold the event's mutex and have seen it signalled.
void DrainFd(int fd)
{
    uint64_t value = 0;
    while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// A slice too long for poll's int is cut to INT_MAX; the wait loop then simply looks again and
// polls for the rest.
int PollTimeout(Millis slice)
{
    if (slice < 0)
        return -1;
    return slice > INT_MAX ? INT_MAX : static_cast<int>(slice);
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : m_manualReset(manualReset)
{
    // Non-blocking, because the descriptor is read and written with m_mutex held. The counter
    // starts at 0, matching m_signalled.
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    if (initialState)
        Set();
}

Event::~Event()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState) noexcept
{
    try {
        return std::make_shared<Event>(manualReset, initialState);
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Event::Set()
{
    std::lock_guard lock(m_mutex);
    // Writing again would add to the counter and break its match with the flag.
    if (m_signalled)
        return;
    m_signalled = true;
    RaiseFd(m_fd);
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    if (!m_signalled)
        return;
    m_signalled = false;
    DrainFd(m_fd);
}

bool Event::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

bool Event::TryAcquire()
{
    std::lock_guard lock(m_mutex);
    return AcquireLocked();
}

bool Event::AcquireLocked()
{
    if (!m_signalled)
        return false;
    // A manual-reset event keeps both flag and counter, so its descriptor stays readable for the
    // other waiters.
    if (!m_manualReset) {
        m_signalled = false;
        DrainFd(m_fd);
    }
    return true;
}

uint32_t Event::Wait(Millis timeoutMs)
{
    Event* self = this;
    return WaitForMultiple(std::span<Event* const>(&self, 1), false, timeoutMs);
}

uint32_t WaitForMultiple(std::span<Event* const> events, bool waitAll, Millis timeoutMs)
{
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end())
        return kWaitFailed;
    std::vector<Event*> sorted;
    if (waitAll) {
        sorted.assign(events.begin(), events.end());
        std::sort(sorted.begin(), sorted.end());
        // A repeated event would have its mutex locked twice by this thread. A wait for any locks
        // one event at a time, so it accepts repeats and reports the first index.
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return kWaitFailed;
    }

    // Takes every event if all are signalled at this moment. Concurrent waits
    // for all lock in the same (address) order, so they cannot deadlock.
    std::vector<std::unique_lock<std::mutex>> locks;
    const auto acquireAll = [&] {
        for (Event* e : sorted)
            locks.emplace_back(e->m_mutex);
        // Checked in full before anything is taken: with A signalled and B not, A keeps its
        // signal.
        const bool all = std::all_of(sorted.begin(), sorted.end(), [](Event* e) { return e->m_signalled; });
        if (all)
            for (Event* e : sorted)
                e->AcquireLocked();
        // The locks must go before the poll, or Set() could not get in to end the wait.
        locks.clear();
        return all;
    };
    std::vector<pollfd> fds;
    const Deadline deadline(timeoutMs);
    for (;;) {
        if (waitAll) {
            if (acquireAll())
                return kWaitObject0;
        } else {
            // With events 1 and 2 of three signalled, this returns kWaitObject0 + 1 and leaves
            // event 2 untouched.
            for (size_t i = 0; i < events.size(); ++i)
                if (events[i]->TryAcquire())
                    return kWaitObject0 + static_cast<uint32_t>(i);
        }
        // Comes after the look, so a time-out of 0 can still succeed.
        if (deadline.Expired())
            return kWaitTimeout;

        // For "all", watch only those not signalled yet: the signalled ones
        // would make poll return at once. If one of them is taken meanwhile,
        // the next look finds it missing and watches it again.
        fds.clear();
        for (Event* e : events)
            if (!waitAll || !e->IsSet())
                fds.push_back(pollfd{e->Fd(), POLLIN, 0});
        if (fds.empty()) {
            std::this_thread::yield();  // all were signalled but taken before we could lock them
            continue;
        }
        if (poll(fds.data(), fds.size(), PollTimeout(deadline.RealSlice())) < 0 && errno != EINTR)
            return kWaitFailed;
    }
}

uint32_t WaitForMultiple(const std::vector<std::shared_ptr<Event>>& events, bool waitAll, Millis timeoutMs)
{
    std::vector<Event*> raw;
    raw.reserve(events.size());
    // A null pointer is passed on as null and makes the whole wait return kWaitFailed.
    for (const auto& e : events)
        raw.push_back(e.get());
    return WaitForMultiple(std::span<Event* const>(raw), waitAll, timeoutMs);
}

}  // namespace vek::platform
