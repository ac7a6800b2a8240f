/// @file
/// The object API of the six function objects every MEA USB device makes for
/// itself: CMeFunctionNet, CSelvicFunctionNet, CVorlan_FunctionNet,
/// CMeaAudioFunctionNet, CMeaDigitalDataFunctionNet and
/// CMeaFeedbackFunctionNet, each a thin wrapper over the native class of the
/// same name without Net (functions/MeaFunctions.h). They have no commands of
/// their own yet; the amplifier-function classes add them.
///
/// Two ways to get one:
/// - the public constructor (device) makes a new native function registered
///   with the device's native object; the wrapper owns it and Dispose deletes
///   it (it outlives its device's native object, then without a parent);
/// - a device's own: CMeaDeviceNet publishes the six functions its native
///   device made, adopted with ExternalCppFunction set. Dispose then only lets
///   go of the function (its native device deletes it), and once the device's
///   native object is gone (the device wrapper disposed) the wrapper no longer
///   reaches it: GetUnManagedPointer is null and commands answer 0xE0100013
///   "Device Handle Invalid".
///
/// Failures: as CVekUsbFunctionNet's (api/core/VekUsbNet.h); without a native
/// function, Native() throws CUsbExceptionNet 0xE0100013.
///
/// The classes live in this header alone, so that the acquisition API's device
/// wrapper can publish them without linking this component (which builds on
/// it).
///
/// Contract: as CVekUsbFunctionNet's: no lock of its own; making, disposing and
/// destroying a wrapper must not run concurrently with other operations on the
/// device tree; the device wrapper outlives the function wrapper. Nothing
/// blocks.
#pragma once

#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbNet.h"
#include "core/Status.h"
#include "functions/MeaFunctions.h"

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

/// Switches the transformers of the MEA amplifier.
class CMeFunctionNet : public MeaFunctionNetBase<CMeFunction> {
public:
    using MeaFunctionNetBase::MeaFunctionNetBase;
};

/// The older wireless headstage line.
class CSelvicFunctionNet : public MeaFunctionNetBase<CSelvicFunction> {
public:
    using MeaFunctionNetBase::MeaFunctionNetBase;
};

/// The wireless recording system's receiver and headstages.
class CVorlan_FunctionNet : public MeaFunctionNetBase<CVorlan_Function> {
public:
    using MeaFunctionNetBase::MeaFunctionNetBase;
};

/// The routing of recording channels to the audio output.
class CMeaAudioFunctionNet : public MeaFunctionNetBase<CMeaAudioFunction> {
public:
    using MeaFunctionNetBase::MeaFunctionNetBase;
};

/// The digital data word.
class CMeaDigitalDataFunctionNet : public MeaFunctionNetBase<CMeaDigitalDataFunction> {
public:
    using MeaFunctionNetBase::MeaFunctionNetBase;
};

/// The real-time feedback blocks of the signal processor.
class CMeaFeedbackFunctionNet : public MeaFunctionNetBase<CMeaFeedbackFunction> {
public:
    using MeaFunctionNetBase::MeaFunctionNetBase;
};

}  // namespace Vek::Usb
