#include "firmware/Fx3Image.h"

namespace vek::firmware {
namespace {

uint32_t ReadLe32(const uint8_t* p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Calls visit(address, data, bytes) for each data record; returns the offset
// just after the terminating record's entry address, or 0 when the walk does
// not reach it. visit returns true to stop early (the result is then 0).
template <typename Visit>
size_t WalkRecords(const uint8_t* data, size_t length, Visit&& visit)
{
    if (data == nullptr || length < 4 || data[0] != 'C' || data[1] != 'Y') {
        return 0;
    }
    size_t pos = 4;
    while (length - pos >= 8) {
        const uint64_t bytes = static_cast<uint64_t>(ReadLe32(data + pos)) * 4u;
        const uint32_t address = ReadLe32(data + pos + 4);
        pos += 8;
        if (bytes == 0) {
            return pos;
        }
        if (bytes > length - pos) {
            return 0;  // the record runs past the data
        }
        if (visit(address, data + pos, static_cast<size_t>(bytes))) {
            return 0;
        }
        pos += static_cast<size_t>(bytes);
    }
    return 0;
}

}  // namespace

bool FindFx3Checksum(const uint8_t* data, size_t length, uint32_t& checksum)
{
    const size_t end = WalkRecords(data, length, [](uint32_t, const uint8_t*, size_t) { return false; });
    if (end == 0 || length - end < 4) {
        return false;
    }
    checksum = ReadLe32(data + end);
    return true;
}

bool FindFx3DeviceId(const uint8_t* data, size_t length, uint32_t& deviceId)
{
    bool found = false;
    constexpr uint64_t want = static_cast<uint64_t>(kFx3VekDataAddress) + kFx3VekDataDeviceIdOffset;
    WalkRecords(data, length, [&](uint32_t address, const uint8_t* bytes, size_t size) {
        if (address <= want && want + 4 <= static_cast<uint64_t>(address) + size) {
            deviceId = ReadLe32(bytes + (want - address));
            found = true;
        }
        return found;
    });
    return found;
}

}  // namespace vek::firmware
