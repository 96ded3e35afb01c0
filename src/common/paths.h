#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Lexical path cleaning: runs of "/" become one, "." elements are dropped, an element followed by
// ".." is dropped with it, and no trailing "/" remains ("/" alone stays "/"). A relative path that
// cleans to nothing gives "".
std::string cleanPath(std::string_view path);

// Joins two parts with one "/" and cleans the result; an empty first part is left out.
std::string joinPath(std::string_view first, std::string_view second);

// The directory that holds a path: everything before its last "/", or "." when there is none.
std::string parentOf(std::string_view path);

}  // namespace vesk
