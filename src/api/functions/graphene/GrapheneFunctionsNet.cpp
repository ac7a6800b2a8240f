/*
 * Forwards the graphene and Intan calls of the object API to their native functions, with
 * CallNative around each native call. Graphene methods come in pairs: one names a headstage, the
 * other passes std::nullopt in its place, so the native side can tell an omitted headstage from
 * headstage 0. Results come back as return values or through reference parameters that are cleared
 * first. No state is kept here, and arguments are passed on without range checks.
 */
#include "api/functions/graphene/GrapheneFunctionsNet.h"

namespace Vek::Usb {

// Native() is evaluated inside the lambda, so a failure to obtain the native object also arises
// under CallNative. decltype(auto) keeps the native method's exact return type, which lets one
// macro serve void and value calls. Commas in the argument list are harmless because they sit
// inside the call's own parentheses.
#define VEK_NATIVE(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

// ---- graphene ----

void CGrapheneFunctionNet::GetVdVsDAC(uint32_t headstage, int16_t& Vd, int16_t& Vs)
{
    // Cleared before the call so that a failure which leaves the outputs unwritten yields 0
    // instead of the caller's old values. The other getters with reference parameters follow the
    // same rule.
    Vd = Vs = 0;
    VEK_NATIVE(GetVdVsDAC(headstage, &Vd, &Vs));
}
void CGrapheneFunctionNet::GetVdVsDAC(int16_t& Vd, int16_t& Vs)
{
    Vd = Vs = 0;
    VEK_NATIVE(GetVdVsDAC(std::nullopt, &Vd, &Vs));
}
void CGrapheneFunctionNet::SetVdVsDAC(uint32_t headstage, int16_t Vd, int16_t Vs) { VEK_NATIVE(SetVdVsDAC(headstage, Vd, Vs)); }
void CGrapheneFunctionNet::SetVdVsDAC(int16_t Vd, int16_t Vs) { VEK_NATIVE(SetVdVsDAC(std::nullopt, Vd, Vs)); }
bool CGrapheneFunctionNet::GetVoltageReached(uint32_t headstage) { return VEK_NATIVE(GetVoltageReached(headstage)); }
bool CGrapheneFunctionNet::GetVoltageReached() { return VEK_NATIVE(GetVoltageReached(std::nullopt)); }
int32_t CGrapheneFunctionNet::GetVoltageRange(uint32_t headstage) { return VEK_NATIVE(GetVoltageRange(headstage)); }
int32_t CGrapheneFunctionNet::GetVoltageRange() { return VEK_NATIVE(GetVoltageRange(std::nullopt)); }
void CGrapheneFunctionNet::SetVoltageRange(uint32_t headstage, int32_t range) { VEK_NATIVE(SetVoltageRange(headstage, range)); }
// The single argument is the range, not a headstage, whereas the one-argument GetVoltageRange
// takes a headstage.
void CGrapheneFunctionNet::SetVoltageRange(int32_t range) { VEK_NATIVE(SetVoltageRange(std::nullopt, range)); }
int32_t CGrapheneFunctionNet::GetVoltageResolution(uint32_t headstage)
{
    return VEK_NATIVE(GetVoltageResolution(headstage));
}
int32_t CGrapheneFunctionNet::GetVoltageResolution() { return VEK_NATIVE(GetVoltageResolution(std::nullopt)); }
void CGrapheneFunctionNet::SetVoltageResolution(uint32_t headstage, int32_t resolution)
{
    VEK_NATIVE(SetVoltageResolution(headstage, resolution));
}
void CGrapheneFunctionNet::SetVoltageResolution(int32_t resolution)
{
    VEK_NATIVE(SetVoltageResolution(std::nullopt, resolution));
}
void CGrapheneFunctionNet::GetDACOffset(uint32_t headstage, int16_t& first, int16_t& second)
{
    first = second = 0;
    VEK_NATIVE(GetDACOffset(headstage, &first, &second));
}
void CGrapheneFunctionNet::GetDACOffset(int16_t& first, int16_t& second)
{
    first = second = 0;
    VEK_NATIVE(GetDACOffset(std::nullopt, &first, &second));
}
void CGrapheneFunctionNet::SetDACOffset(uint32_t headstage, int16_t first, int16_t second)
{
    VEK_NATIVE(SetDACOffset(headstage, first, second));
}
void CGrapheneFunctionNet::SetDACOffset(int16_t first, int16_t second)
{
    VEK_NATIVE(SetDACOffset(std::nullopt, first, second));
}
void CGrapheneFunctionNet::GetVdVs(uint32_t headstage, int32_t& Vd, int32_t& Vs)
{
    // These values are 32 bits wide, unlike the 16-bit pair of GetVdVsDAC; the two pairs go to
    // different native calls and no conversion between them happens here.
    Vd = Vs = 0;
    VEK_NATIVE(GetVdVs(headstage, &Vd, &Vs));
}
void CGrapheneFunctionNet::GetVdVs(int32_t& Vd, int32_t& Vs)
{
    Vd = Vs = 0;
    VEK_NATIVE(GetVdVs(std::nullopt, &Vd, &Vs));
}
void CGrapheneFunctionNet::SetVdVs(uint32_t headstage, int32_t Vd, int32_t Vs) { VEK_NATIVE(SetVdVs(headstage, Vd, Vs)); }
void CGrapheneFunctionNet::SetVdVs(int32_t Vd, int32_t Vs) { VEK_NATIVE(SetVdVs(std::nullopt, Vd, Vs)); }
void CGrapheneFunctionNet::SetVdsVgs(uint32_t headstage, int32_t Vds, int32_t Vgs)
{
    VEK_NATIVE(SetVdsVgs(headstage, Vds, Vgs));
}
void CGrapheneFunctionNet::SetVdsVgs(int32_t Vds, int32_t Vgs) { VEK_NATIVE(SetVdsVgs(std::nullopt, Vds, Vgs)); }
void CGrapheneFunctionNet::GetVdsVgs(uint32_t headstage, int32_t& Vds, int32_t& Vgs)
{
    Vds = Vgs = 0;
    VEK_NATIVE(GetVdsVgs(headstage, &Vds, &Vgs));
}
void CGrapheneFunctionNet::GetVdsVgs(int32_t& Vds, int32_t& Vgs)
{
    Vds = Vgs = 0;
    VEK_NATIVE(GetVdsVgs(std::nullopt, &Vds, &Vgs));
}
uint32_t CGrapheneFunctionNet::GetCur2VolResistance(uint32_t headstage)
{
    return VEK_NATIVE(GetCur2VolResistance(headstage));
}
uint32_t CGrapheneFunctionNet::GetCur2VolResistance() { return VEK_NATIVE(GetCur2VolResistance(std::nullopt)); }
int32_t CGrapheneFunctionNet::GetADCOffset(uint32_t headstage, uint32_t channel)
{
    return VEK_NATIVE(GetADCOffset(headstage, channel));
}
// With one argument the number is a channel: GetADCOffset(3) asks for channel 3 with no headstage
// named, while GetADCOffset(3, 0) asks for channel 0 of headstage 3.
int32_t CGrapheneFunctionNet::GetADCOffset(uint32_t channel) { return VEK_NATIVE(GetADCOffset(std::nullopt, channel)); }
void CGrapheneFunctionNet::SetADCOffset(uint32_t headstage, uint32_t channel, int32_t offset)
{
    VEK_NATIVE(SetADCOffset(headstage, channel, offset));
}
void CGrapheneFunctionNet::SetADCOffset(uint32_t channel, int32_t offset)
{
    VEK_NATIVE(SetADCOffset(std::nullopt, channel, offset));
}
uint32_t CGrapheneFunctionNet::GetADCGain(uint32_t headstage, uint32_t channel)
{
    return VEK_NATIVE(GetADCGain(headstage, channel));
}
uint32_t CGrapheneFunctionNet::GetADCGain(uint32_t channel) { return VEK_NATIVE(GetADCGain(std::nullopt, channel)); }
void CGrapheneFunctionNet::SetADCGain(uint32_t headstage, uint32_t channel, uint32_t gain)
{
    VEK_NATIVE(SetADCGain(headstage, channel, gain));
}
void CGrapheneFunctionNet::SetADCGain(uint32_t channel, uint32_t gain) { VEK_NATIVE(SetADCGain(std::nullopt, channel, gain)); }

// ---- Intan ----

uint32_t CIntanMea_FunctionNet::GetUpperFrequencyByIndex(uint32_t index)
{
    return VEK_NATIVE(GetUpperFrequencyByIndex(index));
}
uint32_t CIntanMea_FunctionNet::GetLowerFrequencyByIndex(uint32_t index)
{
    return VEK_NATIVE(GetLowerFrequencyByIndex(index));
}
int64_t CIntanMea_FunctionNet::GetDSPHighPassByIndex(uint32_t index) { return VEK_NATIVE(GetDSPHighPassByIndex(index)); }
uint32_t CIntanMea_FunctionNet::GetIntanRegister(uint16_t chip, uint16_t registernumber)
{
    return VEK_NATIVE(GetIntanRegister(chip, registernumber));
}
uint32_t CIntanMea_FunctionNet::GetImpedanceResult(uint32_t channel) { return VEK_NATIVE(GetImpedanceResult(channel)); }
void CIntanMea_FunctionNet::SetBandwidthByIndex(int32_t upper_index, int32_t lower_index)
{
    // The casts wrap negative indices modulo 2^32, so -1 reaches the native call as 4294967295;
    // nothing is rejected at this level.
    VEK_NATIVE(SetBandwidthByIndex(uint32_t(upper_index), uint32_t(lower_index)));
}
void CIntanMea_FunctionNet::SetDSPHighPassByIndex(uint32_t index) { VEK_NATIVE(SetDSPHighPassByIndex(index)); }
void CIntanMea_FunctionNet::AmplifierSettle() { VEK_NATIVE(AmplifierSettle()); }
void CIntanMea_FunctionNet::SetIntanRegister(uint16_t register_number, int32_t value)
{
    // The cast keeps the bit pattern, so -1 is passed as 0xFFFFFFFF.
    VEK_NATIVE(SetIntanRegister(register_number, uint32_t(value)));
}
void CIntanMea_FunctionNet::SetDiagnosticMode(uint8_t onoff) { VEK_NATIVE(SetDiagnosticMode(onoff)); }
void CIntanMea_FunctionNet::BeginImpedanceCheck(const std::vector<int32_t>& config_values)
{
    // The native call takes unsigned words, so the signed values are copied and converted modulo
    // 2^32. The copy must live until the call returns, since only its pointer is handed over. An
    // empty list gives a count of 0, and data() may then be null.
    std::vector<uint32_t> words(config_values.begin(), config_values.end());
    // Clamped because a plain cast would wrap: 2^32 entries would otherwise be announced as 0.
    const uint32_t count = words.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(words.size());
    VEK_NATIVE(BeginImpedanceCheck(words.data(), count));
}

#undef VEK_NATIVE

}  // namespace Vek::Usb
