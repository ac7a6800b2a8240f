/*
 * Passes each operation of the measuring unit to the native CTEERFunction through Call, which
 * supplies the native object to a small lambda. Most methods are plain pass-throughs; the work
 * done here is converting enums by their 32-bit value, clearing output parameters and sizing
 * sample buffers. Measuring and calibrating are sequences the caller drives: start, poll, then
 * read or cancel, since no method here waits for completion.
 */
#include "api/robotics/TEERFunctionNet.h"

#include <algorithm>

namespace Vek::Usb {

// decltype(auto) keeps the native return type, so one macro serves void setters and value getters
// alike.
#define VEK_TEER(expression) Call([&](CTEERFunction& teer) -> decltype(auto) { return teer.expression; })

uint32_t CTEERFunctionNet::GetPeriod_us() { return VEK_TEER(GetPeriod_us()); }
void CTEERFunctionNet::SetPeriod_us(uint32_t period_us) { VEK_TEER(SetPeriod_us(period_us)); }
uint32_t CTEERFunctionNet::GetAmplitude_nA() { return VEK_TEER(GetAmplitude_nA()); }
void CTEERFunctionNet::SetAmplitude_nA(uint32_t amplitude_nA) { VEK_TEER(SetAmplitude_nA(amplitude_nA)); }
// The number is cast unchecked, so a value without an enumerator reaches the caller as it is; a
// switch over the result needs a default case.
TeerWaveformEnumNet CTEERFunctionNet::GetWaveform() { return TeerWaveformEnumNet(uint32_t(VEK_TEER(GetWaveform()))); }
void CTEERFunctionNet::SetWaveform(TeerWaveformEnumNet waveform)
{
    VEK_TEER(SetWaveform(TeerWaveformEnum(uint32_t(waveform))));
}
TeerClampModeEnumNet CTEERFunctionNet::GetClampMode()
{
    return TeerClampModeEnumNet(uint32_t(VEK_TEER(GetClampMode())));
}
void CTEERFunctionNet::SetClampMode(TeerClampModeEnumNet clampMode)
{
    VEK_TEER(SetClampMode(TeerClampModeEnum(uint32_t(clampMode))));
}
void CTEERFunctionNet::StartSampling(uint32_t NumberOfCycles) { VEK_TEER(StartSampling(NumberOfCycles)); }
// With exceptions disabled a failed request also reads as 0, the same as "not finished", so a
// polling loop needs its own time limit.
uint32_t CTEERFunctionNet::IsSamplingFinished() { return VEK_TEER(IsSamplingFinished()); }
void CTEERFunctionNet::GetControllerParams(uint32_t& P, uint32_t& I, uint32_t& D)
{
    // Cleared first so that a failed request cannot leave the caller's old numbers looking like an
    // answer.
    P = I = D = 0;
    VEK_TEER(GetControllerParams(P, I, D));
}
void CTEERFunctionNet::SetControllerParams(uint32_t P, uint32_t I, uint32_t D) { VEK_TEER(SetControllerParams(P, I, D)); }
void CTEERFunctionNet::StopSampling() { VEK_TEER(StopSampling()); }

std::vector<int32_t> CTEERFunctionNet::GetSampleBufferChunk(int32_t Buffer_Length)
{
    // Negative lengths must leave before the unsigned casts below, where -1 would turn into
    // 4294967295.
    if (Buffer_Length <= 0)
        return {};
    uint32_t transferred = 0;
    // The limit counts samples: 16383 x 4 = 65532 bytes still fits a 65535-byte transfer, 16384 x
    // 4 = 65536 does not.
    if (static_cast<uint32_t>(Buffer_Length) > kTeerMaxChunkSamples) {
        // Refused before any buffer is made (0xE0100300).
        VEK_TEER(GetSampleBufferChunk(nullptr, static_cast<uint32_t>(Buffer_Length), &transferred));
        return {};
    }
    std::vector<int32_t> samples(static_cast<size_t>(Buffer_Length), 0);
    VEK_TEER(GetSampleBufferChunk(samples.data(), static_cast<uint32_t>(samples.size()), &transferred));
    // transferred is compared with a sample count, not bytes: 1000 asked and 250 arrived keeps
    // 250, dropping the zero-filled rest.
    samples.resize(std::min<size_t>(transferred, samples.size()));
    return samples;
}

// The parameter is unnamed because nothing reads it: 0 or 10 gives the same full read, whereas
// GetSampleBufferChunk(0) asks for nothing.
std::vector<int32_t> CTEERFunctionNet::GetSampleVoltageBuffer_uV(int32_t)
{
    return VEK_TEER(ReadSampleBuffer());
}

// This is in bytes while GetSampleBufferChunk takes samples, so divide by the bytes per sample
// first: 1024 bytes at 4 each is a length of 256.
uint32_t CTEERFunctionNet::GetMaxChunkSize_Byte() { return VEK_TEER(GetMaxChunkSize_Byte()); }
uint32_t CTEERFunctionNet::GetBytesPerSample() { return VEK_TEER(GetBytesPerSample()); }
uint32_t CTEERFunctionNet::GetNumberOfAvailableSamples() { return VEK_TEER(GetNumberOfAvailableSamples()); }
// Call this before GetSampleBufferChunk to read from a chosen place; the chunk method itself never
// sets the index.
void CTEERFunctionNet::SetBufferIndex(uint32_t NewBufferIndex) { VEK_TEER(SetBufferIndex(NewBufferIndex)); }
uint32_t CTEERFunctionNet::GetAdapterCode() { return VEK_TEER(GetAdapterCode()); }
uint32_t CTEERFunctionNet::GetRotaryPositionCode() { return VEK_TEER(GetRotaryPositionCode()); }
void CTEERFunctionNet::SetExternalLED(uint32_t NewState) { VEK_TEER(SetExternalLED(NewState)); }
bool CTEERFunctionNet::GetCurrentEnable() { return VEK_TEER(GetCurrentEnable()); }
void CTEERFunctionNet::SetCurrentEnable(bool enable) { VEK_TEER(SetCurrentEnable(enable)); }
int32_t CTEERFunctionNet::GetUptimeSeconds() { return VEK_TEER(GetUptimeSeconds()); }
void CTEERFunctionNet::StartInternalCalibration() { VEK_TEER(StartInternalCalibration()); }
// As with IsSamplingFinished, false can also mean a failed request when exceptions are disabled.
bool CTEERFunctionNet::IsInternalCalibrationFinished() { return VEK_TEER(IsInternalCalibrationFinished()); }
int32_t CTEERFunctionNet::GetDacZero() { return VEK_TEER(GetDacZero()); }
void CTEERFunctionNet::CancelInternalCalibration() { VEK_TEER(CancelInternalCalibration()); }
int32_t CTEERFunctionNet::GetLiquidResistance() { return VEK_TEER(GetLiquidResistance()); }
void CTEERFunctionNet::SetLiquidResistance(int32_t NewLiquidResistance_Ohm)
{
    VEK_TEER(SetLiquidResistance(NewLiquidResistance_Ohm));
}
// The scale factors and ADC offsets are only reported; no method here applies them to the samples
// it returns.
int32_t CTEERFunctionNet::GetScaleFactorU1() { return VEK_TEER(GetScaleFactorU1()); }
int32_t CTEERFunctionNet::GetScaleFactorU2() { return VEK_TEER(GetScaleFactorU2()); }
int32_t CTEERFunctionNet::GetAdcOffsetU1() { return VEK_TEER(GetAdcOffsetU1()); }
int32_t CTEERFunctionNet::GetAdcOffsetU2() { return VEK_TEER(GetAdcOffsetU2()); }
int32_t CTEERFunctionNet::GetFrameErrorCounter() { return VEK_TEER(GetFrameErrorCounter()); }
int32_t CTEERFunctionNet::GetSampleRate() { return VEK_TEER(GetSampleRate()); }

#undef VEK_TEER

}  // namespace Vek::Usb
