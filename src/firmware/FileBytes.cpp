/*
 * Loads a file into a vector or a string through one shared template, which sizes the container
 * from the end position and fills it in a single read, and takes the lower-cased extension from a
 * path.
 */
#include "firmware/FileBytes.h"

#include <cctype>
#include <fstream>
#include <new>

namespace vek::firmware {
namespace {

template <typename Container>
bool ReadWhole(const std::string& path, Container& out)
{
    out.clear();
    try {
        // Opened at its end, so that tellg gives the size; a failed query gives -1 and is refused
        // below.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) {
            return false;
        }
        const std::streamoff size = in.tellg();
        if (size < 0) {
            return false;
        }
        out.resize(static_cast<size_t>(size));
        in.seekg(0);
        if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
            out.clear();
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // A directory, an unreadable file or a file too large for memory.
        out.clear();
        return false;
    }
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) { return ReadWhole(path, out); }

bool ReadFileText(const std::string& path, std::string& out) { return ReadWhole(path, out); }

std::string FileExtensionLower(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot before the name belongs to a directory: in "a.b/c" the dot is at 1 and the name starts
    // at 4.
    if (dot == std::string::npos || dot < nameStart) {
        return {};
    }
    std::string ext = path.substr(dot);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

}  // namespace vek::firmware
