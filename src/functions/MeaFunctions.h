// The six function objects that every CMeaUSBDevice makes for itself, with
// the device as parent (in this order): CMeFunction, CSelvicFunction,
// CVorlan_Function, CMeaAudioFunction, CMeaDigitalDataFunction,
// CMeaFeedbackFunction. They register with the parent on construction and
// leave it on destruction; their connect and disconnect hooks are those of
// CVekUsbFunction (connect answers 0). The transformer, audio and digital
// data functions are in small/MeaAmplifierFunctions.h, the feedback function
// in feedback/MeaFeedbackFunction.h, the older wireless line's
// CSelvicFunction in wireless/SelvicFunction.h, the wireless receiver's
// CVorlan_Function in wireless/VorlanFunction.h (both on the wireless base,
// wireless/WirelessBaseFunction.h).
//
// Linking this component installs their factory for CMeaUSBDevice
// (VekUsb_SetMeaFunctionFactory); VekUsb_functions_InstallMeaFunctions()
// does it explicitly (any thread; idempotent).
//
// Contract: as CVekUsbFunction's.
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaDevice.h"
#include "core/device/VekUsbFunction.h"
#include "functions/feedback/MeaFeedbackFunction.h"
#include "functions/small/MeaAmplifierFunctions.h"
#include "functions/wireless/SelvicFunction.h"
#include "functions/wireless/VorlanFunction.h"
#include "functions/wireless/WirelessBaseFunction.h"

void VekUsb_functions_InstallMeaFunctions();
