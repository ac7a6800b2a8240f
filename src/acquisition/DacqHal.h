// The operations of the handle API and of the vendor-request layer that the
// acquisition context needs, gathered in one table so that the context does not
// depend on a particular backend. The hal installs its forwarders
// (VekUsb_hal_GetDeviceSpeed, ..., VekUsb_hal_PushIsochError) with
// VekUsb_dacq_SetHalOps; tests install a recording fake.
//
// Until a table is installed every operation answers "not supported": the
// device speed is unknown (255), statuses are 0xE01F0005, a push does nothing.
//
// Contract of each slot (device and loop are the hal's opaque handles; a slot
// may be null, which counts as "not supported"):
// - GetDeviceSpeed (device) -> 0 low, 1 full, 2 high, 3 super, 255 unknown.
//   Caller's thread; may block on a device request.
// - GetEndpointList (device, type, direction, count*, endpoints*, max): the
//   addresses of the current alternate settings' endpoints of that transfer
//   type and direction, at most max; *count first set to 0. Caller's thread.
// - GetInterfaceOfEndpoint (device, endpoint, interface*): the interface whose
//   current alternate setting holds the endpoint; 0xA010000D when none.
// - GetAlternateSetting / SetAlternateSetting (device, interface, ...):
//   current setting, and a new one (skipped when current unless forced).
// - GetPreferredAlternateSetting (device, alternate*, virtual device): the
//   device's vendor query of the setting it wants for that acquisition unit.
// - ResetEndpointFifo (device, endpoint number): the device's vendor request
//   that empties the endpoint's FIFO.
// - StartIsochReadPipe (device, endpoint, loop**, start): starts the backend
//   loop that calls the start's callbacks with its context; stores the loop
//   handle through loop** before any of its threads runs, and leaves it null
//   when the start fails. Caller's thread; returns once the loop runs.
// - StopIsochReadPipe (loop**): stops the loop's threads (bounded waits),
//   frees the loop and sets *loop to null; null *loop -> 0. Any thread,
//   also a callback of the loop.
// - PushIsochError (loop, text, code): the error sink of the running loop.
//   Called from the loop's own threads (the data path's messages: codes 0, 3,
//   4, 5); never blocks for long (a short lock), never allocates; a message
//   that finds the queue full is dropped.
// - PopIsochError (loop, text, size, code*): the oldest queued message, cut to
//   size - 1 characters; 0xA0250002 when none, 0xA0250001 while an error
//   callback takes them.
#pragma once

#include <cstdint>

#include "core/Status.h"

struct vekusb_hal_device_t;
struct vekusb_hal_isoch_loop_t;

// Callbacks that the backend loop calls with the start's context.
using DacqRawCallback = uint32_t (*)(void* context, const uint8_t* data, uint32_t length);
using DacqChannelCallback = uint32_t (*)(void* context, const uint8_t* data, uint32_t length);
using DacqErrorCallback = void (*)(void* context, const char* text, uint32_t code);
using DacqNotifyCallback = void (*)(void* context, bool final);

// The acquisition arguments of a backend start.
struct DacqLoopStart {
    uint32_t requestsInFlight = 0;
    uint32_t buffers = 0;
    uint32_t packetsPerBuffer = 0;
    uint32_t timeoutMs = 0;
    uint32_t channelMode = 0;  // 1: the channel callback is called
    DacqRawCallback raw = nullptr;
    DacqChannelCallback channel = nullptr;
    DacqErrorCallback error = nullptr;
    DacqNotifyCallback notify = nullptr;
    void* context = nullptr;
};

struct DacqHalOps {
    uint8_t (*GetDeviceSpeed)(vekusb_hal_device_t* device);
    vek::Status (*GetEndpointList)(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction, uint8_t* count,
                                   uint8_t* endpoints, uint32_t maxCount);
    vek::Status (*GetInterfaceOfEndpoint)(vekusb_hal_device_t* device, uint8_t endpoint, uint8_t* interfaceIndex);
    vek::Status (*GetAlternateSetting)(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t* alternate);
    vek::Status (*SetAlternateSetting)(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                       uint32_t force);
    vek::Status (*GetPreferredAlternateSetting)(vekusb_hal_device_t* device, uint32_t* alternate,
                                                uint32_t virtualDevice);
    vek::Status (*ResetEndpointFifo)(vekusb_hal_device_t* device, uint32_t endpoint);
    vek::Status (*StartIsochReadPipe)(vekusb_hal_device_t* device, uint8_t endpoint, vekusb_hal_isoch_loop_t** loop,
                                      const DacqLoopStart& start);
    vek::Status (*StopIsochReadPipe)(vekusb_hal_isoch_loop_t** loop);
    void (*PushIsochError)(vekusb_hal_isoch_loop_t* loop, const char* text, int32_t code);
    vek::Status (*PopIsochError)(vekusb_hal_isoch_loop_t* loop, char* text, int32_t size, uint32_t* code);
};

// Installs the table (null: back to "not supported"). Install before any
// acquisition starts; the table must outlive its use.
void VekUsb_dacq_SetHalOps(const DacqHalOps* ops);
// The table in use (never null).
const DacqHalOps& VekUsb_dacq_GetHalOps();
