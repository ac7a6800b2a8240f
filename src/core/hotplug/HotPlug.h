// Hot-plug notification: the message-only windows of the kernel-driver and
// WinUSB backends, and the process-wide subscriber sets that fan each device
// arrival or removal out to the device lists.
//
// Window backends: one notify record per backend and process, created on
// first use and kept for the life of the process. Starting notification
// (USBSetNotifyCallback with a callback) creates the record's message-only
// window on the calling thread and registers it for the record's
// device-interface class; the window's procedure turns each arrival (0x8000)
// or removal (0x8004) into a temporary device info of the backend (the
// lower-cased device path) and calls the record's callback with it. Messages,
// and so every callback, are delivered only while the thread that created the
// window pumps its messages (platform/MessageQueue.h).
//
// Subscriber sets: one per provider (kernel driver, WinUSB, each device
// server host), so a list only ever hears of devices of its own backend and
// each provider's notification starts with its first subscriber and stops
// with its last. Subscribers are device lists and plain callbacks (a device
// server forwarding the events to its clients), in subscription order. The
// fan-out takes a copy of the set under the set's lock and then handles one
// subscriber at a time without holding it, skipping those that left
// meanwhile. A list's turn first updates the list, then runs the list's
// callback with copies, touching nothing of the list; a plain callback's
// turn is all update. A subscriber that leaves while its own turn runs on
// another thread waits in Unsubscribe until that turn's update ended
// (reporting every 5 s), then at most 5 s on the library clock for a list's
// callback (a callback that runs longer is reported and left to finish); one
// leaving from inside its own callback does not wait. Callbacks may
// therefore create and destroy device lists, their own included. The
// notification is stopped outside the set's lock (a backend's stop may wait
// for its notifying thread); subscribers that join meanwhile start it again
// once the stop returned.
//
// Contract:
// - USBSetNotifyCallback: any thread (the window belongs to the starting
//   thread and only that thread can destroy it; a stop from another thread
//   clears the callback and leaves the window without effect). 0, or
//   0xE01F0023 for a start while started or a stop while stopped (nothing
//   changes). Never blocks.
// - Subscribe / Unsubscribe: any thread; Unsubscribe may block while another
//   thread updates this list or runs its callback (see above). Statuses of starting and stopping the
//   notification are not reported (a list whose notification did not start
//   receives no events).
// - Nothing here throws into a window procedure; a list's callback that
//   throws is caught and traced by the message stand-in.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/hal/Backends.h"
#include "core/hal/Hal.h"
#include "platform/MessageQueue.h"

class CVekUsbList;

inline constexpr uint32_t kHotPlugArrival = 0x8000;
inline constexpr uint32_t kHotPlugRemoval = 0x8004;

struct vekusb_notify_record_t {
    vek::platform::Hwnd window = 0;
    vek::platform::DeviceNotifyHandle deviceNotification = 0;
    vekusb_hal_notify_t callback = nullptr;
    void* context = nullptr;
    std::string interfaceClass;
    vek::hal::DevinfoTable devinfoTable{};
    intptr_t (*windowProc)(vek::platform::Hwnd, uint32_t, uintptr_t, intptr_t) = nullptr;
    const char* windowClassName = "";
    // Guards the fields above against a start or stop on another thread
    // while the window procedure reads them.
    std::mutex mutex;
};

// The two window backends' records. The handle API reaches them through the
// notify routine (InstallNotifyRoutine): the kernel driver's provider starts
// VekUsb_zun_hal_SetNotifyCallback, "WINUSB" the WinUSB record.
vekusb_notify_record_t& VekUsb_zun_hal_NotifyRecord();
vekusb_notify_record_t& VekUsb_winusb_hal_NotifyRecord();

uint32_t VekUsb_zun_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context);
intptr_t VekUsb_zun_hal_NotifyWindowProc(vek::platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t VekUsb_winusb_hal_NotifyWindowProc(vek::platform::Hwnd window, uint32_t message, uintptr_t wParam,
                                            intptr_t lParam);

uint32_t USBSetNotifyCallback(vekusb_hal_notify_t callback, void* context, vekusb_notify_record_t& record);
// Registers the class, creates the window and registers it for the record's
// class; failures are traced and leave the record without a window.
void USBCreateNotifyWindow(vekusb_notify_record_t& record);
void USBDestroyNotifyWindow(vekusb_notify_record_t& record);
vek::platform::DeviceNotifyHandle USBRegisterDeviceNotification(vek::platform::Hwnd window, const std::string& interfaceClass);
void USBUnregisterDeviceNotification(vek::platform::DeviceNotifyHandle handle);
// The window procedure's body: every message answers 1.
intptr_t USBHandleDeviceChange(vek::platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                               vekusb_notify_record_t& record);

namespace vek::hotplug {

// Installs the window backends' notify routine into the handle API
// (VekUsb_hal_SetNotifyRoutine); done as the library loads, again harmless;
// any thread.
void InstallNotifyRoutine();

// A device info of the table for a device path (lower-cased), or null when
// the path is too long for a device info.
vekusb_hal_devinfo_t* MakeDeviceInfo(const vek::hal::DevinfoTable& table, const std::string& path);

// Subscriber sets (used by CVekUsbList).
void Subscribe(CVekUsbList* list, const char* provider);
void Unsubscribe(CVekUsbList* list, const char* provider);
// A plain subscriber: callback(context, event, info) for every arrival and
// removal of the provider, on the notifying thread; the info is the
// backend's and lives for the call only. Nothing is called for it once
// UnsubscribeCallback returned. A null callback does nothing.
void SubscribeCallback(vekusb_hal_notify_t callback, void* context, const char* provider);
void UnsubscribeCallback(vekusb_hal_notify_t callback, void* context, const char* provider);
// The subscriber callback: context is the provider's set.
void OnDeviceChange(void* context, uint32_t event, vekusb_hal_devinfo_t* info);

// Tests: subscribers of the provider and whether its notification runs.
size_t SubscriberCount(const char* provider);
bool NotificationRunning(const char* provider);

}  // namespace vek::hotplug
