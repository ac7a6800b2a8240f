/// @file
/// The object API of the MEA switch (CMeaSwitchDeviceNet, family 15) and the
/// channel tester (CChannelTestDeviceNet, family 17), over the native classes
/// of functions/accessories/MeaSwitchDevice.h.
///
/// Failures: every method throws CUsbExceptionNet for any non-zero status,
/// whatever the exceptions setting, and records nothing (the native style):
/// 0xE0100013 without a native device or while disconnected, 0xE0100900 for
/// a pattern or number that came short, 0xE0100300 for a pattern whose bytes
/// do not fit one request (unsent), a device status otherwise.
///
/// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
/// caller's thread and blocks for its request; no events.
#pragma once

#include <cstdint>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "functions/accessories/MeaSwitchDevice.h"

namespace Vek::Usb {

/// The MEA switch: 128 electrode switches set by a bit pattern (request 0x4A,
/// wIndex 0). Switch n is bit n % 8 of pattern byte n / 8.
class CMeaSwitchDeviceNet : public CVekUsbNet {
public:
    /// Creates a native CMeaSwitchDevice.
    CMeaSwitchDeviceNet();
    /// Adopts a native switch device, which the wrapper then deletes; null
    /// leaves the wrapper without one (every method throws 0xE0100013).
    explicit CMeaSwitchDeviceNet(CMeaSwitchDevice* device);

    /// The native device; null once disposed.
    CMeaSwitchDevice* m_pMeaSwitchDevice() const { return static_cast<CMeaSwitchDevice*>(m_pVekUsb); }

    /// The device's number (wValue 0x0101, 2 bytes); throws CUsbExceptionNet
    /// on failure.
    uint16_t GetNumber();
    /// The 16 pattern bytes (wValue 0x0103); throws CUsbExceptionNet on
    /// failure, 0xE0100900 when fewer than 16 came.
    std::vector<uint8_t> GetPattern();
    /// The pattern as 128 switches, element n = switch n (wValue 0x0103);
    /// throws as GetPattern.
    std::vector<bool> GetPatternBool();
    /// Sends the bytes unchanged, of any length (wValue 0x0104; empty: a
    /// request without data stage); throws CUsbExceptionNet on failure,
    /// 0xE0100300 above 65535 bytes (unsent).
    void SetPattern(const std::vector<uint8_t>& pattern);
    /// Sends the switches packed into (n + 7) / 8 bytes, least significant bit
    /// first, bits beyond n clear, never padded to 16 bytes (wValue 0x0104);
    /// throws as SetPattern.
    void SetPatternBool(const std::vector<bool>& switches);

protected:
    /// The native device; throws CUsbExceptionNet 0xE0100013 without one.
    CMeaSwitchDevice& Switch() const { return static_cast<CMeaSwitchDevice&>(Native()); }
};

/// The channel tester: the MEA switch with a test-signal generator.
class CChannelTestDeviceNet : public CMeaSwitchDeviceNet {
public:
    /// Creates a native CChannelTestDevice and hands it to the switch's
    /// adopting constructor.
    CChannelTestDeviceNet();

    /// The native device; null once disposed.
    CChannelTestDevice* m_pChannelTestDevice() const { return static_cast<CChannelTestDevice*>(m_pVekUsb); }

    /// Selects the waveform by its firmware number, sent as wIndex (its low 16
    /// bits; wValue 0x0130, no data); throws CUsbExceptionNet on failure.
    void SetWaveform(uint32_t waveform);
    /// Sets the amplitude step, sent as wIndex (its low 16 bits; wValue
    /// 0x0132); throws CUsbExceptionNet on failure.
    void SetAmplitude(uint32_t amplitude);
    /// Sets the frequency, sent as u32 data (wValue 0x0131; its unit is the
    /// firmware's); throws CUsbExceptionNet on failure.
    void SetFrequency(uint32_t frequency);
    /// Sets the attenuation step, sent as wIndex (its low 16 bits; wValue
    /// 0x0133); throws CUsbExceptionNet on failure.
    void SetAttenuation(uint32_t attenuation);

private:
    CChannelTestDevice& Tester() const { return static_cast<CChannelTestDevice&>(Native()); }
};

}  // namespace Vek::Usb
