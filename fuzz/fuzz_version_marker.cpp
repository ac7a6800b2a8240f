// The version searches on arbitrary image bytes: the marker (8- and 16-bit),
// the reversed-group search, the trailing text, the .jbc entry and the
// "UserID=" tag. The sanitizers catch any read outside the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/ImageVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vek::firmware;
    int32_t position = 0;
    const std::string text = FindFirmwareVersionMagicInBuffer(data, size, position);
    if (text.size() > 7 || position >= static_cast<int64_t>(size) || (!text.empty() && position < 0)) {
        std::abort();
    }
    (void)FindVersionInImage(data, size, position);
    (void)ParseVersionText(TrailingVersionText(data, size));
    uint32_t code = 0;
    (void)FindJbcUsercode(data, size, code);
    (void)FindUserIdTag(data, size, code);
    return 0;
}
