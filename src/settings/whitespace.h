#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Removes, at both ends, the characters with the Unicode White_Space property, in UTF-8.
std::string_view trimWhitespace(std::string_view text);

}  // namespace vesk
