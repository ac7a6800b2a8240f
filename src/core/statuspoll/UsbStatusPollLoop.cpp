/*
 * Supplies the USB side of the shared status pipe: the base's worker opens, reads and closes the
 * endpoint through these overrides, and packets and idle ticks go on to the caller's function
 * pointers. Start stores device and endpoint before the worker exists, and the endpoint is opened
 * only once the loop is master.
 */
#include "core/statuspoll/UsbStatusPollLoop.h"

#include <algorithm>
#include <new>

#include "core/Status.h"
#include "core/hal/zun/ZunHal.h"

CUsbStatusPollLoop::CUsbStatusPollLoop() : CIpcMessagePipe(kMaximumPayload) {}

CUsbStatusPollLoop::~CUsbStatusPollLoop()
{
    // The worker calls this object's source: it must end first.
    Stop();
}

::CBaseStatusPollLoop* CUsbStatusPollLoop::Create(vekusb_hal_device_t*)
{
    auto* loop = new (std::nothrow) CUsbStatusPollLoop;
    return loop ? loop->AsStatusPollLoop() : nullptr;
}

void CUsbStatusPollLoop::SetCallbacks(DataCallback data, IdleCallback idle, void* context)
{
    m_data = data;
    m_idle = idle;
    m_context = context;
}

uint32_t CUsbStatusPollLoop::Start(vekusb_hal_device_t* device, uint8_t endpoint)
{
    vek::zun::usb_device_ctx_t* context = vek::zun::DeviceContextOf(device);
    if (!context)
        return vek::Status_InvalidDeviceHandle;
    // Tested before the fields change, because a running worker still uses them; StartPipe's own
    // test would come too late.
    if (IsRunning())
        return 1;
    m_device = context;
    m_endpoint = endpoint;
    return StartPipe(vek::zun::USBGetDeviceObjectName(context));
}

uint32_t CUsbStatusPollLoop::OpenSource()
{
    if (m_pipe)
        return 0;
    const uint32_t status = vek::zun::USBOpenPipe(m_device, m_endpoint, &m_pipe, true);
    if (status != 0) {
        m_pipe = nullptr;
        return status;
    }
    const uint32_t packet = vek::zun::USBGetPipeMaxPacketSize(m_pipe);
    // Capped because the read buffer holds MaximumPayload() bytes: were that 64, packet sizes of
    // 0, 8 and 512 would give 64, 8 and 64.
    m_readLength = std::min<uint32_t>(packet == 0 ? MaximumPayload() : packet, MaximumPayload());
    return 0;
}

uint32_t CUsbStatusPollLoop::CloseSource()
{
    if (!m_pipe)
        return 0;
    return vek::zun::USBClosePipe(&m_pipe);
}

uint32_t CUsbStatusPollLoop::StartRead(uint8_t* buffer, vek::platform::Overlapped* overlapped)
{
    uint32_t length = m_readLength;
    const uint32_t status = vek::zun::USBReadPipe(m_pipe, buffer, &length, overlapped);
    // ArmDeviceRead takes 0 or kPending as a started read and closes the source on any other
    // status.
    return status == vek::Status_IoPending ? kPending : status;
}

uint32_t CUsbStatusPollLoop::CancelRead() { return vek::zun::USBCancelIo(m_pipe); }

uint32_t CUsbStatusPollLoop::GetReadResult(vek::platform::Overlapped* overlapped, uint32_t* length)
{
    return vek::zun::USBGetOverlappedResult(m_pipe, overlapped, length);
}

void CUsbStatusPollLoop::OnData(const uint8_t* data, uint32_t length)
{
    if (m_data)
        m_data(m_context, data, length);
}

void CUsbStatusPollLoop::OnIdle()
{
    if (m_idle)
        m_idle(m_context);
}
