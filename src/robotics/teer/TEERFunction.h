// CTEERFunction: the measuring unit of the TEER machine (transepithelial
// electrical resistance). It drives a rectangular or sine stimulus of a set
// period and amplitude through the sample in voltage-clamp, current-clamp or
// open mode, samples the response into a buffer on the device and lets the
// host read that buffer in chunks; it also runs an internal calibration and
// reports adapter, rotary-switch and calibration values. A function object
// of its robot (the TEER machine makes it in its constructor); every
// operation is one vendor request 0x4A, wIndex 0, on the parent's handle,
// values 32-bit little-endian, samples 32-bit signed.
//
// Measurement cycle: set period, amplitude, waveform and clamp mode;
// StartSampling(cycles); poll IsSamplingFinished; read the buffer
// (SetBufferIndex to choose a position, chunk reads, or ReadSampleBuffer for
// all of it); StopSampling ends early. Calibration: StartInternalCalibration,
// poll IsInternalCalibrationFinished, or CancelInternalCalibration.
//
// Whole-buffer read (ReadSampleBuffer): reads n = GetNumberOfAvailableSamples,
// b = GetBytesPerSample and c = GetMaxChunkSize_Byte (in this order), then
// chunk after chunk of c / b samples each (at most what one control transfer
// carries, 16383), copying from each chunk the samples still missing at the
// running count, until n samples are in. Refused after the three reads, no
// chunk read (0xA010000D): b = 0, c < b (c = 0 included), n above 16 Mi
// samples (checked before anything is allocated). n = 0 gives an empty
// result without a chunk read. A chunk that brings fewer samples than still
// missing ends the read with 0xE0100900 and no result (no chunk is read past
// it). The samples are copied as the device sends them.
//
// Failures: every operation records its status through the parent device
// (SetStatusAndThrow: a CUsbException when its exceptions are enabled);
// getters answer 0 (false) on failure; a fixed-size answer that comes back
// short is 0xE0100900; a chunk beyond one control transfer is 0xE0100300,
// unsent. A composite stops at the first failure, which stays recorded.
//
// Contract: as CVekUsbFunction's.
#pragma once

#include <cstdint>
#include <vector>

#include "core/device/VekUsbFunction.h"

enum class TeerWaveformEnum : uint32_t { Rectangle = 0, Sine = 1 };
enum class TeerClampModeEnum : uint32_t {
    ClampModeVoltage = 0,
    ClampModeCurrent = 1,
    ClampModeOpen = 2,
    ClampModeInternalCalibration = 3,
};

inline constexpr uint32_t kTeerMaxSamples = 16u * 1024u * 1024u;
inline constexpr uint32_t kTeerMaxChunkSamples = 0xFFFF / 4;

// 4-byte values: name, wValue, type; a Get / Set pair.
#define VEK_TEER_VALUES(X)                        \
    X(Period_us, 0x3101, uint32_t)                \
    X(Amplitude_nA, 0x3102, uint32_t)             \
    X(Waveform, 0x3103, TeerWaveformEnum)         \
    X(ClampMode, 0x3105, TeerClampModeEnum)       \
    X(LiquidResistance, 0x3118, int32_t)

// Read-only 4-byte values: name, wValue, type.
#define VEK_TEER_READINGS(X)                       \
    X(MaxChunkSize_Byte, 0x310C, uint32_t)         \
    X(BytesPerSample, 0x310D, uint32_t)            \
    X(NumberOfAvailableSamples, 0x310E, uint32_t)  \
    X(AdapterCode, 0x3110, uint32_t)               \
    X(RotaryPositionCode, 0x3111, uint32_t)        \
    X(UptimeSeconds, 0x3114, int32_t)              \
    X(DacZero, 0x3116, int32_t)                    \
    X(ScaleFactorU1, 0x3119, int32_t)              \
    X(ScaleFactorU2, 0x311A, int32_t)              \
    X(AdcOffsetU1, 0x311B, int32_t)                \
    X(AdcOffsetU2, 0x311C, int32_t)                \
    X(FrameErrorCounter, 0x311D, int32_t)          \
    X(SampleRate, 0x311E, int32_t)

class CTEERFunction : public CVekUsbFunction {
public:
    explicit CTEERFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CTEERFunction() override;

#define VEK_TEER_VALUE_METHODS(name, wValue, Type) \
    Type Get##name();                              \
    void Set##name(Type value);
    VEK_TEER_VALUES(VEK_TEER_VALUE_METHODS)
#undef VEK_TEER_VALUE_METHODS

#define VEK_TEER_READING_METHODS(name, wValue, Type) Type Get##name();
    VEK_TEER_READINGS(VEK_TEER_READING_METHODS)
#undef VEK_TEER_READING_METHODS

    // OUT 0x3106, 4 bytes.
    void StartSampling(uint32_t NumberOfCycles);
    // IN 0x3107.
    uint32_t IsSamplingFinished();
    // IN / OUT 0x3108, 12 bytes {P, I, D}; all 0 on failure.
    void GetControllerParams(uint32_t& P, uint32_t& I, uint32_t& D);
    void SetControllerParams(uint32_t P, uint32_t I, uint32_t D);
    // OUT 0x3109, no data.
    void StopSampling();
    // IN 0x310A asking count × 4 bytes; transferred = received bytes / 4.
    void GetSampleBufferChunk(int32_t* buffer, uint32_t count, uint32_t* transferred);
    // OUT 0x310F, 4 bytes.
    void SetBufferIndex(uint32_t NewBufferIndex);
    // OUT 0x3112, 4 bytes.
    void SetExternalLED(uint32_t NewState);
    // IN / OUT 0x3113, 4 bytes 0/1 (read: non-zero).
    bool GetCurrentEnable();
    void SetCurrentEnable(bool enable);
    // OUT 0x3115 no data / IN 0x3115 (non-zero: finished).
    void StartInternalCalibration();
    bool IsInternalCalibrationFinished();
    // OUT 0x3117, no data.
    void CancelInternalCalibration();

    // The whole sample buffer (see the header); empty on failure.
    std::vector<int32_t> ReadSampleBuffer();

private:
    // Not recorded.
    uint32_t Chunk(int32_t* buffer, uint32_t count, uint32_t* transferred);
    uint32_t ReadWord(uint16_t wValue, uint32_t* value);
};
