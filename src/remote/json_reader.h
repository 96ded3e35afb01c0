#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// The members of one JSON object in document order; a value that is not a string (null, a
// number, an object, ...) reads as the empty string.
using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// The body read as one JSON object; nothing when it is anything else, or broken.
std::optional<JsonMembers> readJsonObject(std::string_view text);

// The body read as one JSON array; the members of each object in it (other elements skipped);
// nothing when it is not an array, or broken.
std::optional<std::vector<JsonMembers>> readJsonArrayOfObjects(std::string_view text);

// A member's value: the name matched exactly, otherwise regardless of ASCII case; of several
// matches the later one counts. The empty string when there is none.
std::string memberValue(const JsonMembers& members, std::string_view name);

}  // namespace vesk
