// USB topology queries: the speed at which a device is connected and the PCI
// vendor of the host controller it hangs on, found in the machine's USB tree
// (host controllers, root hubs, hubs, ports) by the device's descriptor and
// serial text, through the hub and host-controller I/O controls only, so the
// queries work for devices under any driver.
//
// Search: host controllers "\\.\HCD0" .. "\\.\HCD9", then the present
// interfaces of the host-controller class, each searched in order (root hub,
// then every port, hubs recursively); a port's device matches when its 18
// descriptor bytes equal the device's, its iSerialNumber is non-zero and its
// serial string (read through the hub, LANGID 0x409) equals the serial text.
// The vendor comes from the controller's device instance id
// "PCI\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x" (exactly four numbers).
//
// Contract: any thread; blocks while it opens every controller and hub up to
// the hit (meant for connection set-up and diagnostics, not loops). Every
// failure is "not found": speed 255, vendor 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek::topology {

// The hub driver's I/O controls (the system's hub and host-controller
// interface, as our stand-in serves it). Names are UTF-16LE.
//  - RootHubName, HcdDriverKeyName (controller file): out {u32 size of the
//    whole answer; name}; a first call with 6 bytes learns the size.
//  - NodeInformation (hub file): out {u8 node type 0 = hub; u8 ports; u16 0}.
//  - ConnectionInformationExV2 (hub): in/out {u32 port; u32 length 16; u32
//    protocols (bit 2: USB 3); u32 flags (bit 0: operating at SuperSpeed or higher)}.
//  - ConnectionInformationEx (hub): in/out {u32 port; 18 descriptor bytes; u8
//    configuration value; u8 speed 0-3; u8 is hub; u16 address; u32 open pipes;
//    u32 connection status (1 connected)}, 35 bytes.
//  - ConnectionInformation (hub): as Ex, byte 23 being the low-speed flag.
//  - ConnectionName (hub): in/out {u32 port; u32 size of the whole answer; name}.
//  - DescriptorFromConnection (hub): in/out {u32 port; setup {0x80, 6, u16
//    wValue, u16 wIndex, u16 wLength}; data}.
constexpr uint32_t HubIoctl(uint32_t function) { return 0x56EC0000u | (function << 2); }
inline constexpr uint32_t kIoctlRootHubName = HubIoctl(1);
inline constexpr uint32_t kIoctlHcdDriverKeyName = HubIoctl(2);
inline constexpr uint32_t kIoctlNodeInformation = HubIoctl(3);
inline constexpr uint32_t kIoctlConnectionInformation = HubIoctl(4);
inline constexpr uint32_t kIoctlConnectionInformationEx = HubIoctl(5);
inline constexpr uint32_t kIoctlConnectionInformationExV2 = HubIoctl(6);
inline constexpr uint32_t kIoctlConnectionName = HubIoctl(7);
inline constexpr uint32_t kIoctlDescriptorFromConnection = HubIoctl(8);
inline constexpr uint32_t kConnectionInformationSize = 35;
inline constexpr uint32_t kConnectionInformationV2Size = 16;

// The host-controller device-interface class (our identifier).
inline constexpr const char* kHostControllerInterfaceClass = "{4a1c0b7e-2f63-4d58-9e21-7b3f6c8d5a90}";

struct Node {
    uint32_t port = 0;
    uint8_t speed = 255;
    uint8_t configurationValue = 0;
    uint16_t address = 0;
};

struct Hit {
    Node node;
    std::string controllerPath;  // the file the controller was opened as
};

// The port the device sits on, or nullopt. An empty serial never matches.
std::optional<Hit> FindDevice(const uint8_t* descriptor, const std::string& serial);
uint8_t GetDeviceSpeed(const uint8_t* descriptor, const std::string& serial);
uint32_t GetRootHubVendorId(const uint8_t* descriptor, const std::string& serial);
// The four numbers of a PCI instance id; nullopt for anything else.
struct PciIdentity {
    uint32_t vendor = 0, device = 0, subsystem = 0, revision = 0;
};
std::optional<PciIdentity> ParsePciInstanceId(const std::string& instanceId);

}  // namespace vek::topology
