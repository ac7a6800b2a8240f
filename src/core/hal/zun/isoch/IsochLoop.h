// The kernel-driver backend's continuous isochronous acquisition: device slot
// 24 (VekUsb_zun_hal_StartIsochReadPipe) and the loop table it hands out
// {StopIsochReadPipe, PushError, PopError}.
//
// A loop keeps `requests` reads in flight on one IN pipe over a ring of
// `buffers` transfer buffers of `packets` packets each, and hands the packets
// on to the start's callbacks on up to four threads:
// - "_VekUsb_hal_DacqThread" (time-critical): alone submits and completes the
//   reads, checks each packet's status and calls the raw callback;
// - "_VekUsb_hal_ChannelThread" (channel mode, highest): alone calls the
//   channel callback, packet by packet; a refused packet (non-zero result)
//   waits in its buffer and is offered again at the next chance (the next
//   completed buffer, or 100 ms later), the packets before it are not offered
//   twice;
// - "_VekUsb_hal_BufferThread" (channel mode): alone calls notify(false) after
//   handed-over packets and, when the stop came from outside the loop's
//   threads, notify(true) once at the end;
// - "_VekUsb_hal_ErrorThread" (with an error callback): alone calls the error
//   callback with the queued messages.
// The channel and data threads raise their own priority; a raise the system
// refuses leaves them at normal priority and the start calls the error
// callback directly, on the starting thread, with "ChannelThread:
// SetThreadPriority failed" or "SetThreadPriority failed" and code 1.
// The data thread ends (and queues a code-512 message) when a read cannot be
// submitted, when no buffer completes within the time-out, or when the
// channel thread has fallen a whole ring behind ("Channel Buffer Overflow!").
//
// Error queue: 49 ordinary messages fit; the 49th gets " / Error Queue Full"
// and code + 256; later ones are dropped until one is taken. One slot more is
// kept for the code-512 "acquisition stopped" message, which is never dropped
// for want of room. Entries are "%F %T " local time + text, cut to 280
// characters (331 with the full-queue note).
//
// Contract:
// - Start: caller's thread; stores the loop through `out` before any of its
//   threads runs and clears it again on failure (then nothing is left
//   behind). Waits at most 5 s for the data thread to run. Statuses:
//   0xE0100013 no device of this backend, 0xE0100300 bad counts (requests 1
//   .. buffers - 1, buffers up to 4096, packets 1 .. 1024) or no channel
//   callback, 0xE01F0005 driver older than 3.18, the pipe's open status,
//   0xE0100100 out of memory or threads, 0xE01F0007 data thread not running
//   within 5 s. A failed first submission is reported through the error
//   queue (code 512) and the start still returns 0.
// - Stop: any thread, also a callback of the loop; the first stop does the
//   work, later ones return 0. From outside the loop it waits (bounded) for
//   the threads, gives the final notification and returns with the loop
//   released. From a callback it waits for the threads its own thread needs
//   and returns; the record and what it owns are released by the last thread
//   to leave (shared ownership), so nothing is used after it is freed. A
//   thread that misses its bound (6.3 s) is reported (trace and error
//   callback) and left to end on its own, with what it uses kept alive; no
//   thread is ever killed.
// - PushError: any thread; a short lock, no allocation; null loop: nothing.
// - PopError: any thread; 0xA0250001 while an error thread takes the
//   messages, 0xA0250002 when empty, 0xE0100300 for a missing buffer or code
//   or a size below 1; the text is cut to min(size, 331) - 1 characters.
// - The data path's callbacks must not block for long; they run on the
//   loop's threads.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

uint32_t VekUsb_zun_hal_StopIsochReadPipe(vekusb_hal_isoch_loop_t** handle);
void VekUsb_zun_hal_PushError(vekusb_hal_isoch_loop_t* loop, const char* text, int32_t code);
uint32_t VekUsb_zun_hal_PopError(vekusb_hal_isoch_loop_t* loop, char* text, int32_t size, uint32_t* code);

namespace vek::zun::isoch {

// Device slot 24 of this backend (VekUsb_zun_hal_StartIsochReadPipe forwards
// here); arguments as the slot's.
uint32_t StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint, vekusb_hal_isoch_loop_t** out,
                            uint32_t requestsInFlight, uint32_t buffers, uint32_t packetsPerBuffer,
                            uint32_t timeoutMs, uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                            vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                            vekusb_hal_notify_callback_t notify, void* context);

// Loop records alive now (started and not yet released by their last
// thread): lets an owner wait, bounded, until a loop stopped from one of its
// own callbacks has left everything it used. Any thread.
uint32_t LiveLoops();
// Those of them started with this context: an owner of the context waits for
// these alone before it frees the context.
uint32_t LiveLoopsOf(const void* context);
// Whether the calling thread is a thread of a live loop started with this
// context (an owner called from one of the loop's own callbacks).
bool OnLoopThreadOf(const void* context);
// Hands the context over to its live loops: the last of them to be released
// calls release(context) once no thread of it runs any more; with none alive
// release runs at once. For an owner that goes away on a loop's own thread.
void ReleaseContextAfterLoops(void* context, void (*release)(void*));

// Codes of the loop's own messages.
inline constexpr uint32_t kCodePacketError = 1;
inline constexpr uint32_t kCodeQueueFull = 256;
inline constexpr uint32_t kCodeAcquisitionStopped = 512;

// Error queue sizes.
inline constexpr uint32_t kQueueMessages = 49;      // ordinary messages that fit
inline constexpr uint32_t kQueueTextChars = 332;    // with the terminating NUL
inline constexpr uint32_t kQueueMessageChars = 280; // time stamp and text

// Thread bounds of the stop, on the library clock.
inline constexpr int64_t kStartWaitMs = 5000;
inline constexpr int64_t kThreadStopBoundMs = 6300;

}  // namespace vek::zun::isoch
