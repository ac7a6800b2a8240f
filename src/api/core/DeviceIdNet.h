/// @file
/// DeviceIdNet: the object API's form of a native DeviceId {vendor id, product
/// id, bcdDevice, bus type}; -1 in a field means "any".
///
/// Contract: a plain value; any thread, never blocks, never fails.
#pragma once

#include <cstdint>

#include "api/core/VekUsbEnumsNet.h"
#include "core/list/DeviceId.h"

namespace Vek::Usb {

/// A device's ids, or a filter of device lists (-1 in a field: any value).
class DeviceIdNet {
public:
    /// All four fields -1 (matches any device).
    DeviceIdNet();
    /// These four fields.
    DeviceIdNet(VendorIdEnumNet vendor, ProductIdEnumNet product, int32_t bcdDevice, VekBusTypeEnumNet busType);
    /// Internal: the native form's fields.
    explicit DeviceIdNet(const DeviceId& native);
    /// Copies all four fields.
    DeviceIdNet(const DeviceIdNet&) = default;
    /// Copies all four fields.
    DeviceIdNet& operator=(const DeviceIdNet&) = default;

    /// Fills the native form.
    void GetUnManaged(DeviceId& native) const;
    /// The native form.
    DeviceId GetUnManaged() const;

    /// All four fields equal (-1 is a value here, not a wildcard).
    bool operator==(const DeviceIdNet&) const = default;

    /// USB vendor id (VEK: the maker's; Any -1).
    VendorIdEnumNet IdVendor;
    /// USB product id (-1 matches any).
    ProductIdEnumNet IdProduct;
    /// The device's release number bcdDevice (0x0100 is 1.00; -1 any).
    int32_t BcdDevice;
    /// USB or PCI (VEK_ANY_BUS -1).
    VekBusTypeEnumNet BusType;
};

}  // namespace Vek::Usb
