// Loop control of the acquisition context: start and stop of the backend's
// isochronous read loop, its alternate setting and its error queue.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "acquisition/DacqContext.h"

using vek::Status;

namespace {

// Stands in while no table is set, so g_halOps never holds null and callers need to test only the
// individual entries.
const DacqHalOps kNoHal{};
// The release store and acquire load pair up: a thread that reads a new pointer also sees the
// table contents written before it was set.
std::atomic<const DacqHalOps*> g_halOps{&kNoHal};

constexpr uint8_t kTransferIsochronous = 1;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint32_t kMaxEndpoints = 10;
constexpr uint32_t kDefaultTimeoutMs = 150;
constexpr uint8_t kSpeedFull = 1;
constexpr uint8_t kSpeedUnknown = 255;

// Marks requests, buffers and timeoutMs as "use the default"; packets uses -1 instead.
constexpr uint32_t kDefault = 0xFFFFFFFF;

Status InterfaceOf(const DacqHalOps& hal, vekusb_hal_device_t* device, uint8_t endpoint, uint8_t* iface)
{
    if (!hal.GetInterfaceOfEndpoint)
        return vek::Status_NotSupported;
    return hal.GetInterfaceOfEndpoint(device, endpoint, iface);
}

Status SetAlternate(const DacqHalOps& hal, vekusb_hal_device_t* device, uint8_t iface, uint8_t alternate,
                    uint32_t force)
{
    if (!hal.SetAlternateSetting)
        return vek::Status_NotSupported;
    return hal.SetAlternateSetting(device, iface, alternate, force);
}

}  // namespace

// Only the pointer is kept, so the table must outlive every call that may still use it. Null goes
// back to the empty table.
void VekUsb_dacq_SetHalOps(const DacqHalOps* ops)
{
    g_halOps.store(ops ? ops : &kNoHal, std::memory_order_release);
}

const DacqHalOps& VekUsb_dacq_GetHalOps()
{
    return *g_halOps.load(std::memory_order_acquire);
}

Status VekUsb_dacq_SelectAlternateSetting(vekusb_hal_device_t* device, uint8_t endpoint, uint32_t virtualDevice)
{
    const DacqHalOps& hal = VekUsb_dacq_GetHalOps();
    uint8_t iface = 0;
    const Status s = InterfaceOf(hal, device, endpoint, &iface);
    if (s != vek::Status_Success)
        return s;
    // A preference counts only from 1 to 19: a failed query, 0 or 20 all end in the fallback
    // below. The status of setting a preferred alternate is returned, so a refusal there ends the
    // start.
    uint32_t preferred = 0;
    if (hal.GetPreferredAlternateSetting &&
        hal.GetPreferredAlternateSetting(device, &preferred, virtualDevice) == vek::Status_Success &&
        preferred >= 1 && preferred <= 19)
        return SetAlternate(hal, device, iface, static_cast<uint8_t>(preferred), 0);
    // Without a preference the device gets setting 0, selected anew; the
    // acquisition goes on whatever the device answers.
    SetAlternate(hal, device, iface, 0, 1);
    return vek::Status_Success;
}

Status VekUsb_dacq_RestoreAlternateSetting(vekusb_hal_device_t* device, uint8_t endpoint)
{
    const DacqHalOps& hal = VekUsb_dacq_GetHalOps();
    uint8_t iface = 0;
    Status s = InterfaceOf(hal, device, endpoint, &iface);
    if (s != vek::Status_Success)
        return s;
    if (!hal.GetAlternateSetting)
        return vek::Status_NotSupported;
    uint8_t current = 0;
    s = hal.GetAlternateSetting(device, iface, &current);
    // With setting 0 already active, s is Success here and no request goes to the device.
    if (s != vek::Status_Success || current == 0)
        return s;
    return SetAlternate(hal, device, iface, 0, 0);
}

