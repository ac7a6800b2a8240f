// The object API of the optical stimulation unit of a multiwell system
// (CMultiwellOptoStimFunctionNet) and of the SOVRIN device
// (CSOVRINDeviceNet with its CSOVRINStimFunctionNet).
//
// Function wrappers: the constructor (device) makes a new native function
// registered with the device's native object and owned by the wrapper; the
// constructor (device, container) adopts the container's function and its
// ExternalCppFunction flag. The device wrapper must outlive the function
// wrapper.
//
// Failures: each method runs a native operation that records its status
// through the parent device; a failing one throws CUsbExceptionNet while the
// parent device's exceptions are enabled and otherwise returns 0 (an empty
// text, Bath) with the status kept as the device's GetStatusOfLastCommand().
// A wrapper without its native function throws 0xE0100013.
//
// Threads: every method runs on the caller's thread and blocks for its
// request; no events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/functions/MeaFunctionsNet.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "stimulation/MultiwellOptoStimFunction.h"
#include "stimulation/Sovrin.h"

namespace Vek::Usb {

/// The LEDs of a multiwell system's optical stimulation unit, per channel
/// (wIndex): wavelength, colour, current limits.
class CMultiwellOptoStimFunctionNet : public MeaFunctionNetBase<CMultiwellOptoStimFunction> {
public:
    /// A new native function on the device.
    explicit CMultiwellOptoStimFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CMultiwellOptoStimFunction).
    CMultiwellOptoStimFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Wavelength of the LED on the channel, in nm (command 241).
    uint32_t GetWaveLengthInNanometer(uint16_t channel);
    void SetWaveLengthInNanometer(uint16_t channel, uint32_t WaveLength_nm);
    /// Absolute maximum current in uA (242).
    uint32_t GetAbsMaxCurrentInMicroAmp(uint16_t channel);
    void SetAbsMaxCurrentInMicroAmp(uint16_t channel, uint32_t AbsoluteMaxCurrent_uA);
    /// Longest high-current pulse in us (243).
    uint32_t GetMaxDurationHighCurrentInMicroSec(uint16_t channel);
    void SetMaxDurationHighCurrentInMicroSec(uint16_t channel, uint32_t AbsoluteMaxDuration_us);
    /// Largest duty cycle of high-current pulses, as the device counts it (244).
    uint32_t GetMaxDutyCycleHighCurrent(uint16_t channel);
    void SetMaxDutyCycleHighCurrent(uint16_t channel, uint32_t MaxDutyCycleHighCurrent);
    /// Permanent current in uA (245).
    uint32_t GetPermanentCurrentInMicroAmp(uint16_t channel);
    void SetPermanentCurrentInMicroAmp(uint16_t channel, uint32_t PermanentCurrent_uA);
    /// Display colour as a number (246).
    uint32_t GetColorRgb(uint16_t channel);
    void SetColorRgb(uint16_t channel, uint32_t ColorRGB);
    /// Display colour as a text of at most 20 characters (247; empty after
    /// a failed read).
    std::string GetColorStr(uint16_t channel);
    /// Sends the text's 8-bit characters without a terminating zero.
    void SetColorStr(uint16_t channel, const std::string& ColorString);
};

/// The stimulation unit of a SOVRIN device: DAC values and mode.
class CSOVRINStimFunctionNet : public MeaFunctionNetBase<CSOVRINStimFunction> {
public:
    /// A new native function on the device.
    explicit CSOVRINStimFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CSOVRINStimFunction).
    CSOVRINStimFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Sets the value of a stimulation DAC (command 0x18; DacChannel 0-65535).
    void SetPvgDacValue(uint32_t DacChannel, int32_t value);
    /// Reads a stimulation DAC's value back (command 0x19).
    int32_t GetPvgDacValue(uint32_t DacChannel);
    /// Bath or reference stimulation (command 0x22).
    void SetStimulationMode(SOVRIN_StimulationMode_EnumNet mode);
    SOVRIN_StimulationMode_EnumNet GetStimulationMode();
};

/// A SOVRIN device: an MEA acquisition device (family 45) with a
/// stimulation unit.
class CSOVRINDeviceNet : public CMeaUSBDeviceNet {
public:
    /// A new native SOVRIN device (family 45, with its own stimulation
    /// function and the MEA function objects), then a second native
    /// stimulation function on it, owned by SOVRINStimFunction().
    CSOVRINDeviceNet();
    /// Disposes the device (the stimulation function wrapper then reaches
    /// nothing).
    ~CSOVRINDeviceNet() override;

    /// The stimulation function this wrapper made.
    CSOVRINStimFunctionNet& SOVRINStimFunction() { return *m_pSOVRINStimFunction; }

    /// Internal: the native device (null once disposed).
    CSOVRINDevice* GetSovrin() const { return static_cast<CSOVRINDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CSOVRINStimFunctionNet> m_pSOVRINStimFunction;
};

}  // namespace Vek::Usb
