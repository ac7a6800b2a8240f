// The base of function objects: a function has no handle of its own and
// reaches the hardware through its parent device's handle. It is registered
// with its parent from construction (or SetParent) until destruction; it
// never owns the parent. Every command of a function class gets the handle,
// runs one flat command function and records its status through the parent
// (SetStatusAndThrow), so the parent's exceptions setting applies.
//
// Contract: as the parent device's (CVekUsb.h): not internally locked;
// construction, destruction and SetParent must not run concurrently with
// other operations on the parent's device tree. A function without a parent
// has no handle: its commands report 0xE0100013 (and throw it).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

class CVekUsb;

class CVekUsbFunction {
public:
    explicit CVekUsbFunction(CVekUsb* parent);
    virtual ~CVekUsbFunction();
    CVekUsbFunction(const CVekUsbFunction&) = delete;
    CVekUsbFunction& operator=(const CVekUsbFunction&) = delete;

    // Hooks, run by the parent's connect and disconnect (and by
    // registration with a connected device).
    virtual uint32_t OnConnect();
    virtual void OnDisconnect();

    CVekUsb* GetParent() const { return m_parent; }
    // Unregisters from the old parent, stores the new one, registers with it.
    void SetParent(CVekUsb* parent);
    vekusb_hal_device_t* GetDeviceHandle() const;
    // Records through the parent; without a parent a failure throws
    // CUsbException.
    void SetStatusAndThrow(uint32_t status);

private:
    CVekUsb* m_parent = nullptr;
};
