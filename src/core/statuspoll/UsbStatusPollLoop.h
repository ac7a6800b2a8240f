// The kernel-driver backend's status poll loop: status sharing
// (IpcMessagePipe.h) over the interrupt IN pipe of one endpoint, read with
// overlapped I/O through the driver I/O library (hal/zun/UsbIo.h). The
// sharing id is the device file name (the last component of the device path).
//
// Contract: the poll contract of StatusPollLoop.h. Start() returns 0xE0100013
// for a handle that is not of this backend. The pipe is opened by the worker
// when it is (or becomes) master; a pipe that cannot be opened or a read that
// fails ends device reading for this loop (the records of a master still
// flow). The device must stay open until Stop() returned.
#pragma once

#include <cstdint>

#include "core/hal/zun/UsbIo.h"
#include "core/statuspoll/IpcMessagePipe.h"

class CUsbStatusPollLoop : public CIpcMessagePipe {
public:
    static constexpr uint32_t kMaximumPayload = 100;

    CUsbStatusPollLoop();
    ~CUsbStatusPollLoop() override;

    void SetCallbacks(DataCallback data, IdleCallback idle, void* context) override;
    uint32_t Start(vekusb_hal_device_t* device, uint8_t endpoint) override;

    uint32_t OpenSource() override;
    uint32_t CloseSource() override;
    uint32_t StartRead(uint8_t* buffer, vek::platform::Overlapped* overlapped) override;
    uint32_t CancelRead() override;
    uint32_t GetReadResult(vek::platform::Overlapped* overlapped, uint32_t* length) override;
    void OnData(const uint8_t* data, uint32_t length) override;
    void OnIdle() override;

    // Device slot 25 of the kernel-driver backend: a new loop as the poll
    // interface, null for memory.
    static ::CBaseStatusPollLoop* Create(vekusb_hal_device_t* device);

private:
    vek::zun::usb_device_ctx_t* m_device = nullptr;
    uint8_t m_endpoint = 0;
    vek::zun::usb_pipe_ctx_t* m_pipe = nullptr;
    uint32_t m_readLength = 0;
    void* m_context = nullptr;
    DataCallback m_data = nullptr;
    IdleCallback m_idle = nullptr;
};
