// The impedance tester (family 16, VEK_MEA_IMPEDANCE_DEVICE) measures the
// impedance of the electrodes of a micro-electrode array at a test
// frequency: set the frequency, start a measurement, poll until the device
// is ready, read one u16 result per electrode.
//
// Requests (0x4A, wIndex 0): 0x0207 the u32 test frequency (IN and OUT);
// OUT 0x0208 start, u16; IN 0x0209 ready, u16; IN 0x020A the array size in
// entries, u16; IN 0x020B the results, count x 2 bytes; IN 0x020C the
// adapter code, u16.
//
// Failures: every operation throws CUsbException with any non-zero status,
// whatever the exceptions setting, and records nothing. A fixed-size answer
// that comes short gives 0xE0100900. GetResult reads at most count entries:
// entries the device did not send stay as they were (0 in a fresh array); a
// count of 32768 or more asks more than one request carries (0xE0100300,
// unsent).
//
// Contract: as CVekUsb's. The meaning of the start value, the ready value,
// the adapter codes and the units of the results is the firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::accessories {

inline constexpr uint16_t kImpedanceFrequency = 0x0207;
inline constexpr uint16_t kImpedanceStart = 0x0208;
inline constexpr uint16_t kImpedanceReady = 0x0209;
inline constexpr uint16_t kImpedanceArraySize = 0x020A;
inline constexpr uint16_t kImpedanceResult = 0x020B;
inline constexpr uint16_t kImpedanceAdapterCode = 0x020C;

}  // namespace vek::accessories

class CMeaImpedanceDevice : public CVekUsb {
public:
    CMeaImpedanceDevice() = default;
    ~CMeaImpedanceDevice() override;
    // 16.
    DeviceEnum GetDeviceEnum() override;

    uint32_t GetImpedanceTestFrequency();
    void SetImpedanceTestFrequency(uint32_t frequency);
    void StartMeasurement(uint16_t value);
    uint16_t GetReady();
    uint16_t GetArraySize();
    // Reads count x 2 bytes into results (room for count entries).
    void GetResult(uint16_t count, uint16_t* results);
    uint16_t GetAdapterCode();

private:
    uint16_t Read16(uint16_t wValue);
};
