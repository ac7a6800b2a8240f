// Numbers in the filter library's error texts: "%g"-style (six significant
// digits), '.' as the decimal point whatever the locale.
#pragma once

#include <charconv>
#include <string>

namespace vek::filters {

inline std::string NumberText(double x)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

}  // namespace vek::filters
