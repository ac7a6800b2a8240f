// The emulated machine's USB tree: host controllers with their PCI identity,
// their root hubs, external hubs and ports; each attached device sits on a
// port with its speed, its descriptor and its serial string. It stands in for
// the system's hub driver: controllers open as "\\.\HCD<n>" (when given a
// number) and as interfaces of the host-controller class ("\\?\vekhc#<k>#..."),
// hubs as "\\.\VEKHUB#<k>", and they answer the hub I/O controls that the
// library's topology queries send (core/topology/UsbTopology.h has the
// layouts):
//   controller: root hub name, driver key name ({u32 size; UTF-16 name},
//               cut to the caller's buffer so a small first call learns the size)
//   hub: node information, connection information (plain, extended, version
//        2 with the SuperSpeed flag), downstream hub name, descriptors read
//        through the port (device, string).
// Ports can be told to leave the version-2 or the extended query unanswered,
// as older hub drivers do.
//
// Contract: any thread may call any operation, concurrently; set the tree up
// before the queries run. While the object lives it is registered with the
// device-file seam for those paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "emulator/EmulatedDevice.h"
#include "platform/DeviceFile.h"

namespace vek::emulator::kdriver {

// The host-controller device-interface class.
inline constexpr const char* kHostControllerInterfaceClass = "{4a1c0b7e-2f63-4d58-9e21-7b3f6c8d5a90}";

enum class PortSpeed : uint8_t { Low = 0, Full = 1, High = 2, Super = 3 };

class UsbTree {
public:
    UsbTree();
    ~UsbTree();
    UsbTree(const UsbTree&) = delete;
    UsbTree& operator=(const UsbTree&) = delete;

    // A controller with its instance id ("PCI\VEN_8086&DEV_...&SUBSYS_...&REV_..."
    // or any other text) and its root hub of `ports` ports; hcdNumber 0-9
    // makes it reachable as "\\.\HCD<n>", -1 only through the interface
    // class. Returns the root hub's id.
    int AddController(const std::string& instanceId, int hcdNumber, uint8_t ports);
    // An external hub of `ports` ports at a port of a hub; returns its id.
    int AddHub(int parentHub, uint8_t port, uint8_t ports, PortSpeed speed = PortSpeed::High);
    // A device at a port. Super speed on a USB 3 port reports high speed in
    // the extended query and SuperSpeed in the version-2 query.
    void Attach(int hub, uint8_t port, std::shared_ptr<EmulatedDevice> device, PortSpeed speed);
    void Detach(const EmulatedDevice& device);
    // Which queries the port answers (all by default).
    void SetPortAnswers(int hub, uint8_t port, bool version2, bool extended, bool plain);

    struct State;

private:
    std::shared_ptr<State> m_state;
    platform::DriverRegistration m_controllers, m_hubs, m_interfaces;
};

}  // namespace vek::emulator::kdriver
