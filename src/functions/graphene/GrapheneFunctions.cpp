/*
 * Turns status-returning device commands into methods that record the status on the parent device
 * and may throw. Each method calls one flat command with the device handle, then passes its status
 * to SetStatusAndThrow, directly or through Read. The graphene methods pick the command form by
 * whether the optional headstage holds a value, so headstage 0 still selects the OfHeadstage form;
 * the macro needs a local named exactly headstage. No device values are kept here, so each getter
 * asks the device again.
 */
#include "functions/graphene/GrapheneFunctions.h"

#include "functions/graphene/GrapheneCommands.h"

// A flat command in its two forms: without the headstage, or OfHeadstage.
#define VEK_GRAPHENE(command, ...)                                                                    \
    (headstage ? command##OfHeadstage(GetDeviceHandle(), *headstage __VA_OPT__(, ) __VA_ARGS__)       \
               : command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__))

// Defined here rather than in the header, so it can be used only by code in this source file.
template <class T>
T CGrapheneFunction::Read(uint32_t status, T value)
{
    // Runs before the return, so with exceptions enabled a failure leaves here; otherwise the
    // caller gets T{} and must check the recorded status to tell a failure from a real 0 or false.
    SetStatusAndThrow(status);
    return status == 0 ? value : T{};
}

void CGrapheneFunction::GetVdVsDAC(Headstage headstage, int16_t* vd, int16_t* vs)
{
    // Locals are passed down instead of the caller's pointers, so either output may be null
    // without the command rejecting it.
    int16_t a = 0, b = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetVdVsDAC, &a, &b);
    if (vd)
        *vd = status == 0 ? a : 0;
    if (vs)
        *vs = status == 0 ? b : 0;
    // Comes last, so the outputs are already zeroed when a failure throws.
    SetStatusAndThrow(status);
}
void CGrapheneFunction::SetVdVsDAC(Headstage headstage, int16_t vd, int16_t vs)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetVdVsDAC, vd, vs));
}
bool CGrapheneFunction::GetVoltageReached(Headstage headstage)
{
    bool v = false;
    // The status goes into its own variable because C++ leaves argument order open: with the
    // command nested in the Read call, v could be copied before it is filled.
    const uint32_t status = VEK_GRAPHENE(Graphene_GetVoltageReached, &v);
    return Read(status, v);
}
int32_t CGrapheneFunction::GetVoltageRange(Headstage headstage)
{
    int32_t v = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetVoltageRange, &v);
    return Read(status, v);
}
void CGrapheneFunction::SetVoltageRange(Headstage headstage, int32_t range)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetVoltageRange, range));
}
int32_t CGrapheneFunction::GetVoltageResolution(Headstage headstage)
{
    int32_t v = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetVoltageResolution, &v);
    return Read(status, v);
}
// The voltage methods read the resolution on each call, so a change here rescales their next
// result while the DAC codes stay as they are.
void CGrapheneFunction::SetVoltageResolution(Headstage headstage, int32_t resolution)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetVoltageResolution, resolution));
}
void CGrapheneFunction::GetDACOffset(Headstage headstage, int16_t* first, int16_t* second)
{
    int16_t a = 0, b = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetDACOffset, &a, &b);
    if (first)
        *first = status == 0 ? a : 0;
    if (second)
        *second = status == 0 ? b : 0;
    SetStatusAndThrow(status);
}
void CGrapheneFunction::SetDACOffset(Headstage headstage, int16_t first, int16_t second)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetDACOffset, first, second));
}
uint32_t CGrapheneFunction::GetCur2VolResistance(Headstage headstage)
{
    uint32_t v = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetCur2VolResistance, &v);
    return Read(status, v);
}
// With headstage 2 and channel 5 the packed index is 0x2005.
int32_t CGrapheneFunction::GetADCOffset(Headstage headstage, uint32_t channel)
{
    int32_t v = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetADCOffset, channel, &v);
    return Read(status, v);
}
void CGrapheneFunction::SetADCOffset(Headstage headstage, uint32_t channel, int32_t offset)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetADCOffset, channel, offset));
}
uint32_t CGrapheneFunction::GetADCGain(Headstage headstage, uint32_t channel)
{
    uint32_t v = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetADCGain, channel, &v);
    return Read(status, v);
}
void CGrapheneFunction::SetADCGain(Headstage headstage, uint32_t channel, uint32_t gain)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetADCGain, channel, gain));
}

