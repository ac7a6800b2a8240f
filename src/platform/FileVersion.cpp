/*
 * Builds the library's version from build-time macros and formats versions as dotted text.
 */
#include "platform/FileVersion.h"

#include "vek_version.h"

namespace vek::platform {

FileVersion GetLibraryFileVersion()
{
#ifdef VEK_VERSION_TWEAK
    constexpr uint16_t revision = VEK_VERSION_TWEAK;
#else
    constexpr uint16_t revision = 0;
#endif
    // Braces forbid narrowing, so a major, minor or patch constant above 65535 fails to compile
    // here.
    return FileVersion{VEK_VERSION_MAJOR, VEK_VERSION_MINOR, VEK_VERSION_PATCH, revision};
}

std::string FileVersionString(const FileVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
           std::to_string(v.revision);
}

}  // namespace vek::platform
