/*
 * Checks the two directions of percent-encoding: escapeSegment turns text into one URL path
 * segment, and percentDecode turns escapes back into bytes or gives nothing when one is malformed.
 * Both work on bytes, so é becomes %C3%A9.
 */
#include "remote/url_escape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/text.h"

namespace vesk {
namespace {

// The input is always plain text, never taken as already escaped: "%41" becomes "%2541". A slash
// is escaped too, so a caller that wants folders must split the path first.
TEST(EscapeSegment, KeepsUnreservedAndSubDelimitersEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"todo.md", "todo.md"},
      {"sub/todo.md", "sub%2Ftodo.md"},
      {"my notes/\xC3\xA9.md", "my%20notes%2F%C3%A9.md"},
      {"$&+:=@", "$&+:=@"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {";", "%3B"},
      {",", "%2C"},
      {"?", "%3F"},
      {"#", "%23"},
      {"%", "%25"},
      {"%41", "%2541"},
      {"'()*!", "%27%28%29%2A%21"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {std::string("\0\t\x7F", 3), "%00%09%7F"},
      {"\xFF\x80", "%FF%80"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escapeSegment(text), escaped) << text;
  }
}

// One bad escape voids the whole text, even after good ones, as in "ok%20then%". Hex digits may be
// in either case, and "+" stays a plus, not a blank.
TEST(PercentDecode, DecodesEscapesOrGivesNothing) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a%20b.md", "a b.md"},
      {"%2f%2F", "//"},
      {"%C3%bc", "\xC3\xBC"},
      {"a+b", "a+b"},
      {"%2B", "+"},
      {"%00", std::string("\0", 1)},
      {"%2541", "%41"},  // decoded once only
      {"plain", "plain"},
      {"", ""},
      {"%", std::nullopt},
      {"a%2", std::nullopt},
      {"%ZZ.md", std::nullopt},
      {"%2G", std::nullopt},
      {"%G2", std::nullopt},
      {"ok%20then%", std::nullopt},
      {"% 20", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(percentDecode(text), decoded) << text;
  }
}

}  // namespace
}  // namespace vesk
