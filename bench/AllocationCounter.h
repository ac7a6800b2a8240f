// The heap use of vekusb_bench: every global operator new and delete of the
// executable goes through AllocationCounter.cpp, which counts allocations
// and the bytes alive (as the allocator sized each block), with the largest
// number of live bytes since the last ResetPeak.
//
// Contract: any thread; relaxed atomics (a benchmark reads the counters
// around its own timed part, on one thread).
#pragma once

#include <cstdint>

namespace vek::bench {

// Allocations made so far.
uint64_t Allocations();
// Bytes of the blocks alive now.
int64_t LiveBytes();
// Starts a new peak at the bytes alive now.
void ResetPeak();
// The most bytes alive at one time since the last ResetPeak.
int64_t PeakBytes();

}  // namespace vek::bench
