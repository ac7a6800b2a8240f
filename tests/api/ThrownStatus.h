// The status of the CUsbExceptionNet a call of the object API throws: what
// the object API's tests compare with the status they expect.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "api/core/UsbExceptionNet.h"

namespace vek::testing {

// The status the call throws as CUsbExceptionNet; none when it returns (so a
// thrown status 0 is told apart). Any other exception passes through.
inline std::optional<uint32_t> StatusThrownBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vek::Usb::CUsbExceptionNet& e) {
        return e.Status();
    }
    return std::nullopt;
}

// The status the call throws as CUsbExceptionNet; 0 when it returns.
inline uint32_t StatusOf(const std::function<void()>& call) { return StatusThrownBy(call).value_or(0); }

}  // namespace vek::testing
