// Diagnostic trace lines to the debugger output (see platform/DebugOutput.h).
// Any thread; never fails; a formatted text longer than 511 characters is cut
// to its first 511.
//
// VekUsb_Trace is for failures and conditions a developer should see (shown
// with VEKUSB_TRACE=1); VekUsb_TraceDebug for progress and conditions that
// are expected in a healthy run (shown only with VEKUSB_TRACE=2 or "debug").
#pragma once

void VekUsb_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VekUsb_TraceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
