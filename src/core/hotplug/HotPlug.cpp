#include "core/hotplug/HotPlug.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/list/VekUsbList.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/SystemErrorText.h"

namespace platform = vek::platform;
using vek::hal::DevinfoTable;

namespace {


void InitRecord(vekusb_notify_record_t& r, std::string_view cls, DevinfoTable table,
                intptr_t (*proc)(platform::Hwnd, uint32_t, uintptr_t, intptr_t), const char* className)
{
    r.interfaceClass = std::string(cls);
    r.devinfoTable = table;
    r.windowProc = proc;
    r.windowClassName = className;
}

std::string SystemText(uint32_t error)
{
    return platform::SystemErrorText(error).value_or("");
}

}  // namespace

vekusb_notify_record_t& VekUsb_zun_hal_NotifyRecord()
{
    static vekusb_notify_record_t* record = [] {
        auto* r = new vekusb_notify_record_t;  // lives for the process
        InitRecord(*r, platform::kKernelDriverInterfaceClass, vek::hal::zun::GetDevinfoTable(),
                   VekUsb_zun_hal_NotifyWindowProc, "USBNotifyWnd");
        return r;
    }();
    return *record;
}

vekusb_notify_record_t& VekUsb_winusb_hal_NotifyRecord()
{
    static vekusb_notify_record_t* record = [] {
        auto* r = new vekusb_notify_record_t;
        InitRecord(*r, platform::kUsbDeviceInterfaceClass, vek::hal::winusb::GetDevinfoTable(),
                   VekUsb_winusb_hal_NotifyWindowProc, "WinUSBNotifyWnd");
        return r;
    }();
    return *record;
}

uint32_t VekUsb_zun_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context)
{
    return USBSetNotifyCallback(callback, context, VekUsb_zun_hal_NotifyRecord());
}

intptr_t VekUsb_zun_hal_NotifyWindowProc(platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return USBHandleDeviceChange(window, message, wParam, lParam, VekUsb_zun_hal_NotifyRecord());
}

intptr_t VekUsb_winusb_hal_NotifyWindowProc(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                                            intptr_t lParam)
{
    return USBHandleDeviceChange(window, message, wParam, lParam, VekUsb_winusb_hal_NotifyRecord());
}

uint32_t USBSetNotifyCallback(vekusb_hal_notify_t callback, void* context, vekusb_notify_record_t& record)
{
    bool set = false;
    {
        std::lock_guard lock(record.mutex);
        set = record.callback != nullptr;
    }
    if (callback) {
        if (set)
            return vek::Status_AlreadySet;
        USBCreateNotifyWindow(record);
        std::lock_guard lock(record.mutex);
        record.callback = callback;
        record.context = context;
        return 0;
    }
    if (!set)
        return vek::Status_AlreadySet;
    USBDestroyNotifyWindow(record);
    std::lock_guard lock(record.mutex);
    record.callback = nullptr;
    record.context = nullptr;
    return 0;
}

void USBCreateNotifyWindow(vekusb_notify_record_t& record)
{
    const uint32_t registered = platform::RegisterWindowClass(record.windowClassName, record.windowProc);
    if (registered != platform::kErrorSuccess && registered != platform::kErrorClassAlreadyExists) {
        VekUsb_Trace("Register Class failed: %d %s", static_cast<int>(registered), SystemText(registered).c_str());
        return;
    }
    uint32_t error = 0;
    const platform::Hwnd window = platform::CreateMessageWindow(record.windowClassName, nullptr, &error);
    if (window == 0)
        return;
    const platform::DeviceNotifyHandle handle = USBRegisterDeviceNotification(window, record.interfaceClass);
    std::lock_guard lock(record.mutex);
    record.window = window;
    record.deviceNotification = handle;
}

