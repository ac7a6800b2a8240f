// Event handles: the process's numbers for events that are handed to a driver
// (a driver that signals an event of its caller is given the event's handle
// in an I/O control and references the event by it, as the system does).
//
// Contract:
// - Any thread may call any function; none blocks beyond a short lock.
// - RegisterEventHandle() gives a new handle (never 0, never reused within
//   the process) for a non-null event, 0 for null.
// - ReferenceEventHandle() gives the event of an open handle, null for 0, an
//   unknown or a closed handle: a driver checks what it was given.
// - CloseEventHandle() closes a handle; false when it was not open. Holders
//   of a reference keep the event alive; signalling it then reaches nobody
//   who still waits by the handle.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Event.h"

namespace vek::platform {

using EventHandle = uint64_t;

EventHandle RegisterEventHandle(std::shared_ptr<Event> event);
std::shared_ptr<Event> ReferenceEventHandle(EventHandle handle);
bool CloseEventHandle(EventHandle handle);

}  // namespace vek::platform
