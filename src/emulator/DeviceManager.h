// The emulated machine's devices: tests and scenarios plug and unplug
// emulated devices at run time. A plugged device exposes one device-interface
// path per interface class it is bound to, is listed by the device-interface
// enumeration of the device-file seam (platform/DeviceFile.h), its plug and
// unplug are broadcast to the subscribers of each of its classes, and opening
// one of its paths reaches the driver model of that class.
//
// Paths: the instance id is "USB\VID_vvvv&PID_pppp\<serial>" when the device
// has a serial string of letters, digits, '-', '_' and '.' that no other
// plugged device of this manager uses, else "USB\VID_vvvv&PID_pppp\6&<n>&0&<port>"
// with a number of the manager. The interface path of a class is
// "\\?\" + the instance id with '\' turned into '#' + "#" + the class; the
// enumeration lists it in lower case, the broadcasts spell it in the mixed case
// of the instance id (opening compares without regard to case). Files below an
// interface path ("<path>\129") go to the driver model with the sub-path "129".
//
// A device keeps its port while it is plugged here: a port cycle
// (Replug, CyclePort) and a re-enumeration bring it, or its successor, back on
// the same port, so a device without a usable serial keeps its path too.
//
// Re-enumeration: Plug() installs the device's re-enumeration hook. When a
// firmware handler asked for one (EmulatedDevice::RequestReenumeration) the
// device follows its Reenumeration plan once its request completed: the old
// device leaves (removal broadcast); the restart handler runs; the successor
// is plugged on the same port with the same bindings at once, after the
// plan's delay (by the first enumeration or open when due), at the next port
// cycle (the old device stays until then), or never. A successor that is
// plugged elsewhere already is not plugged.
//
// Contract:
// - Every plug (also of a re-enumerated device or a successor) lets each
//   bound driver model start the device (DriverModel::OnStart) before the
//   arrival is broadcast.
// - Any thread may call any operation. Plug() and Unplug() broadcast on the
//   calling thread after the change took effect, outside every lock of the
//   manager (subscribers may enumerate and open files from the callback); so
//   do re-enumerations, on the thread that completed the request, cycled the
//   port or enumerated.
// - While a manager lives it is registered with the seam for "\\?\" paths
//   (the latest manager wins for opening; enumeration lists all managers).
//   Destroying it unplugs its devices (with broadcasts) and unregisters it.
// - Unplugging fails the waiting I/O of the device's files with 1167 and every
//   later I/O on them; the files stay open until their owners close them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/DriverModel.h"
#include "emulator/EmulatedDevice.h"
#include "platform/DeviceFile.h"

namespace vek::emulator {

struct Binding {
    std::string interfaceClass;
    std::shared_ptr<DriverModel> driver;  // null: BasicDriverModel
};

class DeviceManager {
public:
    DeviceManager();
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Bound to the kernel driver's interface class with the basic model.
    static std::vector<Binding> DefaultBindings();

    // False (nothing changes) when the device is null or plugged already,
    // there is no binding, or a class is empty, holds '\' or '#', or is named
    // twice.
    bool Plug(const std::shared_ptr<EmulatedDevice>& device, std::vector<Binding> bindings = DefaultBindings());
    // False when the device is not plugged here.
    bool Unplug(const std::shared_ptr<EmulatedDevice>& device);
    void UnplugAll();
    // Unplug followed by plug with the same bindings on the same port.
    bool Replug(const std::shared_ptr<EmulatedDevice>& device);
    // A port cycle of the driver: a device waiting for one (AtPortCycle)
    // gives way to its successor; otherwise its port-cycle handler runs and,
    // when that asked for a re-enumeration, the device follows its plan
    // (AtPortCycle: replugged now, the successor at the next cycle); else a
    // plain Replug. False when the device is not plugged here.
    bool CyclePort(const std::shared_ptr<EmulatedDevice>& device);
    // Successors waiting for their delay to pass.
    size_t PendingArrivals() const;

    std::vector<std::shared_ptr<EmulatedDevice>> Devices() const;
    std::optional<std::string> InstanceId(const EmulatedDevice& device) const;
    // The interface path of a plugged device for a class, lower case.
    std::optional<std::string> InterfacePath(const EmulatedDevice& device, std::string_view interfaceClass) const;
    // This manager's share of the enumeration snapshot, in plug order.
    std::vector<platform::DeviceInterface> Interfaces(std::string_view interfaceClass) const;
    // The plugged device an interface path (or a file below it) belongs to.
    std::shared_ptr<EmulatedDevice> DeviceOfPath(std::string_view path) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    platform::DriverRegistration m_registration;
};

}  // namespace vek::emulator
