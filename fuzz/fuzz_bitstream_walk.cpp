// The bitstream command walk over arbitrary bytes, once over the whole
// buffer and once in 256-byte pieces (as a flash is read): both must reach
// the same user code, or both none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/ImageVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vek::firmware;
    uint32_t whole = 0;
    const size_t commands = FindBitstreamCommands(data, size);
    size_t pos = commands;
    BitstreamWalkState state;
    const bool found = WalkBitstreamCommands(data, size, pos, state, whole) == BitstreamWalkResult::UserCode;

    BitstreamWalkState pieceState;
    size_t start = commands;
    uint32_t pieced = 0;
    BitstreamWalkResult r = BitstreamWalkResult::NeedMore;
    while (r == BitstreamWalkResult::NeedMore && start < size) {
        const std::vector<uint8_t> piece(data + start, data + start + std::min<size_t>(256, size - start));
        size_t at = 0;
        r = WalkBitstreamCommands(piece.data(), piece.size(), at, pieceState, pieced);
        if (r == BitstreamWalkResult::NeedMore && at == 0 && piece.size() == 256) {
            std::abort();  // no progress on a full piece
        }
        if (r == BitstreamWalkResult::NeedMore && at == 0) {
            break;  // the last command is cut by the end of the data
        }
        start += at;
    }
    if (found != (r == BitstreamWalkResult::UserCode) || (found && whole != pieced)) {
        std::abort();
    }
    uint32_t code = 0;
    (void)FindUsercodeInBitstream(data, size, code);
    return 0;
}
