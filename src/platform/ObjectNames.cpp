/*
 * Turns a caller's object name into a fixed-form system name by hashing its bytes and putting the
 * owner's id in front. The scope is picked first, from the effective uid or a configured group,
 * then joined with the filtered kind and the hash. Processes meet on an object only when scope,
 * kind and name agree, so they must all use the same hashing and layout.
 */
#include "platform/ObjectNames.h"

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/DebugOutput.h"

namespace vek::platform {
namespace {

uint64_t Fnv1a(std::string_view s, uint64_t basis)
{
    uint64_t h = basis;
    // Taken as unsigned char so that bytes above 0x7F give the same hash whether plain char is
    // signed or not.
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

// The gid a group name or number stands for.
bool ResolveGroup(const char* text, gid_t* gid)
{
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // Only a text read to its end counts as a gid: "1001" is taken as it is, "1001x" goes on to
    // the group database.
    if (end != text && *end == 0) {
        *gid = static_cast<gid_t>(n);
        return true;
    }
    group g{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(text, &g, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    *gid = found->gr_gid;
    return true;
}

bool IsMember(gid_t gid)
{
    // Tested apart because getgroups() need not list the effective gid.
    if (getegid() == gid)
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

std::atomic<bool> g_groupRefusalTraced{false};

}  // namespace

ObjectScope UserScope() { return ObjectScope{false, static_cast<uint32_t>(geteuid())}; }

ObjectScope NamedMutexScope()
{
    const char* text = std::getenv("VEKUSB_SHARED_GROUP");
    if (!text || !*text)
        return UserScope();
    gid_t gid = 0;
    if (ResolveGroup(text, &gid) && IsMember(gid))
        return ObjectScope{true, static_cast<uint32_t>(gid)};
    // exchange() lets just one thread trace, however many arrive at once.
    if (!g_groupRefusalTraced.exchange(true))
        OutputDebugText(std::string("VEKUSB_SHARED_GROUP=") + text +
                        ": not a group of this process; named mutexes stay the user's own");
    return UserScope();
}

std::string NameHash(std::string_view name)
{
    // Two zero-padded runs of 16 digits and the terminating NUL.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(Fnv1a(name, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Mix(name)));
    return buf;
}

std::string SystemObjectName(std::string_view kind, std::string_view name)
{
    return SystemObjectName(kind, name, UserScope());
}

std::string SystemObjectName(std::string_view kind, std::string_view name, const ObjectScope& scope)
{
    // The letter keeps uid 1000 and gid 1000 apart.
    std::string out = std::string(scope.group ? "vekusb-g" : "vekusb-u") + std::to_string(scope.id) + "-";
    // Other characters are dropped, not replaced: "Mutex-2" becomes "utex2".
    for (char c : kind)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    return out + "-" + NameHash(name);
}

}  // namespace vek::platform
