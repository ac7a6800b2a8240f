// Library threads: started with a name and a priority request, stopped
// cooperatively, joined within a time-out. There is no way to kill one.
//
// Contract:
// - Start(), Join() and the destructor belong to the owner (one thread at a
//   time); RequestStop(), StopRequested(), Running() and OnItsOwnThread() may
//   be called from any thread (the state they read is published atomically).
//   Start() on a Thread that is not running returns at once; the new thread
//   begins its body only after Start() has returned (it names itself,
//   applies its priority and the process's affinity mask, CpuSets.h, and
//   runs the body). It returns false when the thread is already running or
//   the system refuses a new thread; nothing runs then.
// - The name is kept whole for traces (Name(), CurrentThreadName()); the
//   system's thread name (seen by debuggers and ps) is its first 15 bytes.
// - The priority uses the system's numbering (kThreadPriorityNormal 0 ...
//   kThreadPriorityTimeCritical 15). Lowering is always honoured; raising
//   needs the right to do so, and without it the thread quietly runs at normal
//   priority (one trace line per process says so, Start() still succeeds).
// - The body gets a stop token; RequestStop() (any thread, never blocks) sets
//   it. A body must look at it and return: stops are cooperative.
// - An exception leaving the body is caught and traced; it never escapes the
//   thread.
// - Join(timeoutMs) blocks the caller until the thread has finished or the
//   time-out passes on the library clock; returns whether it has finished
//   (true also when it never started). Joining from the thread itself returns
//   false at once. After a false Join the thread keeps running; call Join
//   again later.
// - The destructor requests the stop and, if the body has not finished,
//   leaves the system thread to end on its own: whatever the body captured by
//   shared ownership stays alive until it has left. Owners join before they
//   free what the body uses by plain reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/Clock.h"

namespace vek::platform {

inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityAboveNormal = 1;
inline constexpr int kThreadPriorityHighest = 2;
inline constexpr int kThreadPriorityTimeCritical = 15;

// Sets the calling thread's priority (the numbering above); false, nothing
// changed and nothing traced, when the system refuses it (raising needs the
// right to). For threads that report a refused raise themselves.
bool SetCurrentThreadPriority(int priority);
// Tests only: every raise above normal through SetCurrentThreadPriority is
// refused while set, as on a system that does not grant the right.
void RefusePriorityRaisesForTesting(bool refuse);

// The system's thread name: the first 15 bytes of the full name.
std::string SystemThreadName(const std::string& fullName);
// The full name of the calling thread if it is a library thread, else "".
const std::string& CurrentThreadName();
// The system's id of the calling thread.
uint32_t CurrentThreadId();

class Thread {
public:
    using Body = std::function<void(std::stop_token)>;

    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start(std::string name, int priority, Body body);
    void RequestStop();
    bool StopRequested() const;
    bool Join(Millis timeoutMs);
    // Started and not yet finished.
    bool Running() const;
    // Whether the caller runs on this Thread's system thread (its body).
    bool OnItsOwnThread() const;
    const std::string& Name() const { return m_name; }

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s);
    std::atomic<std::shared_ptr<State>> m_state;
    std::thread m_thread;
    std::string m_name;
};

}  // namespace vek::platform
