/*
 * Ties a CDeviceStatePush to a connection, with the same logic for a device and for a function
 * object. Both AddStatusCallback and the connect hook call Start; the one that comes while the
 * callback or the handle is still absent gets 0 and starts nothing, and the later one starts the
 * loop.
 */
#include "core/statepush/VekUsbDeviceStatePush.h"

#include "core/request/VendorRequest.h"

namespace {

uint32_t SendTriggerStatus(vekusb_hal_device_t* device)
{
    return VekUsb_VendorRequestOut(device, kTriggerStatusRequest, kTriggerStatusValue, 0, nullptr, 0);
}

// The push stops quietly: a disconnect or destruction without a running loop
// is no failure.
void StopIfRunning(CDeviceStatePush& push)
{
    if (push.Running())
        push.Stop();
}

}  // namespace

CVekUsbDeviceStatePush::CVekUsbDeviceStatePush() : m_push(std::make_unique<CDeviceStatePush>()) {}

// The base destructor can no longer reach this class's OnDisconnect, so the push is stopped here.
CVekUsbDeviceStatePush::~CVekUsbDeviceStatePush() { StopIfRunning(*m_push); }

void CVekUsbDeviceStatePush::AddStatusCallback(CDeviceStatePush::Callback callback, void* context)
{
    // The callback goes in first because Start does nothing without one; on a running push, Start
    // replaces the loop.
    m_push->SetCallback(callback, context);
    SetStatusAndThrow(m_push->Start(GetDeviceHandle()));
}

void CVekUsbDeviceStatePush::TriggerStatus() { SetStatusAndThrow(SendTriggerStatus(GetDeviceHandle())); }

uint32_t CVekUsbDeviceStatePush::OnConnect()
{
    const uint32_t status = CVekUsb::OnConnect();
    if (status != 0)
        return status;
    // A push that fails to start makes the hook return that failure.
    return m_push->Start(GetDeviceHandle());
}

void CVekUsbDeviceStatePush::OnDisconnect()
{
    // The loop polls through the device handle, so it ends before the base class disconnects.
    StopIfRunning(*m_push);
    CVekUsb::OnDisconnect();
}

CVekUsbDeviceStatePushFunction::CVekUsbDeviceStatePushFunction(CVekUsb* parent)
    : CVekUsbFunction(parent), m_push(std::make_unique<CDeviceStatePush>())
{
}

CVekUsbDeviceStatePushFunction::~CVekUsbDeviceStatePushFunction() { StopIfRunning(*m_push); }

void CVekUsbDeviceStatePushFunction::AddStatusCallback(CDeviceStatePush::Callback callback, void* context)
{
    m_push->SetCallback(callback, context);
    SetStatusAndThrow(m_push->Start(GetDeviceHandle()));
}

void CVekUsbDeviceStatePushFunction::TriggerStatus() { SetStatusAndThrow(SendTriggerStatus(GetDeviceHandle())); }

uint32_t CVekUsbDeviceStatePushFunction::OnConnect()
{
    // The push starts only after the base hook has succeeded.
    const uint32_t status = CVekUsbFunction::OnConnect();
    if (status != 0)
        return status;
    return m_push->Start(GetDeviceHandle());
}

void CVekUsbDeviceStatePushFunction::OnDisconnect()
{
    StopIfRunning(*m_push);
    CVekUsbFunction::OnDisconnect();
}
