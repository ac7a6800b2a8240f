// The six function objects that every CMeaUSBDevice makes for itself, with
// the device as parent (in this order): CMeFunction, CSelvicFunction,
// CVorlan_Function, CMeaAudioFunction, CMeaDigitalDataFunction,
// CMeaFeedbackFunction. They register with the parent on construction and
// leave it on destruction; their connect and disconnect hooks are those of
// CVekUsbFunction (connect answers 0). The transformer, audio and digital
// data functions are in small/MeaAmplifierFunctions.h, the feedback function
// in feedback/MeaFeedbackFunction.h, the older wireless line's
// CSelvicFunction in wireless/SelvicFunction.h; CVorlan_Function (on the
// wireless base, wireless/WirelessBaseFunction.h) has no commands yet.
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
#include "functions/wireless/WirelessBaseFunction.h"

class CVorlan_Function : public CWirelessBaseFunction {
public:
    explicit CVorlan_Function(CVekUsb* parent) : CWirelessBaseFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

void VekUsb_functions_InstallMeaFunctions();
