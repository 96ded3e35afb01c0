#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Appends the standard base64 of some bytes, "=" padded, on one line.
void appendBase64(std::string_view bytes, std::string& out);

// Decodes base64 strictly, after removing every line feed and carriage return: what remains must
// be whole groups of four characters of the standard alphabet, with "=" padding only at the
// very end. Nothing for any other text (pure).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace vesk
