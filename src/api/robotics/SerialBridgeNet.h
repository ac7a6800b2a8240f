/// @file
/// The object API of the serial peripherals a robot reaches through its USB
/// controller (robotics/serial/SerialBridge.h): CSerialPortNet, a serial port
/// tunnelled through the device (family 2), and CGilsonDeviceNet, the bridge
/// to a liquid handler on the controller's serial bus (family 22). A robot
/// makes them and associates them to itself, so they use its handle. Every
/// command is one vendor request 0x4A, wIndex 0; texts travel as 8-bit
/// characters without a terminating zero. What the serial device and the
/// liquid handler make of the bytes is theirs.
///
/// Failures: the native operations record their status; with exceptions
/// enabled a non-zero status leaves as CUsbExceptionNet with its text, with
/// them disabled getters answer 0 or nothing. A length beyond one control
/// transfer (65535 bytes) is 0xE0100300 and nothing is sent.
///
/// Threads: commands from any thread (each request under the device's
/// request lock); SendBuffered blocks for its retries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "robotics/serial/SerialBridge.h"

namespace Vek::Usb {

/// A serial port tunnelled through a robot's USB controller.
class CSerialPortNet : public CVekUsbNet {
public:
    /// A new native CSerialPort.
    CSerialPortNet();
    /// Disposes.
    ~CSerialPortNet() override;

    /// Sends the bytes on the serial line (OUT 0x401).
    void Send(const std::vector<uint8_t>& buffer);
    /// Sends the text's ASCII bytes (a character above 0x7F goes out as '?').
    void Send(const std::string& command);
    /// Up to length received bytes (IN 0x402), cut to what arrived; a length
    /// of 0 or less sends no request and returns nothing.
    std::vector<uint8_t> Receive(int32_t length);
    /// Receive(128).
    std::vector<uint8_t> Receive();
    /// Receive(length) decoded as ASCII (a byte above 0x7F reads as '?').
    std::string ReceiveString(int32_t length);
    /// Receive(128) without the zero bytes at its end, decoded as ASCII.
    std::string ReceiveString();
    /// The number of received bytes waiting in the device (IN 0x403, 4 bytes);
    /// 0 on failure.
    int32_t GetBytesAvailable();

private:
    CSerialPort& Port() const;
};

/// The bridge to a liquid handler on a robot's serial bus.
class CGilsonDeviceNet : public CVekUsbNet {
public:
    /// A new native CGilsonDevice.
    CGilsonDeviceNet();
    /// Disposes.
    ~CGilsonDeviceNet() override;

    /// Selects the liquid handler with this id (OUT 0x901, 1 byte).
    void ConnectSlave(uint8_t ID);
    /// Sends a single-character command (OUT 0x902, 1 byte).
    void SendImmediate(char command);
    /// Sends a buffered text command (OUT 0x903, the text's bytes). A refusal
    /// (e.g. ZarvoError_GilsonCommandPending) is retried after 100 ms of the
    /// library clock, 31 attempts in all (about 3 s), when exceptions are
    /// enabled; then the last failure is thrown. With exceptions disabled the
    /// first failure is recorded and the method returns.
    void SendBuffered(const std::string& command);
    /// The liquid handler's last answer (IN 0x904, up to 32 bytes): the
    /// bytes up to the first zero byte; empty on failure.
    std::string GetLastAnswer();
    /// SendImmediate(command), then GetLastAnswer().
    std::string SendImmediateGetResponse(char command);

private:
    CGilsonDevice& Bridge() const;
};

}  // namespace Vek::Usb
