/// @file
/// The object API of the small amplifier functions (functions/small/
/// SmallFunctions.h): DAC calibration, pulse generators, the x256 system's
/// stimulation layout, the interface boards, the USB identity, cyclic
/// voltammetry and the temperature and humidity sensor. Each wrapper is made
/// for a device the caller names (MeaFunctionNetBase.h): the constructor
/// (device) makes a native function on it and owns it, the constructor
/// (device, container) adopts one.
///
/// Failures: each method runs a native operation that records its status
/// through the parent device: a failing one throws CUsbExceptionNet while the
/// device's exceptions are enabled; otherwise the device's
/// GetStatusOfLastCommand() holds it and a read returns 0 (for the
/// enumerations, the member of value 0 or the value 0 cast to the type).
/// Without its native function every method throws 0xE0100013.
///
/// Threads: every method runs on the caller's thread and blocks for its one
/// request; no events. Header-only (MeaFunctionNetBase.h).
#pragma once

#include <cstdint>
#include <string>

#include "api/core/VekUsbEnumsNet.h"
#include "api/functions/MeaFunctionNetBase.h"
#include "functions/small/SmallFunctions.h"

namespace Vek::Usb {

/// Modes of a pulse generator.
enum class PulseGenerator_Mode_EnumNet : int32_t {
    Off = static_cast<int32_t>(::PulseGenerator_Mode_Enum::Off),                            ///< no pulses
    AlwaysOn = static_cast<int32_t>(::PulseGenerator_Mode_Enum::AlwaysOn),                  ///< free running
    Gated_Low_Active = static_cast<int32_t>(::PulseGenerator_Mode_Enum::Gated_Low_Active),  ///< while the gate is low
    Gated_High_Active = static_cast<int32_t>(::PulseGenerator_Mode_Enum::Gated_High_Active),  ///< while it is high
};

/// Stimulation layouts of the x256 system.
enum class StimulationLayoutConfigurationEnumNet : int32_t {
    SingleWell = static_cast<int32_t>(::StimulationLayoutConfigurationEnum::SingleWell),  ///< one well
    SixWell = static_cast<int32_t>(::StimulationLayoutConfigurationEnum::SixWell),        ///< six wells
    NineWell = static_cast<int32_t>(::StimulationLayoutConfigurationEnum::NineWell),      ///< nine wells
};

/// I/O voltage of an interface board's digital lines.
enum class IoVoltageEnumNet : int32_t {
    Voltage_5V0 = static_cast<int32_t>(::IoVoltageEnum::Voltage_5V0),  ///< 5.0 V
    Voltage_3V3 = static_cast<int32_t>(::IoVoltageEnum::Voltage_3V3),  ///< 3.3 V
};

/// The DAC offset calibration (request 0x2A, wIndex = DAC channel).
class CDacCalibrationFunctionNet : public MeaFunctionNetBase<CDacCalibrationFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CDacCalibrationFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CDacCalibrationFunction).
    CDacCalibrationFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The channel's offset in DAC steps (wValue 16).
    int32_t GetDacOffset(uint16_t dacChannel) { return CallNative([&] { return Native().GetDacOffset(dacChannel); }); }
    /// Sets it (wValue 16).
    void SetDacOffset(uint16_t dacChannel, int32_t offset)
    {
        CallNative([&] { Native().SetDacOffset(dacChannel, offset); });
    }
    /// Stores the channel's offset permanently (wValue 17).
    void BurnDacOffset(uint16_t dacChannel) { CallNative([&] { Native().BurnDacOffset(dacChannel); }); }
};

