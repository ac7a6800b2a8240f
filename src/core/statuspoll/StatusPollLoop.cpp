/*
 * Keeps a caller's slot and the poll loop in it in step: a start empties the slot through the stop
 * before filling it, so a restart needs no separate stop call.
 */
#include "core/statuspoll/StatusPollLoop.h"

#include "core/Status.h"

uint32_t StartStatusPollLoop(CBaseStatusPollLoop** holder, vekusb_hal_device_t* device, uint8_t endpoint,
                             CBaseStatusPollLoop::DataCallback data, CBaseStatusPollLoop::IdleCallback idle,
                             void* context)
{
    if (!holder)
        return vek::Status_InvalidHandle;
    if (*holder)
        StopStatusPollLoop(holder);  // one reader of the endpoint per slot
    // Checked after the old loop is released, so a restart that fails here leaves the slot empty.
    if (!device)
        return vek::Status_InvalidDeviceHandle;
    if (!device->ops || !device->ops->CreateStatusPollLoop)
        return vek::Status_NotSupported;
    CBaseStatusPollLoop* loop = VekUsb_hal_CreateStatusPollLoop(device);
    if (!loop)
        return vek::Status_NoMemory;
    *holder = loop;
    // Set before Start, since the worker may deliver a packet before Start returns.
    loop->SetCallbacks(data, idle, context);
    return loop->Start(device, endpoint);
}

uint32_t StopStatusPollLoop(CBaseStatusPollLoop** holder)
{
    if (!holder || !*holder)
        return vek::Status_InvalidHandle;
    CBaseStatusPollLoop* loop = *holder;
    *holder = nullptr;  // before the stop: a callback that stops it again finds it empty
    loop->Release();
    return 0;
}
