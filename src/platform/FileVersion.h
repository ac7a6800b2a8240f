// The library's own file version (major.minor.build.revision), from the
// project version CMake writes into vek_version.h.
//
// Contract: any thread; never blocks; never fails.
#pragma once

#include <cstdint>
#include <string>

namespace vek::platform {

struct FileVersion {
    uint16_t major;
    uint16_t minor;
    uint16_t build;
    uint16_t revision;

    // The two 32-bit halves the system's version resource holds.
    uint32_t MostSignificant() const { return static_cast<uint32_t>(major) << 16 | minor; }
    uint32_t LeastSignificant() const { return static_cast<uint32_t>(build) << 16 | revision; }
};

FileVersion GetLibraryFileVersion();
// "major.minor.build.revision"
std::string FileVersionString(const FileVersion& v);

}  // namespace vek::platform
