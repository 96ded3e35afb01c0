#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Escapes text as one URL path segment: ASCII letters and digits and - _ . ~ $ & + : = @ stay,
// every other byte (the "/" included) becomes %XX in upper-case hex.
std::string escapeSegment(std::string_view text);

}  // namespace vesk
