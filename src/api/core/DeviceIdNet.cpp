/*
 * Converts device ids between the object API's enum-typed fields and the native integer fields by
 * plain casts in both directions. Nothing checks a value against the named enumerators, so an id
 * without a name is carried over like any other.
 */
#include "api/core/DeviceIdNet.h"

namespace Vek::Usb {

DeviceIdNet::DeviceIdNet()
    : IdVendor(VendorIdEnumNet::Any), IdProduct(ProductIdEnumNet::Any), BcdDevice(-1),
      BusType(VekBusTypeEnumNet::VEK_ANY_BUS)
{
}

DeviceIdNet::DeviceIdNet(VendorIdEnumNet vendor, ProductIdEnumNet product, int32_t bcdDevice,
                         VekBusTypeEnumNet busType)
    : IdVendor(vendor), IdProduct(product), BcdDevice(bcdDevice), BusType(busType)
{
}

DeviceIdNet::DeviceIdNet(const DeviceId& native)
    : IdVendor(static_cast<VendorIdEnumNet>(native.IdVendor)),
      IdProduct(static_cast<ProductIdEnumNet>(native.IdProduct)), BcdDevice(native.BcdDevice),
      BusType(static_cast<VekBusTypeEnumNet>(native.BusType))
{
}

// Assigns the by-value form's result, so the field order is fixed in one place and all of native's
// old content is overwritten.
void DeviceIdNet::GetUnManaged(DeviceId& native) const { native = GetUnManaged(); }

DeviceId DeviceIdNet::GetUnManaged() const
{
    return DeviceId(static_cast<int32_t>(IdVendor), static_cast<int32_t>(IdProduct), BcdDevice,
                    static_cast<int32_t>(BusType));
}

}  // namespace Vek::Usb
