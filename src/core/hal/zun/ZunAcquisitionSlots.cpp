// Device slots 24 and 25 of the kernel-driver backend: the isochronous
// acquisition loop (isoch/IsochLoop.h) and the status poll loop
// (statuspoll/UsbStatusPollLoop.h).
#include "core/Status.h"
#include "core/hal/zun/ZunHal.h"
#include "core/hal/zun/isoch/IsochLoop.h"
#include "core/statuspoll/UsbStatusPollLoop.h"

// Forwards two device-table entries to the loops that do the work, keeping no state and making no
// checks here. Arguments go on in the same order and the result comes back unchanged, so any test
// of the handle, the counts or the callbacks rests with the called code, as does what is stored
// through out.
uint32_t VekUsb_zun_hal_StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint,
                                           vekusb_hal_isoch_loop_t** out, uint32_t requestsInFlight,
                                           uint32_t buffers, uint32_t packetsPerBuffer, uint32_t timeoutMs,
                                           uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                           vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                                           vekusb_hal_notify_callback_t notify, void* context)
{
    return vek::zun::isoch::StartIsochReadPipe(device, endpoint, out, requestsInFlight, buffers, packetsPerBuffer,
                                               timeoutMs, channelMode, raw, channel, error, notify, context);
}

// The caller gets the loop as its base class only and cannot tell from the type which backend made
// it.
CBaseStatusPollLoop* VekUsb_zun_hal_CreateStatusPollLoop(vekusb_hal_device_t* device)
{
    return CUsbStatusPollLoop::Create(device);
}
