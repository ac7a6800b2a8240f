// The debugger output of the library (where diagnostic trace lines go).
//
// Contract:
// - OutputDebugText() may be called from any thread, never blocks for long and
//   never fails. By default the text is dropped; when the environment variable
//   VEKUSB_TRACE is set to a non-empty value other than "0", each text is
//   written to standard error as one line.
// - A capture installed by a test receives every text (in call order, under a
//   lock) instead of standard error, until it is removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vek::platform {

void OutputDebugText(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;
// Installs a capture (an empty function removes it). Tests only.
void SetDebugCapture(DebugSink sink);

}  // namespace vek::platform
