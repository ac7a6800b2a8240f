#include "platform/ObjectNames.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace vek::platform {
namespace {

uint64_t Fnv1a(std::string_view s, uint64_t basis)
{
    uint64_t h = basis;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// A second, unrelated mix (so that two names colliding in one hash do not
// collide in both).
uint64_t Mix(std::string_view s)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    for (unsigned char c : s) {
        h += c;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return h;
}

}  // namespace

std::string NameHash(std::string_view name)
{
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(Fnv1a(name, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Mix(name)));
    return buf;
}

std::string SystemObjectName(std::string_view kind, std::string_view name)
{
    std::string out = "vekusb-u" + std::to_string(geteuid()) + "-";
    for (char c : kind)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    return out + "-" + NameHash(name);
}

}  // namespace vek::platform
