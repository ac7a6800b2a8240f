/*
 * Gives each thread a message queue, and windows whose procedures run on the thread that owns
 * them. A process-wide registry maps classes, windows, thread ids and device registrations;
 * posting looks up the target there and appends to its queue. The owner takes messages out through
 * one shared routine, which first runs pending broadcasts and then searches for a posted message
 * that passes the filter. A generation counter in the queue lets a blocked reader notice a change
 * that came after its last search. The registry mutex is taken before a queue mutex, and both are
 * released before a window procedure runs.
 */
#include "platform/MessageQueue.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/Event.h"
#include "platform/SystemErrorText.h"
#include "platform/Thread.h"

namespace vek::platform {
namespace {

// One queue slot. Posted messages and broadcasts share the deque, and the sent flag decides which
// search in Take() finds the slot.
struct Entry {
    Msg msg;
    bool sent = false;  // a broadcast: delivered inside the pump, never returned
    // Keeps the broadcast data alive while queued and during the call; Take() passes its address
    // as lParam, so msg.lParam stays 0 here. Null for posted messages.
    std::shared_ptr<DeviceInterfaceBroadcast> payload;
};

struct Queue {
    explicit Queue(uint32_t id) : threadId(id), event(std::make_shared<Event>(true, false)) {}
    const uint32_t threadId;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    // Number of entries with sent == false, which is what the quota is checked against. Whoever
    // erases a posted entry must lower it.
    size_t posted = 0;
    uint64_t generation = 0;
    std::shared_ptr<Event> event;

    void PushLocked(Entry e)
    {
        if (!e.sent)
            ++posted;
        entries.push_back(std::move(e));
        ChangedLocked();
    }
    void ChangedLocked()
    {
        // Must grow on every change to entries: GetMessage() sleeps until this differs from the
        // value of its last search. The event mirrors whether entries is empty, so it too is
        // updated under the queue mutex.
        ++generation;
        if (entries.empty())
            event->Reset();
        else
            event->Set();
        changed.notify_all();
    }
};

struct Window {
    uint32_t owner;
    WindowProc proc;
    void* userData;
    // Shared with the owner thread's holder, so a post by window handle needs no lookup by thread
    // id.
    std::shared_ptr<Queue> queue;
};

struct Notification {
    Hwnd hwnd;
    std::string interfaceClass;  // lower case
};

// Lock order: registry, then a queue.
struct Registry {
    std::mutex mutex;
    std::map<std::string, WindowProc> classes;
    std::map<Hwnd, Window> windows;
    std::map<uint32_t, std::shared_ptr<Queue>> queues;
    std::map<DeviceNotifyHandle, Notification> notifications;
    Hwnd nextHwnd = 0x10000;
    DeviceNotifyHandle nextNotification = 0x1000;
};

// Never destroyed: threads that end during process exit still find it.
Registry& Reg()
{
    static Registry* r = new Registry;
    return *r;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char matters: tolower() is undefined for negative values other than
    // EOF, which a plain char above 0x7F may give.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void DropWindowLocked(Registry& r, Hwnd hwnd)
{
    r.windows.erase(hwnd);
    std::erase_if(r.notifications, [hwnd](const auto& kv) { return kv.second.hwnd == hwnd; });
}

// The calling thread's queue; it goes when the thread ends.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder()
    {
        if (!queue)
            return;
        Registry& r = Reg();
        std::lock_guard lock(r.mutex);
        r.queues.erase(queue->threadId);
        // Handles are collected first because DropWindowLocked() erases from the map being walked
        // here.
        std::vector<Hwnd> owned;
        for (const auto& [h, w] : r.windows)
            if (w.owner == queue->threadId)
                owned.push_back(h);
        for (Hwnd h : owned)
            DropWindowLocked(r, h);
    }
};
thread_local QueueHolder t_queue;

// Creates and registers the queue on first use; until then PostThreadMessage() to this thread
// finds nothing. It locks the registry, so callers must call it before taking that mutex
// themselves. The reference stays valid until the thread's holder is destroyed.
Queue& OwnQueue()
{
    if (!t_queue.queue) {
        auto q = std::make_shared<Queue>(CurrentThreadId());
        Registry& r = Reg();
        std::lock_guard lock(r.mutex);
        r.queues[q->threadId] = q;
        t_queue.queue = std::move(q);
    }
    return *t_queue.queue;
}

intptr_t CallProc(const WindowProc& proc, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    try {
        return proc(hwnd, message, wParam, lParam);
    } catch (const std::exception& e) {
        OutputDebugText(std::string("window procedure: unhandled exception: ") + e.what());
    } catch (...) {
        OutputDebugText("window procedure: unhandled exception");
    }
    return 0;
}

// The procedure of a window of the calling thread, or an empty one.
WindowProc OwnWindowProc(Hwnd hwnd)
{
    // Returns a copy, so the procedure can be called without the lock and stays alive even if it
    // destroys its own window.
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end() || it->second.owner != CurrentThreadId())
        return {};
    return it->second.proc;
}

bool Matches(const Msg& m, Hwnd hwnd, uint32_t minMessage, uint32_t maxMessage)
{
    if (m.message == kWmQuit)
        return true;  // a quit request passes every filter
    if (hwnd == kHwndThreadMessages ? m.hwnd != 0 : (hwnd != 0 && m.hwnd != hwnd))
        return false;
    // Only 0 and 0 together mean no range. With minimum 0x400 and maximum 0, no message can
    // satisfy both bounds, so only kWmQuit passes.
    return (minMessage == 0 && maxMessage == 0) || (m.message >= minMessage && m.message <= maxMessage);
}

// Delivers pending broadcasts, then looks for a posted message. *generation
// is the queue's state at the (unsuccessful) look.
bool Take(Queue& q, Msg* out, Hwnd hwnd, uint32_t minMessage, uint32_t maxMessage, bool remove, uint64_t* generation)
{
    // Each broadcast restarts the search from the beginning, because the procedure runs unlocked
    // and may have changed the queue, leaving old iterators invalid.
    for (;;) {
        std::unique_lock lock(q.mutex);
        auto sent = std::find_if(q.entries.begin(), q.entries.end(), [](const Entry& e) { return e.sent; });
        if (sent != q.entries.end()) {
            Entry e = std::move(*sent);
            q.entries.erase(sent);
            q.ChangedLocked();
            lock.unlock();
            // The window may have gone once the lock was released; the procedure is then empty and
            // the broadcast is dropped. The local entry holds the payload until the call returns.
            if (WindowProc proc = OwnWindowProc(e.msg.hwnd))
                CallProc(proc, e.msg.hwnd, e.msg.message, e.msg.wParam, reinterpret_cast<intptr_t>(e.payload.get()));
            continue;
        }
        // No broadcast can turn up here: the lock has been held since the search above found none.
        auto it = std::find_if(q.entries.begin(), q.entries.end(),
                               [&](const Entry& e) { return Matches(e.msg, hwnd, minMessage, maxMessage); });
        // The generation is read under the same lock as the failed search, so a push after this
        // point is seen as a change and cannot be missed.
        if (it == q.entries.end()) {
            *generation = q.generation;
            return false;
        }
        if (out)
            *out = it->msg;
        if (remove) {
            q.entries.erase(it);
            --q.posted;
            q.ChangedLocked();
        }
        return true;
    }
}

uint32_t PostTo(Queue& q, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool quota)
{
    std::lock_guard lock(q.mutex);
    // With 10000 messages posted the next is refused; queued broadcasts do not count towards this.
    if (quota && q.posted >= kMaxPostedMessages)
        return kErrorNotEnoughQuota;
    q.PushLocked(Entry{Msg{hwnd, message, wParam, lParam, GetTickCount()}, false, nullptr});
    return kErrorSuccess;
}

void SetError(uint32_t* error, uint32_t value)
{
    if (error)
        *error = value;
}

}  // namespace

