/*
 * Keeps a function object registered with one parent device at a time, from construction to
 * destruction, and sends its handle lookups and status records through that parent.
 */
#include "core/device/VekUsbFunction.h"

#include "core/UsbException.h"
#include "core/device/VekUsb.h"

CVekUsbFunction::CVekUsbFunction(CVekUsb* parent) { SetParent(parent); }

CVekUsbFunction::~CVekUsbFunction() { SetParent(nullptr); }

uint32_t CVekUsbFunction::OnConnect() { return 0; }

void CVekUsbFunction::OnDisconnect() {}

void CVekUsbFunction::SetParent(CVekUsb* parent)
{
    if (m_parent == parent)
        return;
    if (CVekUsb* old = m_parent) {
        m_parent = nullptr;
        old->UnregisterFunction(this);
    }
    // Stored before registering, because a connected parent runs OnConnect at once and that hook
    // may need the handle.
    m_parent = parent;
    if (parent)
        parent->RegisterFunction(this);
}

vekusb_hal_device_t* CVekUsbFunction::GetDeviceHandle() const
{
    return m_parent ? m_parent->GetDeviceHandle() : nullptr;
}

void CVekUsbFunction::SetStatusAndThrow(uint32_t status)
{
    if (m_parent)
        m_parent->SetStatusAndThrow(status);
    else if (status != 0)
        throw CUsbException(status);
}
