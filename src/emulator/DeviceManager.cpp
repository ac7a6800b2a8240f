/*
 * Keeps the list of plugged devices and turns plug, unplug, port cycles and re-enumerations into
 * changes of that list followed by broadcasts. Attach and Detach make the list changes under the
 * state's mutex; Broadcast, driver start and device handlers run after it is released, because
 * they may call back into the manager and the mutex is not recursive. Delayed successors have no
 * timer: they wait in arrivals until an open or an enumeration finds them due. Opening resolves a
 * path to a device and its driver under the lock, then lets the driver create the file outside it.
 */
#include "emulator/DeviceManager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/Clock.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator {
namespace {

using platform::LowerCasePath;

bool UsableSerial(const std::string& serial)
{
    // The serial becomes part of a path, so the allowed set leaves out '\' and '#', which separate
    // the path's parts.
    if (serial.empty() || serial.size() > 64)
        return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

bool UsableClass(const std::string& cls)
{
    return !cls.empty() && cls.find('\\') == std::string::npos && cls.find('#') == std::string::npos;
}

// One entry of the plugged list. Detach hands the whole entry out, so its bindings and port can be
// used to bring the device or its successor back.
struct PluggedDevice {
    std::shared_ptr<EmulatedDevice> device;
    std::vector<Binding> bindings;
    std::string instanceId;
    std::string serialKey;  // lower-case serial the instance id uses, or empty
    uint32_t port = 0;
    bool awaitingCycle = false;  // a re-enumeration waits for the next port cycle

    // "\\?\usb#vid_...#...#{class}" in the case given.
    std::string PathFor(const std::string& cls) const
    {
        std::string p = "\\\\?\\" + instanceId;
        // The first four characters are the prefix, which must keep its backslashes. With the id
        // "USB\VID_1234&PID_0001\SN0001" the result starts with
        // "\\?\USB#VID_1234&PID_0001#SN0001#".
        std::replace(p.begin() + 4, p.end(), '\\', '#');
        return p + "#" + cls;
    }
};

// A successor that arrives once its time has come.
struct Arrival {
    // Still needed after the device left: its restart handler runs at the arrival, and it is
    // plugged itself when successor is null.
    std::shared_ptr<EmulatedDevice> old;
    std::shared_ptr<EmulatedDevice> successor;
    std::vector<Binding> bindings;
    uint32_t port = 0;
    platform::Millis due = 0;
};

// Works on an entry the caller holds outside the list, so no lock is needed and a removal can
// still be announced after the entry was erased.
void Broadcast(const PluggedDevice& entry, uint32_t event)
{
    for (const Binding& b : entry.bindings)
        platform::NotifyDeviceChange(b.interfaceClass, event, entry.PathFor(b.interfaceClass));
}

}  // namespace

// Shared between the manager and the device-file seam. It must be owned by a shared_ptr, since
// Attach takes a weak reference to it for the re-enumeration hook.
struct DeviceManager::State : platform::DeviceFileDriver, std::enable_shared_from_this<DeviceManager::State> {
    mutable std::mutex mutex;
    std::vector<PluggedDevice> plugged;  // plug order
    std::vector<Arrival> arrivals;       // successors waiting for their time
    uint32_t nextPort = 1;

    const PluggedDevice* Find(const EmulatedDevice& d) const
    {
        for (const auto& p : plugged)
            if (p.device.get() == &d)
                return &p;
        return nullptr;
    }
    PluggedDevice* Find(const EmulatedDevice& d)
    {
        for (auto& p : plugged)
            if (p.device.get() == &d)
                return &p;
        return nullptr;
    }

