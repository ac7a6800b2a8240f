/*
 * Turns image files and label templates into plain values: a version word, a user code, a
 * checksum, a device id or a display text. The version query picks a parser by lower-cased
 * extension; the HEX and bitstream cases go through sibling methods, while the rest is read into
 * memory and searched here. The byte-level searching is left to helpers in vek::firmware, so these
 * methods mainly choose the route, set the outputs and turn failures into results. No state
 * outlives a call.
 */
#include "firmware/VekUsbFactoryStatics.h"

#include <new>
#include <vector>

#include "firmware/FileBytes.h"
#include "firmware/ImageVersion.h"
#include "firmware/IntelHexReader.h"
#include "firmware/PostfixCalculator.h"

using namespace vek::firmware;

namespace {

bool VersionOfOtherImage(const std::string& path, const std::string& extension, uint32_t& version,
                         int32_t& position)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes) || bytes.empty()) {
        return false;
    }
    // Unpacking replaces the bytes in place and has to come before the search, so position counts
    // from the start of the unpacked data, not of the file.
    UnpackImageForVersion(bytes, extension);
    version = FindVersionInImage(bytes.data(), bytes.size(), position);
    return true;
}

}  // namespace

bool CVekUsbFactoryStatics::GetFirmwareVersionFromFile(const std::string& path, uint32_t& version, int32_t& position)
{
    // Both outputs are set before any branch, so each early return leaves defined values; position
    // moves off -1 only on the marker search at the end.
    version = 0;
    position = -1;
    try {
        const std::string extension = FileExtensionLower(path);
        if (extension == ".hex") {
            return GetFirmwareVersionFromHexFile(path, version);
        }
        if (extension == ".bit" || extension == ".xsvf") {
            uint32_t usercode = 0;
            const bool found = GetUsercodeFromBitFile(path, usercode);
            // A failed lookup leaves 0xFFFFFF in usercode, which must not be converted as if it
            // were a real code, hence the test of found.
            version = found ? UsercodeToVersion(usercode) : 0;
            return found;
        }
        if (extension == ".jbc" || extension == ".lzw") {
            std::vector<uint8_t> bytes;
            if (!ReadFileBytes(path, bytes)) {
                return false;
            }
            if (extension == ".lzw") {
                if (bytes.size() < 4) {
                    return false;
                }
                // Bytes are widened to unsigned before shifting, since a top byte of 0x80 or more
                // would otherwise reach the sign bit of an int. Bytes 02 00 01 00 give 0x00010002,
                // major 1 and minor 2.
                version = bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8) | (static_cast<uint32_t>(bytes[2]) << 16) |
                          (static_cast<uint32_t>(bytes[3]) << 24);
                return true;
            }
            uint32_t usercode = 0;
            if (!FindJbcUsercode(bytes.data(), bytes.size(), usercode)) {
                return false;
            }
            version = UsercodeToVersion(usercode);
            return true;
        }
        return VersionOfOtherImage(path, extension, version, position);
    } catch (const std::bad_alloc&) {
        version = 0;
        position = -1;
        return false;
    }
}

bool CVekUsbFactoryStatics::GetFirmwareVersionFromFile(const std::string& path, uint32_t& version)
{
    int32_t position = -1;
    return GetFirmwareVersionFromFile(path, version, position);
}

