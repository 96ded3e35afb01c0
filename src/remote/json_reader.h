#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Reading the members of JSON objects by name. For each wanted name, the member matched exactly
// counts, otherwise one matched regardless of ASCII case; of several such members the later one
// counts. A missing member, or one whose value is not a string, reads as "". Members that are not
// wanted are never kept, so a large unwanted value costs no memory beyond its parsing.

// The values of the wanted names, in their order; nothing when the text is not one JSON object.
std::optional<std::vector<std::string>> readJsonMembers(std::string_view text,
                                                        const std::vector<std::string>& names);
// The same, reading the JSON text from a file.
std::optional<std::vector<std::string>> readJsonMembers(std::FILE* file,
                                                        const std::vector<std::string>& names);

// For each object of a JSON array (other elements skipped), the values of the wanted names;
// nothing when the text is not one JSON array.
std::optional<std::vector<std::vector<std::string>>> readJsonArrayMembers(
    std::string_view text, const std::vector<std::string>& names);

}  // namespace vesk
