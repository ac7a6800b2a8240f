/// @file
/// The object API of the tester and the small devices: CExternDTesterDeviceNet
/// (family 37), CWQ_GenDeviceNet (33), CPathIdentDeviceNet (20),
/// CSaltrevStimulatorDeviceNet (32) and CRadioControledDevicesNet (2).
///
/// Failures: the tester's methods throw CUsbExceptionNet when exceptions are
/// enabled (its native operations record their status). The other devices'
/// native operations return their status; their methods pass it through
/// ThrowCUsbExceptionNetOnError (recorded as the status of last command,
/// thrown when exceptions are enabled) and deliver values only on success.
/// Common statuses: 0xE0100013 without a native device or while
/// disconnected, 0xE0100900 for an answer shorter than its value or record,
/// 0xA010000D for an argument out of range (nothing sent), a device status
/// otherwise.
///
/// Contract: the frame's (api/core/VekUsbNet.h). Meanings and units of the
/// generator, path, tester and stimulator values and of the radio-control
/// device numbers are the firmware's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "instruments/develop/ExternDTesterDevice.h"
#include "instruments/develop/SmallDevices.h"

namespace Vek::Usb {

/// The production tester exchanging raw blocks (request 0x4A, wValue 0x0F01).
class CExternDTesterDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CExternDTesterDeviceNet();
    /// The native device (null once disposed).
    CExternDTesterDevice* pExternDTester() const;

    /// Reads up to length bytes; the bytes that came. A length below 0 or
    /// above 65535 gives 0xA010000D (nothing sent).
    std::vector<uint8_t> Read(int32_t length);
    /// Reads 513 bytes: the text of at most the first 512, up to a zero byte.
    std::string Read2();
    /// Sends the bytes (at most 65535, else 0xA010000D unsent).
    void Write(const std::vector<uint8_t>& data);
    /// Sends the text's bytes without a terminating zero.
    void Write2(const std::string& text);

private:
    CExternDTesterDevice& Tester() const;
};

/// The generator set (request 0x4A, wValue 0x0701).
class CWQ_GenDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CWQ_GenDeviceNet();
    /// Sends the pair {a, b}; wValue 0x0701.
    void Set_Values(uint32_t a, uint32_t b);

private:
    CWQ_GenDevice& Generator() const;
};

/// The path identification device (request 0x4A, wValue 0x0501/0x0502).
class CPathIdentDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CPathIdentDeviceNet();
    /// Sends the pair of set values {a, b}; wValue 0x0501.
    void Set_Values(uint32_t a, uint32_t b);
    /// The measured pair; a and b change only on success.
    void Measure(uint32_t& a, uint32_t& b);

private:
    CPathIdentDevice& PathIdent() const;
};

/// The stimulator (request 0x4A, wValue 0x0601-0x0611, the channel in
/// wIndex). Channels and indices below 0, and wIndex values above 65535,
/// give 0xA010000D (nothing sent). Out values change only on success.
class CSaltrevStimulatorDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CSaltrevStimulatorDeviceNet();

    /// Writes the pulse-form record of channel ch; wValue 0x0601.
    void SetPulseform(int32_t ch, int32_t a, int32_t b, int32_t c, int32_t d);
    /// Reads the pulse-form record of channel ch.
    void GetPulseform(int32_t ch, int32_t& a, int32_t& b, int32_t& c, int32_t& d);
    /// Sets the maximum power; wValue 0x0603.
    void SetMaxPower(int32_t ch, int32_t value);
    /// The maximum power.
    int32_t GetMaxPower(int32_t ch);
    /// Sets the maximum voltage; wValue 0x0604.
    void SetMaxVoltage(int32_t ch, int32_t value);
    /// The maximum voltage.
    int32_t GetMaxVoltage(int32_t ch);
    /// Sets the check voltage; wValue 0x0606.
    void SetCheckVoltage(int32_t ch, int32_t value);
    /// The check voltage.
    int32_t GetCheckVoltage(int32_t ch);
    /// The voltage of channel ch; wValue 0x0607.
    int32_t GetVoltage(int32_t ch);
    /// The DAC offset at wIndex ch + 2 x index.
    void SetDACOffset(int32_t ch, int32_t index, int32_t value);
    /// The DAC offset at wIndex ch + 2 x index.
    int32_t GetDACOffset(int32_t ch, int32_t index);
    /// The clock record's fields; year is the year - 2000.
    void SetRTC(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);
    /// Reads the clock record's fields; year is the year - 2000.
    void GetRTC(uint8_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute, uint8_t& second);
    /// Sets the clock to the civil fields of t (no time zone, whole seconds);
    /// years outside 2000-2255 give 0xA010000D (nothing sent).
    void SetRTC(std::chrono::sys_seconds t);
    /// The clock as a time; fields no calendar has (month 13, 31 April, hour
    /// 24 ...) give 0xA010000D (the epoch is returned without exceptions).
    std::chrono::sys_seconds GetRTC();
    /// The status record's three values.
    void GetStimulatorStatus(int32_t& a, int32_t& b, int32_t& c);
    /// Sets the current factor; wValue 0x0611.
    void SetCurrentFactor(int32_t ch, int32_t value);
    /// The current factor.
    int32_t GetCurrentFactor(int32_t ch);

private:
    CSaltrevStimulatorDevice& Stimulator() const;
};

/// The radio-control receiver (request 0x65).
class CRadioControledDevicesNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CRadioControledDevicesNet();
    /// Adopts a native device (the wrapper deletes it).
    explicit CRadioControledDevicesNet(CRadioControledDevices* device);

    /// Whether the receiver has radio control; wValue 1.
    bool HasRadioControl();
    /// Up to 20 device names (u16 each); a partial entry is dropped.
    std::vector<uint16_t> GetDeviceNames();
    /// Connects the remote device; wValue 3.
    void ConnectDevice(uint16_t device);
    /// Disconnects the remote device; wValue 4.
    void DisConnectDevice();
    /// Whether the remote device is still connected; wValue 5.
    bool StillConnected();
    /// Sets the radio frequency; wValue 6.
    void SetFrequency(uint16_t frequency);
    /// The radio frequency; wValue 7.
    uint16_t GetFrequency();

    /// The device names GetDeviceNames asks for.
    static constexpr uint32_t kDefaultNames = 20;

private:
    CRadioControledDevices& Radio() const;
};

}  // namespace Vek::Usb
