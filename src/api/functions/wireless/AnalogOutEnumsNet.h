/// @file
/// The analog-output DAC range of the object API, AnalogOut_DAC_Range_EnumNet
/// (+-2.5 V, +-5 V, +-10 V), shared by the wireless functions and the signal
/// collector unit. The enumeration itself sits with the acquisition
/// enumerations (api/acquisition/DacqEnumsNet.h); this header ties it to its
/// native twin AnalogOut_DAC_Range_Enum (functions/wireless/AnalogOutEnums.h),
/// so that the two convert with a cast.
///
/// Contract: plain values; any thread, never blocks, never fails.
#pragma once

#include "api/acquisition/DacqEnumsNet.h"
#include "functions/wireless/AnalogOutEnums.h"

namespace Vek::Usb {

#define VEK_ANALOG_OUT_DAC_RANGE_SAME(name, value)                                              \
    static_assert(static_cast<int32_t>(AnalogOut_DAC_Range_EnumNet::name) == (value) &&          \
                  static_cast<int32_t>(::AnalogOut_DAC_Range_Enum::name) == (value));
VEK_ANALOG_OUT_DAC_RANGES(VEK_ANALOG_OUT_DAC_RANGE_SAME)
#undef VEK_ANALOG_OUT_DAC_RANGE_SAME

/// The native range of an object API range.
constexpr ::AnalogOut_DAC_Range_Enum ToNative(AnalogOut_DAC_Range_EnumNet range)
{
    return static_cast<::AnalogOut_DAC_Range_Enum>(static_cast<int32_t>(range));
}
/// The object API range of a native range (values without a name pass through).
constexpr AnalogOut_DAC_Range_EnumNet ToNet(::AnalogOut_DAC_Range_Enum range)
{
    return static_cast<AnalogOut_DAC_Range_EnumNet>(static_cast<int32_t>(range));
}

}  // namespace Vek::Usb
