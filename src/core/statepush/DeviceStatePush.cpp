/*
 * Turns the packets of a status poll loop into single records for one callback. Start hands the
 * loop this object as context, so packets come back through StatusDataCallback to OnStatusData,
 * which copies the callback pair under m_mutex and calls it with the mutex released. A
 * thread-local chain of Dispatch entries lets Stop and the destructor end a walk that is still
 * running further down the same thread's stack.
 */
#include "core/statepush/DeviceStatePush.h"

#include <new>

#include "core/Status.h"
#include "core/statuspoll/StatusPollLoop.h"

namespace {

// The pushes whose packet the calling thread cuts now, innermost first: a
// callback that stops or destroys its push ends the cut at once, without
// another record and without touching the push again.
struct Dispatch {
    const CDeviceStatePush* push;
    bool ended;
    Dispatch* outer;
};
thread_local Dispatch* t_dispatch = nullptr;

void EndDispatchOf(const CDeviceStatePush* push)
{
    // Searches the calling thread's chain only, and goes on past a match because a push may stand
    // in it more than once.
    for (Dispatch* d = t_dispatch; d; d = d->outer)
        if (d->push == push)
            d->ended = true;
}

}  // namespace

CDeviceStatePush::~CDeviceStatePush()
{
    // Needed here too, since Stop is skipped when no loop runs.
    EndDispatchOf(this);
    if (m_loop)
        Stop();
}

void CDeviceStatePush::SetCallback(Callback callback, void* context)
{
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    m_context = context;
}

uint32_t CDeviceStatePush::Start(vekusb_hal_device_t* device)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_callback || !device)
            return 0;
    }
    // StartStatusPollLoop gets the address of m_loop, so a loop still held there must end first.
    if (m_loop)
        Stop();
    return StartStatusPollLoop(&m_loop, device, kEndpoint, &CDeviceStatePush::StatusDataCallback, nullptr, this);
}

uint32_t CDeviceStatePush::Stop()
{
    EndDispatchOf(this);
    return StopStatusPollLoop(&m_loop);
}

void CDeviceStatePush::StatusDataCallback(void* context, const uint8_t* data, uint32_t length)
{
    if (context && data)
        static_cast<CDeviceStatePush*>(context)->OnStatusData(data, length);
}

void CDeviceStatePush::OnStatusData(const uint8_t* packet, uint32_t length)
{
    Callback callback;
    void* context;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
        context = m_context;
    }
    if (!callback || !packet)
        return;
    // Nothing is read after this callback, so no Dispatch entry is needed.
    if (length == kRecordSize) {
        callback(context, kRecordSize, packet);
        return;
    }
    if (length <= 4)
        return;
    // From here on only locals: the push may be stopped or gone after a callback.
    Dispatch dispatch{this, false, t_dispatch};
    t_dispatch = &dispatch;
    uint32_t offset = 4;
    // Both header bytes must fit. With 16 bytes and L 10, T 6 at offset 4, the record is bytes 6
    // to 13 and the next header is read at 14.
    while (offset + 2 <= length) {
        const uint8_t entryLength = packet[offset];
        const uint8_t type = packet[offset + 1];
        if (type == kRecordType && entryLength == kRecordEntryLength && offset + kRecordEntryLength <= length) {
            callback(context, kRecordSize, packet + offset + 2);
            if (dispatch.ended)
                break;
        }
        // A zero length would never advance the offset.
        if (entryLength == 0)
            break;
        offset += entryLength;
    }
    // The entry lives in this stack frame, so it must leave the chain before returning.
    t_dispatch = dispatch.outer;
}

CDeviceStatePush* DeviceStatePush_Create() { return new (std::nothrow) CDeviceStatePush; }

void DeviceStatePush_Destroy(CDeviceStatePush* push)
{
    if (!push)
        return;
    push->Stop();
    delete push;
}

void DeviceStatePush_Init(CDeviceStatePush* push, CDeviceStatePush::Callback callback, void* context)
{
    if (push)
        push->SetCallback(callback, context);
}

uint32_t DeviceStatePush_Start(CDeviceStatePush* push, vekusb_hal_device_t* device)
{
    return push ? push->Start(device) : vek::Status_InvalidHandle;
}

uint32_t DeviceStatePush_Stop(CDeviceStatePush* push)
{
    return push ? push->Stop() : vek::Status_InvalidHandle;
}
