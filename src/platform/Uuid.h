// Random (version 4) UUIDs, e.g. for the private mailslot of a status-sharing
// listener.
//
// Contract: any thread; never blocks for long (the kernel's random source).
// CreateUuid() fails (returns false, *out untouched) only when no random bytes
// can be had. The string form is lower case: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vek::platform {

struct Uuid {
    std::array<uint8_t, 16> bytes{};
};

bool CreateUuid(Uuid* out);
std::string UuidToString(const Uuid& uuid);
// A new UUID in string form; "" when no random bytes can be had.
std::string CreateUuidString();

}  // namespace vek::platform
