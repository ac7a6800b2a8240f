// The maker's USB vendor id: the value that marks the maker's own devices
// (they answer the destination queries and the stall-capability probe
// themselves). One setting for the whole library; the emulated devices of
// the maker carry the same id.
#pragma once

#include <cstdint>

namespace vek {

inline constexpr uint16_t kMakerVendorId = 0x3A7D;

}  // namespace vek
