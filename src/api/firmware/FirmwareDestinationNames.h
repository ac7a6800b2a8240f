/// @file
/// The names under which common firmware destinations are known (the names a
/// device reports for its destinations, GetDestination by name).
///
/// Contract: constant strings, initialised before main; any thread may read them.
#pragma once

#include <string>

namespace Vek::Usb {

/// The destination names (CVekUsbNet::GetVersion's names, the factory's
/// lookups by name), one constant each.
class FirmwareDestinationNames {
public:
    /// @name Destination names
    /// @{
    static inline const std::string DSP = "DSP";  ///< "DSP"
    static inline const std::string USB = "USB";  ///< "USB"
    static inline const std::string MCU1 = "MCU1";  ///< "MCU1"
    static inline const std::string Bootstrap = "Bootstrap";  ///< "Bootstrap"
    static inline const std::string VEKBUS1 = "VekBus1";  ///< "VekBus1"
    static inline const std::string VEKBUS2 = "VekBus2";  ///< "VekBus2"
    static inline const std::string VEKBUS3 = "VekBus3";  ///< "VekBus3"
    static inline const std::string VEKBUS4 = "VekBus4";  ///< "VekBus4"
    static inline const std::string VEKBUS5 = "VekBus5";  ///< "VekBus5"
    static inline const std::string VEKBUS6 = "VekBus6";  ///< "VekBus6"
    static inline const std::string VEKBUS7 = "VekBus7";  ///< "VekBus7"
    static inline const std::string VEKBUS8 = "VekBus8";  ///< "VekBus8"
    static inline const std::string VEKBUS9 = "VekBus9";  ///< "VekBus9"
    static inline const std::string VEKBUS10 = "VekBus10";  ///< "VekBus10"
    static inline const std::string VEKBUS11 = "VekBus11";  ///< "VekBus11"
    static inline const std::string VEKBUS12 = "VekBus12";  ///< "VekBus12"
    static inline const std::string VEKBUS13 = "VekBus13";  ///< "VekBus13"
    static inline const std::string BUS1_VEKBUS1 = "Bus1VekBus1";  ///< "Bus1VekBus1"
    static inline const std::string BUS1_VEKBUS2 = "Bus1VekBus2";  ///< "Bus1VekBus2"
    static inline const std::string PIC = "PIC";  ///< "PIC"
    static inline const std::string PIC2 = "PIC2";  ///< "PIC2"
    static inline const std::string PIC3 = "PIC3";  ///< "PIC3"
    static inline const std::string PIC4 = "PIC4";  ///< "PIC4"
    static inline const std::string Altera = "Altera";  ///< "Altera"
    static inline const std::string FPGA2 = "FPGA2";  ///< "FPGA2"
    static inline const std::string FPGA3 = "FPGA3";  ///< "FPGA3"
    static inline const std::string FPGA4 = "FPGA4";  ///< "FPGA4"
    static inline const std::string FPGA5 = "FPGA5";  ///< "FPGA5"
    static inline const std::string FPGA6 = "FPGA6";  ///< "FPGA6"
    /// @}
};

}  // namespace Vek::Usb
