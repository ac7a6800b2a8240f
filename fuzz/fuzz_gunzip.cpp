// gzip unpacking of arbitrary bytes: a status, an output within the bound,
// nothing on failure.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/GzipImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vek::firmware;
    std::vector<uint8_t> out;
    const int rc = GunzipImage(data, size, out);
    if (out.size() > kGunzipMaxOutput || (rc != 0 && !out.empty())) {
        std::abort();
    }
    return 0;
}