/// The pulse generators of the wireless systems (property request 0x2E,
/// wIndex = generator). Generator numbers outside 0..65535 fail with
/// 0xA010000D unsent.
class CPulseGeneratorFunctionNet : public MeaFunctionNetBase<CPulseGeneratorFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CPulseGeneratorFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CPulseGeneratorFunction).
    CPulseGeneratorFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The period in samples (property 112).
    int32_t GetPeriod(int32_t generator_number)
    {
        return static_cast<int32_t>(CallNative([&] { return Native().GetPeriod(Generator(generator_number)); }));
    }
    /// Sets the period in samples.
    void SetPeriod(int32_t generator_number, int32_t period_in_samples)
    {
        CallNative([&] {
            Native().SetPeriod(Generator(generator_number), static_cast<uint32_t>(period_in_samples));
        });
    }
    /// The pulse length in units of 10 us (property 113).
    int32_t GetPulseLength(int32_t generator_number)
    {
        return static_cast<int32_t>(CallNative([&] { return Native().GetPulseLength(Generator(generator_number)); }));
    }
    /// Sets the pulse length in units of 10 us.
    void SetPulseLength(int32_t generator_number, int32_t pulselength_in_10us)
    {
        CallNative([&] {
            Native().SetPulseLength(Generator(generator_number), static_cast<uint32_t>(pulselength_in_10us));
        });
    }
    /// The mode and the digital channel that gates it, in this order in the
    /// device's record (property 114; both 0 after a failure with exceptions
    /// off, untouched when it throws).
    void GetModeSelect(int32_t generator_number, PulseGenerator_Mode_EnumNet& mode, int32_t& digitalchannel)
    {
        PulseGenerator_Mode_Enum m = PulseGenerator_Mode_Enum::Off;
        uint32_t channel = 0;
        CallNative([&] { Native().GetModeSelect(Generator(generator_number), &m, &channel); });
        mode = static_cast<PulseGenerator_Mode_EnumNet>(m);
        digitalchannel = static_cast<int32_t>(channel);
    }
    /// Sets the mode and the gating digital channel.
    void SetModeSelect(int32_t generator_number, PulseGenerator_Mode_EnumNet mode, int32_t digitalchannel)
    {
        CallNative([&] {
            Native().SetModeSelect(Generator(generator_number), static_cast<PulseGenerator_Mode_Enum>(mode),
                                   static_cast<uint32_t>(digitalchannel));
        });
    }

private:
    // A negative number is out of range, as any above 65535.
    static uint32_t Generator(int32_t n) { return n < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }
};

/// The stimulation layout of the x256 system (request 0x29, wValue 78).
class CKestanx256FunctionNet : public MeaFunctionNetBase<CKestanx256Function> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CKestanx256FunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CKestanx256Function).
    CKestanx256FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The layout the system runs (the device's value cast to the type).
    StimulationLayoutConfigurationEnumNet GetLayoutConfiguration()
    {
        return static_cast<StimulationLayoutConfigurationEnumNet>(
            CallNative([&] { return Native().GetLayoutConfiguration(); }));
    }
    /// Sets the layout.
    void SetLayoutConfiguration(StimulationLayoutConfigurationEnumNet LayoutConfiguration)
    {
        CallNative([&] {
            Native().SetLayoutConfiguration(static_cast<StimulationLayoutConfigurationEnum>(LayoutConfiguration));
        });
    }
};

/// The interface board's rates (property request 0x2E: 208 acquisition,
/// 209 stimulus output). A board that does not know the rate queries
/// answers 50000 Hz for both, without a failure.
class CInterfaceboardFunctionNet : public MeaFunctionNetBase<CInterfaceboardFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CInterfaceboardFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CInterfaceboardFunction).
    CInterfaceboardFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The acquisition sample rate in Hz.
    uint32_t GetWrenfelDacqSamplerate() { return CallNative([&] { return Native().GetWrenfelDacqSamplerate(); }); }
    /// Sets the acquisition sample rate in Hz.
    void SetWrenfelDacqSamplerate(uint32_t samplerate)
    {
        CallNative([&] { Native().SetWrenfelDacqSamplerate(samplerate); });
    }
    /// The stimulus generator's output rate in Hz.
    uint32_t GetWrenfelPvgOutputrate() { return CallNative([&] { return Native().GetWrenfelPvgOutputrate(); }); }
    /// Sets the output rate in Hz.
    void SetWrenfelPvgOutputrate(uint32_t outputrate)
    {
        CallNative([&] { Native().SetWrenfelPvgOutputrate(outputrate); });
    }
};

/// The second interface board: its rates and the I/O voltage of its digital
/// lines (property 224).
class CInterfaceboard2FunctionNet : public CInterfaceboardFunctionNet {
public:
    /// A new native CInterfaceboard2Function on the device, owned by the
    /// wrapper.
    explicit CInterfaceboard2FunctionNet(CVekUsbNet& device)
        : CInterfaceboardFunctionNet(
              device, CVekUsbFunctionPointerContainer{new CInterfaceboard2Function(device.GetUnManagedPointer()), false})
    {
    }
    /// Adopts the container's function, which must be a
    /// CInterfaceboard2Function.
    CInterfaceboard2FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : CInterfaceboardFunctionNet(device, container)
    {
    }

