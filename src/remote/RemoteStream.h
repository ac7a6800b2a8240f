// The remote backend's streams: acquisition (device slot 24 and its loop
// table), the status poll (device slot 25) and hot-plug notification from a
// server. Each opens a connection of its own (a Dacq, StatusPoll or Notify
// session), sends one start and then only receives: a library thread reads
// the stream in large blocks and calls the same callbacks that the kernel
// driver's loops call, on that thread.
//
// Every stream thread ends when the server has been silent for
// kStreamSilenceMs (the server sends a keep-alive about every 0.5 s), as on a
// broken connection. Stops are cooperative: the thread is told (its
// connection shut down), joined within a bound, and only then is what it uses
// released; a stop from one of the stream's own callbacks does not wait for
// its own thread, which then releases the stream as it leaves.
//
// Acquisition (VekUsb_remote_hal_StartIsochReadPipe):
// - The start sends 46 {time-out, buffers, requests in flight, packets per
//   buffer, endpoint, channel mode, raw data wanted} on a Dacq session of
//   the device's session id; *out receives the loop before its thread runs
//   and is null again when the start fails (the connect's status, or the
//   server's: 0xA0100108 unknown device session, 0xA0100101 counts it
//   refuses, its own loop's start status). No thread is left then.
// - The thread dispatches 48 raw data, 49 channel data, 50 {code, text}
//   (to the error callback at once: the loop has no error queue), 51 notify
//   {final}; the reply to 47 ends the stream. A channel piece the callback
//   refuses is held and offered again every kRefusedRetryMs (library clock),
//   each time after a notify(false) (a consumer reading in its handler makes
//   room), until taken or the loop stops: nothing is dropped or shifted, and
//   the server's queue feels the pause. A failed receive pushes "Dacq thread
//   stoped with status: 0x%08X" with code 512 and ends the thread.
// - Stop (any thread): from outside it sends 47, waits (bounded,
//   kStopReplyWaitMs) for the thread to meet the reply, breaks the
//   connection if it has not, joins and releases; the final notification
//   (notify true) has come by then, from the server's loop or, when the
//   stream ended otherwise, from the thread itself. After a receive failure
//   it returns at once. From a callback of the loop it breaks the connection,
//   clears the handle and returns; no further callback comes.
// - PushError calls the error callback at once, under a recursive lock (a
//   callback may push again); a message the data path pushes from inside the
//   channel callback reaches it as soon as that callback returned (on the
//   same thread, before anything else is read), so an error callback that
//   stops acquisition never tears the data path down under itself. PopError
//   always answers 0xA0250002 and leaves the caller's text and code as they
//   were.
//
// Status poll (CRemoteStatusPollLoop, StatusPollLoop.h's contract): Start
// sends 52 {endpoint, idle ticks wanted} on a StatusPoll session; 54 packets
// (at most 1000 bytes) go to the data callback, 55 to the idle callback, the
// reply to 53 ends the stream. A stream that ends otherwise is traced and
// kept (EndStatus()); Stop then returns at once.
//
// Hot-plug (VekUsb_remote_hal_SetNotifyCallback): one subscription per
// process; a second start answers 0xA010010A and keeps the first. Each
// notification {event, n, record} (8 + n within the message, n 1 to 4096;
// else the stream is dropped and closed) becomes a remote device info of the
// host for the callback's duration. A stop returns once no callback runs
// and none will (unless it is called from the callback itself); when the
// stream ended (the server went away) the subscription stays active until it
// is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/hal/Hal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "platform/Clock.h"

namespace vek::remote {

inline constexpr platform::Millis kStreamSilenceMs = 5000;
inline constexpr platform::Millis kRefusedRetryMs = 10;
inline constexpr platform::Millis kStopReplyWaitMs = 2000;
inline constexpr platform::Millis kStreamJoinBoundMs = 5000;
inline constexpr uint32_t kCodeAcquisitionStopped = 512;

// Remote acquisition loops and status polls whose thread has not left yet
// (tests: a stop from a callback leaves the release to the thread).
uint32_t LiveStreams();

}  // namespace vek::remote

// device slot 24 and the loop table
uint32_t VekUsb_remote_hal_StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint,
                                              vekusb_hal_isoch_loop_t** out, uint32_t requestsInFlight,
                                              uint32_t buffers, uint32_t packetsPerBuffer, uint32_t timeoutMs,
                                              uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                              vekusb_hal_channel_callback_t channel,
                                              vekusb_hal_error_callback_t error, vekusb_hal_notify_callback_t notify,
                                              void* context);
uint32_t VekUsb_remote_hal_StopIsochReadPipe(vekusb_hal_isoch_loop_t** handle);
void VekUsb_remote_hal_PushError(vekusb_hal_isoch_loop_t* loop, const char* text, int32_t code);
uint32_t VekUsb_remote_hal_PopError(vekusb_hal_isoch_loop_t* loop, char* text, int32_t size, uint32_t* code);

// device slot 25: a new, not started CRemoteStatusPollLoop (null for a device
// of another backend).
CBaseStatusPollLoop* VekUsb_remote_hal_CreateStatusPollLoop(vekusb_hal_device_t* device);

class CRemoteStatusPollLoop : private CBaseStatusPollLoop {
public:
    CRemoteStatusPollLoop();
    ~CRemoteStatusPollLoop() override;
    CRemoteStatusPollLoop(const CRemoteStatusPollLoop&) = delete;
    CRemoteStatusPollLoop& operator=(const CRemoteStatusPollLoop&) = delete;

    using CBaseStatusPollLoop::DataCallback;
    using CBaseStatusPollLoop::IdleCallback;
    void SetCallbacks(DataCallback data, IdleCallback idle, void* context) override;
    // 0 with the thread running, 1 when it runs already, else the connect's
    // or the server's status (nothing runs then).
    uint32_t Start(vekusb_hal_device_t* device, uint8_t endpoint) override;
    void Stop() override;
    void Release() override;

    ::CBaseStatusPollLoop* AsStatusPollLoop() { return this; }
    static CRemoteStatusPollLoop* FromStatusPollLoop(::CBaseStatusPollLoop* loop)
    {
        return static_cast<CRemoteStatusPollLoop*>(loop);
    }

    // 0 while running or after a stop; the status that ended the stream
    // otherwise (0xA0100103: the server closed, broke the protocol or fell
    // silent).
    uint32_t EndStatus() const;
    bool Running() const;

    struct State;

private:
    static void ReceiveThread(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};

// Starts (callback) or stops (null) hot-plug notification from the host.
uint32_t VekUsb_remote_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context, const char* host);
