// Safe system names for the library's named kernel objects (named mutexes,
// mailslots). A caller's name never reaches the file system or the socket
// namespace as it is: it is hashed, and the result is scoped to the user, so
// that objects of different users never meet and no separator, dot or length
// in a name can change where an object lives.
//
// Contract: any thread; never blocks; never fails.
#pragma once

#include <string>
#include <string_view>

namespace vek::platform {

// 32 lower-case hex digits: two independent 64-bit hashes of the bytes.
std::string NameHash(std::string_view name);

// "vekusb-u<uid>-<kind>-<hash>": letters, digits and '-' only.
std::string SystemObjectName(std::string_view kind, std::string_view name);

}  // namespace vek::platform
