// Whole-file reads for the image readers.
//
// Contract: any thread; blocks for the read. Returns false (out left empty)
// when the file cannot be opened, is not a regular readable file, or memory
// for it cannot be had; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vek::firmware {

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out);
bool ReadFileText(const std::string& path, std::string& out);

// The extension of a file name, lower-cased, from the last '.' of its last
// path component (".hex"); empty when that component has no '.'.
std::string FileExtensionLower(const std::string& path);

}  // namespace vek::firmware
