// The object API of the programmable-gain amplifier (CPgaDeviceNet, family
// 10), over functions/accessories/PgaDevice.h.
//
// Failures: every method returns the request's status (0 = success) and
// never throws; without a native device it returns 0xE0100013. The results
// of a failed read are 0.
//
// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
// caller's thread and blocks for its request; no events.
#pragma once

#include <cstdint>

#include "api/core/VekUsbNet.h"
#include "functions/accessories/PgaDevice.h"

namespace Vek::Usb {

/// The programmable-gain amplifier: frequency-range and amplification tables,
/// per-channel gains and their common apply (request 0x27). Indexes and
/// channels travel as their low 16 bits; the second and third gain values
/// as their low 16 bits. Frequencies that are multiples of 1000 travel
/// divided by 1000, others with bit 31 set.
class CPgaDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CPgaDeviceNet();

    /// The native device (null once disposed).
    CPgaDevice* pPga() const { return static_cast<CPgaDevice*>(m_pVekUsb); }

    /// The number of frequency ranges defined (wValue 0x81).
    uint32_t GetNumFrequencyRanges(int32_t& n);
    /// Frequency range `index` (wValue 0x82): low and high frequency, the
    /// range's third and fourth values.
    uint32_t GetFrequencyRange(int32_t index, int32_t& low, int32_t& high, int32_t& c, int32_t& d);
    /// The number of amplifications defined (wValue 0x83).
    uint32_t GetNumAmplifications(int32_t& n);
    /// Amplification `index` (wValue 0x84): its three values.
    uint32_t GetAmplification(int32_t index, int32_t& a, int32_t& b, int32_t& c);
    /// Sets the number of frequency ranges (wValue 0x21).
    uint32_t DefineNumFrequencyRanges(int32_t n);
    /// Defines frequency range `index` (wValue 0x22).
    uint32_t DefineFrequencyRange(int32_t index, int32_t low, int32_t high, int32_t c, int32_t d);
    /// Sets the number of amplifications (wValue 0x23).
    uint32_t DefineNumAmplifications(int32_t n);
    /// Defines amplification `index` (wValue 0x24).
    uint32_t DefineAmplification(int32_t index, int32_t a, int32_t b, int32_t c);
    /// Sets the channel's gain (wValue 0x01); it takes effect with ApplyGains.
    uint32_t SetGain(int32_t channel, int32_t a, int32_t b, int32_t c);
    /// The channel's gain (wValue 0x85).
    uint32_t GetGain(int32_t channel, int32_t& a, int32_t& b, int32_t& c);
    /// Applies every channel's gain at once (wValue 0x02).
    uint32_t ApplyGains();
};

}  // namespace Vek::Usb
