/// @file
/// The object API of the retina LED device (CRetinaLedDeviceNet, family 14),
/// over functions/accessories/RetinaLEDDevice.h.
///
/// Failures: every method returns the request's status (0 = success) and
/// never throws or records; without a native device it returns 0xE0100013.
/// A failed read gives 0 (0xE0100900 for an answer that came short).
///
/// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
/// caller's thread and blocks for its request; no events.
#pragma once

#include <cstdint>

#include "api/core/VekUsbNet.h"
#include "functions/accessories/RetinaLEDDevice.h"

namespace Vek::Usb {

/// The retina LED device: an LED state set directly or played from a table
/// with loops, repeats, luminance, persistency and a trigger (request 0x30).
/// Values sent in wIndex travel as their low 16 bits; the bit layouts of LED
/// states and table entries are the firmware's.
class CRetinaLedDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CRetinaLedDeviceNet();

    /// The native device; null once disposed.
    CRetinaLEDDevice* pRetinaLed() const { return static_cast<CRetinaLEDDevice*>(m_pVekUsb); }

    /// Sets the trigger (wValue 1, in wIndex, no data); returns the status.
    uint32_t SetTrigger(int32_t trigger);
    /// Sets the 64-bit LED state (wValue 3, 8 bytes); returns the status.
    uint32_t SetLED(uint64_t state);
    /// Moves the table pointer (wValue 4, in wIndex); returns the status.
    uint32_t SetTablepointer(int32_t position);
    /// Reads the table pointer (wValue 0x84, 4 bytes) into position, 0 when
    /// the read failed; returns the status.
    uint32_t GetTablepointer(int32_t& position);
    /// Empties the table (wValue 5, no data); returns the status.
    uint32_t ClearTable();
    /// Adds a 64-bit table entry (wValue 6, 8 bytes); returns the status.
    uint32_t AddTableEntry(uint64_t entry);
    /// Adds the loop entry {a, b} (wValue 0x10, two u16); returns the status.
    uint32_t AddLoopEntry(uint16_t a, uint16_t b);
    /// Sets the repeat count (wValue 7, in wIndex); returns the status.
    uint32_t SetRepeat(int32_t count);
    /// Sets the luminance (wValue 8, in wIndex, no data); returns the status.
    uint32_t SetLumi(int32_t luminance);
    /// Sets the persistency (wValue 9, u32); returns the status.
    uint32_t SetPersistency(uint32_t value);
};

}  // namespace Vek::Usb
