/// @file
/// MeaFunctionNetBase<TNative>: the common part of the function wrappers of
/// the amplifier systems, each over one native function class TNative.
///
/// Two ways to get one:
/// - the public constructor (device) makes a new native function registered
///   with the device's native object; the wrapper owns it and Dispose deletes
///   it (it outlives its device's native object, then without a parent);
/// - adopted from a container (CMeaDeviceNet publishes its native device's
///   own functions so, with ExternalCppFunction set): Dispose then only lets
///   go of the function, and once the device's native object is gone the
///   wrapper no longer reaches it.
/// Without its native function (disposed, or the device's gone),
/// GetUnManagedPointer is null and commands answer 0xE0100013 "Device Handle
/// Invalid" (thrown as CUsbExceptionNet, or returned by the plain-status
/// methods).
///
/// Header-only, so that the acquisition API's device wrapper can publish the
/// device's own functions without linking the functions' API component
/// (which builds on it).
///
/// Contract: as CVekUsbFunctionNet's: no lock of its own; making, disposing
/// and destroying a wrapper must not run concurrently with other operations
/// on the device tree; the device wrapper outlives the function wrapper.
#pragma once

#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbNet.h"
#include "core/Status.h"

namespace Vek::Usb {

class CMeaDeviceNet;

/// The common part of a wrapper over the native function class TNative.
template <class TNative>
class MeaFunctionNetBase : public CVekUsbFunctionNet {
public:
    /// A new native TNative registered with the device's native object (none:
    /// a function without a parent), owned by this wrapper.
    explicit MeaFunctionNetBase(CVekUsbNet& device)
        : CVekUsbFunctionNet(device, CVekUsbFunctionPointerContainer{new TNative(device.GetUnManagedPointer()), false})
    {
    }

    /// Internal: the native function; null once disposed, and for a device's
    /// own function once the device's native object (and with it the
    /// function) is gone. (CVekUsbFunctionNet's own accessor gives the stored
    /// pointer unchecked.)
    TNative* GetUnManagedPointer() const
    {
        if (m_bExternalCppFunction && !GetDevice().GetUnManagedPointer())
            return nullptr;
        return static_cast<TNative*>(m_pVekUsbFunction);
    }

protected:
    /// Adopts the container's function, which must be a TNative (or null),
    /// and its ExternalCppFunction flag.
    MeaFunctionNetBase(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : CVekUsbFunctionNet(device, container)
    {
    }

    /// The native function for a command; throws CUsbExceptionNet 0xE0100013
    /// without one.
    TNative& Native() const
    {
        TNative* function = GetUnManagedPointer();
        if (!function)
            throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
        return *function;
    }

    /// The device wrapper publishes its native device's own functions.
    friend class CMeaDeviceNet;
};

}  // namespace Vek::Usb
