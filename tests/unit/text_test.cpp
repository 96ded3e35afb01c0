/*
 * Checks the text helpers against literal inputs and exact results: the length of the UTF-8
 * sequence at the start of a text, the escaping of text shown on a terminal, the splitting of
 * paths and lines, and the search for a ".." element. The larger tests walk a table of rows with
 * EXPECT_EQ, so a failing row is reported by its label or text and the remaining rows still run.
 * The tests share no state and can run in any order.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

struct SequenceCase {
  const char* what;
  // A std::string, not a const char*, because a row may hold a NUL: std::string("\0a", 2) keeps
  // both bytes, where a bare literal would end at the zero.
  std::string text;
  std::size_t length;  // 0: not valid UTF-8
};

// Only the sequence at the start counts: C3 BC followed by z gives 2. Rows stand on both sides of
// the limits: E0 A0 80 is the smallest three-byte value, and E0 9F BF just below it is overlong
// and gives 0. A letter directly after a hex escape must not be a hex digit, or the compiler reads
// it as part of the escape.
TEST(Utf8SequenceLength, FollowsTheWellFormedSequences) {
  const SequenceCase cases[] = {
      {"ASCII", "ab", 1},
      {"NUL", std::string("\0a", 2), 1},
      {"DEL", "\x7F", 1},
      {"two bytes", "\xC3\xBCz", 2},
      {"smallest two-byte value", "\xC2\x80", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"smallest three-byte value", "\xE0\xA0\x80", 3},
      {"last before the surrogates", "\xED\x9F\xBF", 3},
      {"first after the surrogates", "\xEE\x80\x80", 3},
      {"U+FFFF", "\xEF\xBF\xBF", 3},
      {"four bytes", "\xF0\x9F\x93\x9D", 4},
      {"smallest four-byte value", "\xF0\x90\x80\x80", 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
      {"overlong two bytes", "\xC0\x80", 0},
      {"overlong two bytes, highest", "\xC1\xBF", 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate, lowest", "\xED\xA0\x80", 0},
      {"surrogate, highest", "\xED\xBF\xBF", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead byte above F4", "\xF5\x80\x80\x80", 0},
      {"lead byte FF", "\xFF", 0},
      {"continuation byte first", "\x80", 0},
      {"cut after the lead byte", "\xC3", 0},
      {"cut inside three bytes", "\xE2\x82", 0},
      {"cut inside four bytes", "\xF0\x9F\x93", 0},
      {"ASCII where a continuation belongs", "\xC3z", 0},
      {"a new lead where a continuation belongs", "\xE2\xC3\xBC", 0},
  };
  for (const SequenceCase& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.text), c.length) << c.what;
  }
}

struct TerminalCase {
  const char* what;
  std::string text;
  std::string shown;
};

// Well-formed is not enough to stay as it is: C2 9B is valid UTF-8 for the control U+009B, so both
// its bytes are escaped, while C2 A0, just past the C1 controls, is kept. In a broken sequence
// only the bad bytes are escaped: E2 82 z becomes \xe2\x82 and then a plain z.
TEST(EscapeForTerminal, ShowsControlsAndInvalidBytesEscaped) {
  const TerminalCase cases[] = {
      {"plain name", "sub/my note.md", "sub/my note.md"},
      {"empty", "", ""},
      {"UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9D.md",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9D.md"},
      {"colour sequence", "\x1b[31mred\x1b[0m.md", "\\x1b[31mred\\x1b[0m.md"},
      {"window title", "\x1b]0;owned\x07.md", "\\x1b]0;owned\\x07.md"},
      {"line ends and tab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7F", "a\\x7f"},
      {"C1 control sequence introducer", "a\xC2\x9BK", "a\\xc2\\x9bK"},
      {"first C1 control", "\xC2\x80", "\\xc2\\x80"},
      {"no-break space is no control", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"lone byte above 0x7F", "a\xFFz", "a\\xffz"},
      {"bare C1 byte", "\x9BK", "\\x9bK"},
      {"cut sequence before ASCII", "\xE2\x82z", "\\xe2\\x82z"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"cut sequence at the end", "a\xF0\x9F\x93", "a\\xf0\\x9f\\x93"},
  };
  for (const TerminalCase& c : cases) {
    EXPECT_EQ(escapeForTerminal(c.text), c.shown) << c.what;
  }
}

// A path with n slashes gives n + 1 elements: "/a/" has two slashes and so three elements, the
// outer ones empty. The empty path still gives one empty element, not an empty list.
TEST(PathElements, KeepsEmptyElements) {
  EXPECT_EQ(pathElements("a//b"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(pathElements("/a/"), (std::vector<std::string_view>{"", "a", ""}));
  EXPECT_EQ(pathElements(""), (std::vector<std::string_view>{""}));
}

// Two dots count only when they fill the whole space between slashes, so "a..b.md" and "...md"
// remain ordinary names.
TEST(HasParentElement, OnlyWholeElements) {
  EXPECT_TRUE(hasParentElement(".."));
  EXPECT_TRUE(hasParentElement("../a.md"));
  EXPECT_TRUE(hasParentElement("a/../b.md"));
  EXPECT_TRUE(hasParentElement("a/.."));
  EXPECT_FALSE(hasParentElement("a..b.md"));
  EXPECT_FALSE(hasParentElement("...md"));
  EXPECT_FALSE(hasParentElement(".../a.md"));
  EXPECT_FALSE(hasParentElement("a/./b.md"));
}

// A line end closes a line and does not open a new one: "\n" is one empty line, "" is none, and
// "a\n\nb\n" keeps the empty line in the middle but adds none after b.
TEST(TextLines, DropsLineEndsAndOnlyATrailingEmptyLine) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(textLines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace vesk
