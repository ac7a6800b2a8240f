/*
 * Maps numbers to shared events in one process-wide table guarded by a mutex. An entry owns a
 * reference from registration until it is closed, and a lookup hands out a further one.
 */
#include "platform/EventHandles.h"

#include <mutex>
#include <unordered_map>

namespace vek::platform {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<EventHandle, std::shared_ptr<Event>> events;
    // Handles run 0x1000, 0x1004, 0x1008 and so on; closing one does not give its number back.
    EventHandle next = 0x1000;
};

HandleTable& Table()
{
    // Never destroyed: drivers may still look handles up from static destructors.
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

EventHandle RegisterEventHandle(std::shared_ptr<Event> event)
{
    if (!event) {
        return 0;
    }
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    const EventHandle handle = t.next;
    t.next += 4;
    t.events.emplace(handle, std::move(event));
    return handle;
}

std::shared_ptr<Event> ReferenceEventHandle(EventHandle handle)
{
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    const auto it = t.events.find(handle);
    // The reference is copied under the lock, so a concurrent close cannot free the event in
    // between.
    return it == t.events.end() ? nullptr : it->second;
}

bool CloseEventHandle(EventHandle handle)
{
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    return t.events.erase(handle) != 0;
}

}  // namespace vek::platform
