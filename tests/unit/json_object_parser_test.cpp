/*
 * Feeds JSON texts to parseObjectMembers and looks at what its callbacks receive. The parser hands
 * the member callback a decoded key and whether the value is a string; the PieceReceiver it gets
 * back then takes the decoded value in one or more pieces. parse() ties both callbacks to a
 * Parsed, from which the tests read the outcome. Strings collected before an error stay in it, so
 * they count only when valid is true.
 */
#include "remote/json_object_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Parses `body` and gives every direct string member with its decoded value; nothing for
// non-string members. `valid` tells whether the text was one valid JSON object.
struct Parsed {
  bool valid = false;
  std::vector<std::pair<std::string, std::string>> strings;
  // Counts the receiver calls over the whole text, which tells a value that came whole from one
  // that came in parts.
  std::size_t pieces = 0;
};

Parsed parse(JsonText& text) {
  Parsed parsed;
  // The entry is added before the first piece arrives, so an empty string is listed as well, and
  // back() is the entry the pieces belong to. The empty receiver returned for other values means
  // that nobody wants their content; their syntax is still checked.
  auto member = [&parsed](const std::string& key, bool isString) -> PieceReceiver {
    if (!isString) return {};
    parsed.strings.emplace_back(key, "");
    return [&parsed](const char* data, std::size_t size) {
      parsed.strings.back().second.append(data, size);
      ++parsed.pieces;
      return true;
    };
  };
  parsed.valid = parseObjectMembers(text, member);
  return parsed;
}

Parsed parse(std::string_view body) {
  JsonText text(body);
  return parse(text);
}

TEST(ParseObjectMembers, AcceptsValidObjectsAndDecodesStrings) {
  struct Case {
    const char* body;
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {R"({"a":"x"})", "a", "x"},
      {" \t\r\n{ \"a\" : \"x\" } \n", "a", "x"},
      {R"({"n":-0.5e+3,"t":true,"f":false,"z":null,"o":{"a":[1,{"b":[]}]},"a":"x"})", "a", "x"},
      {R"({"a":"\"\\\/\b\f\n\r\t"})", "a", "\"\\/\b\f\n\r\t"},
      {R"({"a":"\u00e9\u20AC"})", "a", "\xC3\xA9\xE2\x82\xAC"},
      {R"({"a":"\ud83d\ude00"})", "a", "\xF0\x9F\x98\x80"},
      {R"({"a":"caf\u00e9 \u0000"})", "a", std::string("caf\xC3\xA9 \0", 7)},
      {R"({"\u0061":"x"})", "a", "x"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.body);
    ASSERT_TRUE(parsed.valid) << c.body;
    ASSERT_FALSE(parsed.strings.empty()) << c.body;
    EXPECT_EQ(parsed.strings.back().first, c.key) << c.body;
    EXPECT_EQ(parsed.strings.back().second, c.value) << c.body;
  }
  // Kept out of the table, which demands at least one string member.
  EXPECT_TRUE(parse("{}").valid);
}

TEST(ParseObjectMembers, RefusesAnythingButOneValidObject) {
  // The brackets are balanced, so this is well-formed JSON; only a limit on the nesting depth can
  // refuse it.
  const std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
  const char* bodies[] = {
      "",
      "[]",
      "\"a\"",
      "null",
      "{",
      R"({"a":"x")",
      R"({"a":"x",})",
      R"({"a" "x"})",
      R"({"a":"x"} {})",
      R"({"a":"x"}x)",
      R"({a:"x"})",
      R"({"a":'x'})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":-})",
      R"({"a":tru})",
      R"({"a":[1,]})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\ud83d"})",
      R"({"a":"\ude00"})",
      "{\"a\":\"line\nbreak\"}",
      deep.c_str(),
  };
  for (const char* body : bodies) EXPECT_FALSE(parse(body).valid) << body;
}

TEST(ParseObjectMembers, HandsLargeStringsOverInPiecesFromAFile) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string large(1 << 20, 'x');
  const std::string body = R"({"sha":"s","content":")" + large + R"("})";
  std::fwrite(body.data(), 1, body.size(), file);
  // Moves back to the start, and is also what C requires between writing to a stream and reading
  // from it.
  std::rewind(file);
  JsonText text(file);
  const Parsed parsed = parse(text);
  std::fclose(file);
  ASSERT_TRUE(parsed.valid);
  ASSERT_EQ(parsed.strings.size(), 2u);
  EXPECT_EQ(parsed.strings[1].second, large);
  // The one-byte sha takes one piece, so more than two in total means that the large value was
  // split.
  EXPECT_GT(parsed.pieces, 2u);
}

// The text is valid JSON, yet the result is false: a caller that stops the reading has to remember
// itself that it did, since the return value looks the same as for a syntax error.
TEST(ParseObjectMembers, AReceiverCanStopTheReading) {
  JsonText text(std::string_view(R"({"a":"x","b":"y"})"));
  auto refuse = [](const std::string&, bool) -> PieceReceiver {
    return [](const char*, std::size_t) { return false; };
  };
  EXPECT_FALSE(parseObjectMembers(text, refuse));
}

}  // namespace
}  // namespace vesk
