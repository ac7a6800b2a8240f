/// @file
/// The object API of the six function objects every MEA USB device makes for
/// itself: CMeFunctionNet, CMeaAudioFunctionNet and CMeaDigitalDataFunctionNet
/// (MeaAmplifierFunctionsNet.h), CMeaFeedbackFunctionNet
/// (MeaFeedbackFunctionNet.h), and the two wireless ones, CSelvicFunctionNet
/// (wireless/SelvicFunctionNet.h) and CVorlan_FunctionNet (wireless/
/// VorlanFunctionNet.h, in the functions' API component), each a wrapper
/// over the native class of the same name without Net (functions/
/// MeaFunctions.h).
///
/// Two ways to get one (MeaFunctionNetBase.h):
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
/// The classes live in headers alone, so that the acquisition API's device
/// wrapper can publish them without linking the functions' API component
/// (which builds on it).
///
/// Contract: as CVekUsbFunctionNet's: no lock of its own; making, disposing and
/// destroying a wrapper must not run concurrently with other operations on the
/// device tree; the device wrapper outlives the function wrapper.
#pragma once

#include "api/functions/MeaAmplifierFunctionsNet.h"
#include "api/functions/MeaFeedbackFunctionNet.h"
#include "api/functions/MeaFunctionNetBase.h"
#include "api/functions/wireless/SelvicFunctionNet.h"
#include "functions/MeaFunctions.h"

namespace Vek::Usb {

/// The wireless recording system's receiver and headstages
/// (api/functions/wireless/VorlanFunctionNet.h).
class CVorlan_FunctionNet;

}  // namespace Vek::Usb
