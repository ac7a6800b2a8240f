/*
 * Translates operations on the measuring unit into vendor requests on the parent's device handle
 * and hands the resulting status to SetStatusAndThrow. Two private helpers, ReadWord and Chunk,
 * return their status unrecorded, so a method can chain several requests and record one outcome at
 * the end. ReadSampleBuffer relies on this: it reads three sizes, checks them, then loops over
 * Chunk and joins the pieces. The plain getters and setters are generated from the tables in the
 * header, so a row added there gets its declaration and its definition together.
 */
#include "robotics/teer/TEERFunction.h"

#include <algorithm>

#include "core/Status.h"
#include "robotics/UnitRequest.h"

using vek::robotics::kInstrumentRequest;

namespace {

constexpr uint16_t kStartSampling = 0x3106;
constexpr uint16_t kSamplingFinished = 0x3107;
constexpr uint16_t kControllerParams = 0x3108;
constexpr uint16_t kStopSampling = 0x3109;
constexpr uint16_t kChunk = 0x310A;
constexpr uint16_t kBufferIndex = 0x310F;
constexpr uint16_t kExternalLed = 0x3112;
constexpr uint16_t kCurrentEnable = 0x3113;
// One number serves two requests told apart by direction: sent without data it starts the
// calibration, read back it gives the finished flag.
constexpr uint16_t kCalibration = 0x3115;
constexpr uint16_t kCancelCalibration = 0x3117;
// These three also stand in VEK_TEER_READINGS, whose getters record a status on each call.
// ReadSampleBuffer needs the bare status, so it reads the same numbers through ReadWord; a change
// must be made in both places.
constexpr uint16_t kMaxChunk = 0x310C;
constexpr uint16_t kBytesPerSample = 0x310D;
constexpr uint16_t kAvailable = 0x310E;

}  // namespace

CTEERFunction::~CTEERFunction() = default;

// The status comes back unrecorded, so the caller must record it or fold it into one it records
// later.
uint32_t CTEERFunction::ReadWord(uint16_t wValue, uint32_t* value)
{
    return vek::robotics::ReadValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, wValue, 0, value);
}

// Each table row becomes a getter and a setter for the same wValue. The value crosses as an
// unsigned 32-bit word and is cast at either end, so an int32_t of -1 travels as 0xFFFFFFFF. Enum
// values are not range-checked in either direction.
#define VEK_TEER_VALUE_DEFINE(name, wValue, Type)                                                          \
    Type CTEERFunction::Get##name()                                                                        \
    {                                                                                                      \
        uint32_t v = 0;                                                                                    \
        SetStatusAndThrow(ReadWord(wValue, &v));                                                           \
        return static_cast<Type>(v);                                                                       \
    }                                                                                                      \
    void CTEERFunction::Set##name(Type value)                                                              \
    {                                                                                                      \
        SetStatusAndThrow(                                                                                 \
            vek::robotics::SendValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, wValue, 0, static_cast<uint32_t>(value))); \
    }
VEK_TEER_VALUES(VEK_TEER_VALUE_DEFINE)
#undef VEK_TEER_VALUE_DEFINE

#define VEK_TEER_READING_DEFINE(name, wValue, Type) \
    Type CTEERFunction::Get##name()                 \
    {                                               \
        uint32_t v = 0;                             \
        SetStatusAndThrow(ReadWord(wValue, &v));    \
        return static_cast<Type>(v);                \
    }
VEK_TEER_READINGS(VEK_TEER_READING_DEFINE)
#undef VEK_TEER_READING_DEFINE

void CTEERFunction::StartSampling(uint32_t NumberOfCycles)
{
    SetStatusAndThrow(
        vek::robotics::SendValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, kStartSampling, 0, NumberOfCycles));
}

uint32_t CTEERFunction::IsSamplingFinished()
{
    uint32_t v = 0;
    SetStatusAndThrow(ReadWord(kSamplingFinished, &v));
    return v;
}

void CTEERFunction::GetControllerParams(uint32_t& P, uint32_t& I, uint32_t& D)
{
    uint8_t b[12] = {};
    const uint32_t status =
        vek::robotics::ReadExact(GetDeviceHandle(), kInstrumentRequest, kControllerParams, 0, b, sizeof b);
    // Decoded before the status is recorded, since the last call may throw and the caller's
    // references must be set by then. The zeroed array gives three zeros if the failed read left
    // it untouched.
    P = vek::robotics::TakeLe<uint32_t>(b);
    I = vek::robotics::TakeLe<uint32_t>(b + 4);
    D = vek::robotics::TakeLe<uint32_t>(b + 8);
    SetStatusAndThrow(status);
}

void CTEERFunction::SetControllerParams(uint32_t P, uint32_t I, uint32_t D)
{
    uint8_t b[12];
    vek::robotics::PutLe<uint32_t>(b, P);
    vek::robotics::PutLe<uint32_t>(b + 4, I);
    vek::robotics::PutLe<uint32_t>(b + 8, D);
    SetStatusAndThrow(vek::robotics::SendBytes(GetDeviceHandle(), kInstrumentRequest, kControllerParams, 0, b,
                                               sizeof b));
}

