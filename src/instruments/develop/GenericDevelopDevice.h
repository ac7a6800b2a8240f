// The development board: raw access for firmware development. Vendor
// requests with any bRequest, the development request 0x70 (a buffer per
// wValue and wIndex, or a value without data), the endpoint search, and
// bulk and interrupt pipes.
//
// Failures: the request and endpoint operations throw CUsbException for
// every non-zero status, whatever the exceptions setting, and record
// nothing. The pipe operations return the handle API's status.
//
// Pipes: the device keeps the pipes it opened. ClosePipe, ReadPipe,
// WritePipe and ResetPipe answer 0xE0100600 for a pipe it does not hold (null,
// closed, made up, another device's) without touching it; ClosePipe frees a
// pipe once. Disconnecting (the device's own disconnect or its parent's) and
// destruction close every pipe it holds; PipeGeneration() then moves on, so
// that holders of a pipe can tell it is gone. A pipe read waits as long as
// the device takes to answer (the driver completes it or fails it when the
// device goes).
//
// Contract: as CVekUsb's; the pipe set is locked, so the pipe operations may
// come from several threads, but one pipe is read or written by one thread
// at a time and never closed while another thread uses it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "core/device/VekUsb.h"

namespace vek::instruments::develop {
inline constexpr uint8_t kDevelopRequest = 0x70;
}

class CGenericDevelopDevice : public CVekUsb {
public:
    CGenericDevelopDevice() = default;
    ~CGenericDevelopDevice() override;

    // 1, VEK_GENERIC_DEVELOPMENT_DEVICE.
    DeviceEnum GetDeviceEnum() override;
    void OnDisconnect() override;

    // ---- requests (throw on failure) ----
    void VendorInRequest(uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length,
                         uint32_t* transferred);
    void VendorOutRequest(uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length);
    // Request 0x70.
    void GetBuffer(uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred);
    void SetBuffer(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length);
    void SetValue(uint16_t wValue, uint16_t wIndex);
    // Endpoints of the current alternate settings by transfer type (0-3) and
    // direction (0x80 IN, 0 OUT), at most max of them.
    void FindEndpoints(uint8_t transferType, uint8_t direction, uint8_t* count, uint8_t* endpoints, uint32_t max);

    // ---- pipes (return the status) ----
    uint32_t OpenPipe(uint8_t endpoint, vekusb_hal_pipe_t** pipe);
    uint32_t ClosePipe(vekusb_hal_pipe_t** pipe);
    uint32_t ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred);
    uint32_t WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length);
    uint32_t ResetPipe(vekusb_hal_pipe_t* pipe);
    // Whether the device holds this pipe now.
    bool HoldsPipe(const vekusb_hal_pipe_t* pipe) const;
    // Counts the disconnects that closed the device's pipes.
    uint64_t PipeGeneration() const;

private:
    void CloseAllPipes();

    mutable std::mutex m_pipeMutex;
    std::set<vekusb_hal_pipe_t*> m_pipes;
    uint64_t m_pipeGeneration = 0;
};
