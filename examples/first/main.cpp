// The first example: prints a few status texts through the library.
#include <cstdio>

#include "core/ErrorText.h"

int main()
{
    const unsigned codes[] = {0, 0xA010000B, 0xE0100004, 0xE01F0020, 0xA0100001};
    for (unsigned c : codes)
        std::printf("0x%08X  %s\n", c, vek::core::GetErrorText(c).c_str());
    return 0;
}
