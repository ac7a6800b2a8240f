/*
 * Gives the flat commands an object interface in which the status goes to the parent and the value
 * to the caller. Getters with one output run through the Read template, which calls the command,
 * records its status and returns the value or zero. Setters wrap the command call directly in
 * SetStatusAndThrow. Since a failed read looks like a real zero, callers working without
 * exceptions must check the parent's status. The objects cache nothing, so each getter asks the
 * device again.
 */
#include "functions/small/SmallFunctions.h"

#include "acquisition/mea/InterfaceBoardCommands.h"
#include "functions/small/SmallCommands.h"

namespace {

// Runs a read on the parent's handle and records its status; 0 after a
// failure.
template <class T, class Command, class... Args>
T Read(CVekUsbFunction& f, Command command, Args... args)
{
    // The command must take the handle first and its single output pointer last, with args in
    // between. T has to match the pointer's type exactly, which is why enumerations are read as
    // uint32_t and cast by the caller.
    T value{};
    const uint32_t s = command(f.GetDeviceHandle(), args..., &value);
    // With exceptions enabled a failure leaves the function here; the zero below is for callers
    // that run without them.
    f.SetStatusAndThrow(s);
    return s == 0 ? value : T{};
}

}  // namespace

// ---- CDacCalibrationFunction ----

int32_t CDacCalibrationFunction::GetDacOffset(uint16_t ch) { return Read<int32_t>(*this, DacCalibration_GetDacOffset, ch); }
void CDacCalibrationFunction::SetDacOffset(uint16_t ch, int32_t offset)
{
    SetStatusAndThrow(DacCalibration_SetDacOffset(GetDeviceHandle(), ch, offset));
}
void CDacCalibrationFunction::BurnDacOffset(uint16_t ch)
{
    // Sends no offset, only the channel, so a new value has to be given through SetDacOffset.
    SetStatusAndThrow(DacCalibration_BurnDacOffset(GetDeviceHandle(), ch));
}

// ---- CPulseGeneratorFunction ----

uint32_t CPulseGeneratorFunction::GetPeriod(uint32_t g) { return Read<uint32_t>(*this, PulseGenerator_GetPeriod, g); }
void CPulseGeneratorFunction::SetPeriod(uint32_t g, uint32_t period)
{
    SetStatusAndThrow(PulseGenerator_SetPeriod(GetDeviceHandle(), g, period));
}
uint32_t CPulseGeneratorFunction::GetPulseLength(uint32_t g)
{
    return Read<uint32_t>(*this, PulseGenerator_GetPulseLength, g);
}
void CPulseGeneratorFunction::SetPulseLength(uint32_t g, uint32_t length)
{
    SetStatusAndThrow(PulseGenerator_SetPulseLength(GetDeviceHandle(), g, length));
}

void CPulseGeneratorFunction::GetModeSelect(uint32_t g, PulseGenerator_Mode_Enum* mode, uint32_t* digitalChannel)
{
    // Two outputs do not fit Read, so its steps are repeated here. The locals also let the caller
    // pass null for a value it does not need, which the flat command itself would refuse.
    uint32_t m = 0, channel = 0;
    const uint32_t s = PulseGenerator_GetModeSelect(GetDeviceHandle(), g, &m, &channel);
    if (s != 0)
        m = channel = 0;
    if (mode)
        *mode = static_cast<PulseGenerator_Mode_Enum>(m);
    if (digitalChannel)
        *digitalChannel = channel;
    // Recorded last because it may throw: by then the caller's variables already hold their
    // values, or 0 after a failure.
    SetStatusAndThrow(s);
}

void CPulseGeneratorFunction::SetModeSelect(uint32_t g, PulseGenerator_Mode_Enum mode, uint32_t digitalChannel)
{
    // The mode is not checked against the enumeration; any value cast to the type reaches the
    // device.
    SetStatusAndThrow(
        PulseGenerator_SetModeSelect(GetDeviceHandle(), g, static_cast<uint32_t>(mode), digitalChannel));
}

// ---- CKestanx256Function ----

StimulationLayoutConfigurationEnum CKestanx256Function::GetLayoutConfiguration()
{
    // A failed read gives 0, which is none of the named layouts (they start at 1), so a switch
    // over the result needs a default case.
    return static_cast<StimulationLayoutConfigurationEnum>(Read<uint32_t>(*this, Kestan_GetLayoutConfiguration));
}
void CKestanx256Function::SetLayoutConfiguration(StimulationLayoutConfigurationEnum layout)
{
    SetStatusAndThrow(Kestan_SetLayoutConfiguration(GetDeviceHandle(), static_cast<uint32_t>(layout)));
}

// ---- CInterfaceboardFunction, CInterfaceboard2Function ----

