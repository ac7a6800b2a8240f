/// @file
/// The object API of the programmable-gain amplifier (CPgaDeviceNet, family
/// 10), over functions/accessories/PgaDevice.h.
///
/// Failures: every method returns the request's status (0 = success) and
/// never throws or records; without a native device it returns 0xE0100013.
/// The results of a failed read are 0 (0xE0100900 for an answer that came
/// short).
///
/// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
/// caller's thread and blocks for its request; no events.
#pragma once

#include <cstdint>

#include "api/core/VekUsbNet.h"
#include "functions/accessories/PgaDevice.h"

namespace Vek::Usb {

/// The programmable-gain amplifier: frequency-range and amplification tables,
/// per-channel gains and their common apply (request 0x27). Indexes and
/// channels travel as their low 16 bits in wIndex, the second and third gain
/// and amplification values as their low 16 bits. Frequencies that are
/// multiples of 1000 travel divided by 1000, others unchanged with bit 31 set;
/// read back, a value without bit 31 is multiplied by 1000 in 32 bits.
class CPgaDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CPgaDeviceNet();

    /// The native device; null once disposed.
    CPgaDevice* pPga() const { return static_cast<CPgaDevice*>(m_pVekUsb); }

    /// Reads the number of frequency ranges defined (wValue 0x81); returns the
    /// status.
    uint32_t GetNumFrequencyRanges(int32_t& n);
    /// Reads frequency range `index` (wValue 0x82): its low and high
    /// frequency and its third and fourth values; returns the status.
    uint32_t GetFrequencyRange(int32_t index, int32_t& low, int32_t& high, int32_t& c, int32_t& d);
    /// Reads the number of amplifications defined (wValue 0x83); returns the
    /// status.
    uint32_t GetNumAmplifications(int32_t& n);
    /// Reads amplification `index` (wValue 0x84): its three values; returns
    /// the status.
    uint32_t GetAmplification(int32_t index, int32_t& a, int32_t& b, int32_t& c);
    /// Sets the number of frequency ranges (wValue 0x21, u32); returns the
    /// status.
    uint32_t DefineNumFrequencyRanges(int32_t n);
    /// Defines frequency range `index` (wValue 0x22, the frequencies coded);
    /// returns the status.
    uint32_t DefineFrequencyRange(int32_t index, int32_t low, int32_t high, int32_t c, int32_t d);
    /// Sets the number of amplifications (wValue 0x23, u32); returns the
    /// status.
    uint32_t DefineNumAmplifications(int32_t n);
    /// Defines amplification `index` (wValue 0x24: u32 a, u16 b, u16 c);
    /// returns the status.
    uint32_t DefineAmplification(int32_t index, int32_t a, int32_t b, int32_t c);
    /// Sets the channel's gain (wValue 0x01: u32 a, u16 b, u16 c), which takes
    /// effect with ApplyGains; returns the status.
    uint32_t SetGain(int32_t channel, int32_t a, int32_t b, int32_t c);
    /// Reads the channel's gain (wValue 0x85); returns the status.
    uint32_t GetGain(int32_t channel, int32_t& a, int32_t& b, int32_t& c);
    /// Applies every channel's gain at once (wValue 0x02, no data); returns
    /// the status.
    uint32_t ApplyGains();
};

}  // namespace Vek::Usb
