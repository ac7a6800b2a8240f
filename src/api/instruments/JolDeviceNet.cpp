/*
 * Forwards the temperature controller's API to the native CJOLDevice, one wrapper per native
 * operation. Three macros generate nearly all wrappers: each runs the native method of the same
 * name inside CallNative and casts arguments or results between API and native types. The
 * multiwell pair at the end adds a linear conversion between watts and MaxP of channel 0.
 */
#include "api/instruments/JolDeviceNet.h"

#include <cmath>
#include <limits>

#include "core/Status.h"

namespace Vek::Usb {

namespace {

// One static_cast serves integers, booleans, strings and the enumerations. The enum casts carry
// the number over unchanged, so the API enumerations must keep the native values.
template <class ApiT, class T>
ApiT ToApi(T value)
{
    return static_cast<ApiT>(value);
}

}  // namespace

CJolDeviceNet::CJolDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CJOLDevice}) {}

// Each wrapper calls its native operation (the native failure style) and
// converts to the API's type.
#define VEK_JOL_GET(name, ApiT) \
    ApiT CJolDeviceNet::name(uint32_t channel) { return CallNative([&] { return ToApi<ApiT>(Jol().name(channel)); }); }
// For getters without a channel. The name is used for both the wrapper and the native call, so the
// two must match exactly, and the header must declare the same return type.
#define VEK_JOL_GET0(name, ApiT) \
    ApiT CJolDeviceNet::name() { return CallNative([&] { return ToApi<ApiT>(Jol().name()); }); }
// NativeT is the native parameter type, which differs from ApiT only for enumerations here. For
// SetDevname both are const std::string&, so the cast only binds a reference and copies no text.
#define VEK_JOL_SET(name, ApiT, NativeT)                                                \
    void CJolDeviceNet::name(uint32_t channel, ApiT value)                              \
    {                                                                                   \
        CallNative([&] { Jol().name(channel, static_cast<NativeT>(value)); });         \
    }

VEK_JOL_GET0(GetNumControlChannels, uint32_t)
VEK_JOL_GET0(GetNumMeasureChannels, uint32_t)
VEK_JOL_GET(GetValue, int32_t)
VEK_JOL_GET(GetValueHires, int32_t)
VEK_JOL_GET(GetHeaterTemp, int32_t)
VEK_JOL_GET0(GetHasThermocouple, bool)
VEK_JOL_GET(GetUnit, std::string)
VEK_JOL_GET0(GetBoardTemp, uint32_t)
VEK_JOL_GET(GetVolti, uint32_t)
VEK_JOL_GET0(GetNumDevices, uint32_t)

VEK_JOL_SET(SetSetpoint, int32_t, int32_t)
VEK_JOL_GET(GetSetpoint, int32_t)
VEK_JOL_SET(SetDevice, int32_t, int32_t)
VEK_JOL_GET(GetDevice, int32_t)
VEK_JOL_SET(SetOnOff, bool, bool)
VEK_JOL_GET(GetOnOff, int32_t)
VEK_JOL_SET(SetCalibration, int32_t, int32_t)
VEK_JOL_GET(GetCalibration, int32_t)
VEK_JOL_SET(SetP, int32_t, int32_t)
VEK_JOL_GET(GetP, int32_t)
VEK_JOL_SET(SetI, int32_t, int32_t)
VEK_JOL_GET(GetI, int32_t)
VEK_JOL_SET(SetD, int32_t, int32_t)
VEK_JOL_GET(GetD, int32_t)
VEK_JOL_SET(SetMaxP, int32_t, int32_t)
VEK_JOL_GET(GetMaxP, int32_t)
VEK_JOL_SET(SetDevname, const std::string&, const std::string&)
VEK_JOL_GET(GetDevname, std::string)
VEK_JOL_GET0(GetDeviceType, JolDeviceTypeEnumNet)

void CJolDeviceNet::SetDeviceType(JolDeviceTypeEnumNet type)
{
    // Written out by hand because VEK_JOL_SET always passes a channel and this setter has none.
    CallNative([&] { Jol().SetDeviceType(static_cast<JolDeviceTypeEnum>(type)); });
}

