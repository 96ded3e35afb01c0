#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The bytes of a JSON text, from memory or read from a file in blocks.
class JsonText {
 public:
  explicit JsonText(std::string_view text);
  explicit JsonText(std::FILE* file);

  // The next byte without taking it, or -1 at the end.
  int peek() {
    if (cursor_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*cursor_);
  }
  int get() {
    const int byte = peek();
    if (byte >= 0) ++cursor_;
    return byte;
  }

 private:
  bool refill();

  const char* cursor_;
  const char* end_;
  std::FILE* file_ = nullptr;
  std::vector<char> block_;
};

// Takes the pieces of a string value as they are decoded; false stops the parsing.
using PieceReceiver = std::function<bool(const char* data, std::size_t size)>;

// Parses a JSON text that must be exactly one object, checking all of it, and streams the direct
// members to `member`: it is called with each key and whether the value is a string, and returns
// where the decoded pieces of that string go (an empty function: nowhere). Nothing else is kept,
// so a value of any size costs a small buffer. False when the text is not one valid JSON object.
bool parseObjectMembers(
    JsonText& text,
    const std::function<PieceReceiver(const std::string& key, bool isString)>& member);

}  // namespace vesk
