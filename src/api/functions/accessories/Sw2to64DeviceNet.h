/// @file
/// The object API of the two-to-64 switch (CSw2to64DeviceNet, family 18),
/// over functions/accessories/Sw2to64Device.h.
///
/// Failures: every method throws CUsbExceptionNet for any non-zero status,
/// whatever the exceptions setting, and records nothing: 0xE0100013 without a
/// native device or while disconnected, 0xE0100900 for an answer that came
/// short, 0xA010000D for more than 65535 values (unsent), a device status
/// otherwise.
///
/// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
/// caller's thread and blocks for its requests; no events.
#pragma once

#include <cstdint>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "functions/accessories/Sw2to64Device.h"

namespace Vek::Usb {

/// The two-to-64 switch: channels with 4-bit selector values (0-15), two to a
/// byte in the bulk transfers, low nibble first (request 0x4A, wValue
/// 0x0301-0x0306).
class CSw2to64DeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CSw2to64DeviceNet();

    /// The native device; null once disposed.
    CSw2to64Device* m_pSW2TO64Device() const { return static_cast<CSw2to64Device*>(m_pVekUsb); }

    /// The number of channels (wValue 0x0301, u16); throws CUsbExceptionNet on
    /// failure.
    uint16_t GetNumber();
    /// Every channel's value, GetNumber() entries (wValue 0x0303, the packed
    /// block; none: a read of 0 bytes); throws CUsbExceptionNet on failure.
    std::vector<uint8_t> GetChannels();
    /// Sends one value per channel, packed two to a byte, each cut to its low
    /// 4 bits (wValue 0x0304); throws CUsbExceptionNet on failure, 0xA010000D
    /// for more than 65535 values (unsent).
    void SetChannels(const std::vector<uint8_t>& values);
    /// One channel's value (wValue 0x0305, the channel in wIndex, 1 byte);
    /// throws CUsbExceptionNet on failure.
    uint8_t GetChannel(uint16_t channel);
    /// Sets one channel's value, sent unchanged (wValue 0x0306, 1 byte);
    /// throws CUsbExceptionNet on failure.
    void SetChannel(uint16_t channel, uint8_t value);

private:
    CSw2to64Device& Switch() const { return static_cast<CSw2to64Device&>(Native()); }
};

}  // namespace Vek::Usb
