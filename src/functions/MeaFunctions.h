// The six function objects that every CMeaUSBDevice makes for itself, with
// the device as parent (in this order): CMeFunction, CSelvicFunction,
// CVorlan_Function, CMeaAudioFunction, CMeaDigitalDataFunction,
// CMeaFeedbackFunction. They register with the parent on construction and
// leave it on destruction; their connect and disconnect hooks are those of
// CVekUsbFunction (connect answers 0). Their commands belong to the
// amplifier-function classes that build on them.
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

class CMeFunction : public CVekUsbFunction {
public:
    explicit CMeFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

class CSelvicFunction : public CVekUsbFunction {
public:
    explicit CSelvicFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

class CVorlan_Function : public CVekUsbFunction {
public:
    explicit CVorlan_Function(CVekUsb* parent) : CVekUsbFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

class CMeaAudioFunction : public CVekUsbFunction {
public:
    explicit CMeaAudioFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

class CMeaDigitalDataFunction : public CVekUsbFunction {
public:
    explicit CMeaDigitalDataFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

class CMeaFeedbackFunction : public CVekUsbFunction {
public:
    explicit CMeaFeedbackFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;
};

void VekUsb_functions_InstallMeaFunctions();