    /// The I/O voltage (the device's value cast to the type).
    IoVoltageEnumNet GetIoVoltage()
    {
        return static_cast<IoVoltageEnumNet>(CallNative([&] { return Native2().GetIoVoltage(); }));
    }
    /// Sets the I/O voltage.
    void SetIoVoltage(IoVoltageEnumNet ioVoltage)
    {
        CallNative([&] { Native2().SetIoVoltage(static_cast<IoVoltageEnum>(ioVoltage)); });
    }

private:
    CInterfaceboard2Function& Native2() const { return static_cast<CInterfaceboard2Function&>(Native()); }
};

/// The USB identity of a device (request 0x58).
class CUsbDeviceConfigurationFunctionNet : public MeaFunctionNetBase<CUsbDeviceConfigurationFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CUsbDeviceConfigurationFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CUsbDeviceConfigurationFunction).
    CUsbDeviceConfigurationFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The product id the device is to report (wValue 160): the low 16 bits
    /// of the value are sent.
    void SetDeviceId(ProductIdEnumNet id)
    {
        CallNative([&] { Native().SetDeviceId(static_cast<uint16_t>(static_cast<uint32_t>(id) & 0xFFFF)); });
    }
    /// The name the device is to report (wValue 161): its 8-bit characters up
    /// to the first zero, without a terminator (an empty name sends no
    /// data; more than 65535 characters: 0xE0100300 unsent).
    void SetDeviceName(const std::string& name) { CallNative([&] { Native().SetDeviceName(name.c_str()); }); }
};

/// The ramp sequencer of cyclic voltammetry (request 0x2A, wValue 32-41).
/// DAC values, durations and the state are the firmware's own.
class CCyclicVoltammetryFunctionNet : public MeaFunctionNetBase<CCyclicVoltammetryFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CCyclicVoltammetryFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CCyclicVoltammetryFunction).
    CCyclicVoltammetryFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The holding potential as a DAC value (wValue 32).
    void SetPotential(int32_t holdingDacValue) { CallNative([&] { Native().SetPotential(holdingDacValue); }); }
    /// Empties the ramp list (33).
    void ClearRamps() { CallNative([&] { Native().ClearRamps(); }); }
    /// Appends a ramp to a DAC value over a duration (34).
    void AddRamp(int32_t destinationDacValue, uint32_t duration)
    {
        CallNative([&] { Native().AddRamp(destinationDacValue, duration); });
    }
    /// How many times the ramp list runs (35).
    void DefineNumberCycles(uint32_t cycles) { CallNative([&] { Native().DefineNumberCycles(cycles); }); }
    /// The ramp before the cycles (36).
    void DefinePreRamp(int32_t destinationDacValue, uint32_t duration)
    {
        CallNative([&] { Native().DefinePreRamp(destinationDacValue, duration); });
    }
    /// The ramp after the cycles (37).
    void DefinePostRamp(int32_t holdingDacValue, uint32_t duration)
    {
        CallNative([&] { Native().DefinePostRamp(holdingDacValue, duration); });
    }
    /// Starts the cycles (38).
    void CyclesStart() { CallNative([&] { Native().CyclesStart(); }); }
    /// Interrupts them (39).
    void CyclesBreak() { CallNative([&] { Native().CyclesBreak(); }); }
    /// Stops them (40).
    void CyclesStop() { CallNative([&] { Native().CyclesStop(); }); }
    /// The sequencer's state word (41).
    int32_t GetCurrentState() { return CallNative([&] { return Native().GetCurrentState(); }); }
};

/// The temperature and humidity sensor of the cross device (request 0x4A).
class CCrossDeviceFunctionNet : public MeaFunctionNetBase<CCrossDeviceFunction> {
public:
    /// A new native function on the device, owned by the wrapper.
    explicit CCrossDeviceFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CCrossDeviceFunction).
    CCrossDeviceFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The temperature in thousandths of a degree Celsius (wValue 0xF001).
    int32_t GetTemperatureInMilliDegreeCelsius()
    {
        return CallNative([&] { return Native().GetTemperatureInMilliDegreeCelsius(); });
    }
    /// The relative humidity as the device reports it (wValue 0xF002).
    uint32_t GetRealtiveHumidity() { return CallNative([&] { return Native().GetRealtiveHumidity(); }); }
};

}  // namespace Vek::Usb
