// The Intel HEX reader on arbitrary text: no record longer than 255 bytes or
// past address 0xFFFFFFFF, and every false ends in a status that stays.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firmware/IntelHexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vek::firmware;
    CIntelHexReader reader;
    if (!reader.OpenMemory(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::abort();
    }
    uint8_t record[kHexMaxRecordBytes];
    uint32_t address = 0;
    int32_t length = 0;
    while (reader.ReadRecord(address, length, record)) {
        if (length < 0 || static_cast<size_t>(length) > kHexMaxRecordBytes ||
            static_cast<uint64_t>(address) + static_cast<uint64_t>(length) > 0x100000000ull) {
            std::abort();
        }
    }
    const HexStatus status = reader.GetStatus();
    if (status == HexStatus::Ok || reader.ReadRecord(address, length, record) || reader.GetStatus() != status) {
        std::abort();
    }
    return 0;
}
