// Measures a wait on virtual time: runs it on a thread of its own while the
// test clock runs 100 ms per real millisecond (for at most 500 virtual
// seconds), and returns how much virtual time passed before it returned. A
// wait that ends early shows as a short duration, one that never ends as the
// ctest time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace vek::platform::test {

template <class Wait>
Millis VirtualDuration(TestClock& clock, Wait&& wait)
{
    std::atomic<Millis> took{-1};
    // Read before the waiter runs: the loop below moves the clock while the
    // thread is still starting, which a loaded machine can take 100s of ms to do.
    const Millis start = NowMs();
    std::thread waiter([&] {
        wait();
        took = NowMs() - start;
    });
    for (int i = 0; i < 5000 && took.load() < 0; ++i) {
        clock.Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    return took.load();
}

}  // namespace vek::platform::test
