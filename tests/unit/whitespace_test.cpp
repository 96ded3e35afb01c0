/*
 * Checks that trimWhitespace removes Unicode white space from both ends of a UTF-8 text and leaves
 * the inside alone. The rows give the bytes in hex, because most of these characters cannot be
 * told apart on screen.
 */
#include "settings/whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

struct TrimCase {
  const char* what;
  std::string text;
  std::string trimmed;
};

// A character must match with all its bytes: a trim by single bytes would cut the A0 off the end
// of C3 A0 and leave broken UTF-8. Neighbouring values mark the limit: E2 80 8A (U+200A) goes, E2
// 80 8B (U+200B) stays. The mixed run shows that one- to three-byte characters are removed in turn
// until another character is met.
TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"nothing to trim", "a b", "a b"},
      {"empty", "", ""},
      {"white space only", " \t\n\v\f\r", ""},
      {"ASCII white space", "\t\n\v\f\r a b \r\n", "a b"},
      {"U+0085 next line", "\xC2\x85x\xC2\x85", "x"},
      {"U+00A0 no-break space", "\xC2\xA0x\xC2\xA0", "x"},
      {"U+1680 ogham space mark", "\xE1\x9A\x80x", "x"},
      {"U+2000 and U+200A", "\xE2\x80\x80x\xE2\x80\x8A", "x"},
      {"U+2028 and U+2029", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"U+202F and U+205F", "\xE2\x80\xAFx\xE2\x81\x9F", "x"},
      {"U+3000 ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"mixed run", " \xC2\xA0\t\xE3\x80\x80x\xE3\x80\x80\xC2\x85 ", "x"},
      {"inside stays", "a\xC2\xA0\xE3\x80\x80 b", "a\xC2\xA0\xE3\x80\x80 b"},
      // Not White_Space: zero-width space, byte-order mark, and letters that share a byte with a
      // white space character (à is C3 A0, Å is C3 85).
      {"U+200B stays", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"U+FEFF stays", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"U+00E0 stays", "\xC3\xA0x\xC3\xA0", "\xC3\xA0x\xC3\xA0"},
      {"U+00C5 stays", "\xC3\x85x\xC3\x85", "\xC3\x85x\xC3\x85"},
      {"U+200C stays", "x\xE2\x80\x8C", "x\xE2\x80\x8C"},
      {"NUL stays", std::string("\0x\0", 3), std::string("\0x\0", 3)},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << c.what;
  }
}

}  // namespace
}  // namespace vesk