bool CVekUsbFactoryStatics::GetFirmwareVersionFromHexFile(const std::string& path, uint32_t& version)
{
    version = 0;
    try {
        const HexImageScan scan = ScanHexFile(path);
        // A version record alone is not enough: the scan must also have reached the end-of-file
        // status, so a version from a scan that stopped early is refused.
        if (scan.status != HexStatus::EndOfFile || !scan.hasVersion) {
            return false;
        }
        version = scan.version;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string CVekUsbFactoryStatics::FindFirmwareVersionMagicInBuffer(const uint8_t* data, uint32_t length,
                                                                    int32_t& position)
{
    try {
        // The qualified name is needed, because the plain one would find this method and recurse.
        // A null buffer is passed on with length 0, whatever length the caller gave.
        return vek::firmware::FindFirmwareVersionMagicInBuffer(data, data == nullptr ? 0 : length, position);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool CVekUsbFactoryStatics::GetUsercodeFromBitFile(const std::string& path, uint32_t& usercode)
{
    usercode = 0xFFFFFF;
    try {
        std::vector<uint8_t> bytes;
        if (!ReadFileBytes(path, bytes)) {
            return false;
        }
        return FindUsercodeInBitstream(bytes.data(), bytes.size(), usercode);
    } catch (const std::bad_alloc&) {
        usercode = 0xFFFFFF;
        return false;
    }
}

uint32_t CVekUsbFactoryStatics::GetChecksumFromFX3Image(const std::string& path)
{
    std::vector<uint8_t> bytes;
    uint32_t checksum = 0;
    // The search runs only after a successful read, and its output is used only if it succeeds.
    return ReadFileBytes(path, bytes) && FindFx3Checksum(bytes.data(), bytes.size(), checksum) ? checksum : 0;
}

uint32_t CVekUsbFactoryStatics::GetUSBDeviceIDFromFX3Image(const std::string& path)
{
    std::vector<uint8_t> bytes;
    uint32_t deviceId = 0;
    return ReadFileBytes(path, bytes) && FindFx3DeviceId(bytes.data(), bytes.size(), deviceId) ? deviceId : 0;
}

std::string CVekUsbFactoryStatics::GetDestinationDisplayLabel(const std::string& RawLabel, CFirmwareDestination dest)
{
    try {
        // Every "%d" becomes the code, left to right, without looking into
        // what was put in.
        const std::string code = std::to_string(ToCode(dest));
        std::string label;
        label.reserve(RawLabel.size());
        for (size_t i = 0; i < RawLabel.size(); ++i) {
            // There is no escape for a percent sign: with code 7, "%%d" becomes "%7". A '%' at the
            // very end is copied as it is.
            if (RawLabel[i] == '%' && i + 1 < RawLabel.size() && RawLabel[i + 1] == 'd') {
                label += code;
                ++i;
            } else {
                label += RawLabel[i];
            }
        }

        // The expressions, scanned by hand: "$(", at least one character that
        // is no line break, as few as possible, then ")". A replacement is a
        // number or nothing, so the next match cannot begin before the
        // replacement (nothing at all) joins a '$' before it to a '(' after it:
        // the scan resumes one character before it.
        size_t from = 0;
        for (;;) {
            size_t open = label.find("$(", from);
            // Reset on each pass, as it also serves as the flag that a match was found.
            size_t close = std::string::npos;
            while (open != std::string::npos) {
                size_t k = open + 2;
                for (; k < label.size() && label[k] != '\n' && label[k] != '\r'; ++k) {
                    // The bound demands one character inside, so a ')' directly after "$(" counts
                    // as content: "$()b)" yields the expression ")b".
                    if (label[k] == ')' && k >= open + 3) {
                        close = k;
                        break;
                    }
                }
                if (close != std::string::npos) {
                    break;
                }
                // No start before this line's end can match either.
                open = k < label.size() ? label.find("$(", k) : std::string::npos;
            }
            if (open == std::string::npos) {
                return label;
            }
            // In "a$(5 6)" open is 1 and close is 6, so the 3 characters "5 6" are evaluated and
            // all 6 from '$' to ')' are replaced.
            PostfixCalculator calculator(label.substr(open + 2, close - open - 2), " ");
            const int32_t value = calculator.Pop();
            const std::string text = value == -1234 ? std::string() : std::to_string(value);
            label.replace(open, close - open + 1, text);
            // With "$$(x)(y)", an empty result for x leaves "$(y)", found only because the scan
            // steps back to index 0. Each pass removes a '$' and inserts none, so the loop ends.
            from = open == 0 ? 0 : open - 1;
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
}
