#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Standard base64 with "=" padding, on one line, appended to `out`.
void appendBase64(std::string_view bytes, std::string& out);

// Decodes standard base64; line breaks are skipped. Nothing when the text is not valid base64.
std::optional<std::string> decodeBase64(std::string_view text);

// Decodes piece by piece, handing each decoded piece to `write`. False when the text is not valid
// base64 or `write` said stop; what was written before then is not taken back.
bool decodeBase64To(std::string_view text,
                    const std::function<bool(const char* data, std::size_t size)>& write);

}  // namespace vesk
