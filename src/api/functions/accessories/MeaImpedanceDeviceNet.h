/// @file
/// The object API of the impedance tester (CMeaImpedanceDeviceNet, family
/// 16), over functions/accessories/MeaImpedanceDevice.h.
///
/// Failures: every method throws CUsbExceptionNet for any non-zero status,
/// whatever the exceptions setting, and records nothing: 0xE0100013 without a
/// native device or while disconnected, 0xE0100900 for a fixed-size answer
/// that came short, 0xE0100300 for a result block beyond one request
/// (unsent), a device status otherwise.
///
/// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
/// caller's thread and blocks for its requests; no events.
#pragma once

#include <cstdint>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "functions/accessories/MeaImpedanceDevice.h"

namespace Vek::Usb {

/// The impedance tester: test frequency, measurement start, ready poll and
/// one u16 result per electrode (request 0x4A, wValue 0x0207-0x020C, wIndex 0).
class CMeaImpedanceDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CMeaImpedanceDeviceNet();

    /// The native device; null once disposed.
    CMeaImpedanceDevice* m_pMeaImpedanceDevice() const { return static_cast<CMeaImpedanceDevice*>(m_pVekUsb); }

    /// Starts a measurement with the value (wValue 0x0208, u16; its meaning
    /// is the firmware's); throws CUsbExceptionNet on failure.
    void StartMeasurement(uint16_t value);
    /// The ready value (wValue 0x0209, u16), polled after a start until the
    /// measurement has ended (its values are the firmware's); throws
    /// CUsbExceptionNet on failure.
    uint16_t GetReady();
    /// The number of results the device holds (wValue 0x020A, u16); throws
    /// CUsbExceptionNet on failure.
    uint16_t GetArraySize();
    /// GetArraySize() results (wValue 0x020B, count x 2 bytes): the array is
    /// never cut, entries the device did not send are 0. Throws
    /// CUsbExceptionNet on failure, 0xE0100300 for 32768 entries or more.
    std::vector<uint16_t> GetResult();
    /// The code of the adapter on the device (wValue 0x020C, u16); throws
    /// CUsbExceptionNet on failure.
    uint16_t GetAdapterCode();
    /// The test frequency (wValue 0x0207, u32; its unit is the firmware's);
    /// throws CUsbExceptionNet on failure.
    uint32_t GetImpedanceTestFrequency();
    /// Sets the test frequency (wValue 0x0207, u32); throws CUsbExceptionNet
    /// on failure.
    void SetImpedanceTestFrequency(uint32_t frequency);

private:
    CMeaImpedanceDevice& Tester() const { return static_cast<CMeaImpedanceDevice&>(Native()); }
};

}  // namespace Vek::Usb
