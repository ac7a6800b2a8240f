// The one factor by which tests scale their real-time bounds (waits for
// another process, a library thread or a socket; never virtual time):
// VEK_TEST_TIME_FACTOR, a number of at least 1, else 1. CI sets it for the
// sanitizer builds, which run the same work several times slower (.ci/run);
// a test's bound itself is written for the plain build.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace vek::test {

inline double TimeFactor()
{
    static const double factor = [] {
        const char* text = std::getenv("VEK_TEST_TIME_FACTOR");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value >= 1.0 && value <= 100.0 ? value : 1.0;
    }();
    return factor;
}

// A real-time bound scaled by the factor.
template <class Rep, class Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> bound)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    return std::chrono::milliseconds(int64_t(double(ms) * TimeFactor()));
}
inline int ScaledMs(int ms) { return int(double(ms) * TimeFactor()); }

}  // namespace vek::test
