// DeviceIdNet: the object API's form of a native DeviceId {vendor id, product
// id, bcdDevice, bus type}; -1 in a field means "any".
//
// Contract: a plain value; any thread, never blocks, never fails.
#pragma once

#include <cstdint>

#include "api/core/VekUsbEnumsNet.h"
#include "core/list/DeviceId.h"

namespace Vek::Usb {

class DeviceIdNet {
public:
    // All four fields -1 (matches any device).
    DeviceIdNet();
    DeviceIdNet(VendorIdEnumNet vendor, ProductIdEnumNet product, int32_t bcdDevice, VekBusTypeEnumNet busType);
    explicit DeviceIdNet(const DeviceId& native);
    DeviceIdNet(const DeviceIdNet&) = default;
    DeviceIdNet& operator=(const DeviceIdNet&) = default;

    // Fills the native form.
    void GetUnManaged(DeviceId& native) const;
    DeviceId GetUnManaged() const;

    bool operator==(const DeviceIdNet&) const = default;

    VendorIdEnumNet IdVendor;
    ProductIdEnumNet IdProduct;
    int32_t BcdDevice;
    VekBusTypeEnumNet BusType;
};

}  // namespace Vek::Usb
