#pragma once

#include <string>

namespace vesk {

// The MD5 of a file's content as 32 lower-case hex digits, or "" when it cannot be opened. The
// file is streamed through the digest, never held whole.
std::string fileHash(const std::string& path);

}  // namespace vesk