void CTEERFunction::StopSampling()
{
    SetStatusAndThrow(vek::robotics::SendBytes(GetDeviceHandle(), kInstrumentRequest, kStopSampling, 0, nullptr, 0));
}

uint32_t CTEERFunction::Chunk(int32_t* buffer, uint32_t count, uint32_t* transferred)
{
    *transferred = 0;
    // Becomes count × 4, unless one transfer cannot carry that: 16383 samples are 65532 bytes and
    // fit, 16384 would need 65536.
    uint32_t length = 0;
    if (const uint32_t status = vek::robotics::TransferLength(count, 4, &length))
        return status;
    if (length != 0 && !buffer)
        return vek::Status_InvalidParameter;
    // The bytes land in a separate array, so buffer is written only after a successful read and
    // each sample is decoded from little-endian.
    std::vector<uint8_t> b(length);
    uint32_t got = 0;
    const uint32_t status =
        vek::robotics::ReadUpTo(GetDeviceHandle(), kInstrumentRequest, kChunk, 0, b.data(), length, &got);
    if (status != 0)
        return status;
    // A trailing partial sample is dropped: 10 bytes received give 2 samples. The min keeps the
    // decoding inside b.
    const uint32_t samples = std::min(got, length) / 4;
    for (uint32_t i = 0; i < samples; ++i)
        buffer[i] = vek::robotics::TakeLe<int32_t>(b.data() + 4 * i);
    *transferred = samples;
    return 0;
}

void CTEERFunction::GetSampleBufferChunk(int32_t* buffer, uint32_t count, uint32_t* transferred)
{
    uint32_t got = 0;
    const uint32_t status = Chunk(buffer, count, &got);
    if (transferred)
        *transferred = got;
    SetStatusAndThrow(status);
}

void CTEERFunction::SetBufferIndex(uint32_t NewBufferIndex)
{
    SetStatusAndThrow(
        vek::robotics::SendValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, kBufferIndex, 0, NewBufferIndex));
}

void CTEERFunction::SetExternalLED(uint32_t NewState)
{
    SetStatusAndThrow(
        vek::robotics::SendValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, kExternalLed, 0, NewState));
}

bool CTEERFunction::GetCurrentEnable()
{
    uint32_t v = 0;
    SetStatusAndThrow(ReadWord(kCurrentEnable, &v));
    return v != 0;
}

void CTEERFunction::SetCurrentEnable(bool enable)
{
    SetStatusAndThrow(vek::robotics::SendValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, kCurrentEnable, 0,
                                                         enable ? 1u : 0u));
}

void CTEERFunction::StartInternalCalibration()
{
    SetStatusAndThrow(vek::robotics::SendBytes(GetDeviceHandle(), kInstrumentRequest, kCalibration, 0, nullptr, 0));
}

bool CTEERFunction::IsInternalCalibrationFinished()
{
    uint32_t v = 0;
    SetStatusAndThrow(ReadWord(kCalibration, &v));
    return v != 0;
}

void CTEERFunction::CancelInternalCalibration()
{
    SetStatusAndThrow(
        vek::robotics::SendBytes(GetDeviceHandle(), kInstrumentRequest, kCancelCalibration, 0, nullptr, 0));
}

std::vector<int32_t> CTEERFunction::ReadSampleBuffer()
{
    uint32_t n = 0, b = 0, c = 0;
    uint32_t status = ReadWord(kAvailable, &n);
    // Each read runs only if the one before succeeded, so status keeps the first failure and the
    // checks below judge only sizes that were read.
    if (status == 0)
        status = ReadWord(kBytesPerSample, &b);
    if (status == 0)
        status = ReadWord(kMaxChunk, &c);
    // Sizes from the device: a chunk of no sample, a sample of no byte or a
    // count no buffer should hold is refused before anything is allocated.
    if (status == 0 && (b == 0 || c < b || n > kTeerMaxSamples))
        status = vek::Status_ParameterOutOfRange;
    std::vector<int32_t> result;
    if (status == 0 && n != 0) {
        // At least 1, because c >= b was checked, so each successful pass below makes progress.
        // With c = 1024 and b = 4 it is 256.
        const uint32_t perChunk = std::min(c / b, kTeerMaxChunkSamples);
        result.resize(n);
        std::vector<int32_t> chunk(perChunk);
        uint32_t copied = 0;
        while (status == 0 && copied < n) {
            uint32_t got = 0;
            status = Chunk(chunk.data(), perChunk, &got);
            // A full chunk is requested each time, but only what is missing is copied. For n = 600
            // and perChunk = 256 the passes copy 256, 256 and 88; the last one may bring fewer
            // than 256 as long as it brings 88.
            const uint32_t needed = std::min(perChunk, n - copied);
            if (status == 0 && got < needed)
                status = vek::Status_ErrorShortTransfer;
            if (status == 0) {
                std::copy_n(chunk.begin(), needed, result.begin() + copied);
                copied += needed;
            }
        }
        // Samples already copied are discarded, so a caller with exceptions disabled gets either
        // all n samples or none.
        if (status != 0)
            result.clear();
    }
    SetStatusAndThrow(status);
    return result;
}
