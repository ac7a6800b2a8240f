/*
 * Fills 16 bytes from the kernel's random source, stamps the version and variant bits over them
 * and formats them as hex.
 */
#include "platform/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace vek::platform {

bool CreateUuid(Uuid* out)
{
    Uuid u;
    size_t got = 0;
    while (got < u.bytes.size()) {
        const ssize_t n = getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
        if (n < 0) {
            // A signal interrupted the call; got is unchanged, so the same remainder is asked for
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // variant 10
    *out = u;
    return true;
}

std::string UuidToString(const Uuid& uuid)
{
    std::string s;
    s.reserve(36);
    // Two digits and the terminating null.
    char hex[3];
    for (size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        std::snprintf(hex, sizeof hex, "%02x", uuid.bytes[i]);
        s += hex;
    }
    return s;
}

std::string CreateUuidString()
{
    Uuid u;
    return CreateUuid(&u) ? UuidToString(u) : std::string();
}

}  // namespace vek::platform
