#pragma once

#include <optional>
#include <string>

namespace vesk {

// The MD5 of a file's content as 32 lower-case hex digits, or "" when it cannot be opened (a read
// error ends the digest with what was read). The file is streamed through the digest, never held
// whole. Nothing when the digest itself failed.
std::optional<std::string> fileHash(const std::string& path);

}  // namespace vesk
