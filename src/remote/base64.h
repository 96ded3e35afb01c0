#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Standard base64 with "=" padding, on one line, appended to `out`.
void appendBase64(std::string_view bytes, std::string& out);

// Decodes standard base64; line breaks are skipped. Nothing when the text is not valid base64.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace vesk
