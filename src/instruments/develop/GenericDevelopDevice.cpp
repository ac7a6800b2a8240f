/*
 * Gives development code raw access to a device: arbitrary vendor requests, an endpoint query and
 * pipes. Requests throw on failure, while the pipe calls return their status. Each opened pipe is
 * entered in m_pipes, which later calls consult before passing a handle on, and closing takes it
 * out again. One mutex guards that set and the generation counter; it is held for the bookkeeping
 * only, not during transfers or closes.
 */
#include "instruments/develop/GenericDevelopDevice.h"

#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using vek::instruments::develop::kDevelopRequest;

namespace {

// Throws on any non-zero status directly instead of going through SetStatusAndThrow, so nothing is
// recorded here.
void ThrowOnError(uint32_t status)
{
    if (status != 0)
        throw CUsbException(status);
}

}  // namespace

CGenericDevelopDevice::~CGenericDevelopDevice() { CloseAllPipes(); }

DeviceEnum CGenericDevelopDevice::GetDeviceEnum() { return VEK_GENERIC_DEVELOPMENT_DEVICE; }

void CGenericDevelopDevice::OnDisconnect()
{
    // The pipes were opened on the device handle, so they are closed before the base class handles
    // the disconnect.
    CloseAllPipes();
    CVekUsb::OnDisconnect();
}

void CGenericDevelopDevice::VendorInRequest(uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
                                            uint32_t length, uint32_t* transferred)
{
    ThrowOnError(VekUsb_VendorRequestIn(GetDeviceHandle(), request, wValue, wIndex, buffer, length, transferred));
}

void CGenericDevelopDevice::VendorOutRequest(uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data,
                                             uint32_t length)
{
    ThrowOnError(VekUsb_VendorRequestOut(GetDeviceHandle(), request, wValue, wIndex, data, length));
}

void CGenericDevelopDevice::GetBuffer(uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length,
                                      uint32_t* transferred)
{
    VendorInRequest(kDevelopRequest, wValue, wIndex, buffer, length, transferred);
}

void CGenericDevelopDevice::SetBuffer(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    VendorOutRequest(kDevelopRequest, wValue, wIndex, data, length);
}

void CGenericDevelopDevice::SetValue(uint16_t wValue, uint16_t wIndex)
{
    // The value travels in wValue alone; the request carries no data.
    VendorOutRequest(kDevelopRequest, wValue, wIndex, nullptr, 0);
}

void CGenericDevelopDevice::FindEndpoints(uint8_t transferType, uint8_t direction, uint8_t* count,
                                          uint8_t* endpoints, uint32_t max)
{
    ThrowOnError(VekUsb_GetEndpointList(GetDeviceHandle(), transferType, direction, count, endpoints, max));
}

// ---- pipes ----

uint32_t CGenericDevelopDevice::OpenPipe(uint8_t endpoint, vekusb_hal_pipe_t** pipe)
{
    if (!pipe)
        return vek::Status_InvalidParameter;
    *pipe = nullptr;
    vekusb_hal_pipe_t* opened = nullptr;
    const uint32_t status = VekUsb_hal_OpenPipe(GetDeviceHandle(), endpoint, &opened);
    if (status != 0 || !opened)
        return status;
    std::lock_guard lock(m_pipeMutex);
    m_pipes.insert(opened);
    *pipe = opened;
    return 0;
}

uint32_t CGenericDevelopDevice::ClosePipe(vekusb_hal_pipe_t** pipe)
{
    if (!pipe)
        return vek::Status_InvalidPipeHandle;
    {
        std::lock_guard lock(m_pipeMutex);
        // Erasing under the lock claims the handle: of two threads closing the same pipe, one goes
        // on and the other gets Status_InvalidPipeHandle, so it is not closed twice.
        if (!*pipe || m_pipes.erase(*pipe) == 0)
            return vek::Status_InvalidPipeHandle;
    }
    return VekUsb_hal_ClosePipe(pipe);
}

uint32_t CGenericDevelopDevice::ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length,
                                         uint32_t* transferred)
{
    // Cleared before the check so that a refused handle also reports zero bytes.
    if (transferred)
        *transferred = 0;
    if (!HoldsPipe(pipe))
        return vek::Status_InvalidPipeHandle;
    return VekUsb_hal_ReadPipe(pipe, buffer, length, transferred);
}

uint32_t CGenericDevelopDevice::WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length)
{
    if (!HoldsPipe(pipe))
        return vek::Status_InvalidPipeHandle;
    return VekUsb_hal_WritePipe(pipe, data, length);
}

uint32_t CGenericDevelopDevice::ResetPipe(vekusb_hal_pipe_t* pipe)
{
    if (!HoldsPipe(pipe))
        return vek::Status_InvalidPipeHandle;
    return VekUsb_hal_ResetPipe(pipe);
}

bool CGenericDevelopDevice::HoldsPipe(const vekusb_hal_pipe_t* pipe) const
{
    std::lock_guard lock(m_pipeMutex);
    // The set is keyed by non-const pointers, so the lookup needs the cast; the pipe itself is not
    // touched.
    return pipe && m_pipes.count(const_cast<vekusb_hal_pipe_t*>(pipe)) != 0;
}

uint64_t CGenericDevelopDevice::PipeGeneration() const
{
    std::lock_guard lock(m_pipeMutex);
    return m_pipeGeneration;
}

void CGenericDevelopDevice::CloseAllPipes()
{
    std::set<vekusb_hal_pipe_t*> pipes;
    {
        std::lock_guard lock(m_pipeMutex);
        // The swap empties the member in one step, so HoldsPipe refuses these handles from here on
        // and the closes can run without the lock.
        pipes.swap(m_pipes);
        // Advances on each sweep, even one that finds no pipes, so a changed value tells that
        // handles opened earlier are gone.
        ++m_pipeGeneration;
    }
    for (vekusb_hal_pipe_t* p : pipes)
        VekUsb_hal_ClosePipe(&p);
}
