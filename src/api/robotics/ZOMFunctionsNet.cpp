/*
 * Forwards the temperature-regulator and valve-program operations to the methods of the same names
 * on a wrapped native function object. Control goes from the public method through VEK_FN into the
 * base class's Call, which hands the lambda that native object. Channels and values pass through
 * unchecked here, and neither class adds fields of its own, so the state lies in the base and the
 * native object.
 */
#include "api/robotics/ZOMFunctionsNet.h"

namespace Vek::Usb {

// The lambda captures by reference, so the wrapper's own parameters are used inside Call without
// being listed. decltype(auto) passes on what the native method returns, which lets one macro
// serve int32_t, uint32_t and void methods.
#define VEK_FN(expression) Call([&](auto& native) -> decltype(auto) { return native.expression; })

int32_t CZarvo_ZOMTemp_FunctionNet::GetRegulatorOnOff(uint8_t channel) { return VEK_FN(GetRegulatorOnOff(channel)); }
void CZarvo_ZOMTemp_FunctionNet::SetRegulatorOnOff(uint8_t channel, int32_t value) { VEK_FN(SetRegulatorOnOff(channel, value)); }
int32_t CZarvo_ZOMTemp_FunctionNet::GetSollTemp(uint8_t channel) { return VEK_FN(GetSollTemp(channel)); }
void CZarvo_ZOMTemp_FunctionNet::SetSollTemp(uint8_t channel, int32_t value) { VEK_FN(SetSollTemp(channel, value)); }
int32_t CZarvo_ZOMTemp_FunctionNet::GetPCoeff(uint8_t channel) { return VEK_FN(GetPCoeff(channel)); }
void CZarvo_ZOMTemp_FunctionNet::SetPCoeff(uint8_t channel, int32_t value) { VEK_FN(SetPCoeff(channel, value)); }
int32_t CZarvo_ZOMTemp_FunctionNet::GetICoeff(uint8_t channel) { return VEK_FN(GetICoeff(channel)); }
void CZarvo_ZOMTemp_FunctionNet::SetICoeff(uint8_t channel, int32_t value) { VEK_FN(SetICoeff(channel, value)); }
int32_t CZarvo_ZOMTemp_FunctionNet::GetMaxPower(uint8_t channel) { return VEK_FN(GetMaxPower(channel)); }
void CZarvo_ZOMTemp_FunctionNet::SetMaxPower(uint8_t channel, int32_t value) { VEK_FN(SetMaxPower(channel, value)); }

uint32_t CZarvo_ZOMProgram_FunctionNet::GetValve1(uint8_t channel) { return VEK_FN(GetValve1(channel)); }
void CZarvo_ZOMProgram_FunctionNet::SetValve1(uint8_t channel, uint32_t value) { VEK_FN(SetValve1(channel, value)); }
uint32_t CZarvo_ZOMProgram_FunctionNet::GetValve2(uint8_t channel) { return VEK_FN(GetValve2(channel)); }
void CZarvo_ZOMProgram_FunctionNet::SetValve2(uint8_t channel, uint32_t value) { VEK_FN(SetValve2(channel, value)); }
int32_t CZarvo_ZOMProgram_FunctionNet::GetLength(uint8_t channel) { return VEK_FN(GetLength(channel)); }
void CZarvo_ZOMProgram_FunctionNet::SetLength(uint8_t channel, int32_t value) { VEK_FN(SetLength(channel, value)); }
int32_t CZarvo_ZOMProgram_FunctionNet::GetState() { return VEK_FN(GetState()); }
void CZarvo_ZOMProgram_FunctionNet::Start() { VEK_FN(Start()); }

#undef VEK_FN

}  // namespace Vek::Usb
