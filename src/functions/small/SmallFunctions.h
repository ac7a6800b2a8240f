// The small function objects of the amplifier systems, each one feature of a
// device's hardware over the flat commands of SmallCommands.h and
// acquisition/mea/InterfaceBoardCommands.h:
// - CDacCalibrationFunction: DAC offsets, read, set and burned permanently;
// - CPulseGeneratorFunction: period, pulse length and mode of the pulse
//   generators used with the wireless systems;
// - CKestanx256Function: the stimulation layout of the x256 system;
// - CInterfaceboardFunction: the interface board's acquisition rate and
//   stimulus output rate; CInterfaceboard2Function adds its I/O voltage;
// - CUsbDeviceConfigurationFunction: the product id and name the device
//   reports on the bus;
// - CCyclicVoltammetryFunction: a ramp sequencer for cyclic voltammetry;
// - CCrossDeviceFunction: a temperature and humidity sensor.
//
// Every method sends one request on the parent's handle and records its
// status through the parent (CVekUsbFunction::SetStatusAndThrow): the
// parent's status of last command, CUsbException when its exceptions are
// enabled. A read that failed returns 0 (the enumerations: the value 0 cast
// to the type). Values pass through as the firmware defines them: DAC
// values, ramp durations, the voltammetry state and the humidity unit.
//
// Contract: as CVekUsbFunction's; each method blocks for its one request.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"

// Modes of a pulse generator.
enum class PulseGenerator_Mode_Enum : int32_t {
    Off = 0,
    AlwaysOn = 1,
    Gated_Low_Active = 2,
    Gated_High_Active = 3,
};

// Stimulation layouts of the x256 system.
enum class StimulationLayoutConfigurationEnum : int32_t {
    SingleWell = 1,
    SixWell = 2,
    NineWell = 3,
};

// I/O voltage of the interface board's digital lines.
enum class IoVoltageEnum : int32_t {
    Voltage_5V0 = 0,
    Voltage_3V3 = 1,
};

class CDacCalibrationFunction : public CVekUsbFunction {
public:
    explicit CDacCalibrationFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    int32_t GetDacOffset(uint16_t dacChannel);
    void SetDacOffset(uint16_t dacChannel, int32_t offset);
    // Stores the channel's offset permanently.
    void BurnDacOffset(uint16_t dacChannel);
};

class CPulseGeneratorFunction : public CVekUsbFunction {
public:
    explicit CPulseGeneratorFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // Generator numbers above 0xFFFF record 0xA010000D unsent.
    uint32_t GetPeriod(uint32_t generator);  // in samples
    void SetPeriod(uint32_t generator, uint32_t period);
    uint32_t GetPulseLength(uint32_t generator);  // in units of 10 us
    void SetPulseLength(uint32_t generator, uint32_t length);
    // Mode and digital channel, in this order from the 8-byte record; both 0
    // after a failure.
    void GetModeSelect(uint32_t generator, PulseGenerator_Mode_Enum* mode, uint32_t* digitalChannel);
    void SetModeSelect(uint32_t generator, PulseGenerator_Mode_Enum mode, uint32_t digitalChannel);
};

class CKestanx256Function : public CVekUsbFunction {
public:
    explicit CKestanx256Function(CVekUsb* parent) : CVekUsbFunction(parent) {}

    StimulationLayoutConfigurationEnum GetLayoutConfiguration();
    void SetLayoutConfiguration(StimulationLayoutConfigurationEnum layout);
};

class CInterfaceboardFunction : public CVekUsbFunction {
public:
    explicit CInterfaceboardFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // The acquisition rate in Hz; 50000 with status 0 from a board that
    // stalls the query.
    uint32_t GetWrenfelDacqSamplerate();
    void SetWrenfelDacqSamplerate(uint32_t samplerate);
    // The stimulus generator's output rate in Hz; 50000 as above.
    uint32_t GetWrenfelPvgOutputrate();
    void SetWrenfelPvgOutputrate(uint32_t outputrate);
};

class CInterfaceboard2Function : public CInterfaceboardFunction {
public:
    explicit CInterfaceboard2Function(CVekUsb* parent) : CInterfaceboardFunction(parent) {}

    IoVoltageEnum GetIoVoltage();
    void SetIoVoltage(IoVoltageEnum ioVoltage);
};

class CUsbDeviceConfigurationFunction : public CVekUsbFunction {
public:
    explicit CUsbDeviceConfigurationFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // The USB product id the device is to report.
    void SetDeviceId(uint16_t id);
    // The name's 8-bit characters without a terminating zero (an empty or
    // null name: the request without data); longer than 65535 characters
    // records 0xE0100300 unsent.
    void SetDeviceName(const char* name);
};

class CCyclicVoltammetryFunction : public CVekUsbFunction {
public:
    explicit CCyclicVoltammetryFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    void SetPotential(int32_t holdingDacValue);
    void ClearRamps();
    void AddRamp(int32_t destinationDacValue, uint32_t duration);
    void DefineNumberCycles(uint32_t cycles);
    void DefinePreRamp(int32_t destinationDacValue, uint32_t duration);
    void DefinePostRamp(int32_t holdingDacValue, uint32_t duration);
    void CyclesStart();
    void CyclesBreak();
    void CyclesStop();
    int32_t GetCurrentState();
};

class CCrossDeviceFunction : public CVekUsbFunction {
public:
    explicit CCrossDeviceFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    int32_t GetTemperatureInMilliDegreeCelsius();
    // As the device reports it.
    uint32_t GetRealtiveHumidity();
};