uint32_t CInterfaceboardFunction::GetWrenfelDacqSamplerate()
{
    // Reads and writes of the two rates use separate commands; setting one sends nothing about the
    // other.
    return Read<uint32_t>(*this, InterfaceBoard_GetDacqSamplerate);
}
void CInterfaceboardFunction::SetWrenfelDacqSamplerate(uint32_t samplerate)
{
    SetStatusAndThrow(InterfaceBoard_SetDacqSamplerate(GetDeviceHandle(), samplerate));
}
uint32_t CInterfaceboardFunction::GetWrenfelPvgOutputrate()
{
    return Read<uint32_t>(*this, InterfaceBoard_GetPvgOutputrate);
}
void CInterfaceboardFunction::SetWrenfelPvgOutputrate(uint32_t outputrate)
{
    SetStatusAndThrow(InterfaceBoard_SetPvgOutputrate(GetDeviceHandle(), outputrate));
}

IoVoltageEnum CInterfaceboard2Function::GetIoVoltage()
{
    // A failed read gives 0, which equals Voltage_5V0; only the recorded status tells the two
    // apart.
    return static_cast<IoVoltageEnum>(Read<uint32_t>(*this, InterfaceBoard_GetIoVoltage));
}
void CInterfaceboard2Function::SetIoVoltage(IoVoltageEnum ioVoltage)
{
    SetStatusAndThrow(InterfaceBoard_SetIoVoltage(GetDeviceHandle(), static_cast<uint32_t>(ioVoltage)));
}

// ---- CUsbDeviceConfigurationFunction ----

void CUsbDeviceConfigurationFunction::SetDeviceId(uint16_t id)
{
    SetStatusAndThrow(UsbDeviceConfiguration_SetDeviceId(GetDeviceHandle(), id));
}
void CUsbDeviceConfigurationFunction::SetDeviceName(const char* name)
{
    // A null name is accepted and sent like an empty one.
    SetStatusAndThrow(UsbDeviceConfiguration_SetDeviceName(GetDeviceHandle(), name));
}

// ---- CCyclicVoltammetryFunction ----

void CCyclicVoltammetryFunction::SetPotential(int32_t v)
{
    // The voltammetry methods keep no copy of the ramps or the cycle count and check no order of
    // calls; the sequence exists only in the device.
    SetStatusAndThrow(CyclicVoltammetry_SetPotential(GetDeviceHandle(), v));
}
void CCyclicVoltammetryFunction::ClearRamps() { SetStatusAndThrow(CyclicVoltammetry_ClearRamps(GetDeviceHandle())); }
void CCyclicVoltammetryFunction::AddRamp(int32_t v, uint32_t duration)
{
    SetStatusAndThrow(CyclicVoltammetry_AddRamp(GetDeviceHandle(), v, duration));
}
void CCyclicVoltammetryFunction::DefineNumberCycles(uint32_t cycles)
{
    SetStatusAndThrow(CyclicVoltammetry_DefineNumberCycles(GetDeviceHandle(), cycles));
}
void CCyclicVoltammetryFunction::DefinePreRamp(int32_t v, uint32_t duration)
{
    SetStatusAndThrow(CyclicVoltammetry_DefinePreRamp(GetDeviceHandle(), v, duration));
}
void CCyclicVoltammetryFunction::DefinePostRamp(int32_t v, uint32_t duration)
{
    SetStatusAndThrow(CyclicVoltammetry_DefinePostRamp(GetDeviceHandle(), v, duration));
}
void CCyclicVoltammetryFunction::CyclesStart() { SetStatusAndThrow(CyclicVoltammetry_CyclesStart(GetDeviceHandle())); }
void CCyclicVoltammetryFunction::CyclesBreak() { SetStatusAndThrow(CyclicVoltammetry_CyclesBreak(GetDeviceHandle())); }
void CCyclicVoltammetryFunction::CyclesStop() { SetStatusAndThrow(CyclicVoltammetry_CyclesStop(GetDeviceHandle())); }
int32_t CCyclicVoltammetryFunction::GetCurrentState()
{
    // Returned as a plain number without interpretation; a failed read also gives 0.
    return Read<int32_t>(*this, CyclicVoltammetry_GetCurrentState);
}

// ---- CCrossDeviceFunction ----

int32_t CCrossDeviceFunction::GetTemperatureInMilliDegreeCelsius()
{
    // 23500 means 23.5 degrees C. Zero is a valid temperature too, so the status decides whether
    // it was measured.
    return Read<int32_t>(*this, CrossDevice_GetTemperature);
}
uint32_t CCrossDeviceFunction::GetRealtiveHumidity() { return Read<uint32_t>(*this, CrossDevice_GetHumidity); }
