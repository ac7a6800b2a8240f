// The calling thread's last error: our stand-in for the system's per-thread
// last-error value (GetLastError / SetLastError). Library functions that the
// system would leave their outcome in it (the driver I/O library's pipe reads
// and writes) set it to the status they return.
//
// Contract: each thread has its own value, 0 until it is first set; any
// thread, never blocks, never fails.
#pragma once

#include <cstdint>

namespace vek::platform {

uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace vek::platform