    // Plugs the device (port 0: a new one); the entry to broadcast goes to out.
    bool Attach(const std::shared_ptr<EmulatedDevice>& device, std::vector<Binding> bindings, uint32_t port,
                PluggedDevice& out)
    {
        if (!device || bindings.empty())
            return false;
        for (size_t i = 0; i < bindings.size(); ++i) {
            if (!UsableClass(bindings[i].interfaceClass))
                return false;
            // Classes that differ only in case count as duplicates: paths are compared in lower
            // case, so Resolve could never reach the second one.
            for (size_t k = 0; k < i; ++k)
                if (LowerCasePath(bindings[k].interfaceClass) == LowerCasePath(bindings[i].interfaceClass))
                    return false;
            if (!bindings[i].driver)
                bindings[i].driver = std::make_shared<BasicDriverModel>();
        }
        PluggedDevice entry;
        {
            std::lock_guard lock(mutex);
            // The checks, the choice of the instance id and the insertion share one lock, so two
            // threads plugging into this manager cannot both pass with the same device or take the
            // same serial. Plugged() also catches a device that is plugged elsewhere.
            if (device->Plugged() || Find(*device))
                return false;
            const DeviceSpec& layout = device->Descriptors().Spec();
            char head[32];
            std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", layout.idVendor, layout.idProduct);
            const auto serial =
                layout.iSerialNumber ? device->Descriptors().StringText(layout.iSerialNumber) : std::nullopt;
            // New ports count up from 1 and a given port is reused as it is, so a port kept for a
            // waiting successor is not handed to a new device meanwhile.
            entry.port = port != 0 ? port : nextPort++;
            bool serialFree = serial && UsableSerial(*serial);
            // Entries without a usable serial have an empty key, which never equals a usable
            // serial. The comparison ignores case because the paths do.
            if (serialFree)
                for (const auto& p : plugged)
                    serialFree = serialFree && p.serialKey != LowerCasePath(*serial);
            if (serialFree) {
                entry.serialKey = LowerCasePath(*serial);
                entry.instanceId = head + *serial;
            } else {
                char tail[32];
                // The port makes the id unique here: port 3 gives "6&2A5C0003&0&3". The same port
                // gives the same id again, which keeps the path stable across a replug.
                std::snprintf(tail, sizeof tail, "6&%08X&0&%u", 0x2A5C0000u + entry.port, entry.port);
                entry.instanceId = head + std::string(tail);
            }
            entry.device = device;
            entry.bindings = std::move(bindings);
            device->SetPlugged(true);
            plugged.push_back(entry);
        }
        // Weak references, because the device owns the hook while the state owns the device
        // through its entry; strong ones would form a cycle and keep both alive. If either is gone
        // when the hook fires, nothing happens.
        std::weak_ptr<State> self = weak_from_this();
        std::weak_ptr<EmulatedDevice> weakDevice = device;
        device->SetReenumerationHook([self, weakDevice] {
            auto s = self.lock();
            auto d = weakDevice.lock();
            if (s && d)
                s->Reenumerate(d);
        });
        out = std::move(entry);
        // Each bound driver starts the device before its arrival is broadcast.
        for (const Binding& b : out.bindings)
            b.driver->OnStart(device);
        return true;
    }

    // Removes the entry and clears the device's plugged flag in one locked step, so of two threads
    // unplugging the same device only one gets true and broadcasts the removal.
    bool Detach(const EmulatedDevice& device, PluggedDevice& out)
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(plugged.begin(), plugged.end(),
                               [&](const PluggedDevice& p) { return p.device.get() == &device; });
        if (it == plugged.end())
            return false;
        out = std::move(*it);
        plugged.erase(it);
        out.device->SetPlugged(false);
        return true;
    }

    bool PlugAndBroadcast(const std::shared_ptr<EmulatedDevice>& device, std::vector<Binding> bindings, uint32_t port)
    {
        PluggedDevice entry;
        if (!Attach(device, std::move(bindings), port, entry))
            return false;
        Broadcast(entry, platform::kDeviceArrival);
        return true;
    }

    // The old device left; its successor comes on the same port.
    void Arrive(const std::shared_ptr<EmulatedDevice>& old, const std::shared_ptr<EmulatedDevice>& successor,
                std::vector<Binding> bindings, uint32_t port)
    {
        // The restart handler of the old device runs before the plug, so whatever it changes is in
        // place when the drivers start the device and the arrival is broadcast. A null successor
        // means the old device itself returns.
        old->RunRestartHandler();
        PlugAndBroadcast(successor ? successor : old, std::move(bindings), port);
    }

    // The removal is broadcast between Detach and Attach, so subscribers see the device gone
    // before it is back. The entry's shared_ptr keeps the device alive while it is out of the
    // list.
    bool Replug(const EmulatedDevice& device, bool awaitCycle)
    {
        PluggedDevice entry;
        if (!Detach(device, entry))
            return false;
        Broadcast(entry, platform::kDeviceRemoveComplete);
        PluggedDevice again;
        if (!Attach(entry.device, entry.bindings, entry.port, again))
            return false;
        // Attach made a fresh entry with the flag cleared, so it is set again here. This precedes
        // the arrival broadcast, so a subscriber that cycles the port from its callback already
        // finds the device waiting.
        if (awaitCycle) {
            std::lock_guard lock(mutex);
            if (PluggedDevice* p = Find(*entry.device))
                p->awaitingCycle = true;
        }
        Broadcast(again, platform::kDeviceArrival);
        return true;
    }

