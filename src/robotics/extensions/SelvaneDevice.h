// CSelvaneDevice: a robot-based measuring system (device family 34): a
// device of its own that builds a robot (CZarvoDevice), a fluid controller
// (CFluidControlDevice) and an acquisition device (CVekUsbDacq) as children,
// each associated to it right after it is made (so they share its handle and
// connect and disconnect with it), and adds six settings of its switch
// matrix, ADC sampling and stimulation DAC: vendor request 0x4A OUT, wIndex 0,
//   0x801 switches (2 bytes), 0x802 ADC channels (1 byte), 0x803 ADC sample
//   positions (2 bytes each), 0x804 DAC mode (1 byte), 0x805 DAC pulse form
//   (2 bytes each, signed), 0x806 DAC period (4 bytes).
// A list beyond one control transfer (more than 65535 bytes) is refused with
// 0xE0100300 and nothing is sent.
//
// Failures: the settings record their status (SetStatusAndThrow: a
// CUsbException when exceptions are enabled).
//
// Contract: as CVekUsb's. The children live and die with this device (the
// destructor deletes them, then the device goes).
#pragma once

#include <cstdint>

#include "acquisition/usb/VekUsbDacq.h"
#include "core/device/VekUsb.h"
#include "robotics/fluid/FluidControlDevice.h"
#include "robotics/motion/ZarvoDevice.h"

class CSelvaneDevice : public CVekUsb {
public:
    CSelvaneDevice();
    ~CSelvaneDevice() override;
    // 34 (VEK_SELVANE_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CZarvoDevice* GetZarvoDevice() const { return m_zarvo; }
    CFluidControlDevice* GetFluidControlDevice() const { return m_fluid; }
    CVekUsbDacq* GetDacqDevice() const { return m_dacq; }

    void SetSwitches(uint16_t switches);
    void SetAdcChannels(uint8_t channels);
    void SetAdcSamplePos(uint32_t count, const uint16_t* positions);
    void SetDacMode(uint8_t mode);
    void SetDacPulseform(uint32_t count, const int16_t* pulseform);
    void SetDacPeriode(uint32_t periode);

private:
    CZarvoDevice* m_zarvo;
    CFluidControlDevice* m_fluid;
    CVekUsbDacq* m_dacq;
};