void USBDestroyNotifyWindow(vekusb_notify_record_t& record)
{
    platform::Hwnd window = 0;
    platform::DeviceNotifyHandle handle = 0;
    {
        std::lock_guard lock(record.mutex);
        window = std::exchange(record.window, 0);
        handle = std::exchange(record.deviceNotification, 0);
    }
    if (handle != 0)
        USBUnregisterDeviceNotification(handle);
    if (window != 0) {
        const uint32_t e = platform::DestroyWindow(window);
        if (e != platform::kErrorSuccess)
            VekUsb_Trace("DestroyWindow failed: %d %s", static_cast<int>(e), SystemText(e).c_str());
    }
    const uint32_t e = platform::UnregisterWindowClass(record.windowClassName);
    if (e != platform::kErrorSuccess)
        VekUsb_Trace("UnregisterClass failed: %d %s", static_cast<int>(e), SystemText(e).c_str());
}

platform::DeviceNotifyHandle USBRegisterDeviceNotification(platform::Hwnd window, const std::string& interfaceClass)
{
    return platform::RegisterDeviceNotification(window, interfaceClass);
}

void USBUnregisterDeviceNotification(platform::DeviceNotifyHandle handle)
{
    platform::UnregisterDeviceNotification(handle);
}

intptr_t USBHandleDeviceChange(platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                               vekusb_notify_record_t& record)
{
    if (message != platform::kWmDeviceChange ||
        (wParam != platform::kDbtDeviceArrival && wParam != platform::kDbtDeviceRemoveComplete) || lParam == 0)
        return 1;
    const auto* broadcast = reinterpret_cast<const platform::DeviceInterfaceBroadcast*>(lParam);
    if (broadcast->deviceType != platform::kDbtDevtypDeviceInterface)
        return 1;

    vekusb_hal_notify_t callback = nullptr;
    void* context = nullptr;
    DevinfoTable table{};
    {
        std::lock_guard lock(record.mutex);
        // A window left behind by a stop on another thread tells nobody.
        if (window != record.window)
            return 1;
        callback = record.callback;
        context = record.context;
        table = record.devinfoTable;
    }
    vekusb_hal_devinfo_t* info = vek::hotplug::MakeDeviceInfo(table, broadcast->name);
    if (!info)
        return 1;
    char path[vek::hal::kMaxDevicePathLength + 1] = {};
    VekUsb_hal_GetDeviceInfoName(info, path, sizeof path);
    const uint32_t event = static_cast<uint32_t>(wParam);
    if (event == kHotPlugArrival) {
        VekUsb_TraceDebug("A new USB device has been plugged\r\n");
        VekUsb_TraceDebug("Device path is: %s\r\n", path);
    } else {
        VekUsb_TraceDebug("The ZUNUSB device %s has been removed\r\n", path);
    }
    if (callback)
        callback(context, event, info);
    VekUsb_hal_FreeDeviceInfo(info);
    return 1;
}

namespace vek::hotplug {

namespace {

using platform::Deadline;
using platform::Millis;

uint32_t NotifyRoutine(vekusb_hal_notify_t callback, void* context, const char* provider)
{
    switch (hal::SelectProvider(provider)) {
    case hal::Provider::KernelDriver:
        return VekUsb_zun_hal_SetNotifyCallback(callback, context);
    case hal::Provider::WinUsb:
        return USBSetNotifyCallback(callback, context, VekUsb_winusb_hal_NotifyRecord());
    case hal::Provider::DeviceServer:
        break;
    }
    return Status_NotSupported;
}

// One subscriber of a provider's set: a list, or a plain callback with its
// context (a device server forwarding the events).
struct Subscriber {
    CVekUsbList* list = nullptr;
    vekusb_hal_notify_t callback = nullptr;
    void* context = nullptr;
    bool operator==(const Subscriber&) const = default;
};

// The subscribers of one provider.
struct SubscriberSet {
    std::optional<std::string> provider;  // nullopt: the kernel driver
    std::vector<Subscriber> subscribers;
    bool started = false;
    // A stop of the notification runs outside the lock (a backend's stop may
    // wait for its notifying thread, which takes the lock in the fan-out).
    bool stopping = false;
    // The subscribers whose turn of a fan-out runs now, on which thread, and
    // whether the turn is still updating the list (else it runs the list's
    // callback, which touches nothing of the list). A plain callback's whole
    // turn counts as an update.
    struct Turn {
        Subscriber subscriber;
        std::thread::id thread;
        bool updating;
    };
    std::vector<Turn> running;

