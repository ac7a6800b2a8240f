#include "core/Trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/DebugOutput.h"

void VekUsb_Trace(const char* format, ...)
{
    if (!format)
        return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    vek::platform::OutputDebugText(buffer);
}