uint32_t RegisterWindowClass(const std::string& className, WindowProc proc)
{
    if (className.empty() || !proc)
        return kErrorInvalidParameter;
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.classes.emplace(className, std::move(proc)).second ? kErrorSuccess : kErrorClassAlreadyExists;
}

uint32_t UnregisterWindowClass(const std::string& className)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.classes.erase(className) ? kErrorSuccess : kErrorClassDoesNotExist;
}

Hwnd CreateMessageWindow(const std::string& className, void* userData, uint32_t* error)
{
    // Must come before the registry lock, since OwnQueue() takes that same non-recursive mutex.
    Queue& q = OwnQueue();
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    auto cls = r.classes.find(className);
    if (cls == r.classes.end()) {
        SetError(error, kErrorClassDoesNotExist);
        return 0;
    }
    const Hwnd h = r.nextHwnd++;
    // The window gets its own copy of the procedure, so unregistering the class later leaves
    // existing windows working.
    r.windows.emplace(h, Window{q.threadId, cls->second, userData, t_queue.queue});
    SetError(error, kErrorSuccess);
    return h;
}

uint32_t DestroyWindow(Hwnd hwnd)
{
    Registry& r = Reg();
    WindowProc proc;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(hwnd);
        if (it == r.windows.end())
            return kErrorInvalidWindowHandle;
        if (it->second.owner != CurrentThreadId())
            return kErrorAccessDenied;
        proc = it->second.proc;
    }
    // Called without a lock, so the procedure may post, or even destroy this window. That is why
    // the handle is looked up again below.
    CallProc(proc, hwnd, kWmDestroy, 0, 0);
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end())
        return kErrorSuccess;  // destroyed from its own kWmDestroy
    // Copied because dropping the window destroys the entry that holds this pointer.
    std::shared_ptr<Queue> q = it->second.queue;
    DropWindowLocked(r, hwnd);
    // The registry is still locked, and posts to a window need it, so nothing new for this window
    // can slip in during the sweep.
    std::lock_guard qlock(q->mutex);
    for (auto e = q->entries.begin(); e != q->entries.end();) {
        if (e->msg.hwnd == hwnd) {
            if (!e->sent)
                --q->posted;
            e = q->entries.erase(e);
        } else {
            ++e;
        }
    }
    q->ChangedLocked();
    return kErrorSuccess;
}

