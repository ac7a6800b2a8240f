/*
 * Moves bytes between the host and a serial link behind a USB device, in two layers. The free
 * functions check buffers and output pointers where they take them, turn each operation into one
 * vendor request and return its status. The class methods call them with their own device handle
 * and pass the status to SetStatusAndThrow, which may leave by exception, so outputs are filled
 * before that call. CGilsonDevice::SendBuffered also uses that exception to drive its retry loop.
 */
#include "robotics/serial/SerialBridge.h"

#include "core/Status.h"
#include "platform/Clock.h"
#include "robotics/UnitRequest.h"

using vek::robotics::kInstrumentRequest;

namespace {

// Null is accepted with length 0, so an empty transfer still reaches the request layer. 0 means
// success, which lets callers test the result in the if that declares it and return any other
// value unchanged.
uint32_t CheckBuffer(const void* buffer, uint32_t length)
{
    if (length > vek::robotics::kMaxTransfer || (!buffer && length != 0))
        return vek::Status_InvalidParameter;
    return 0;
}

}  // namespace

uint32_t SerialPort_Send(vekusb_hal_device_t* device, const void* data, uint32_t length)
{
    if (const uint32_t status = CheckBuffer(data, length))
        return status;
    return vek::robotics::SendBytes(device, kInstrumentRequest, kSerialPortSend, 0, data, length);
}

uint32_t SerialPort_Receive(vekusb_hal_device_t* device, void* buffer, uint32_t length, uint32_t* transferred)
{
    // Cleared before the argument check, so a refused call also leaves a count of 0 instead of the
    // caller's old value.
    if (transferred)
        *transferred = 0;
    if (const uint32_t status = CheckBuffer(buffer, length))
        return status;
    return vek::robotics::ReadUpTo(device, kInstrumentRequest, kSerialPortReceive, 0, buffer, length, transferred);
}

uint32_t SerialPort_GetBytesAvailable(vekusb_hal_device_t* device, uint32_t* count)
{
    if (!count)
        return vek::Status_InvalidParameter;
    return vek::robotics::ReadValue<uint32_t>(device, kInstrumentRequest, kSerialPortBytesAvailable, 0, count);
}

uint32_t SerialBridge_ConnectSlave(vekusb_hal_device_t* device, uint8_t slave)
{
    return vek::robotics::SendBytes(device, kInstrumentRequest, kSerialBridgeConnectSlave, 0, &slave, 1);
}

uint32_t SerialBridge_SendImmediate(vekusb_hal_device_t* device, uint8_t character)
{
    return vek::robotics::SendBytes(device, kInstrumentRequest, kSerialBridgeSendImmediate, 0, &character, 1);
}

uint32_t SerialBridge_SendBuffered(vekusb_hal_device_t* device, uint32_t length, const char* text)
{
    if (const uint32_t status = CheckBuffer(text, length))
        return status;
    return vek::robotics::SendBytes(device, kInstrumentRequest, kSerialBridgeSendBuffered, 0, text, length);
}

uint32_t SerialBridge_GetLastAnswer(vekusb_hal_device_t* device, uint32_t length, void* buffer,
                                    uint32_t* transferred)
{
    if (transferred)
        *transferred = 0;
    if (const uint32_t status = CheckBuffer(buffer, length))
        return status;
    return vek::robotics::ReadUpTo(device, kInstrumentRequest, kSerialBridgeLastAnswer, 0, buffer, length,
                                   transferred);
}

// ---- CSerialPort ----

CSerialPort::~CSerialPort() = default;

DeviceEnum CSerialPort::GetDeviceEnum() { return VEK_DEVICE_USB; }

void CSerialPort::Send(const void* data, uint32_t length)
{
    SetStatusAndThrow(SerialPort_Send(GetDeviceHandle(), data, length));
}

void CSerialPort::Receive(void* buffer, uint32_t length, uint32_t* transferred)
{
    // The count goes through a local because SetStatusAndThrow may not return: the caller gets its
    // number first, and a null transferred is skipped.
    uint32_t got = 0;
    const uint32_t status = SerialPort_Receive(GetDeviceHandle(), buffer, length, &got);
    if (transferred)
        *transferred = got;
    SetStatusAndThrow(status);
}

int32_t CSerialPort::GetBytesAvailable()
{
    uint32_t count = 0;
    SetStatusAndThrow(SerialPort_GetBytesAvailable(GetDeviceHandle(), &count));
    return static_cast<int32_t>(count);
}

// ---- CGilsonDevice ----

CGilsonDevice::~CGilsonDevice() = default;

DeviceEnum CGilsonDevice::GetDeviceEnum() { return VEK_CENDRIX_DEVICE; }

void CGilsonDevice::ConnectSlave(uint8_t id) { SetStatusAndThrow(SerialBridge_ConnectSlave(GetDeviceHandle(), id)); }

void CGilsonDevice::SendImmediate(uint8_t command)
{
    SetStatusAndThrow(SerialBridge_SendImmediate(GetDeviceHandle(), command));
}

void CGilsonDevice::SendBuffered(uint32_t length, const char* command)
{
    // Refused before any attempt: retrying cannot make it fit.
    if (const uint32_t status = CheckBuffer(command, length)) {
        // With exceptions disabled this call comes back, so the return below is needed to keep the
        // refused text out of the loop.
        SetStatusAndThrow(status);
        return;
    }
    // The loop ends by the return after a send that did not throw, or by the rethrow on attempt
    // 31. The wait follows only failures that will be retried, so 31 attempts hold 30 waits of 100
    // ms.
    for (uint32_t attempt = 1;; ++attempt) {
        try {
            // Only a CUsbException leads to another attempt. When a failure is recorded without a
            // throw, control reaches the return.
            SetStatusAndThrow(SerialBridge_SendBuffered(GetDeviceHandle(), length, command));
            return;
        } catch (const CUsbException&) {
            if (attempt >= kSerialBridgeAttempts)
                throw;
        }
        vek::platform::SleepMs(kSerialBridgeRetryMs);
    }
}

void CGilsonDevice::GetLastAnswer(uint32_t length, void* buffer, uint32_t* transferred)
{
    uint32_t got = 0;
    const uint32_t status = SerialBridge_GetLastAnswer(GetDeviceHandle(), length, buffer, &got);
    if (transferred)
        *transferred = got;
    SetStatusAndThrow(status);
}
