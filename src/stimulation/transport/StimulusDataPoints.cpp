/*
 * Builds the point list by appending at its end, while a stack of open loop counts tells EndLoop
 * which markers to write. Each BeginLoop that returns needs its own EndLoop, even when the loop
 * gets no markers. A count too large for one marker is split in BeginLoop, and EndLoop makes up
 * the remainder by copying the finished body.
 */
#include "stimulation/transport/StimulusDataPoints.h"

#include <cmath>

#include "core/UsbException.h"

namespace {

constexpr uint32_t kSplit = 0x10000;
constexpr uint32_t kLoopStackUnderrun = 0xA0230003;
constexpr uint32_t kLoopCountExceeded = 0xA0230004;

}  // namespace

void StimulusDataPoints::Add(int32_t amplitude, uint64_t duration) { m_points.push_back({amplitude, duration}); }

void StimulusDataPoints::BeginLoop(uint32_t n)
{
    if (n < kSplit) {
        // Reserving first means the marker cannot fail once the count is on the stack. Counts 0
        // and 1 are pushed too, so that EndLoop has an entry to pop.
        m_points.reserve(m_points.size() + 1);
        m_loopCounts.push_back(n);
        if (n >= 2)
            m_points.push_back({0, 0});
        return;
    }
    if (n > kMaxIterations)
        throw CUsbException(kLoopCountExceeded);
    // With r starting at n, the first candidate is always taken: 65537 gives 2 x 32768 + 1 at c =
    // 2, and no later divisor leaves less.
    uint32_t d = 1, q = 1, r = n;
    const double root = std::sqrt(static_cast<double>(n));
    for (uint32_t c = (n >> 16) + 1; static_cast<double>(c) < root; ++c) {
        const uint32_t rest = n % c;
        if (rest < r) {
            d = c;
            q = n / c;
            r = rest;
            if (r == 0)
                break;
        }
    }
    // Every candidate lies above n >> 16 and below the root, so d, q and r
    // fit 16 bits for every count up to kMaxIterations.
    m_loopCounts.reserve(m_loopCounts.size() + 3);
    m_bodyStarts.reserve(m_bodyStarts.size() + 1);
    m_points.reserve(m_points.size() + 2);
    m_loopCounts.push_back(d);
    m_loopCounts.push_back(q);
    // r is below 65536, so bit 16 is free to tell a split loop from a plain count.
    m_loopCounts.push_back(r | kSplit);
    m_points.push_back({0, 0});
    m_points.push_back({0, 0});
    m_bodyStarts.push_back(m_points.size());
}

void StimulusDataPoints::EndLoop()
{
    if (m_loopCounts.empty())
        throw CUsbException(kLoopStackUnderrun);
    const uint32_t v = m_loopCounts.back();
    if (v < kSplit) {
        if (v >= 2)
            m_points.push_back({static_cast<int32_t>(v), 0});
        m_loopCounts.pop_back();
        return;
    }
    const uint64_t s = m_bodyStarts.back();
    // Taken before the closing markers go in, so the copy holds the body alone.
    const uint64_t e = m_points.size();
    const uint32_t q = m_loopCounts[m_loopCounts.size() - 2];
    const uint32_t d = m_loopCounts[m_loopCounts.size() - 3];
    const uint32_t r = v & 0xFFFF;
    const uint64_t copy = r ? e - s : 0;
    // Room for everything below, so a failed allocation leaves the loop open and the list
    // unchanged.
    m_points.reserve(e + 2 + copy + 2);
    m_points.push_back({static_cast<int32_t>(q), 0});
    m_points.push_back({static_cast<int32_t>(d), 0});
    if (r != 0) {
        if (r >= 2)
            m_points.push_back({0, 0});
        for (uint64_t i = s; i < e; ++i)
            m_points.push_back(m_points[i]);
        if (r >= 2)
            m_points.push_back({static_cast<int32_t>(r), 0});
    }
    m_loopCounts.resize(m_loopCounts.size() - 3);
    m_bodyStarts.pop_back();
}

std::vector<int32_t> StimulusDataPoints::GetAmplitudes() const
{
    std::vector<int32_t> out;
    out.reserve(m_points.size());
    for (const Point& p : m_points)
        out.push_back(p.amplitude);
    return out;
}

// Entry i belongs to the same point as entry i of GetAmplitudes, markers included.
std::vector<uint64_t> StimulusDataPoints::GetDurations() const
{
    std::vector<uint64_t> out;
    out.reserve(m_points.size());
    for (const Point& p : m_points)
        out.push_back(p.duration);
    return out;
}
