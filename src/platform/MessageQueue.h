// Thread message queues and message-only windows: the way hot-plug and status
// events reach the thread that asked for them. Each thread that pumps has one
// queue (made on its first call to GetMessage, PeekMessage,
// CreateMessageWindow or ThreadQueueEvent, dropped when it ends). Windows are
// message-only: a class with a window procedure, created on a thread, and
// served only while that thread pumps.
//
// Contract:
// - PostMessage(), PostThreadMessage(), BroadcastDeviceChange(): any thread;
//   never block (beyond short internal locks). A queue holds at most
//   kMaxPostedMessages posted messages; beyond that posting fails with
//   kErrorNotEnoughQuota and the message is not queued.
// - GetMessage(), PeekMessage(), DispatchMessage(), CreateMessageWindow(),
//   DestroyWindow(): the calling thread works on its own queue and windows
//   only. GetMessage() blocks until a message for the filter arrives (it
//   returns 0 for kWmQuit, 1 otherwise); PeekMessage() never blocks.
// - Device-change broadcasts are not queued messages: like messages sent from
//   another thread, they are delivered to the window procedure inside the
//   owner's next GetMessage()/PeekMessage() call (whatever its filter), before
//   any posted message is returned. The DeviceInterfaceBroadcast that lParam
//   points to lives for that call only.
// - Window procedures run on the owner thread, never under an internal lock:
//   they may post, create and destroy windows. An exception leaving a window
//   procedure is caught and traced (the call returns 0).
// - DestroyWindow() (owner thread only, else kErrorAccessDenied) calls the
//   procedure with kWmDestroy, drops every message still queued for the
//   window and its device-change registrations; handles are never reused, so
//   a late post to it fails with kErrorInvalidWindowHandle. A thread that ends
//   takes its windows and queue with it (without kWmDestroy).
// - Statuses: kErrorSuccess, kErrorInvalidWindowHandle, kErrorInvalidThreadId
//   (no such thread queue), kErrorNotEnoughQuota, kErrorClassAlreadyExists,
//   kErrorClassDoesNotExist, kErrorInvalidParameter, kErrorAccessDenied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace vek::platform {

class Event;

using Hwnd = uintptr_t;  // 0: no window (a thread message)
using DeviceNotifyHandle = uintptr_t;

inline constexpr Hwnd kHwndThreadMessages = ~Hwnd{0};  // filter: thread messages only

inline constexpr uint32_t kWmNull = 0x0000;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmApp = 0x8000;

inline constexpr uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDbtDevtypDeviceInterface = 5;

inline constexpr size_t kMaxPostedMessages = 10000;

inline constexpr uint32_t kPmNoRemove = 0x0000;
inline constexpr uint32_t kPmRemove = 0x0001;

struct Msg {
    Hwnd hwnd = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t time = 0;  // GetTickCount() when posted
};

// What lParam points to for kWmDeviceChange.
struct DeviceInterfaceBroadcast {
    uint32_t deviceType = kDbtDevtypDeviceInterface;
    std::string classGuid;  // the interface class as broadcast
    std::string name;       // the device-interface path
};

using WindowProc = std::function<intptr_t(Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// Window classes are process-wide.
uint32_t RegisterWindowClass(const std::string& className, WindowProc proc);
uint32_t UnregisterWindowClass(const std::string& className);

// Creates a message-only window of the class on the calling thread; 0 on
// failure (*error says why). userData is kept for GetWindowUserData().
Hwnd CreateMessageWindow(const std::string& className, void* userData = nullptr, uint32_t* error = nullptr);
uint32_t DestroyWindow(Hwnd hwnd);
bool IsWindow(Hwnd hwnd);
void* GetWindowUserData(Hwnd hwnd);
// The owner thread of a window (0 when there is none).
uint32_t GetWindowThreadId(Hwnd hwnd);

// hwnd 0 posts a thread message to the calling thread.
uint32_t PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
uint32_t PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);

// Filters: hwnd 0 any message, kHwndThreadMessages thread messages only, else
// that window's; message range min..max, both 0 for all.
int GetMessage(Msg* msg, Hwnd hwnd = 0, uint32_t minMessage = 0, uint32_t maxMessage = 0);
bool PeekMessage(Msg* msg, Hwnd hwnd = 0, uint32_t minMessage = 0, uint32_t maxMessage = 0,
                 uint32_t removeFlags = kPmRemove);
// Waits (library clock) until the calling thread's queue holds a message or a
// broadcast; whether one is there.
bool WaitMessage(Millis timeoutMs);
// Calls the window procedure of msg.hwnd (a window of the calling thread);
// returns its result, 0 for thread messages and unknown windows.
intptr_t DispatchMessage(const Msg& msg);
// Signalled while the calling thread's queue is not empty: for waits on
// events, sockets and messages together.
std::shared_ptr<Event> ThreadQueueEvent();

// Device-change registration of a window for one interface class (compared
// without regard to case), and the broadcast the emulator calls on plug and
// unplug. Broadcast returns how many windows it reached.
DeviceNotifyHandle RegisterDeviceNotification(Hwnd hwnd, const std::string& interfaceClass, uint32_t* error = nullptr);
uint32_t UnregisterDeviceNotification(DeviceNotifyHandle handle);
size_t BroadcastDeviceChange(const std::string& interfaceClass, uintptr_t event, const std::string& devicePath);

}  // namespace vek::platform
