#include "emulator/DeviceManager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/SystemErrorText.h"

namespace vek::emulator {
namespace {

using platform::LowerCasePath;

bool UsableSerial(const std::string& serial)
{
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

struct PluggedDevice {
    std::shared_ptr<EmulatedDevice> device;
    std::vector<Binding> bindings;
    std::string instanceId;
    std::string serialKey;  // lower-case serial the instance id uses, or empty

    // "\\?\usb#vid_...#...#{class}" in the case given.
    std::string PathFor(const std::string& cls) const
    {
        std::string p = "\\\\?\\" + instanceId;
        std::replace(p.begin() + 4, p.end(), '\\', '#');
        return p + "#" + cls;
    }
};

}  // namespace

struct DeviceManager::State : platform::DeviceFileDriver {
    mutable std::mutex mutex;
    std::vector<PluggedDevice> plugged;  // plug order
    uint32_t nextPort = 1;

    const PluggedDevice* Find(const EmulatedDevice& d) const
    {
        for (const auto& p : plugged)
            if (p.device.get() == &d)
                return &p;
        return nullptr;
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
                    subPath.clear();
                } else if (lower.size() > base.size() + 1 && lower.starts_with(base) && lower[base.size()] == '\\') {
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
        std::shared_ptr<EmulatedDevice> device;
        std::shared_ptr<DriverModel> driver;
        std::string subPath;
        {
            std::lock_guard lock(mutex);
            if (!Resolve(path, device, driver, subPath))
                return platform::kErrorFileNotFound;
        }
        return driver->OpenFile(device, subPath, flags, out);
    }

    std::vector<platform::DeviceInterface> Interfaces(std::string_view interfaceClass) override
    {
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
    m_registration = platform::RegisterDeviceFileDriver("\\\\?\\", m_state);
}

DeviceManager::~DeviceManager()
{
    UnplugAll();
    m_registration.Reset();
}

std::vector<Binding> DeviceManager::DefaultBindings()
{
    return {Binding{std::string(platform::kKernelDriverInterfaceClass), nullptr}};
}

bool DeviceManager::Plug(const std::shared_ptr<EmulatedDevice>& device, std::vector<Binding> bindings)
{
    if (!device || bindings.empty())
        return false;
    for (size_t i = 0; i < bindings.size(); ++i) {
        if (!UsableClass(bindings[i].interfaceClass))
            return false;
        for (size_t k = 0; k < i; ++k)
            if (LowerCasePath(bindings[k].interfaceClass) == LowerCasePath(bindings[i].interfaceClass))
                return false;
        if (!bindings[i].driver)
            bindings[i].driver = std::make_shared<BasicDriverModel>();
    }

    PluggedDevice entry;
    {
        std::lock_guard lock(m_state->mutex);
        if (device->Plugged() || m_state->Find(*device))
            return false;
        const DeviceSpec& layout = device->Descriptors().Spec();
        char head[32];
        std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", layout.idVendor, layout.idProduct);
        const auto serial = layout.iSerialNumber ? device->Descriptors().StringText(layout.iSerialNumber) : std::nullopt;
        const uint32_t port = m_state->nextPort++;
        bool serialFree = serial && UsableSerial(*serial);
        if (serialFree)
            for (const auto& p : m_state->plugged)
                serialFree = serialFree && p.serialKey != LowerCasePath(*serial);
        if (serialFree) {
            entry.serialKey = LowerCasePath(*serial);
            entry.instanceId = head + *serial;
        } else {
            char tail[32];
            std::snprintf(tail, sizeof tail, "6&%08X&0&%u", 0x2A5C0000u + port, port);
            entry.instanceId = head + std::string(tail);
        }
        entry.device = device;
        entry.bindings = std::move(bindings);
        device->SetPlugged(true);
        m_state->plugged.push_back(entry);
    }
    for (const Binding& b : entry.bindings)
        platform::NotifyDeviceChange(b.interfaceClass, platform::kDeviceArrival, entry.PathFor(b.interfaceClass));
    return true;
}

bool DeviceManager::Unplug(const std::shared_ptr<EmulatedDevice>& device)
{
    if (!device)
        return false;
    PluggedDevice entry;
    {
        std::lock_guard lock(m_state->mutex);
        auto it = std::find_if(m_state->plugged.begin(), m_state->plugged.end(),
                               [&](const PluggedDevice& p) { return p.device == device; });
        if (it == m_state->plugged.end())
            return false;
        entry = std::move(*it);
        m_state->plugged.erase(it);
        device->SetPlugged(false);
    }
    for (const Binding& b : entry.bindings)
        platform::NotifyDeviceChange(b.interfaceClass, platform::kDeviceRemoveComplete,
                                        entry.PathFor(b.interfaceClass));
    return true;
}

void DeviceManager::UnplugAll()
{
    for (const auto& d : Devices())
        Unplug(d);
}

bool DeviceManager::Replug(const std::shared_ptr<EmulatedDevice>& device)
{
    std::vector<Binding> bindings;
    {
        std::lock_guard lock(m_state->mutex);
        const PluggedDevice* p = device ? m_state->Find(*device) : nullptr;
        if (!p)
            return false;
        bindings = p->bindings;
    }
    return Unplug(device) && Plug(device, std::move(bindings));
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
    return m_state->Interfaces(interfaceClass);
}

std::shared_ptr<EmulatedDevice> DeviceManager::DeviceOfPath(std::string_view path) const
{
    std::shared_ptr<EmulatedDevice> device;
    std::shared_ptr<DriverModel> driver;
    std::string subPath;
    std::lock_guard lock(m_state->mutex);
    return m_state->Resolve(path, device, driver, subPath) ? device : nullptr;
}

}  // namespace vek::emulator
