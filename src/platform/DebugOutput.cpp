#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vek::platform {
namespace {

std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

DebugSink& Sink()
{
    static DebugSink sink;
    return sink;
}

bool StderrWanted()
{
    static const bool wanted = [] {
        const char* v = std::getenv("VEKUSB_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return wanted;
}

}  // namespace

void OutputDebugText(std::string_view text)
{
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
        return;
    }
    if (StderrWanted()) {
        std::string line(text);
        if (line.empty() || line.back() != '\n')
            line.push_back('\n');
        std::fputs(line.c_str(), stderr);
    }
}

void SetDebugCapture(DebugSink sink)
{
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace vek::platform
