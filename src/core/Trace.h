// Diagnostic trace lines to the debugger output (see platform/DebugOutput.h).
// Any thread; never fails; a formatted text longer than 511 characters is cut
// to its first 511.
#pragma once

void VekUsb_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
