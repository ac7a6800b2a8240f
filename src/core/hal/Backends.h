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

// WinUSB: winusb/WinUsbHal.cpp. The device-server client is a stand-in until
// its issue lands (an empty iterator; every device, pipe and loop operation
// answers 0xE01F0005).
namespace winusb {
vekusb_hal_iterator_t* CreateDeviceListIterator();
DevinfoTable GetDevinfoTable();
}  // namespace winusb

namespace remote {
vekusb_hal_iterator_t* CreateDeviceListIterator(const char* host);
DevinfoTable GetDevinfoTable();
}  // namespace remote

}  // namespace vek::hal
