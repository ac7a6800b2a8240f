/*
 * Routes each trace text either to an installed capture or, if the environment asks for its level,
 * to standard error. Both public text functions go through one function that differs only by
 * level. The capture is checked first, so it also gets texts the level would drop.
 */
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

void Output(std::string_view text, int level)
{
    // Held while the sink runs, so a sink must not trace or replace itself: this mutex is not
    // recursive.
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
        return;
    }
    if (DebugOutputLevel() >= level) {
        std::string line(text);
        if (line.empty() || line.back() != '\n')
            line.push_back('\n');
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace

int DebugOutputLevel()
{
    static const int level = [] {
        const char* v = std::getenv("VEKUSB_TRACE");
        if (!v || !*v || std::strcmp(v, "0") == 0)
            return 0;
        if (std::strcmp(v, "2") == 0 || std::strcmp(v, "debug") == 0)
            return 2;
        return 1;
    }();
    return level;
}

void OutputDebugText(std::string_view text) { Output(text, 1); }

void OutputDebugDetail(std::string_view text) { Output(text, 2); }

void SetDebugCapture(DebugSink sink)
{
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace vek::platform