    // The device follows its plan (a handler asked for it).
    void Reenumerate(const std::shared_ptr<EmulatedDevice>& device)
    {
        const Reenumeration plan = device->GetReenumeration();
        // Only a mark is left: the device stays plugged and usable, and the next CyclePort does
        // the exchange.
        if (plan.when == Reenumeration::When::AtPortCycle) {
            std::lock_guard lock(mutex);
            if (PluggedDevice* p = Find(*device))
                p->awaitingCycle = true;
            return;
        }
        PluggedDevice entry;
        if (!Detach(*device, entry))
            return;
        Broadcast(entry, platform::kDeviceRemoveComplete);
        switch (plan.when) {
        case Reenumeration::When::Now:
            Arrive(device, plan.successor, std::move(entry.bindings), entry.port);
            break;
        case Reenumeration::When::AfterDelay: {
            std::lock_guard lock(mutex);
            // A delay of 500 planned at clock 1000 is due at 1500; a negative delay counts as 0.
            // Nothing happens at 1500 by itself, only at the next Open or Interfaces call from
            // then on.
            arrivals.push_back({device, plan.successor, std::move(entry.bindings), entry.port,
                                platform::NowMs() + std::max<platform::Millis>(plan.delay, 0)});
            break;
        }
        // The device has already left, so with the remaining plans it simply stays unplugged.
        default:
            break;
        }
    }

    bool CyclePort(const std::shared_ptr<EmulatedDevice>& device)
    {
        bool awaiting = false;
        {
            // The lock covers only the look-up, since Detach below takes the same mutex. If
            // another thread unplugs the device in between, Detach fails and so does the cycle.
            std::lock_guard lock(mutex);
            const PluggedDevice* p = Find(*device);
            if (!p)
                return false;
            awaiting = p->awaitingCycle;
        }
        if (awaiting) {
            PluggedDevice entry;
            if (!Detach(*device, entry))
                return false;
            Broadcast(entry, platform::kDeviceRemoveComplete);
            Arrive(device, device->GetReenumeration().successor, std::move(entry.bindings), entry.port);
            return true;
        }
        // The handler runs first because it may ask for a re-enumeration, which decides what kind
        // of cycle follows. Without a request the same device is replugged on its port.
        device->RunPortCycleHandler();
        if (!device->TakeReenumerationRequest())
            return Replug(*device, false);
        // Reenumerate would only set the mark for this plan, so the device is replugged now and
        // marked, and its successor comes one cycle later.
        if (device->GetReenumeration().when == Reenumeration::When::AtPortCycle)
            return Replug(*device, true);
        Reenumerate(device);
        return true;
    }

    // Plugs the successors whose time has come (outside every lock).
    void ServeDueArrivals()
    {
        // Due entries leave the shared list under the lock and are served after it. Each is thus
        // taken by one thread only, and a subscriber that enumerates during the arrival broadcast
        // does not start it twice.
        std::vector<Arrival> due;
        {
            std::lock_guard lock(mutex);
            if (arrivals.empty())
                return;
            const platform::Millis now = platform::NowMs();
            for (auto it = arrivals.begin(); it != arrivals.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(*it));
                    it = arrivals.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Arrival& a : due)
            Arrive(a.old, a.successor, std::move(a.bindings), a.port);
    }

    // The device, binding and sub-path a path opens (mutex held).
    bool Resolve(std::string_view path, std::shared_ptr<EmulatedDevice>& device, std::shared_ptr<DriverModel>& driver,
                 std::string& subPath) const
    {
        const std::string lower = LowerCasePath(path);
        for (const auto& p : plugged) {
            for (const Binding& b : p.bindings) {
                const std::string base = LowerCasePath(p.PathFor(b.interfaceClass));
                if (lower == base) {
                    // The class interface itself was named, so the driver gets an empty sub-path.
                    subPath.clear();
                } else if (lower.size() > base.size() + 1 && lower.starts_with(base) && lower[base.size()] == '\\') {
                    // Cut from the path as given, so the sub-path keeps its case: "\129" after the
                    // base yields "129". The size test demands at least one character after the
                    // separator, so a path ending in a bare backslash does not match.
                    subPath.assign(path.substr(base.size() + 1));
                } else {
                    continue;
                }
                device = p.device;
                driver = b.driver;
                return true;
            }
        }
        return false;
    }

    uint32_t Open(std::string_view path, uint32_t flags, std::shared_ptr<platform::DriverFile>& out) override
    {
        ServeDueArrivals();
        std::shared_ptr<EmulatedDevice> device;
        std::shared_ptr<DriverModel> driver;
        std::string subPath;
        {
            std::lock_guard lock(mutex);
            if (!Resolve(path, device, driver, subPath))
                return platform::kErrorFileNotFound;
        }
        // Called without the mutex, so a driver may use the manager while it opens the file; the
        // local shared_ptrs keep device and driver alive even if the device is unplugged
        // meanwhile.
        return driver->OpenFile(device, subPath, flags, out);
    }