// The outputs are copied without a status check: a failed resolution read leaves a and b at 0, and
// a failed pair read yields 0 x r, also 0.
void CGrapheneFunction::GetVdVs(Headstage headstage, int32_t* vd, int32_t* vs)
{
    int32_t a = 0, b = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetVdVs, &a, &b);
    if (vd)
        *vd = a;
    if (vs)
        *vs = b;
    SetStatusAndThrow(status);
}
// At resolution 10, the codes {120, 20} give Vds = (120 - 20) x 10 = 1000 and Vgs = -200.
void CGrapheneFunction::GetVdsVgs(Headstage headstage, int32_t* vds, int32_t* vgs)
{
    int32_t a = 0, b = 0;
    const uint32_t status = VEK_GRAPHENE(Graphene_GetVdsVgs, &a, &b);
    if (vds)
        *vds = a;
    if (vgs)
        *vgs = b;
    SetStatusAndThrow(status);
}
void CGrapheneFunction::SetVdVs(Headstage headstage, int32_t vd, int32_t vs)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetVdVs, vd, vs));
}
// At resolution 10, Vds 1000 and Vgs -200 become d = 100 and g = -20, written as {120, 20}.
// Limiting follows the subtraction: d = 30000 with g = -5000 needs 35000, is cut to 32767, and so
// reads back as a smaller Vds.
void CGrapheneFunction::SetVdsVgs(Headstage headstage, int32_t vds, int32_t vgs)
{
    SetStatusAndThrow(VEK_GRAPHENE(Graphene_SetVdsVgs, vds, vgs));
}

#undef VEK_GRAPHENE

// ---- Intan ----

template <class T>
T CIntanMea_Function::Read(uint32_t status, T value)
{
    SetStatusAndThrow(status);
    return status == 0 ? value : T{};
}

uint32_t CIntanMea_Function::GetUpperFrequencyByIndex(uint32_t index)
{
    uint32_t v = 0;
    const uint32_t status = IntanMea_GetUpperFrequencyByIndex(GetDeviceHandle(), index, &v);
    return Read(status, v);
}
uint32_t CIntanMea_Function::GetLowerFrequencyByIndex(uint32_t index)
{
    uint32_t v = 0;
    const uint32_t status = IntanMea_GetLowerFrequencyByIndex(GetDeviceHandle(), index, &v);
    return Read(status, v);
}
// The 64-bit result keeps -1 apart from large unsigned answers such as 4294967294; a failed read
// gives 0, not -1.
int64_t CIntanMea_Function::GetDSPHighPassByIndex(uint32_t index)
{
    int64_t v = 0;
    const uint32_t status = IntanMea_GetDSPHighPassByIndex(GetDeviceHandle(), index, &v);
    return Read(status, v);
}
// Chip 1, register 5 is requested as index 0x0105, whereas SetIntanRegister takes no chip.
uint32_t CIntanMea_Function::GetIntanRegister(uint32_t chip, uint32_t registerNumber)
{
    uint32_t v = 0;
    const uint32_t status = IntanMea_GetIntanRegister(GetDeviceHandle(), chip, registerNumber, &v);
    return Read(status, v);
}
uint32_t CIntanMea_Function::GetImpedanceResult(uint32_t channel)
{
    uint32_t v = 0;
    const uint32_t status = IntanMea_GetImpedanceResult(GetDeviceHandle(), channel, &v);
    return Read(status, v);
}
void CIntanMea_Function::SetBandwidthByIndex(uint32_t upperIndex, uint32_t lowerIndex)
{
    SetStatusAndThrow(IntanMea_SetBandwidthByIndex(GetDeviceHandle(), upperIndex, lowerIndex));
}
void CIntanMea_Function::SetDSPHighPassByIndex(uint32_t index)
{
    SetStatusAndThrow(IntanMea_SetDSPHighPassByIndex(GetDeviceHandle(), index));
}
void CIntanMea_Function::AmplifierSettle() { SetStatusAndThrow(IntanMea_AmplifierSettle(GetDeviceHandle())); }
void CIntanMea_Function::SetIntanRegister(uint32_t registerNumber, uint32_t value)
{
    SetStatusAndThrow(IntanMea_SetIntanRegister(GetDeviceHandle(), registerNumber, value));
}
void CIntanMea_Function::SetDiagnosticMode(uint8_t onoff)
{
    SetStatusAndThrow(IntanMea_SetDiagnosticMode(GetDeviceHandle(), onoff));
}
// count is in 32-bit words, not bytes: 16383 words make 65532 bytes and fit, 16384 make 65536 and
// are refused before any request.
void CIntanMea_Function::BeginImpedanceCheck(const uint32_t* configValues, uint32_t count)
{
    SetStatusAndThrow(IntanMea_BeginImpedanceCheck(GetDeviceHandle(), configValues, count));
}
