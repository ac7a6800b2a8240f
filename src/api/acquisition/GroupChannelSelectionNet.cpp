/*
 * Converts channel selections between bool lists and 32-bit mask words, and counts the selected
 * entries.
 */
#include "api/acquisition/GroupChannelSelectionNet.h"

#include <algorithm>

namespace Vek::Usb {

std::vector<uint32_t> ChannelMaskWords(const std::vector<bool>& enabled)
{
    // Rounds up: 33 channels give (33 + 31) / 32 = 2 words.
    std::vector<uint32_t> words((enabled.size() + 31) / 32, 0);
    for (size_t i = 0; i < enabled.size(); ++i) {
        if (enabled[i]) {
            words[i / 32] |= 1u << (i % 32);
        }
    }
    return words;
}

std::vector<bool> ChannelMaskBools(const std::vector<uint32_t>& words, uint32_t channels)
{
    std::vector<bool> out(channels, false);
    // Channels past the last word stay false.
    for (uint32_t i = 0; i < channels && i / 32 < words.size(); ++i) {
        out[i] = (words[i / 32] >> (i % 32)) & 1u;
    }
    return out;
}

int32_t GetNListTrue(const std::vector<bool>& list)
{
    return int32_t(std::count(list.begin(), list.end(), true));
}

}  // namespace Vek::Usb