    // Whether a turn of the subscriber runs on a thread other than the
    // caller's (only its update, or any part of it).
    bool RunsElsewhere(const Subscriber& s, bool updateOnly) const
    {
        return std::any_of(running.begin(), running.end(), [&](const Turn& t) {
            return t.subscriber == s && t.thread != std::this_thread::get_id() && (t.updating || !updateOnly);
        });
    }

    const char* ProviderText() const { return provider ? provider->c_str() : nullptr; }
};

// The process-wide lock over every set, their starts and stops.
std::mutex g_mutex;
std::condition_variable g_turnEnded;
// How long a list that goes waits for its callback running on another thread.
constexpr Millis kCallbackBoundMs = 5000;

// Sets live for the process: the notification callback holds their address.
SubscriberSet& SetOf(const char* provider)
{
    static auto* sets = new std::map<std::string, std::unique_ptr<SubscriberSet>>;
    std::string key;
    switch (hal::SelectProvider(provider)) {
    case hal::Provider::KernelDriver: key = "k"; break;
    case hal::Provider::WinUsb: key = "w"; break;
    case hal::Provider::DeviceServer: key = "r" + std::string(provider); break;
    }
    auto& slot = (*sets)[key];
    if (!slot) {
        slot = std::make_unique<SubscriberSet>();
        if (provider)
            slot->provider = std::string(provider);
    }
    return *slot;
}

}  // namespace

void InstallNotifyRoutine() { VekUsb_hal_SetNotifyRoutine(NotifyRoutine); }

namespace {
// Installed as the library loads: a caller of the handle API alone, who never
// makes a device list, has the hot-plug windows too.
[[maybe_unused]] const bool g_notifyRoutineInstalled = (InstallNotifyRoutine(), true);
}  // namespace

vekusb_hal_devinfo_t* MakeDeviceInfo(const hal::DevinfoTable& table, const std::string& path)
{
    if (!table.ops || !table.tag || path.size() > hal::kMaxDevicePathLength)
        return nullptr;
    // The serialised form: tag, the word 8, the NUL-terminated path, zeros.
    std::vector<uint8_t> image(12 + path.size() + 16, 0);
    std::copy(table.tag, table.tag + 8, image.begin());
    image[8] = 8;
    for (size_t i = 0; i < path.size(); ++i)
        image[12 + i] = static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(path[i])));
    return table.ops->DeserializeDeviceInfo(image.data(), static_cast<uint32_t>(image.size()));
}

