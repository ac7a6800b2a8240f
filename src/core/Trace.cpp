/*
 * Formats printf-style trace text into a fixed stack buffer and passes it to the debugger output,
 * with one shared formatter choosing between the normal and the detail channel.
 */
#include "core/Trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/DebugOutput.h"

namespace {

__attribute__((format(printf, 2, 0))) void Format(bool detail, const char* format, va_list args)
{
    char buffer[512];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // A negative result is a formatting error, so the buffer is not used and the line is dropped.
    if (n < 0)
        return;
    if (detail)
        vek::platform::OutputDebugDetail(buffer);
    else
        vek::platform::OutputDebugText(buffer);
}

}  // namespace

void VekUsb_Trace(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    Format(false, format, args);
    va_end(args);
}

void VekUsb_TraceDebug(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    Format(true, format, args);
    va_end(args);
}
