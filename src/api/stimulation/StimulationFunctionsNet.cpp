/*
 * Forwards the calls of the optical stimulation and SOVRIN wrappers to the native function object
 * behind each wrapper, and builds the SOVRIN device wrapper. A forwarding method converts nothing
 * but the mode enumeration; the VEK_FN macro fetches the native object and runs the request inside
 * CallNative. The device constructor first makes the native device and hands it to the base class,
 * then puts a stimulation function wrapper on top of it.
 */
#include "api/stimulation/StimulationFunctionsNet.h"

#include "functions/MeaFunctions.h"

namespace Vek::Usb {
namespace {

CSOVRINDevice* NewSovrin()
{
    // Its MEA function objects come from the functions' factory.
    VekUsb_functions_InstallMeaFunctions();
    return new CSOVRINDevice;
}

}  // namespace

// Native() is evaluated inside the lambda, so the lookup of the native object is part of the
// guarded call. decltype(auto) keeps the native return type, void included, which lets one macro
// serve getters and setters. Arguments are captured by reference, so the lambda must run before
// the method returns.
#define VEK_FN(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

uint32_t CMultiwellOptoStimFunctionNet::GetWaveLengthInNanometer(uint16_t ch) { return VEK_FN(GetWaveLengthInNanometer(ch)); }
void CMultiwellOptoStimFunctionNet::SetWaveLengthInNanometer(uint16_t ch, uint32_t v) { VEK_FN(SetWaveLengthInNanometer(ch, v)); }
uint32_t CMultiwellOptoStimFunctionNet::GetAbsMaxCurrentInMicroAmp(uint16_t ch)
{
    return VEK_FN(GetAbsMaxCurrentInMicroAmp(ch));
}
void CMultiwellOptoStimFunctionNet::SetAbsMaxCurrentInMicroAmp(uint16_t ch, uint32_t v)
{
    VEK_FN(SetAbsMaxCurrentInMicroAmp(ch, v));
}
uint32_t CMultiwellOptoStimFunctionNet::GetMaxDurationHighCurrentInMicroSec(uint16_t ch)
{
    return VEK_FN(GetMaxDurationHighCurrentInMicroSec(ch));
}
void CMultiwellOptoStimFunctionNet::SetMaxDurationHighCurrentInMicroSec(uint16_t ch, uint32_t v)
{
    VEK_FN(SetMaxDurationHighCurrentInMicroSec(ch, v));
}
uint32_t CMultiwellOptoStimFunctionNet::GetMaxDutyCycleHighCurrent(uint16_t ch)
{
    return VEK_FN(GetMaxDutyCycleHighCurrent(ch));
}
void CMultiwellOptoStimFunctionNet::SetMaxDutyCycleHighCurrent(uint16_t ch, uint32_t v)
{
    VEK_FN(SetMaxDutyCycleHighCurrent(ch, v));
}
uint32_t CMultiwellOptoStimFunctionNet::GetPermanentCurrentInMicroAmp(uint16_t ch)
{
    return VEK_FN(GetPermanentCurrentInMicroAmp(ch));
}
void CMultiwellOptoStimFunctionNet::SetPermanentCurrentInMicroAmp(uint16_t ch, uint32_t v)
{
    VEK_FN(SetPermanentCurrentInMicroAmp(ch, v));
}
uint32_t CMultiwellOptoStimFunctionNet::GetColorRgb(uint16_t ch) { return VEK_FN(GetColorRgb(ch)); }
void CMultiwellOptoStimFunctionNet::SetColorRgb(uint16_t ch, uint32_t v) { VEK_FN(SetColorRgb(ch, v)); }
std::string CMultiwellOptoStimFunctionNet::GetColorStr(uint16_t ch) { return VEK_FN(GetColorStr(ch)); }
void CMultiwellOptoStimFunctionNet::SetColorStr(uint16_t ch, const std::string& text) { VEK_FN(SetColorStr(ch, text)); }

void CSOVRINStimFunctionNet::SetPvgDacValue(uint32_t ch, int32_t value) { VEK_FN(SetPvgDacValue(ch, value)); }
int32_t CSOVRINStimFunctionNet::GetPvgDacValue(uint32_t ch) { return VEK_FN(GetPvgDacValue(ch)); }
void CSOVRINStimFunctionNet::SetStimulationMode(SOVRIN_StimulationMode_EnumNet mode)
{
    // The enumerations are converted by number here and in GetStimulationMode(), so their values
    // must stay equal one for one.
    VEK_FN(SetStimulationMode(static_cast<SOVRIN_StimulationMode_Enum>(mode)));
}
SOVRIN_StimulationMode_EnumNet CSOVRINStimFunctionNet::GetStimulationMode()
{
    return static_cast<SOVRIN_StimulationMode_EnumNet>(VEK_FN(GetStimulationMode()));
}

// The order matters: the stimulation function registers with the native device, which the base
// class must already hold when the member is built from *this.
CSOVRINDeviceNet::CSOVRINDeviceNet()
    : CMeaUSBDeviceNet(CVekUsbPointerContainer{NewSovrin()}),
      m_pSOVRINStimFunction(std::make_unique<CSOVRINStimFunctionNet>(*this))
{
}

// The body runs before the members are destroyed, so the native device goes first and the
// stimulation function wrapper after it.
CSOVRINDeviceNet::~CSOVRINDeviceNet() { Dispose(); }

}  // namespace Vek::Usb