namespace {

void Join(const Subscriber& subscriber, const char* provider)
{
    std::lock_guard lock(g_mutex);
    SubscriberSet& set = SetOf(provider);
    if (set.subscribers.empty() && !set.started && !set.stopping)
        set.started = VekUsb_provider_SetNotifyCallback(CVekUsbList::OnDeviceChange, &set, set.ProviderText()) == 0;
    set.subscribers.push_back(subscriber);
}

void Leave(const Subscriber& subscriber, const char* provider)
{
    std::unique_lock lock(g_mutex);
    SubscriberSet& set = SetOf(provider);
    std::erase(set.subscribers, subscriber);
    // An update of this list (or a plain callback) on another thread uses
    // what goes: wait for it (its device requests are bounded themselves),
    // reporting every 5 s.
    for (;;) {
        const Deadline report(kCallbackBoundMs);
        while (set.RunsElsewhere(subscriber, true) && !report.Expired())
            g_turnEnded.wait_for(lock, std::chrono::milliseconds(std::max<Millis>(report.RealSlice(), 1)));
        if (!set.RunsElsewhere(subscriber, true))
            break;
        VekUsb_Trace("device list: waiting for an update of the list on another thread\r\n");
    }
    // Its callback touches nothing of the list: wait a bounded while, so that
    // the caller may free what the callback uses once the list is gone.
    const Deadline bound(kCallbackBoundMs);
    while (set.RunsElsewhere(subscriber, false) && !bound.Expired())
        g_turnEnded.wait_for(lock, std::chrono::milliseconds(std::max<Millis>(bound.RealSlice(), 1)));
    if (set.RunsElsewhere(subscriber, false))
        VekUsb_Trace("device list: destroyed while its callback still runs on another thread\r\n");
    if (!set.subscribers.empty() || !set.started || set.stopping)
        return;
    // The stop outside the lock; subscribers that came meanwhile start the
    // notification again.
    set.started = false;
    set.stopping = true;
    lock.unlock();
    VekUsb_provider_SetNotifyCallback(nullptr, nullptr, set.ProviderText());
    lock.lock();
    set.stopping = false;
    if (!set.subscribers.empty())
        set.started = VekUsb_provider_SetNotifyCallback(CVekUsbList::OnDeviceChange, &set, set.ProviderText()) == 0;
}

}  // namespace

void Subscribe(CVekUsbList* list, const char* provider) { Join({list, nullptr, nullptr}, provider); }

void Unsubscribe(CVekUsbList* list, const char* provider) { Leave({list, nullptr, nullptr}, provider); }

void SubscribeCallback(vekusb_hal_notify_t callback, void* context, const char* provider)
{
    if (callback)
        Join({nullptr, callback, context}, provider);
}

void UnsubscribeCallback(vekusb_hal_notify_t callback, void* context, const char* provider)
{
    if (callback)
        Leave({nullptr, callback, context}, provider);
}

void OnDeviceChange(void* context, uint32_t event, vekusb_hal_devinfo_t* info)
{
    auto* set = static_cast<SubscriberSet*>(context);
    if (!set || !info)
        return;
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard lock(g_mutex);
        subscribers = set->subscribers;
    }
    for (const Subscriber& s : subscribers) {
        {
            std::lock_guard lock(g_mutex);
            if (std::find(set->subscribers.begin(), set->subscribers.end(), s) == set->subscribers.end())
                continue;  // left before its turn
            set->running.push_back({s, std::this_thread::get_id(), true});
        }
        const auto turnOf = [&] {
            return std::find_if(set->running.begin(), set->running.end(), [&](const SubscriberSet::Turn& t) {
                return t.subscriber == s && t.thread == std::this_thread::get_id();
            });
        };
        try {
            if (s.list) {
                CVekUsbList::PendingCallback pending = s.list->UpdateForDeviceChange(event, info);
                {
                    std::lock_guard lock(g_mutex);
                    if (const auto turn = turnOf(); turn != set->running.end())
                        turn->updating = false;
                }
                g_turnEnded.notify_all();
                pending.Run();  // from here on nothing of the list is touched
            } else {
                s.callback(s.context, event, info);
            }
        } catch (...) {
            VekUsb_Trace("device list callback failed\r\n");
        }
        {
            std::lock_guard lock(g_mutex);
            if (const auto turn = turnOf(); turn != set->running.end())
                set->running.erase(turn);
        }
        g_turnEnded.notify_all();
    }
}

size_t SubscriberCount(const char* provider)
{
    std::lock_guard lock(g_mutex);
    return SetOf(provider).subscribers.size();
}

bool NotificationRunning(const char* provider)
{
    std::lock_guard lock(g_mutex);
    return SetOf(provider).started;
}

}  // namespace vek::hotplug
