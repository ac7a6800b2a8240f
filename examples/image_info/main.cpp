// Firmware image inspection: for each image file, what the library reads from
// it before an update: its kind (told by the file's extension, as the update
// tells it), its size, its version (GetFirmwareVersionFromFile) and where the
// version marker sits, and for bitstreams the user code
// (GetUsercodeFromBitFile).
//
// No device is needed. The folder samples/ next to this file (installed
// under share/vekusbnet/samples) holds an Intel HEX controller image, a
// bitstream and a gzip-packed DSP image.
//
//   vekusb_image_info FILE...
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "api/firmware/VekUsbFactoryStaticsNet.h"

namespace {

using namespace Vek::Usb;

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The kinds the library tells apart by the file's extension.
const char* Kind(const std::string& extension)
{
    if (extension == ".hex")
        return "Intel HEX image";
    if (extension == ".bit" || extension == ".xsvf")
        return "bitstream";
    if (extension == ".jbc")
        return "JAM byte-code image";
    if (extension == ".lzw")
        return "LZW-packed image";
    if (extension == ".gz")
        return "gzip-packed image";
    return "raw image";
}

// A version word (major << 16 | minor) as the library prints versions.
std::string VersionText(uint32_t version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u", version >> 16, version & 0xFFFFu);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error) {
            std::printf("%s: cannot read: %s\n", path.string().c_str(), error.message().c_str());
            ++failures;
            continue;
        }
        const std::string extension = Lower(path.extension().string());
        std::printf("%s\n  kind     %s\n  size     %llu bytes\n", path.filename().string().c_str(), Kind(extension),
                    static_cast<unsigned long long>(size));

        uint32_t version = 0;
        int32_t position = -1;
        if (CVekUsbFactoryStaticsNet::GetFirmwareVersionFromFile(path.string(), version, position)) {
            std::printf("  version  %s", VersionText(version).c_str());
            if (position >= 0)
                std::printf(" (marker at byte %d of the unpacked image)", position);
            std::printf("\n");
        } else {
            std::printf("  version  none found\n");
        }
        if (extension == ".bit" || extension == ".xsvf") {
            uint32_t usercode = 0;
            if (CVekUsbFactoryStaticsNet::GetUsercodeFromBitFile(path.string(), usercode))
                std::printf("  usercode 0x%08X\n", usercode);
            else
                std::printf("  usercode none found\n");
        }
    }
    return failures == 0 ? 0 : 1;
}
