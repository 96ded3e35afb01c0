#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Reading the members of JSON objects by name. For each wanted name, the member matched exactly
// counts, otherwise one matched regardless of ASCII case; of several such members the later one
// counts. A missing member, or one whose value is not a string, reads as "". Members that are not
// wanted are checked but never kept.

// One wanted member whose string value is handed over piece by piece as it is read, instead of
// being kept: for values too large to hold in memory twice. `restart` comes first for every
// member that takes the place of what came before (the later member counts), so the receiver
// drops what it had; a non-string value gives a restart and no pieces. `piece` returning false
// stops the reading, which then gives nothing.
struct StreamedMember {
  std::size_t nameIndex;
  std::function<void()> restart;
  std::function<bool(const char* data, std::size_t size)> piece;
};

// The values of the wanted names, in their order; nothing when the text is not one JSON object.
// One member may be streamed instead (its place in the result stays empty).
std::optional<std::vector<std::string>> readJsonMembers(std::string_view text,
                                                        const std::vector<std::string>& names,
                                                        const StreamedMember* streamed = nullptr);
// The same, reading the JSON text from a file.
std::optional<std::vector<std::string>> readJsonMembers(std::FILE* file,
                                                        const std::vector<std::string>& names,
                                                        const StreamedMember* streamed = nullptr);

// For each object of a JSON array (other elements skipped), the values of the wanted names;
// nothing when the text is not one JSON array.
std::optional<std::vector<std::vector<std::string>>> readJsonArrayMembers(
    std::string_view text, const std::vector<std::string>& names);

}  // namespace vesk
