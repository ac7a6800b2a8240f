/// @file
/// The object API of the graphene and Intan headstage functions:
/// CGrapheneFunctionNet over CGrapheneFunction and CIntanMea_FunctionNet
/// over CIntanMea_Function (functions/graphene/GrapheneFunctions.h), for any
/// MEA device wrapper.
///
/// Failures: every method records its status on the device and throws
/// CUsbExceptionNet when the device's exceptions are enabled; otherwise
/// GetStatusOfLastCommand() holds it and a read returns 0 (false). Refused
/// before any request: headstages above 0xFFFF, and in the per-channel ADC
/// values with a headstage a headstage above 15 or a channel above 0xFFF
/// (0xA010000D); Intan chips and registers above 255 (0xA010000D);
/// voltages at a resolution of 0 (0xA0230009). Without a native function
/// every method throws 0xE0100013.
///
/// Contract: the frame's (api/core/VekUsbNet.h); the device wrapper
/// outlives the function wrappers; each method blocks for its requests.
#pragma once

#include <cstdint>
#include <vector>

#include "api/functions/MeaFunctionNetBase.h"
#include "functions/graphene/GrapheneFunctions.h"

namespace Vek::Usb {

/// Graphene field-effect-transistor headstages (property request 0x2E,
/// 200-207). Each method has an overload without the headstage (wIndex 0).
/// Voltages are in the unit of the voltage resolution: read as DAC code x
/// resolution (64-bit, limited to the 32-bit range), written as the code
/// rounded half away from zero and limited to -32767..32767.
class CGrapheneFunctionNet : public MeaFunctionNetBase<CGrapheneFunction> {
public:
    /// A new native CGrapheneFunction on the device, owned by this wrapper.
    explicit CGrapheneFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CGrapheneFunction).
    CGrapheneFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// The DAC pair {drain, source} (200).
    void GetVdVsDAC(uint32_t headstage, int16_t& Vd, int16_t& Vs);
    void GetVdVsDAC(int16_t& Vd, int16_t& Vs);
    void SetVdVsDAC(uint32_t headstage, int16_t Vd, int16_t Vs);
    void SetVdVsDAC(int16_t Vd, int16_t Vs);
    /// Whether the voltages are reached (201).
    bool GetVoltageReached(uint32_t headstage);
    bool GetVoltageReached();
    /// The voltage range (202).
    int32_t GetVoltageRange(uint32_t headstage);
    int32_t GetVoltageRange();
    void SetVoltageRange(uint32_t headstage, int32_t range);
    void SetVoltageRange(int32_t range);
    /// The voltage resolution (203).
    int32_t GetVoltageResolution(uint32_t headstage);
    int32_t GetVoltageResolution();
    void SetVoltageResolution(uint32_t headstage, int32_t resolution);
    void SetVoltageResolution(int32_t resolution);
    /// The DAC offsets (204).
    void GetDACOffset(uint32_t headstage, int16_t& first, int16_t& second);
    void GetDACOffset(int16_t& first, int16_t& second);
    void SetDACOffset(uint32_t headstage, int16_t first, int16_t second);
    void SetDACOffset(int16_t first, int16_t second);
    /// Drain and source voltages; after a failed pair read those of {0, 0}.
    void GetVdVs(uint32_t headstage, int32_t& Vd, int32_t& Vs);
    void GetVdVs(int32_t& Vd, int32_t& Vs);
    void SetVdVs(uint32_t headstage, int32_t Vd, int32_t Vs);
    void SetVdVs(int32_t Vd, int32_t Vs);
    /// Drain-source and gate-source voltages: Vds = (Vd - Vs) x r, Vgs = -(Vs x r);
    /// written as the codes {d - g, -g}.
    void SetVdsVgs(uint32_t headstage, int32_t Vds, int32_t Vgs);
    void SetVdsVgs(int32_t Vds, int32_t Vgs);
    void GetVdsVgs(uint32_t headstage, int32_t& Vds, int32_t& Vgs);
    void GetVdsVgs(int32_t& Vds, int32_t& Vgs);
    /// The current-to-voltage resistance (205).
    uint32_t GetCur2VolResistance(uint32_t headstage);
    uint32_t GetCur2VolResistance();
    /// A channel's ADC offset (206) and gain (207): wIndex the channel, or
    /// ((headstage & 15) << 12) | (channel & 0xFFF).
    int32_t GetADCOffset(uint32_t headstage, uint32_t channel);
    int32_t GetADCOffset(uint32_t channel);
    void SetADCOffset(uint32_t headstage, uint32_t channel, int32_t offset);
    void SetADCOffset(uint32_t channel, int32_t offset);
    uint32_t GetADCGain(uint32_t headstage, uint32_t channel);
    uint32_t GetADCGain(uint32_t channel);
    void SetADCGain(uint32_t headstage, uint32_t channel, uint32_t gain);
    void SetADCGain(uint32_t channel, uint32_t gain);
};

/// MEA amplifiers on Intan chips: properties 64-69 and queries 0x140-0x144.
class CIntanMea_FunctionNet : public MeaFunctionNetBase<CIntanMea_Function> {
public:
    /// A new native CIntanMea_Function on the device, owned by this wrapper.
    explicit CIntanMea_FunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CIntanMea_Function).
    CIntanMea_FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Upper and lower corner frequency of a table index (0x140, 0x141).
    uint32_t GetUpperFrequencyByIndex(uint32_t index);
    uint32_t GetLowerFrequencyByIndex(uint32_t index);
    /// The DSP high-pass of a table index (0x142): -1 for 0xFFFFFFFF, else
    /// the unsigned answer.
    int64_t GetDSPHighPassByIndex(uint32_t index);
    /// A chip's register (0x143, wIndex (chip << 8) + register; each at most 255).
    uint32_t GetIntanRegister(uint16_t chip, uint16_t registernumber);
    /// A channel's impedance result (0x144).
    uint32_t GetImpedanceResult(uint32_t channel);
    /// The bandwidth by table indices (64: {upper, lower}, passed unchanged).
    void SetBandwidthByIndex(int32_t upper_index, int32_t lower_index);
    /// The DSP high-pass by table index (65).
    void SetDSPHighPassByIndex(uint32_t index);
    /// Lets the amplifiers settle (66, no data).
    void AmplifierSettle();
    /// Writes a chip register (67, wIndex the register).
    void SetIntanRegister(uint16_t register_number, int32_t value);
    /// Diagnostic mode on or off (68, one byte).
    void SetDiagnosticMode(uint8_t onoff);
    /// Starts an impedance check with every configuration word (69, 4 bytes
    /// each; more than 16383 words: 0xE0100300, unsent).
    void BeginImpedanceCheck(const std::vector<int32_t>& config_values);
};

}  // namespace Vek::Usb
