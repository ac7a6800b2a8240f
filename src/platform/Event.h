// Events: the library's signalling objects, auto-reset or manual-reset, with
// waits on one or several of them under a time-out.
//
// Each event is backed by an eventfd that is readable exactly while the event
// is signalled, so a thread can poll() events and sockets together: put Fd()
// in the poll set with POLLIN and, when it reports readable, call TryAcquire()
// to take the signal (another waiter may have taken it first: then poll again).
//
// Contract:
// - Any thread may call any operation at any time; events are usually held by
//   shared_ptr from several threads, and the last owner frees the eventfd.
//   Destroying an event while a thread still waits on it is the caller's
//   fault (hold a shared_ptr for the wait).
// - Set(), Reset(), IsSet() and TryAcquire() never block (beyond a short
//   internal lock) and never fail.
// - Set() on a signalled event changes nothing (no count: two Sets release one
//   waiter of an auto-reset event). An auto-reset event wakes exactly one
//   waiter per Set() and is non-signalled again afterwards; a manual-reset
//   event stays signalled, releasing every waiter, until Reset().
// - Wait() and WaitForMultiple() block the calling thread until the wait is
//   satisfied or the time-out passes on the library clock (timeoutMs 0: look
//   once; negative: without limit). On a virtual clock they look at the time
//   every few real milliseconds, so a test that advances the clock expires
//   them; nothing advances virtual time on their behalf.
// - Results: kWaitObject0 + index (the lowest signalled index for "any"; 0
//   for "all"), kWaitTimeout, or kWaitFailed for an empty list, a null entry,
//   an event named twice in an "all" wait, or a failing poll().
// - A wait for all takes the events only when all are signalled at the same
//   moment (atomically under their locks); it never consumes some of them and
//   then gives up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Clock.h"

namespace vek::platform {

// Wait results, numbered like the system's.
inline constexpr uint32_t kWaitObject0 = 0x00000000;
inline constexpr uint32_t kWaitAbandoned0 = 0x00000080;
inline constexpr uint32_t kWaitTimeout = 0x00000102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

class Event {
public:
    // Throws std::system_error when no eventfd can be created.
    Event(bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The shared-ownership form; nullptr (no throw) when no eventfd can be had.
    static std::shared_ptr<Event> Create(bool manualReset, bool initialState) noexcept;

    void Set();
    void Reset();
    // Whether the event is signalled now, without taking the signal.
    bool IsSet() const;
    // Takes the signal if the event is signalled: an auto-reset event becomes
    // non-signalled. Returns whether it was signalled.
    bool TryAcquire();

    uint32_t Wait(Millis timeoutMs);

    bool ManualReset() const { return m_manualReset; }
    // Readable (POLLIN) while signalled. Owned by the event: never read,
    // write or close it.
    int Fd() const { return m_fd; }

private:
    friend uint32_t WaitForMultiple(std::span<Event* const>, bool, Millis);
    bool AcquireLocked();  // m_mutex held

    const bool m_manualReset;
    int m_fd = -1;
    mutable std::mutex m_mutex;
    bool m_signalled = false;
};

uint32_t WaitForMultiple(std::span<Event* const> events, bool waitAll, Millis timeoutMs);
uint32_t WaitForMultiple(const std::vector<std::shared_ptr<Event>>& events, bool waitAll, Millis timeoutMs);

}  // namespace vek::platform
