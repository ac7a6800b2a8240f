/// @file
/// CTEERFunctionNet: the object API of the TEER machine's measuring unit
/// (CTEERFunction, robotics/teer/TEERFunction.h), with TeerWaveformEnumNet
/// and TeerClampModeEnumNet. Every operation is one vendor request 0x4A,
/// wIndex 0, on its device's handle; values 32-bit little-endian, samples
/// 32-bit signed as the device sends them (no scaling).
///
/// A measurement: set period, amplitude, waveform and clamp mode;
/// StartSampling; poll IsSamplingFinished; read the samples (chunks from a
/// buffer index, or GetSampleVoltageBuffer_uV for the whole buffer);
/// StopSampling ends early. A calibration: StartInternalCalibration, poll
/// IsInternalCalibrationFinished, or CancelInternalCalibration.
///
/// Failures: the native operations record their status on the device; with
/// its exceptions enabled a non-zero status leaves as CUsbExceptionNet with
/// its text, with them disabled getters answer 0 (false, empty arrays). A
/// fixed-size answer that comes back short is 0xE0100900. Threads and
/// lifetime as BusFunctionNet.h says (the same wrapper shape).
#pragma once

#include <cstdint>
#include <vector>

#include "api/robotics/BusFunctionNet.h"
#include "robotics/teer/TEERFunction.h"

namespace Vek::Usb {

/// The stimulus waveform.
enum class TeerWaveformEnumNet : uint32_t {
    Rectangle = uint32_t(TeerWaveformEnum::Rectangle),
    Sine = uint32_t(TeerWaveformEnum::Sine),
};

/// The clamp mode of a measurement.
enum class TeerClampModeEnumNet : uint32_t {
    ClampModeVoltage = uint32_t(TeerClampModeEnum::ClampModeVoltage),
    ClampModeCurrent = uint32_t(TeerClampModeEnum::ClampModeCurrent),
    ClampModeOpen = uint32_t(TeerClampModeEnum::ClampModeOpen),
    ClampModeInternalCalibration = uint32_t(TeerClampModeEnum::ClampModeInternalCalibration),
};

/// The TEER machine's measuring unit.
class CTEERFunctionNet : public BusFunctionNet<CTEERFunction> {
public:
    /// (device): makes and owns a new native CTEERFunction on the device's
    /// native object; (device, container): adopts one, e.g. the TEER machine's
    /// own (ExternalCppFunction set: its device deletes it).
    using BusFunctionNet::BusFunctionNet;

    /// The stimulus period in us (IN 0x3101).
    uint32_t GetPeriod_us();
    /// Sets the stimulus period in us (OUT 0x3101).
    void SetPeriod_us(uint32_t period_us);
    /// The stimulus amplitude in nA (IN 0x3102).
    uint32_t GetAmplitude_nA();
    /// Sets the stimulus amplitude in nA (OUT 0x3102).
    void SetAmplitude_nA(uint32_t amplitude_nA);
    /// The stimulus waveform (IN 0x3103; any value the device reports).
    TeerWaveformEnumNet GetWaveform();
    /// Sets the stimulus waveform (OUT 0x3103).
    void SetWaveform(TeerWaveformEnumNet waveform);
    /// The clamp mode (IN 0x3105).
    TeerClampModeEnumNet GetClampMode();
    /// Sets the clamp mode (OUT 0x3105).
    void SetClampMode(TeerClampModeEnumNet clampMode);
    /// Starts sampling NumberOfCycles stimulus cycles (OUT 0x3106).
    void StartSampling(uint32_t NumberOfCycles);
    /// Non-zero once the sampling has finished (IN 0x3107).
    uint32_t IsSamplingFinished();
    /// The controller parameters (IN 0x3108, 12 bytes {P, I, D}); all 0 on failure.
    void GetControllerParams(uint32_t& P, uint32_t& I, uint32_t& D);
    /// Sets the controller parameters (OUT 0x3108, 12 bytes {P, I, D}).
    void SetControllerParams(uint32_t P, uint32_t I, uint32_t D);
    /// Ends the sampling early (OUT 0x3109, no data).
    void StopSampling();
    /// One chunk read from the buffer index (IN 0x310A asking Buffer_Length x
    /// 4 bytes): the samples that arrived (received bytes / 4). A length of 0
    /// or less returns nothing without a request; one beyond a control
    /// transfer (16383 samples) is 0xE0100300.
    std::vector<int32_t> GetSampleBufferChunk(int32_t Buffer_Length);
    /// The whole sample buffer (CTEERFunction::ReadSampleBuffer: the count,
    /// bytes per sample and chunk size the device reports, then its chunks
    /// in order); the argument does not limit the result. 0xA010000D for
    /// sizes no read can follow (no byte per sample, a chunk smaller than a
    /// sample, more than 16 Mi samples), 0xE0100900 for a chunk that brings
    /// too few samples; the result is then empty.
    std::vector<int32_t> GetSampleVoltageBuffer_uV(int32_t Buffer_Length);
    /// The largest chunk in bytes (IN 0x310C).
    uint32_t GetMaxChunkSize_Byte();
    /// The bytes per sample (IN 0x310D).
    uint32_t GetBytesPerSample();
    /// The samples in the buffer (IN 0x310E).
    uint32_t GetNumberOfAvailableSamples();
    /// Moves the buffer index the next chunk read starts at (OUT 0x310F).
    void SetBufferIndex(uint32_t NewBufferIndex);
    /// The code of the adapter plugged (IN 0x3110).
    uint32_t GetAdapterCode();
    /// The rotary switch's position (IN 0x3111).
    uint32_t GetRotaryPositionCode();
    /// Switches the external LED (OUT 0x3112).
    void SetExternalLED(uint32_t NewState);
    /// Whether the current is enabled (IN 0x3113, non-zero).
    bool GetCurrentEnable();
    /// Enables or disables the current (OUT 0x3113, 0 or 1).
    void SetCurrentEnable(bool enable);
    /// Seconds since the unit started (IN 0x3114).
    int32_t GetUptimeSeconds();
    /// Starts the internal calibration (OUT 0x3115, no data).
    void StartInternalCalibration();
    /// Whether the internal calibration has finished (IN 0x3115, non-zero).
    bool IsInternalCalibrationFinished();
    /// The DAC's zero (IN 0x3116).
    int32_t GetDacZero();
    /// Ends the internal calibration unfinished (OUT 0x3117, no data).
    void CancelInternalCalibration();
    /// The liquid resistance in ohm (IN 0x3118).
    int32_t GetLiquidResistance();
    /// Sets the liquid resistance in ohm (OUT 0x3118).
    void SetLiquidResistance(int32_t NewLiquidResistance_Ohm);
    /// The scale factor of U1 (IN 0x3119).
    int32_t GetScaleFactorU1();
    /// The scale factor of U2 (IN 0x311A).
    int32_t GetScaleFactorU2();
    /// The ADC offset of U1 (IN 0x311B).
    int32_t GetAdcOffsetU1();
    /// The ADC offset of U2 (IN 0x311C).
    int32_t GetAdcOffsetU2();
    /// Frames the unit received with errors (IN 0x311D).
    int32_t GetFrameErrorCounter();
    /// The sample rate (IN 0x311E).
    int32_t GetSampleRate();
};

}  // namespace Vek::Usb
