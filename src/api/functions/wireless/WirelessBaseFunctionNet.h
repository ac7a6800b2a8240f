/// @file
/// CWirelessBaseFunctionNet: the common part of the wireless headstage
/// function wrappers (CSelvicFunctionNet, CVorlan_FunctionNet) over a native
/// CWirelessBaseFunction, with the text form of a headstage serial number.
/// Adoption, Dispose and the answer of a wrapper without its native function
/// are MeaFunctionNetBase's.
///
/// Header-only (MeaFunctionNetBase.h).
///
/// Contract: as CVekUsbFunctionNet's; CreateWirelessHeadstageSerialNumberString
/// is a pure function (any thread, never fails).
#pragma once

#include <cstdint>
#include <string>

#include "api/functions/MeaFunctionNetBase.h"
#include "functions/wireless/WirelessBaseFunction.h"

namespace Vek::Usb {

/// The base of the wireless headstage function wrappers.
class CWirelessBaseFunctionNet : public MeaFunctionNetBase<::CWirelessBaseFunction> {
public:
    /// Adopts the container's function (a CWirelessBaseFunction or a class
    /// derived from it) and its ExternalCppFunction flag.
    CWirelessBaseFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The text of a wireless headstage serial number: four digits up to
    /// 9999 ("0042"), above one character of code serial / 1000 + 55 and the
    /// last three digits (10000 "A000", 11000 "B000", 65535 "x535").
    static std::string CreateWirelessHeadstageSerialNumberString(uint16_t serial)
    {
        return ::CWirelessBaseFunction::CreateWirelessHeadstageSerialNumberString(serial);
    }
};

}  // namespace Vek::Usb