// Parameters and trailer layout are checked before any setting on the device changes. From the
// endpoint choice on, a failed start can leave ctx->endpoint set, which StopLoop uses to restore
// the alternate setting.
Status VekUsb_dacq_StartLoop(vekusb_hal_device_t* device, DacqContext* ctx, uint32_t timeoutMs, uint32_t requests,
                             uint32_t buffers, int32_t packets, uint32_t virtualDevice)
{
    // A running loop is never replaced: its threads write into this context.
    if (ctx->loop)
        return vek::Status_AlreadyConnected;
    const DacqHalOps& hal = VekUsb_dacq_GetHalOps();
    const uint8_t speed = hal.GetDeviceSpeed ? hal.GetDeviceSpeed(device) : kSpeedUnknown;
    if (speed == kSpeedUnknown)
        return vek::Status_SpeedUnknown;

    // Values beyond the int32_t range turn negative and fail the check below. Requests must stay
    // under buffers - 2: the defaults give 30 and 60, while 2 requests with default buffers give 2
    // >= 4 - 2 and are refused.
    auto req = static_cast<int32_t>(requests == kDefault ? 30 : requests);
    auto buf = static_cast<int32_t>(buffers == kDefault ? static_cast<uint32_t>(req) * 2 : buffers);
    int32_t pkt = packets == -1 ? 128 : packets;
    // At full speed the default 128 becomes 16, and anything below 8 becomes 0 and is refused.
    if (speed == kSpeedFull)
        pkt /= 8;
    if (req < 1 || buf < 1 || pkt < 1 || static_cast<int64_t>(req) >= static_cast<int64_t>(buf) - 2)
        return vek::Status_InvalidParameter;
    // Both default cases give the same value: 2 * 16 = 32 at full speed, 2 * 128 / 8 = 32
    // otherwise.
    ctx->drainTime = static_cast<uint32_t>(speed == kSpeedFull ? 2 * pkt : 2 * pkt / 8);

    // A trailer that does not fit the frame cannot be checked.
    if ((ctx->trailerWords == 2 || ctx->trailerWords == 4) &&
        static_cast<uint64_t>(ctx->trailerWords) + ctx->trailerOffset > static_cast<uint32_t>(ctx->frameBytes) / 2)
        return vek::Status_ParameterOutOfRange;

    const Status cleared = VekUsb_dacq_ClearBuffers(ctx);
    if (cleared != vek::Status_Success)
        return cleared;

    uint8_t endpoints[kMaxEndpoints] = {};
    uint8_t count = 0;
    Status listed = vek::Status_NotSupported;
    if (hal.GetEndpointList)
        listed = hal.GetEndpointList(device, kTransferIsochronous, kDirectionIn, &count, endpoints, kMaxEndpoints);
    // Keeps the search and the index below inside the array, whatever count the backend reports.
    if (count > kMaxEndpoints)
        count = kMaxEndpoints;
    // A device whose endpoints cannot be listed (an unconfigured one) says why.
    if (count == 0 && listed != vek::Status_Success)
        return listed;
    // Virtual devices 0, 1, 2 and 3 map to 0x82, 0x86, 0x84 and 0x88. Only the low two bits take
    // part, so 4 looks for 0x82 again.
    const auto wanted = static_cast<uint8_t>(0x82 + (virtualDevice & 2) + 4 * (virtualDevice & 1));
    uint8_t endpoint = 0;
    for (uint32_t i = 0; i < count && endpoint == 0; ++i)
        if (endpoints[i] == wanted)
            endpoint = wanted;
    // Without the expected address, virtualDevice serves as an index into the listed endpoints. An
    // empty list fails here too.
    if (endpoint == 0) {
        if (virtualDevice >= count)
            return vek::Status_NotSupported;
        endpoint = endpoints[virtualDevice];
    }
    // Stored before the alternate setting changes, so that StopLoop can restore it even if a later
    // step fails.
    ctx->endpoint = endpoint;

    const Status alternate = VekUsb_dacq_SelectAlternateSetting(device, endpoint, virtualDevice);
    if (alternate != vek::Status_Success)
        return alternate;
    // The mask drops the direction bit: 0x86 becomes 6.
    if (hal.ResetEndpointFifo)
        hal.ResetEndpointFifo(device, endpoint & 0x7F);  // a device without the request still streams

    if (!hal.StartIsochReadPipe)
        return vek::Status_NotSupported;
    DacqLoopStart start;
    start.requestsInFlight = static_cast<uint32_t>(req);
    start.buffers = static_cast<uint32_t>(buf);
    start.packetsPerBuffer = static_cast<uint32_t>(pkt);
    start.timeoutMs = timeoutMs == kDefault ? kDefaultTimeoutMs : timeoutMs;
    // Optional callbacks are passed as null unless the context has a user callback for them; the
    // channel callback is always passed, since it drives frame assembly.
    start.channelMode = ctx->blocks ? 1 : 0;
    start.raw = ctx->rawCallback ? VekUsb_dacq_RawCallback : nullptr;
    start.channel = VekUsb_dacq_ChannelCallback;
    start.error = ctx->errorCallback ? VekUsb_dacq_ErrorCallback : nullptr;
    start.notify = ctx->channelCallback ? VekUsb_dacq_NotifyCallback : nullptr;
    // The callbacks get this pointer back, so the context must outlive the loop.
    start.context = ctx;
    // Reset before the pipe starts, because the trailer check adds to it from the backend thread;
    // a later reset could wipe losses already counted.
    ctx->lostFrames.store(0, std::memory_order_relaxed);
    return hal.StartIsochReadPipe(device, endpoint, &ctx->loop, start);
}

