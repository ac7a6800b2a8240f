/*
 * Holds one error value per thread, so reads and writes need no lock.
 */
#include "platform/LastError.h"

namespace vek::platform {
namespace {

thread_local uint32_t t_lastError = 0;

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t error) { t_lastError = error; }

}  // namespace vek::platform
