/// @file
/// CSelvaneDeviceNet: the object API of the robot-based measuring system
/// (CSelvaneDevice, robotics/extensions/SelvaneDevice.h, family 34): its own
/// settings of the switch matrix, ADC sampling and stimulation DAC (request
/// 0x4A OUT, wIndex 0), and a robot, a fluid controller and an acquisition
/// device that this wrapper makes as new devices associated to itself, so
/// they share its handle and connect and disconnect with it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/acquisition/VekUsbDacqNet.h"
#include "api/core/VekUsbNet.h"
#include "api/robotics/FluidControlDeviceNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "robotics/extensions/SelvaneDevice.h"

namespace Vek::Usb {

/// A robot-based measuring system.
///
/// Failures: the settings record their status (thrown as CUsbExceptionNet
/// when exceptions are enabled); a list beyond one control transfer (more
/// than 32767 entries) is 0xE0100300, unsent. The children follow their own
/// classes' rules.
///
/// Threads: every method runs on the caller's thread and blocks for one
/// request; the robot child raises ZarvoStatusEvent on its status poll
/// thread while the system is connected.
class CSelvaneDeviceNet : public CVekUsbNet {
public:
    /// Creates the native system, then a robot, a fluid controller and an
    /// acquisition device wrapper, each associated to it.
    CSelvaneDeviceNet();
    /// Disconnects and releases the system (its children with it), then the
    /// child wrappers.
    ~CSelvaneDeviceNet() override;

    /// The robot of the system.
    CZarvoDeviceNet& ZarvoDevice() { return *m_zarvo; }
    /// The fluid controller of the system.
    CFluidControlDeviceNet& FluidControlDevice() { return *m_fluid; }
    /// The acquisition device of the system.
    CVekUsbDacqNet& DacqDevice() { return *m_dacq; }
    /// The native system (null once disposed).
    CSelvaneDevice* GetSelvaneDevice() const { return static_cast<CSelvaneDevice*>(m_pVekUsb); }

    /// Sets the switch matrix (wValue 0x801, 2 bytes).
    void SetSwitches(uint16_t switches);
    /// Sets the ADC channels sampled (wValue 0x802, 1 byte).
    void SetAdcChannels(uint8_t channels);
    /// Sets the ADC sample positions (wValue 0x803, 2 bytes each).
    void SetAdcSamplePos(const std::vector<uint16_t>& positions);
    /// Sets the stimulation DAC's mode (wValue 0x804, 1 byte).
    void SetDacMode(uint8_t mode);
    /// Sets the stimulation DAC's pulse form (wValue 0x805, 2 bytes each).
    void SetDacPulseform(const std::vector<int16_t>& pulseform);
    /// Sets the stimulation DAC's period (wValue 0x806, 4 bytes).
    void SetDacPeriode(uint32_t periode);

private:
    CSelvaneDevice& System() const;

    std::unique_ptr<CZarvoDeviceNet> m_zarvo;
    std::unique_ptr<CFluidControlDeviceNet> m_fluid;
    std::unique_ptr<CVekUsbDacqNet> m_dacq;
};

}  // namespace Vek::Usb
