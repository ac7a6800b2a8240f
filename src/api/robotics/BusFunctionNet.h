/// @file
/// The common part of the object API's bus classes: a wrapper over one native
/// bus class TNative (robotics/bus), registered with its device's native
/// object, and the call shape every method follows.
///
/// Two ways to get one:
/// - the constructor (device) makes a new native TNative on the device's
///   native object and owns it (Dispose deletes it);
/// - the constructor (device, container) adopts a native TNative, for
///   instance one a native device made for itself (ExternalCppFunction set:
///   its device deletes it, and once the device wrapper has let go of its
///   native object the wrapper reaches nothing).
/// Without a native function (disposed, or its device gone) every method
/// throws CUsbExceptionNet 0xE0100013 "Device Handle Invalid".
///
/// Failures: the native methods record their status on the device (status of
/// last command) and throw CUsbException when exceptions are enabled there,
/// which leaves as CUsbExceptionNet with the same status and text; with
/// exceptions disabled a getter answers 0 (arrays: zeros, pairs: 0 in both).
///
/// Contract: as CVekUsbFunctionNet's: no lock of its own (each message is one
/// request under the device's request lock, so any thread may call); making,
/// disposing and destroying a wrapper must not run concurrently with other
/// operations on the device tree; the device wrapper outlives the function
/// wrapper. Every method blocks for its requests.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbNet.h"
#include "core/Status.h"

namespace Vek::Usb {

/// The base of the bus wrappers over the native bus class TNative.
template <class TNative>
class BusFunctionNet : public CVekUsbFunctionNet {
public:
    /// Makes a new native function on the device's native object (none: a
    /// function without a parent, whose commands throw 0xE0100013), owned by
    /// this wrapper.
    explicit BusFunctionNet(CVekUsbNet& device)
        : CVekUsbFunctionNet(device, CVekUsbFunctionPointerContainer{new TNative(device.GetUnManagedPointer()), false})
    {
    }

    /// Adopts the container's native function and its ExternalCppFunction
    /// flag. @throws CUsbExceptionNet 0xA010000D when it is not a function of
    /// this class (nothing is adopted then).
    BusFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : CVekUsbFunctionNet(device, Checked(container))
    {
    }

    /// Internal: the native function; null once disposed, and for an adopted
    /// function of a device once that device's native object is gone.
    TNative* GetUnManagedPointer() const
    {
        if (m_bExternalCppFunction && !GetDevice().GetUnManagedPointer())
            return nullptr;
        return static_cast<TNative*>(m_pVekUsbFunction);
    }

protected:
    /// Runs f(TNative&) on the native function and returns what f returns;
    /// a CUsbException it throws leaves as CUsbExceptionNet with the same
    /// status and text. @throws CUsbExceptionNet 0xE0100013 without a native
    /// function (f is not called then).
    template <class F>
    decltype(auto) Call(F&& f) const
    {
        TNative* native = GetUnManagedPointer();
        if (!native)
            throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
        return CallNative([&]() -> decltype(auto) { return f(*native); });
    }

    /// Records a status the API itself decided (a refused argument) the way
    /// the native methods do: as the device's status of last command, thrown
    /// as CUsbExceptionNet when the device's exceptions are enabled.
    /// @throws CUsbExceptionNet 0xE0100013 without a native function.
    void Refuse(uint32_t status)
    {
        Call([&](TNative& native) { native.SetStatusAndThrow(status); });
    }

private:
    static CVekUsbFunctionPointerContainer Checked(CVekUsbFunctionPointerContainer container)
    {
        if (container.Pointer && !dynamic_cast<TNative*>(container.Pointer))
            throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
        return container;
    }
};

}  // namespace Vek::Usb
