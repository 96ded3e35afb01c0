#include "remote/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

struct EscapeCase {
  const char* what;
  // A std::string because one value begins with a NUL byte and needs an explicit length.
  std::string value;
  std::string literal;
};

TEST(JsonString, EscapesForTheRequestBodies) {
  const EscapeCase cases[] = {
      {"plain", "vesk: delete a.md", "\"vesk: delete a.md\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"other control bytes, lower-case hex", std::string("\x00\x01\x0B\x1A\x1F", 5),
       "\"\\u0000\\u0001\\u000b\\u001a\\u001f\""},
      {"DEL stays", "\x7F", "\"\x7F\""},
      {"< > &", "<a>&b", "\"\\u003ca\\u003e\\u0026b\""},
      {"slash unchanged", "sub/a.md", "\"sub/a.md\""},
      {"U+2028 and U+2029",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\""},
      {"valid multi-byte unchanged",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9D \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
       "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9D \xEF\xBF\xBF \xF4\x8F\xBF\xBF\""},
      {"U+2027 and U+202A unchanged", "\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"lone continuation byte",
       "a\x80"
       "b",
       "\"a\\ufffdb\""},
      {"truncated sequence, then ASCII",
       "a\xE2\x82"
       "b",
       "\"a\\ufffd\\ufffdb\""},
      {"truncated sequence at the end", "a\xF0\x9F\x93", "\"a\\ufffd\\ufffd\\ufffd\""},
      {"overlong C0 80", "\xC0\x80", "\"\\ufffd\\ufffd\""},
      {"overlong E0 80 AF", "\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},
      {"surrogate ED A0 80", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"F5", "\xF5", "\"\\ufffd\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"FF", "x\xFF", "\"x\\ufffd\""},
      {"lead byte before a valid character", "\xC3\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(jsonString(c.value), c.literal) << c.what;
  }
}

TEST(JsonObject, IsCompactInTheGivenOrder) {
  // No pairs still give a complete object. An empty value is written as "" and not left out.
  EXPECT_EQ(jsonObject({}), "{}");
  EXPECT_EQ(jsonObject({{"message", "vesk: delete <a>.md"}, {"sha", ""}}),
            "{\"message\":\"vesk: delete \\u003ca\\u003e.md\",\"sha\":\"\"}");
}

}  // namespace
}  // namespace vesk