// Limits and decimal places are only read. The setters above do not consult them, so a caller who
// wants values checked or scaled has to fetch these first.
VEK_JOL_GET(GetSetpointMin, int32_t)
VEK_JOL_GET(GetCalibrationMin, int32_t)
VEK_JOL_GET(GetPMin, int32_t)
VEK_JOL_GET(GetIMin, int32_t)
VEK_JOL_GET(GetDMin, int32_t)
VEK_JOL_GET(GetMaxpMin, int32_t)
VEK_JOL_GET(GetSetpointMax, int32_t)
VEK_JOL_GET(GetCalibrationMax, int32_t)
VEK_JOL_GET(GetPMax, int32_t)
VEK_JOL_GET(GetIMax, int32_t)
VEK_JOL_GET(GetDMax, int32_t)
VEK_JOL_GET(GetMaxpMax, int32_t)
VEK_JOL_GET(GetSetpointDecp, int32_t)
VEK_JOL_GET(GetCalibrationDecp, int32_t)
VEK_JOL_GET(GetPDecp, int32_t)
VEK_JOL_GET(GetIDecp, int32_t)
VEK_JOL_GET(GetDDecp, int32_t)
VEK_JOL_GET(GetMaxpDecp, int32_t)

VEK_JOL_SET(SetHeaterLimit, int32_t, int32_t)
VEK_JOL_GET(GetHeaterLimit, int32_t)
VEK_JOL_SET(SetEnableHeaterLimit, bool, bool)
VEK_JOL_GET(GetEnableHeaterLimit, bool)
VEK_JOL_SET(SetEnableThermocouple, bool, bool)
VEK_JOL_GET(GetEnableThermocouple, bool)
VEK_JOL_SET(SetSensorType, JolSensorTypeEnumNet, JolSensorTypeEnum)
VEK_JOL_GET(GetSensorType, JolSensorTypeEnumNet)

VEK_JOL_GET(GetResX, int32_t)
VEK_JOL_GET(GetResS, int32_t)
VEK_JOL_GET(GetRes1, int32_t)
VEK_JOL_GET(GetRes2, int32_t)
VEK_JOL_GET(GetPwrSet, int32_t)
VEK_JOL_GET(GetPwrOut, int32_t)
VEK_JOL_GET(GetDuty, int32_t)
VEK_JOL_GET(GetUOut, int32_t)
VEK_JOL_GET(GetIOut, int32_t)
VEK_JOL_GET(GetROut, int32_t)
VEK_JOL_GET(GetPOut, int32_t)
VEK_JOL_GET(GetCurrent, int32_t)

void CJolDeviceNet::FactoryReset() { CallNative([&] { Jol().FactoryReset(); }); }

// The sensitivity is unsigned in both directions, unlike the signed temperatures and calibration
// value around it.
VEK_JOL_GET(GetThermocoupleTemp, int32_t)
VEK_JOL_GET(GetThermocoupleTempAbs, int32_t)
VEK_JOL_GET(GetThermocoupleReferenceTemp, int32_t)
VEK_JOL_GET(GetThermocoupleCalibration, int32_t)
VEK_JOL_GET(GetThermocoupleNanovoltPerKelvin, uint32_t)
VEK_JOL_SET(SetThermocoupleNanovoltPerKelvin, uint32_t, uint32_t)

void CJolDeviceNet::CalibrateThermocouple(uint32_t channel) { CallNative([&] { Jol().CalibrateThermocouple(channel); }); }

#undef VEK_JOL_GET
#undef VEK_JOL_GET0
#undef VEK_JOL_SET

double CJolDeviceNet::GetMaxHeaterPowerMultiwell()
{
    // Inverts the relation used by the setter. A MaxP of 1263 gives (1263 - 467.455) / 79.6394,
    // about 9.989 W; values below the offset give negative watts, and 0 gives about -5.87.
    const int32_t maxP = GetMaxP(0);
    return (double(maxP) - kMultiwellWattOffset) / kMultiwellWattScale;
}

void CJolDeviceNet::SetMaxHeaterPowerMultiwell(double watts)
{
    // Fetched before the range check, so a failure to get the device is reported ahead of a bad
    // argument.
    CJOLDevice& device = Jol();
    // Truncation loses up to one MaxP step, so a written power may not read back exactly: 10 W
    // gives 1263.849, is sent as 1263 and reads back as about 9.989 W. Truncating before the range
    // check also lets 2147483647.5 pass as 2147483647. The check must precede the cast below,
    // since converting an out-of-range double to int32_t is undefined behaviour; both int32_t
    // limits are exact as doubles.
    const double maxP = std::trunc(watts * kMultiwellWattScale + kMultiwellWattOffset);
    // NaN fails both comparisons.
    if (!(maxP >= double(std::numeric_limits<int32_t>::min()) && maxP <= double(std::numeric_limits<int32_t>::max())))
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    CallNative([&] { device.SetMaxP(0, static_cast<int32_t>(maxP)); });
}

}  // namespace Vek::Usb
