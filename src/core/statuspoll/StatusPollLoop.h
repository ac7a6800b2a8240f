// Status poll loops: a reader of a device's interrupt IN endpoint (0x81 for
// status) that hands every packet to a data callback and calls an idle
// callback after every wait. The decoders of stimulus status, pushed device
// state and robot status create their loops through StartStatusPollLoop and
// never see how several processes share one endpoint (IpcMessagePipe.h).
//
// Contract of a loop (every backend's):
// - SetCallbacks(): before Start(), on the owner's thread. Either callback
//   may be null. data(context, bytes, length) runs once per packet; idle
//   (context) after every wait of at most 10 ms; both on the loop's worker
//   thread, never on the owner's. The bytes are valid only during the call.
// - Start(): owner's thread; returns at once with the worker running (0), 1
//   when it runs already, or the backend's status.
// - Stop(): blocks until the worker has ended (one wait period, plus the
//   hand-over of the master role: up to about 1 s), at most a bound of the
//   backend's (a worker that misses it is reported and left running). No
//   callback runs after it returned. Safe on a loop that never started. From
//   a callback of the loop (its worker's thread) it does not wait: it marks
//   the loop to end, lets go of the device and returns; no further callback
//   comes.
// - Release(): Stop() and delete, through StopStatusPollLoop. From a
//   callback (a handler that stops the loop, disconnects or disposes its
//   device) and for a worker that missed the stop bound, the loop is freed by
//   its worker as it leaves, so nothing is freed under it. The callbacks'
//   context is not touched after the call returned.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

class CBaseStatusPollLoop {
public:
    using DataCallback = void (*)(void* context, const uint8_t* data, uint32_t length);
    using IdleCallback = void (*)(void* context);

    virtual ~CBaseStatusPollLoop() = default;
    virtual void SetCallbacks(DataCallback data, IdleCallback idle, void* context) = 0;
    virtual uint32_t Start(vekusb_hal_device_t* device, uint8_t endpoint) = 0;
    virtual void Stop() = 0;
    // Stops and frees the loop (see above); this form for loops without a
    // worker of their own to leave it to.
    virtual void Release()
    {
        Stop();
        delete this;
    }
    // Whether the worker still runs (false once it ended on its own, e.g. a
    // loop left with no source to read). Any thread. A loop that cannot tell
    // answers true.
    virtual bool IsRunning() const { return true; }
};

// Creates the device's loop through its backend (device slot 25), stores it
// in *holder, sets the callbacks and returns the loop's Start status. A loop
// that *holder holds already is stopped and freed first (StopStatusPollLoop),
// so a slot never holds more than one reader of the endpoint; *holder must be
// null or hold a loop. Statuses: 0xE0100012 null holder, 0xE0100013 null
// device, 0xE01F0005 the backend has no status poll, 0xE0100100 the backend
// could not make one (*holder is null after each of them). The new loop stays
// in *holder when its Start fails: the caller stops it.
uint32_t StartStatusPollLoop(CBaseStatusPollLoop** holder, vekusb_hal_device_t* device, uint8_t endpoint,
                             CBaseStatusPollLoop::DataCallback data, CBaseStatusPollLoop::IdleCallback idle,
                             void* context);

// Clears *holder, then stops and frees its loop (Release); 0xE0100012 for a
// null holder or an empty one. The owner's thread, or a callback of the loop
// itself (it then returns at once and the loop frees itself as its worker
// leaves).
uint32_t StopStatusPollLoop(CBaseStatusPollLoop** holder);
