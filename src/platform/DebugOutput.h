// The debugger output of the library (where diagnostic trace lines go).
//
// Contract:
// - OutputDebugText() and OutputDebugDetail() may be called from any thread,
//   never block for long and never fail.
// - The environment variable VEKUSB_TRACE, read once at the first text,
//   chooses what reaches standard error, each text as one line:
//     unset, empty or "0"   nothing (the default);
//     "1" (any other value) the trace lines: failures and conditions a
//                           developer should see (OutputDebugText);
//     "2" or "debug"        also the detail lines: progress and conditions
//                           that are expected in a healthy run, such as a
//                           device opened or reads cancelled at a stop
//                           (OutputDebugDetail).
// - A capture installed by a test receives every text of both levels (in
//   call order, under a lock) instead of standard error, until it is removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vek::platform {

void OutputDebugText(std::string_view text);
void OutputDebugDetail(std::string_view text);

// The level VEKUSB_TRACE asks for: 0 nothing, 1 trace lines, 2 detail too.
int DebugOutputLevel();

using DebugSink = std::function<void(std::string_view)>;
// Installs a capture (an empty function removes it). Tests only.
void SetDebugCapture(DebugSink sink);

}  // namespace vek::platform