    // Its devices are this process's alone.
    bool ProcessPrivate() const override { return true; }
    // Due successors are plugged first, so they already appear in the snapshot being built.
    std::vector<platform::DeviceInterface> Interfaces(std::string_view interfaceClass) override
    {
        ServeDueArrivals();
        const std::string cls = LowerCasePath(interfaceClass);
        std::lock_guard lock(mutex);
        std::vector<platform::DeviceInterface> out;
        for (const auto& p : plugged)
            for (const Binding& b : p.bindings)
                if (LowerCasePath(b.interfaceClass) == cls)
                    out.push_back({LowerCasePath(p.PathFor(b.interfaceClass)), p.instanceId});
        return out;
    }
};

DeviceManager::DeviceManager() : m_state(std::make_shared<State>())
{
    // From here on the seam can call into the state from other threads.
    m_registration = platform::RegisterDeviceFileDriver("\\\\?\\", m_state);
}

DeviceManager::~DeviceManager()
{
    {
        // Waiting successors are dropped before the unplugging, since a subscriber that enumerates
        // during the removal broadcasts would otherwise plug the due ones. The registration goes
        // last, so the seam still knows the driver while those broadcasts run.
        std::lock_guard lock(m_state->mutex);
        m_state->arrivals.clear();
    }
    UnplugAll();
    m_registration.Reset();
}

std::vector<Binding> DeviceManager::DefaultBindings()
{
    // The null driver is replaced by a BasicDriverModel in Attach.
    return {Binding{std::string(platform::kKernelDriverInterfaceClass), nullptr}};
}

bool DeviceManager::Plug(const std::shared_ptr<EmulatedDevice>& device, std::vector<Binding> bindings)
{
    return m_state->PlugAndBroadcast(device, std::move(bindings), 0);
}

bool DeviceManager::Unplug(const std::shared_ptr<EmulatedDevice>& device)
{
    if (!device)
        return false;
    PluggedDevice entry;
    if (!m_state->Detach(*device, entry))
        return false;
    Broadcast(entry, platform::kDeviceRemoveComplete);
    return true;
}

void DeviceManager::UnplugAll()
{
    // Walks a snapshot, because Unplug locks the mutex and erases from the list itself. A device
    // that left meanwhile just returns false.
    for (const auto& d : Devices())
        Unplug(d);
}

bool DeviceManager::Replug(const std::shared_ptr<EmulatedDevice>& device)
{
    return device && m_state->Replug(*device, false);
}

bool DeviceManager::CyclePort(const std::shared_ptr<EmulatedDevice>& device)
{
    return device && m_state->CyclePort(device);
}

size_t DeviceManager::PendingArrivals() const
{
    // Looking does not serve arrivals, so successors already due are counted until an open or
    // enumeration plugs them.
    std::lock_guard lock(m_state->mutex);
    return m_state->arrivals.size();
}

std::vector<std::shared_ptr<EmulatedDevice>> DeviceManager::Devices() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<std::shared_ptr<EmulatedDevice>> out;
    for (const auto& p : m_state->plugged)
        out.push_back(p.device);
    return out;
}

std::optional<std::string> DeviceManager::InstanceId(const EmulatedDevice& device) const
{
    std::lock_guard lock(m_state->mutex);
    const PluggedDevice* p = m_state->Find(device);
    return p ? std::optional<std::string>(p->instanceId) : std::nullopt;
}

std::optional<std::string> DeviceManager::InterfacePath(const EmulatedDevice& device,
                                                        std::string_view interfaceClass) const
{
    std::lock_guard lock(m_state->mutex);
    const PluggedDevice* p = m_state->Find(device);
    if (!p)
        return std::nullopt;
    for (const Binding& b : p->bindings)
        if (LowerCasePath(b.interfaceClass) == LowerCasePath(interfaceClass))
            return LowerCasePath(p->PathFor(b.interfaceClass));
    return std::nullopt;
}

std::vector<platform::DeviceInterface> DeviceManager::Interfaces(std::string_view interfaceClass) const
{
    // Although const, this may plug due successors and broadcast their arrival on the calling
    // thread.
    return m_state->Interfaces(interfaceClass);
}

std::shared_ptr<EmulatedDevice> DeviceManager::DeviceOfPath(std::string_view path) const
{
    std::shared_ptr<EmulatedDevice> device;
    std::shared_ptr<DriverModel> driver;
    std::string subPath;
    // Resolve needs the mutex held. Unlike Open, this does not serve due arrivals, so the path of
    // a successor still waiting gives null.
    std::lock_guard lock(m_state->mutex);
    return m_state->Resolve(path, device, driver, subPath) ? device : nullptr;
}

}  // namespace vek::emulator
