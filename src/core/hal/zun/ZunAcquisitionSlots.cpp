// Device slots 24 and 25 of the kernel-driver backend: the isochronous
// acquisition loop and the status poll loop. They come with their own
// components; until then the backend has neither.
#include "core/Status.h"
#include "core/hal/zun/ZunHal.h"

uint32_t VekUsb_zun_hal_StartIsochReadPipe(vekusb_hal_device_t*, uint8_t, vekusb_hal_isoch_loop_t** out, uint32_t,
                                           uint32_t, uint32_t, uint32_t, uint32_t, vekusb_hal_raw_callback_t,
                                           vekusb_hal_channel_callback_t, vekusb_hal_error_callback_t,
                                           vekusb_hal_notify_callback_t, void*)
{
    if (out)
        *out = nullptr;
    return vek::Status_NotSupported;
}

CBaseStatusPollLoop* VekUsb_zun_hal_CreateStatusPollLoop(vekusb_hal_device_t*) { return nullptr; }
