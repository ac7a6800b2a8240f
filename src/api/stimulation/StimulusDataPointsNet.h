// StimulusDataPointsNet: the object API of a stimulus point list with
// nested loops (native StimulusDataPoints, stimulation/transport/
// StimulusDataPoints.h). It sits outside the namespace Vek::Usb, as
// callers know it.
//
// Failures: CUsbExceptionNet with the native status (0xA0230003 "Loop
// stack underrun", 0xA0230004 "Loop count exceeded"); a disposed list
// throws 0xE0100013.
//
// Contract: as the native list's: one thread at a time; nothing blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "stimulation/transport/StimulusDataPoints.h"

/// A stimulus as a flat list of points with nested loops, for
/// CStimulusFunctionNet::PrepareData. Amplitudes are in uV for voltage
/// destinations, nA for current destinations and raw for the raw ones;
/// durations in microseconds.
class StimulusDataPointsNet {
public:
    /// An empty list over a new native list.
    StimulusDataPointsNet();
    /// Disposes the list.
    ~StimulusDataPointsNet();
    StimulusDataPointsNet(const StimulusDataPointsNet&) = delete;
    StimulusDataPointsNet& operator=(const StimulusDataPointsNet&) = delete;

    /// Deletes the native list; a second call does nothing.
    void Dispose();

    /// Opens a loop of `iterations` passes (0 and 1: the body plays once and
    /// no loop is written; 65536 up to 0xFFFDFFFF: written as two nested
    /// loops and a remainder). Throws CUsbExceptionNet 0xA0230004 for
    /// 0xFFFE0000 and more.
    void BeginLoop(uint32_t iterations);
    /// Closes the innermost open loop; throws CUsbExceptionNet 0xA0230003
    /// when none is open.
    void EndLoop();
    /// Appends a point: amplitude held for duration us (duration 0 writes a
    /// loop marker).
    void Add(int32_t amplitude, uint64_t duration);
    /// Copies of the amplitudes and durations of every point, markers
    /// included, in order.
    std::vector<int32_t> GetAmplitudes();
    std::vector<uint64_t> GetDurations();
    /// Internal: the native list (null once disposed).
    StimulusDataPoints* GetStimulusDataPoints() const { return m_pStimulusDataPoints; }

private:
    StimulusDataPoints& Native() const;
    StimulusDataPoints* m_pStimulusDataPoints = nullptr;
};
