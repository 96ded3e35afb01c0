#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The standard base64 alphabet without "=" padding, as age writes stanza arguments, stanza bodies
// and the header MAC.
std::string encodeUnpaddedBase64(std::string_view bytes);

// Decodes unpadded base64 strictly: only the standard alphabet, no padding, no line breaks, and the
// unused low bits of the last character zero, so that every byte string has exactly one text.
// Nothing for any other text (pure).
std::optional<std::string> decodeUnpaddedBase64(std::string_view text);

}  // namespace vesk
