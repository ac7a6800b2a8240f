// The table-driven Huffman decoder against the bit-by-bit reference walk:
// the same result and the same bytes for every input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/HuffmanImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vek::firmware;
    std::vector<uint8_t> fast;
    std::vector<uint8_t> reference;
    const int a = HuffmanDecodeMemory(data, size, fast);
    const int b = HuffmanDecodeMemoryReference(data, size, reference);
    if (a != b || fast != reference || fast.size() > size * 8) {
        std::abort();
    }
    return 0;
}