// Cleanup runs even when no loop exists, as after a failed start. The result is that of stopping
// the pipe; the status of the restore is dropped.
Status VekUsb_dacq_StopLoop(vekusb_hal_device_t* device, DacqContext* ctx)
{
    const DacqHalOps& hal = VekUsb_dacq_GetHalOps();
    Status status = vek::Status_Success;
    if (ctx->loop)
        status = hal.StopIsochReadPipe ? hal.StopIsochReadPipe(&ctx->loop) : vek::Status_NotSupported;
    if (ctx->endpoint != 0)
        VekUsb_dacq_RestoreAlternateSetting(device, ctx->endpoint);
    delete[] ctx->carryBuffer;
    // The trailer check needs this buffer with a capacity of one frame, so clearing both turns it
    // off. A repeated stop deletes null, which does nothing.
    ctx->carryBuffer = nullptr;
    ctx->carryCapacity = 0;
    ctx->carryBytes = 0;
    return status;
}

Status VekUsb_dacq_GetErrorMessage(DacqContext* ctx, char* text, int32_t size, uint32_t* code)
{
    if (!ctx->loop)
        return vek::Status_InvalidParameter;
    const DacqHalOps& hal = VekUsb_dacq_GetHalOps();
    if (!hal.PopIsochError)
        return vek::Status_NotSupported;
    return hal.PopIsochError(ctx->loop, text, size, code);
}

// Queues a formatted text in the running loop's error queue, from which GetErrorMessage pops.
// Without a loop or a push entry the message is dropped silently.
void VekUsb_dacq_PushMessage(DacqContext* ctx, uint32_t code, const char* format, ...)
{
    vekusb_hal_isoch_loop_t* loop = ctx->loop;
    const DacqHalOps& hal = VekUsb_dacq_GetHalOps();
    if (!loop || !hal.PushIsochError)
        return;
    // Longer messages are cut to 255 characters plus the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hal.PushIsochError(loop, text, static_cast<int32_t>(code));
}

void VekUsb_dacq_SetThreadName(uint32_t threadId, const char* name)
{
    if (!name)
        return;
    // Linux limits thread names to 15 characters plus the terminator and pthread_setname_np
    // refuses longer ones, so the name is cut first.
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "%s", name);
    // threadId is a kernel thread id, not a pthread_t, hence the comparison with gettid.
    if (threadId == static_cast<uint32_t>(syscall(SYS_gettid))) {
        pthread_setname_np(pthread_self(), shortName);
        return;
    }
    // Another thread is named through procfs, which reaches only threads of this process. If it
    // has already ended, the open fails and nothing happens.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    if (FILE* f = std::fopen(path, "w")) {
        std::fputs(shortName, f);
        std::fclose(f);
    }
}
