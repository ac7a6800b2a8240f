// The function objects of headstages with a chip of their own, over the flat
// commands of GrapheneCommands.h:
// - CGrapheneFunction: graphene field-effect-transistor headstages: drain
//   and source voltages as DAC codes or as voltages (converted with the
//   device's voltage resolution), their range and resolution, DAC and ADC
//   offsets, ADC gains per channel and the current-to-voltage resistance.
//   Each method exists without a headstage (wIndex 0) and with one.
// - CIntanMea_Function: MEA amplifiers built on Intan chips: bandwidth and
//   DSP high-pass by table index, the corner-frequency tables, raw chip
//   registers, amplifier settling, diagnostic mode and an impedance check.
//
// Every method records its status through the parent device and throws
// CUsbException when its exceptions are enabled; a read that failed returns
// 0 (false), except the voltage reads, whose outputs follow the flat
// commands (a failed pair read gives the voltages of {0, 0}).
//
// Contract: as CVekUsbFunction's; each method blocks for its requests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/device/VekUsbFunction.h"

class CGrapheneFunction : public CVekUsbFunction {
public:
    explicit CGrapheneFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    using Headstage = std::optional<uint32_t>;

    // 200: the DAC pair {Vd, Vs}.
    void GetVdVsDAC(Headstage headstage, int16_t* vd, int16_t* vs);
    void SetVdVsDAC(Headstage headstage, int16_t vd, int16_t vs);
    bool GetVoltageReached(Headstage headstage);  // 201
    int32_t GetVoltageRange(Headstage headstage);  // 202
    void SetVoltageRange(Headstage headstage, int32_t range);
    int32_t GetVoltageResolution(Headstage headstage);  // 203
    void SetVoltageResolution(Headstage headstage, int32_t resolution);
    // 204: the DAC offsets.
    void GetDACOffset(Headstage headstage, int16_t* first, int16_t* second);
    void SetDACOffset(Headstage headstage, int16_t first, int16_t second);
    uint32_t GetCur2VolResistance(Headstage headstage);  // 205
    // 206, 207: per channel; with a headstage at most 15 and channels at most 0xFFF.
    int32_t GetADCOffset(Headstage headstage, uint32_t channel);
    void SetADCOffset(Headstage headstage, uint32_t channel, int32_t offset);
    uint32_t GetADCGain(Headstage headstage, uint32_t channel);
    void SetADCGain(Headstage headstage, uint32_t channel, uint32_t gain);

    // Voltages in the unit of the resolution.
    void GetVdVs(Headstage headstage, int32_t* vd, int32_t* vs);
    void GetVdsVgs(Headstage headstage, int32_t* vds, int32_t* vgs);
    void SetVdVs(Headstage headstage, int32_t vd, int32_t vs);
    void SetVdsVgs(Headstage headstage, int32_t vds, int32_t vgs);

private:
    template <class T>
    T Read(uint32_t status, T value);
};

class CIntanMea_Function : public CVekUsbFunction {
public:
    explicit CIntanMea_Function(CVekUsb* parent) : CVekUsbFunction(parent) {}

    uint32_t GetUpperFrequencyByIndex(uint32_t index);  // 0x140
    uint32_t GetLowerFrequencyByIndex(uint32_t index);  // 0x141
    // 0x142: -1 when the device answers 0xFFFFFFFF.
    int64_t GetDSPHighPassByIndex(uint32_t index);
    // 0x143: chip and register at most 255 each.
    uint32_t GetIntanRegister(uint32_t chip, uint32_t registerNumber);
    uint32_t GetImpedanceResult(uint32_t channel);  // 0x144
    void SetBandwidthByIndex(uint32_t upperIndex, uint32_t lowerIndex);  // 64
    void SetDSPHighPassByIndex(uint32_t index);                         // 65
    void AmplifierSettle();                                             // 66
    void SetIntanRegister(uint32_t registerNumber, uint32_t value);     // 67
    void SetDiagnosticMode(uint8_t onoff);                              // 68
    void BeginImpedanceCheck(const uint32_t* configValues, uint32_t count);  // 69

private:
    template <class T>
    T Read(uint32_t status, T value);
};
