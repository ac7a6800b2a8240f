#include "platform/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <system_error>

#include "platform/CpuSets.h"
#include "platform/DebugOutput.h"
#include "platform/Event.h"

namespace vek::platform {

struct Thread::State {
    std::stop_source stop;
    Event finished{true, false};
    // Held by Start() until the Thread object knows its system thread: the
    // body never runs before Start() has returned to its owner.
    std::mutex published;
    std::string name;
    int priority = kThreadPriorityNormal;
    Body body;
};

namespace {

thread_local std::string t_name;
// The state of the library thread running on this system thread (null on
// other threads): a Thread tells a join from its own thread by it.
thread_local const void* t_current = nullptr;
std::atomic<bool> g_priorityDenialTraced{false};

// The nice value that stands for a priority of the system's numbering.
int NiceFor(int priority)
{
    if (priority >= kThreadPriorityTimeCritical)
        return -20;
    if (priority >= kThreadPriorityHighest)
        return -10;
    if (priority >= kThreadPriorityAboveNormal)
        return -5;
    if (priority == kThreadPriorityNormal)
        return 0;
    if (priority >= kThreadPriorityBelowNormal)
        return 5;
    if (priority >= kThreadPriorityLowest)
        return 10;
    return 19;
}

void ApplyPriority(const std::string& name, int priority)
{
    const int nice = NiceFor(priority);
    if (nice == 0)
        return;
    // On Linux a thread's nice value is its own (the id is the thread's).
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0)
        return;
    if (!g_priorityDenialTraced.exchange(true))
        OutputDebugText("thread " + name + ": priority " + std::to_string(priority) +
                        " not allowed here, running at normal priority");
}

}  // namespace

void Thread::Run(const std::shared_ptr<State>& s)
{
    { std::lock_guard published(s->published); }
    t_current = s.get();
    t_name = s->name;
    pthread_setname_np(pthread_self(), SystemThreadName(s->name).c_str());
    ApplyPriority(s->name, s->priority);
    ApplyProcessAffinityToCallingThread();
    try {
        s->body(s->stop.get_token());
    } catch (const std::exception& e) {
        OutputDebugText("thread " + s->name + ": unhandled exception: " + e.what());
    } catch (...) {
        OutputDebugText("thread " + s->name + ": unhandled exception");
    }
    s->body = nullptr;  // free the body's captures before the owner hears of the end
    s->finished.Set();
}

namespace {
std::atomic<bool> g_refuseRaises{false};
}  // namespace

bool SetCurrentThreadPriority(int priority)
{
    const int nice = NiceFor(priority);
    if (nice < 0 && g_refuseRaises.load())
        return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

void RefusePriorityRaisesForTesting(bool refuse) { g_refuseRaises.store(refuse); }

std::string SystemThreadName(const std::string& fullName) { return fullName.substr(0, 15); }

const std::string& CurrentThreadName() { return t_name; }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

Thread::~Thread()
{
    const std::shared_ptr<State> state = m_state.load();
    if (!state)
        return;
    state->stop.request_stop();
    if (m_thread.joinable()) {
        if (state->finished.IsSet() && t_current != state.get())
            m_thread.join();
        else
            m_thread.detach();
    }
}

bool Thread::Start(std::string name, int priority, Body body)
{
    if (Running() || !body)
        return false;
    if (m_thread.joinable())
        m_thread.join();  // finished: only the system thread's exit is left
    auto state = std::make_shared<State>();
    state->name = name;
    state->priority = priority;
    state->body = std::move(body);
    // Published before the thread starts, so that whatever the body does with
    // this object (a join from itself, a stop request) sees its own state.
    std::unique_lock published(state->published);
    const std::shared_ptr<State> previous = m_state.exchange(state);
    m_name = std::move(name);
    try {
        m_thread = std::thread([state] { Run(state); });
    } catch (const std::system_error& e) {
        OutputDebugText("thread " + m_name + ": cannot start: " + e.what());
        m_state.store(previous);
        return false;
    }
    return true;
}

void Thread::RequestStop()
{
    if (const std::shared_ptr<State> state = m_state.load())
        state->stop.request_stop();
}

bool Thread::StopRequested() const
{
    const std::shared_ptr<State> state = m_state.load();
    return state && state->stop.stop_requested();
}

bool Thread::Running() const
{
    const std::shared_ptr<State> state = m_state.load();
    return state && !state->finished.IsSet();
}

bool Thread::OnItsOwnThread() const
{
    const std::shared_ptr<State> state = m_state.load();
    return state && t_current == state.get();
}

bool Thread::Join(Millis timeoutMs)
{
    const std::shared_ptr<State> state = m_state.load();
    if (!state)
        return true;
    if (t_current == state.get())
        return false;
    if (state->finished.Wait(timeoutMs) != kWaitObject0)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

}  // namespace vek::platform
