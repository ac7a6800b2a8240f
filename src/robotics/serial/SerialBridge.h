// The serial peripherals a robot reaches through its USB controller: a
// plain serial port tunnelled through the device (CSerialPort, the WEP
// robot's) and the bridge to a liquid handler on the controller's serial bus
// (CGilsonDevice, the oocyte robot's), with slave selection, single-character
// immediate commands, buffered text commands and an answer buffer. Both are
// device classes that a robot creates and associates to itself, so they use
// the robot's device handle. Every command is vendor request 0x4A, wIndex 0;
// texts travel as 8-bit characters without a terminating zero. What passes
// through the bridges is the caller's and the attached instrument's.
//
// Flat functions (device first; they return the request layer's status and
// record nothing): a length above what one control transfer carries (65535
// bytes) is 0xE0100300 and nothing is sent; a missing buffer for a non-zero
// length too. A count answer that comes back short is 0xE0100900.
//
// Native methods record their status (SetStatusAndThrow: a CUsbException
// when exceptions are enabled). CGilsonDevice::SendBuffered retries: a send
// that throws is repeated after 100 ms on the library clock, up to 31
// attempts in all (about 3 s); the last failure is passed on. With exceptions
// disabled nothing throws, so the first failure is recorded and the method
// returns. A text too long for one control transfer is refused at once
// (0xE0100300, no attempt).
//
// Contract: as CVekUsb's; SendBuffered blocks the caller for its retries.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

inline constexpr uint16_t kSerialPortSend = 0x401;
inline constexpr uint16_t kSerialPortReceive = 0x402;
inline constexpr uint16_t kSerialPortBytesAvailable = 0x403;
inline constexpr uint16_t kSerialBridgeConnectSlave = 0x901;
inline constexpr uint16_t kSerialBridgeSendImmediate = 0x902;
inline constexpr uint16_t kSerialBridgeSendBuffered = 0x903;
inline constexpr uint16_t kSerialBridgeLastAnswer = 0x904;
inline constexpr uint32_t kSerialBridgeAttempts = 31;
inline constexpr uint32_t kSerialBridgeRetryMs = 100;

// ---- flat functions ----
// OUT 0x401: the bytes.
uint32_t SerialPort_Send(vekusb_hal_device_t* device, const void* data, uint32_t length);
// IN 0x402: up to length bytes; transferred = the bytes that arrived (0 on failure).
uint32_t SerialPort_Receive(vekusb_hal_device_t* device, void* buffer, uint32_t length, uint32_t* transferred);
// IN 0x403: 4 bytes.
uint32_t SerialPort_GetBytesAvailable(vekusb_hal_device_t* device, uint32_t* count);
// OUT 0x901: 1 byte, the slave id.
uint32_t SerialBridge_ConnectSlave(vekusb_hal_device_t* device, uint8_t slave);
// OUT 0x902: 1 byte.
uint32_t SerialBridge_SendImmediate(vekusb_hal_device_t* device, uint8_t character);
// OUT 0x903: the text's bytes.
uint32_t SerialBridge_SendBuffered(vekusb_hal_device_t* device, uint32_t length, const char* text);
// IN 0x904: up to length bytes; transferred = the bytes that arrived.
uint32_t SerialBridge_GetLastAnswer(vekusb_hal_device_t* device, uint32_t length, void* buffer,
                                    uint32_t* transferred);

class CSerialPort : public CVekUsb {
public:
    CSerialPort() = default;
    ~CSerialPort() override;
    // 2 (VEK_DEVICE_USB).
    DeviceEnum GetDeviceEnum() override;

    void Send(const void* data, uint32_t length);
    // transferred = the bytes that arrived (0 on failure).
    void Receive(void* buffer, uint32_t length, uint32_t* transferred);
    // The device's count as it reports it (0 on failure).
    int32_t GetBytesAvailable();
};

class CGilsonDevice : public CVekUsb {
public:
    CGilsonDevice() = default;
    ~CGilsonDevice() override;
    // 22 (VEK_CENDRIX_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    void ConnectSlave(uint8_t id);
    void SendImmediate(uint8_t command);
    // With retries (see the header).
    void SendBuffered(uint32_t length, const char* command);
    // transferred = the bytes that arrived (0 on failure).
    void GetLastAnswer(uint32_t length, void* buffer, uint32_t* transferred);
};
