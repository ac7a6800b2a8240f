// Safe system names for the library's named kernel objects (named mutexes,
// mailslots). A caller's name never reaches the file system or the socket
// namespace as it is: it is hashed, and the result is scoped to the user (or
// to a group configured for named mutexes), so that objects of different
// users never meet and no separator, dot or length in a name can change where
// an object lives.
//
// Contract: any thread; never blocks (NamedMutexScope() may ask the system's
// group database); never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vek::platform {

// 32 lower-case hex digits: two independent 64-bit hashes of the bytes.
std::string NameHash(std::string_view name);

// Who shares an object: the user alone, or the members of one group.
struct ObjectScope {
    bool group = false;
    uint32_t id = 0;  // the effective uid, or the gid of the group
};

ObjectScope UserScope();

// The scope of named mutexes: the group that the environment variable
// VEKUSB_SHARED_GROUP names (by name or number) when this process belongs to
// it, so that processes of several users can share the request locks; else
// the user. A group the process does not belong to is ignored (traced once).
ObjectScope NamedMutexScope();

// "vekusb-u<uid>-<kind>-<hash>" or "vekusb-g<gid>-<kind>-<hash>": letters,
// digits and '-' only. Without a scope: the user's.
std::string SystemObjectName(std::string_view kind, std::string_view name, const ObjectScope& scope);
std::string SystemObjectName(std::string_view kind, std::string_view name);

}  // namespace vek::platform
