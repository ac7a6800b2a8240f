// StimulusDataPoints: a stimulus written as a flat list of points with
// nested loops, in the form every stimulus encoder reads
// (StimGenEncodings.h). A point is an amplitude held for a duration in
// microseconds (amplitude in uV for voltage destinations, nA for current
// destinations, a raw value for the raw destinations); a point of duration
// 0 is a loop marker: amplitude 0 opens a loop, amplitude n closes the
// innermost open one with n passes in all.
//
// The class writes the markers for the caller:
// - a loop of 0 or 1 iterations writes none (its body stands once);
// - a loop of 65536 iterations or more, which no encoder takes as one loop
//   count, is written as two nested loops of d and q passes plus one more
//   copy of the body for the remainder r (d x q + r = N, each below
//   65536): d is the divisor above N >> 16 and below the square root of N
//   that leaves the smallest remainder (the first that divides exactly).
// Counts from 0xFFFE0000 up have no such divisor: BeginLoop refuses them
// (CUsbException 0xA0230004 "Loop count exceeded") and appends nothing.
// EndLoop without an open loop throws CUsbException 0xA0230003 "Loop stack
// underrun".
//
// Contract: a plain value object; no locking (one thread at a time). Add
// and the loop operations may throw std::bad_alloc when memory runs out.
#pragma once

#include <cstdint>
#include <vector>

class StimulusDataPoints {
public:
    struct Point {
        int32_t amplitude;
        uint64_t duration;
    };

    StimulusDataPoints() = default;
    virtual ~StimulusDataPoints() = default;

    // Appends the point unchanged (duration 0: a loop marker).
    void Add(int32_t amplitude, uint64_t duration);
    void BeginLoop(uint32_t iterations);
    void EndLoop();

    std::vector<int32_t> GetAmplitudes() const;
    std::vector<uint64_t> GetDurations() const;
    uint64_t GetCount() const { return m_points.size(); }
    const std::vector<Point>& Points() const { return m_points; }

    // The largest count BeginLoop takes.
    static constexpr uint32_t kMaxIterations = 0xFFFDFFFF;

private:
    std::vector<Point> m_points;
    // Counts of the open loops; a split loop pushes d, q and 0x10000 | r.
    std::vector<uint32_t> m_loopCounts;
    // Index of the first body point of each open split loop.
    std::vector<uint64_t> m_bodyStarts;
};
