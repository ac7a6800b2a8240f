// The backends the handle API selects from, and the identity of their
// device-info tables. Internal to the hal.
//
// Contract: the entry points below may be called from any thread; the tables
// and tags are constants for the life of the process.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::hal {

// One device-info table and the 8-byte tag its serialised records begin with.
struct DevinfoTable {
    const uint8_t* tag;  // 8 bytes
    const vekusb_hal_devinfo_ops_t* ops;
};

namespace zun {
vekusb_hal_iterator_t* CreateDeviceListIterator();
DevinfoTable GetDevinfoTable();
}  // namespace zun

// WinUSB: winusb/WinUsbHal.cpp. The device-server client is installed from
// above (Hal.h, VekUsb_hal_InstallRemoteBackend).
namespace winusb {
vekusb_hal_iterator_t* CreateDeviceListIterator();
DevinfoTable GetDevinfoTable();
}  // namespace winusb

// The installed remote backend, or null.
const RemoteBackend* InstalledRemoteBackend();

}  // namespace vek::hal
