#include "stimulation/StimulusFunction.h"

#include <limits>
#include <new>
#include <vector>

#include "core/Status.h"
#include "stimulation/transport/StimBuffer.h"
#include "stimulation/transport/StimGenEncodings.h"

void CStimulusFunction::PrepareData(int32_t channel, const StimulusDataPoints* points, PVG_DestinationEnum destination,
                                    uint8_t** data, int32_t* length, int32_t** unrolledAmplitude,
                                    uint64_t** unrolledDuration, int32_t* unrolledCount, uint64_t* dataBytes)
{
    uint32_t status = 0;
    if (!points) {
        status = vek::Status_InvalidParameter;
    } else if (points->GetCount() > uint64_t(std::numeric_limits<int32_t>::max())) {
        status = vek::Status_ParameterOutOfRange;
    } else {
        try {
            const std::vector<int32_t> amplitudes = points->GetAmplitudes();
            const std::vector<uint64_t> durations = points->GetDurations();
            status = StimGen_PrepareData(GetDeviceHandle(), channel, amplitudes.data(), nullptr, durations.data(),
                                         static_cast<int32_t>(amplitudes.size()), destination, 0, data, length,
                                         unrolledAmplitude, nullptr, unrolledDuration, unrolledCount, dataBytes);
        } catch (const std::bad_alloc&) {
            status = vek::Status_NoMemory;
        }
    }
    SetStatusAndThrow(status);
}

void CStimulusFunction::PrepareData(int32_t channel, const int32_t* amplitude, const uint64_t* duration, int32_t count,
                                    PVG_DestinationEnum destination, uint8_t** data, int32_t* length,
                                    int32_t** unrolledAmplitude, uint64_t** unrolledDuration, int32_t* unrolledCount,
                                    uint64_t* dataBytes)
{
    SetStatusAndThrow(StimGen_PrepareData(GetDeviceHandle(), channel, amplitude, nullptr, duration, count, destination,
                                          0, data, length, unrolledAmplitude, nullptr, unrolledDuration,
                                          unrolledCount, dataBytes));
}

void CStimulusFunction::FreePrepareData(uint8_t** data, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                                        uint64_t** unrolledDuration)
{
    StimGen_FreePreparedData(data, unrolledAmplitude, unrolledSync, unrolledDuration);
}

void CStimulusFunction::FreeSideband(int32_t** sideband, uint64_t** duration)
{
    if (sideband) {
        vek::stimgen::StimGen_FreeBuffer(*sideband);
        *sideband = nullptr;
    }
    uint32_t** none = nullptr;
    StimGen_FreeSideband(none, duration);
}

uint32_t CStimulusFunction::CreateSideband(const int32_t* StimulusActive, const int32_t* Syncout,
                                           const uint64_t* Duration, int32_t count, int32_t** sideband,
                                           uint64_t** duration, int32_t* sidebandCount, uint32_t Bit0Time,
                                           uint32_t Bit3Time, uint32_t Bit4Time)
{
    if (!sideband)
        return vek::Status_InvalidParameter;
    uint32_t* values = nullptr;
    const uint32_t status = StimGen_CreateSideband(
        GetDeviceHandle(), reinterpret_cast<const uint32_t*>(StimulusActive),
        reinterpret_cast<const uint32_t*>(Syncout), Duration, count, &values, duration, sidebandCount, Bit0Time,
        Bit3Time, Bit4Time);
    *sideband = reinterpret_cast<int32_t*>(values);
    return status;
}
