// The SOVRIN device: an MEA acquisition device (CMeaUSBDevice) with a
// built-in stimulation unit, device family 45 (VEK_SOVRIN_DEVICE). It owns
// one CSOVRINStimFunction, made with the device as parent in the
// constructor and deleted in the destructor before the acquisition device
// goes.
//
// CSOVRINStimFunction sets the stimulation DACs and the stimulation mode
// (bath or reference) with requests 0x29 on its parent's handle: the DAC
// value is written with command 0x18 and read back with 0x19 (wIndex the DAC
// channel), the mode uses command 0x22 both ways. Each operation records its
// status through the parent (CVekUsbFunction::SetStatusAndThrow); a value
// read after a failure is 0 (Bath). DAC channels above 0xFFFF record
// 0xA010000D without a request.
//
// Contract: as CMeaUSBDevice's and CVekUsbFunction's.
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaDevice.h"
#include "core/device/VekUsbFunction.h"
#include "stimulation/transport/StimGenTypes.h"

class CSOVRINStimFunction : public CVekUsbFunction {
public:
    explicit CSOVRINStimFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CSOVRINStimFunction() override = default;

    void SetPvgDacValue(uint32_t dacChannel, int32_t value);
    int32_t GetPvgDacValue(uint32_t dacChannel);
    void SetStimulationMode(SOVRIN_StimulationMode_Enum mode);
    SOVRIN_StimulationMode_Enum GetStimulationMode();

    static constexpr uint16_t kSetDacValue = 0x18;
    static constexpr uint16_t kGetDacValue = 0x19;
    static constexpr uint16_t kStimulationMode = 0x22;
};

class CSOVRINDevice : public CMeaUSBDevice {
public:
    CSOVRINDevice();
    ~CSOVRINDevice() override;

    DeviceEnum GetDeviceEnum() override { return VEK_SOVRIN_DEVICE; }
    // The device's own stimulation function.
    CSOVRINStimFunction* GetSOVRINStimFunction() const { return m_stimFunction; }

private:
    CSOVRINStimFunction* m_stimFunction;
};
