/*
 * Binds the acquisition context's table of operations to the USB hal and the vendor-request layer.
 * Most slots point straight at a library function; the endpoint list and the loop start go through
 * small adapters. Installing hands the context the address of one constant table.
 */
#include "acquisition/usb/DacqUsbHal.h"

#include "acquisition/DacqContext.h"
#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"

namespace {

// The hal's raw callback has no result; the context's raw entry point is the
// only raw callback a start hands on.
void RawToContext(void* context, const uint8_t* data, uint32_t length)
{
    VekUsb_dacq_RawCallback(context, data, length);
}

vek::Status Start(vekusb_hal_device_t* device, uint8_t endpoint, vekusb_hal_isoch_loop_t** loop,
                  const DacqLoopStart& start)
{
    // RawToContext reaches only this one entry point, so another callback is refused rather than
    // silently replaced.
    if (start.raw && start.raw != VekUsb_dacq_RawCallback) {
        // A refused start leaves a null loop, not a stale pointer.
        if (loop)
            *loop = nullptr;
        return vek::Status_NotSupported;
    }
    return VekUsb_hal_StartIsochReadPipe(device, endpoint, loop, start.requestsInFlight, start.buffers,
                                         start.packetsPerBuffer, start.timeoutMs, start.channelMode,
                                         start.raw ? RawToContext : nullptr, start.channel, start.error,
                                         start.notify, start.context);
}

vek::Status Endpoints(vekusb_hal_device_t* device, uint8_t type, uint8_t direction, uint8_t* count,
                      uint8_t* endpoints, uint32_t max)
{
    return VekUsb_GetEndpointList(device, type, direction, count, endpoints, max);
}

// Initialised by position: the order must match the fields of DacqHalOps, as two swapped slots of
// equal type would still compile.
const DacqHalOps kUsbHal = {
    VekUsb_hal_GetDeviceSpeed,
    Endpoints,
    VekUsb_hal_GetInterfaceOfEndpoint,
    VekUsb_hal_GetAlternateSetting,
    VekUsb_hal_SetAlternateSetting,
    VekUsb_GetPreferredAlternateSetting,
    VekUsb_ResetEndpointFifo,
    Start,
    VekUsb_hal_StopIsochReadPipe,
    VekUsb_hal_PushIsochError,
    VekUsb_hal_PopIsochError,
};

}  // namespace

const DacqHalOps& VekUsb_dacq_UsbHalOps() { return kUsbHal; }

void VekUsb_dacq_InstallUsbHal() { VekUsb_dacq_SetHalOps(&kUsbHal); }