bool IsWindow(Hwnd hwnd)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.windows.count(hwnd) != 0;
}

void* GetWindowUserData(Hwnd hwnd)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? nullptr : it->second.userData;
}

uint32_t GetWindowThreadId(Hwnd hwnd)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? 0 : it->second.owner;
}

uint32_t PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (hwnd == 0)
        return PostTo(OwnQueue(), 0, message, wParam, lParam, true);
    Registry& r = Reg();
    // Held across PostTo() so the window cannot be destroyed between the lookup and the push.
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end())
        return kErrorInvalidWindowHandle;
    return PostTo(*it->second.queue, hwnd, message, wParam, lParam, true);
}

uint32_t PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(threadId);
    if (it == r.queues.end())
        return kErrorInvalidThreadId;
    return PostTo(*it->second, 0, message, wParam, lParam, true);
}

void PostQuitMessage(int exitCode)
{
    // Skips the quota, so a full queue still accepts the quit. The code is sign-extended: -1
    // becomes all ones in wParam and casts back to -1.
    PostTo(OwnQueue(), 0, kWmQuit, static_cast<uintptr_t>(static_cast<intptr_t>(exitCode)), 0, false);
}

int GetMessage(Msg* msg, Hwnd hwnd, uint32_t minMessage, uint32_t maxMessage)
{
    Queue& q = OwnQueue();
    Msg m;
    for (;;) {
        uint64_t generation = 0;
        if (Take(q, &m, hwnd, minMessage, maxMessage, true, &generation))
            break;
        std::unique_lock lock(q.mutex);
        // Waits for a change rather than for a non-empty queue: messages that fail the filter stay
        // queued, and testing for emptiness would spin on them.
        q.changed.wait(lock, [&] { return q.generation != generation; });
    }
    if (msg)
        *msg = m;
    return m.message == kWmQuit ? 0 : 1;
}

bool PeekMessage(Msg* msg, Hwnd hwnd, uint32_t minMessage, uint32_t maxMessage, uint32_t removeFlags)
{
    uint64_t generation = 0;
    return Take(OwnQueue(), msg, hwnd, minMessage, maxMessage, (removeFlags & kPmRemove) != 0, &generation);
}

bool WaitMessage(Millis timeoutMs)
{
    Queue& q = OwnQueue();
    const Deadline deadline(timeoutMs);
    std::unique_lock lock(q.mutex);
    // Any entry ends the wait, including one already seen by a peek that did not remove it. The
    // loop covers spurious wake-ups and slices that end before the deadline.
    while (q.entries.empty()) {
        if (deadline.Expired())
            return false;
        const Millis slice = deadline.RealSlice();
        if (slice < 0)
            q.changed.wait(lock);
        else
            q.changed.wait_for(lock, std::chrono::milliseconds(slice));
    }
    return true;
}

intptr_t DispatchMessage(const Msg& msg)
{
    if (msg.hwnd == 0)
        return 0;
    // A window owned by another thread yields an empty procedure, so the result is 0 and nothing
    // is called.
    WindowProc proc = OwnWindowProc(msg.hwnd);
    return proc ? CallProc(proc, msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

std::shared_ptr<Event> ThreadQueueEvent() { return OwnQueue().event; }

DeviceNotifyHandle RegisterDeviceNotification(Hwnd hwnd, const std::string& interfaceClass, uint32_t* error)
{
    if (interfaceClass.empty()) {
        SetError(error, kErrorInvalidParameter);
        return 0;
    }
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    if (r.windows.count(hwnd) == 0) {
        SetError(error, kErrorInvalidWindowHandle);
        return 0;
    }
    const DeviceNotifyHandle h = r.nextNotification++;
    // Stored in lower case to match the lowered class that BroadcastDeviceChange() compares with.
    r.notifications.emplace(h, Notification{hwnd, Lower(interfaceClass)});
    SetError(error, kErrorSuccess);
    return h;
}

uint32_t UnregisterDeviceNotification(DeviceNotifyHandle handle)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.notifications.erase(handle) ? kErrorSuccess : kErrorInvalidHandle;
}

size_t BroadcastDeviceChange(const std::string& interfaceClass, uintptr_t event, const std::string& devicePath)
{
    const std::string cls = Lower(interfaceClass);
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    size_t reached = 0;
    for (const auto& [handle, n] : r.notifications) {
        if (n.interfaceClass != cls)
            continue;
        auto w = r.windows.find(n.hwnd);
        if (w == r.windows.end())
            continue;
        auto payload = std::make_shared<DeviceInterfaceBroadcast>();
        payload->classGuid = interfaceClass;
        payload->name = devicePath;
        std::lock_guard qlock(w->second.queue->mutex);
        // Pushed directly rather than through PostTo(), so a queue full of posted messages does
        // not hold back a broadcast. Delivery happens later on the owner's thread; this call does
        // not wait for it.
        w->second.queue->PushLocked(Entry{Msg{n.hwnd, kWmDeviceChange, event, 0, GetTickCount()}, true, payload});
        ++reached;
    }
    return reached;
}

}  // namespace vek::platform
