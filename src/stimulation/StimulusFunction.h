// CStimulusFunction: the stimulus operations of the command library as a
// function object of any connected device with a stimulator: it prepares
// stimulus data for the device's family (StimGenEncodings.h) and builds
// sideband sequences. The download, trigger, query, stream and status-poll
// operations build on it.
//
// PrepareData records its status through the parent device
// (CVekUsbFunction::SetStatusAndThrow: CUsbException when the parent's
// exceptions are enabled; without a parent a failure always throws). The
// outputs are set before the status is recorded, so whatever was built is
// the caller's to free with FreePrepareData even when it throws. Without a
// device handle (a parent that is not connected) PrepareData only unrolls
// the points and sends nothing. CreateSideband returns its status and
// records nothing.
//
// Contract: as CVekUsbFunction's; PrepareData blocks for the parameter
// requests of the device.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "stimulation/transport/StimGenTypes.h"
#include "stimulation/transport/StimulusDataPoints.h"

class CStimulusFunction : public CVekUsbFunction {
public:
    // Registers with the device (null: a function without a parent).
    explicit CStimulusFunction(CVekUsb* device) : CVekUsbFunction(device) {}
    ~CStimulusFunction() override = default;

    // StimGen_PrepareData with the list's amplitudes, durations and count, no
    // sync words and repeat 0. dataBytes (optional) receives the byte size
    // of the device data (length counts records for the segment family).
    // A list of more than 2^31 - 1 points records 0xA010000D; a null list
    // 0xE0100300.
    void PrepareData(int32_t channel, const StimulusDataPoints* points, PVG_DestinationEnum destination,
                     uint8_t** data, int32_t* length, int32_t** unrolledAmplitude, uint64_t** unrolledDuration,
                     int32_t* unrolledCount, uint64_t* dataBytes = nullptr);
    // The same from arrays of count points.
    void PrepareData(int32_t channel, const int32_t* amplitude, const uint64_t* duration, int32_t count,
                     PVG_DestinationEnum destination, uint8_t** data, int32_t* length, int32_t** unrolledAmplitude,
                     uint64_t** unrolledDuration, int32_t* unrolledCount, uint64_t* dataBytes = nullptr);

    // Free what PrepareData and CreateSideband handed out and null the
    // pointers (each may be null or point to null).
    static void FreePrepareData(uint8_t** data, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                                uint64_t** unrolledDuration);
    static void FreeSideband(int32_t** sideband, uint64_t** duration);

    // StimGen_CreateSideband over count points; returns its status.
    uint32_t CreateSideband(const int32_t* StimulusActive, const int32_t* Syncout, const uint64_t* Duration,
                            int32_t count, int32_t** sideband, uint64_t** duration, int32_t* sidebandCount,
                            uint32_t Bit0Time, uint32_t Bit3Time, uint32_t Bit4Time);
};
