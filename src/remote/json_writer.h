#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// A JSON string literal with the escaping the request bodies need: \" \\ \n \r \t \b \f,
// other control bytes as \u00xx, < > & as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029,
// and each byte that is not part of valid UTF-8 as \ufffd.
std::string jsonString(std::string_view value);

// A compact JSON object of string members, in the order given.
std::string jsonObject(const std::vector<std::pair<std::string_view, std::string_view>>& members);

}  // namespace vesk
