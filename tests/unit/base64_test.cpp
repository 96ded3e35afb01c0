/*
 * Checks the base64 encoder and the strict decoder against fixed texts and against each other. The
 * fixed cases pin the alphabet, the padding and what is refused; the round trips then cover large
 * content and each length of the last group. wrapped() puts line ends into encoded text, which the
 * decoder has to ignore while refusing other foreign characters.
 */
#include "remote/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace vesk {
namespace {

std::string base64Of(std::string_view bytes) {
  std::string out;
  appendBase64(bytes, out);
  return out;
}

// The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would never
// end.
std::string allByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

// Breaks base64 text into lines as the contents API sends it.
std::string wrapped(const std::string& text, std::size_t width, const std::string& lineEnd) {
  std::string out;
  for (std::size_t start = 0; start < text.size(); start += width) {
    // The last line gets a line end too, however short it is.
    out += text.substr(start, width) + lineEnd;
  }
  return out;
}

// 256 bytes are 85 groups of three and one byte over, hence 86 * 4 = 344 characters ending in two
// padding characters.
const char kAllBytesBase64[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNE"
    "RUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJ"
    "iouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3O"
    "z9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";

TEST(AppendBase64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64Of(""), "");
  EXPECT_EQ(base64Of("f"), "Zg==");
  EXPECT_EQ(base64Of("fo"), "Zm8=");
  EXPECT_EQ(base64Of("foo"), "Zm9v");
  EXPECT_EQ(base64Of("foob"), "Zm9vYg==");
  EXPECT_EQ(base64Of(allByteValues()), kAllBytesBase64);

  // The encoder appends: text already in the output stays in front.
  std::string body = "{\"content\":\"";
  appendBase64("foo", body);
  EXPECT_EQ(body, "{\"content\":\"Zm9v");
}

TEST(DecodeBase64, ReadsWrappedContent) {
  const std::string all = allByteValues();
  EXPECT_EQ(decodeBase64(kAllBytesBase64), all);
  EXPECT_EQ(decodeBase64(wrapped(kAllBytesBase64, 60, "\n")), all);
  EXPECT_EQ(decodeBase64(wrapped(kAllBytesBase64, 60, "\r\n")), all);
  // With a width of one, a line end follows each character, even between the two padding
  // characters.
  EXPECT_EQ(decodeBase64(wrapped(kAllBytesBase64, 1, "\n")), all);
}

struct DecodeCase {
  const char* what;
  std::string text;
  std::optional<std::string> bytes;  // nothing: refused
};

TEST(DecodeBase64, StrictAfterLineEndsAreRemoved) {
  // "+/+/" stands for the values 62, 63, 62, 63, whose 24 bits are FB FF BF. "Zm9v" with four
  // blanks is eight characters long, so its length is valid and the blanks themselves have to be
  // refused. The text with a NUL is built with its length, as the constructor would otherwise stop
  // at the NUL.
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"line ends only", "\r\n\n\r", ""},
      {"two padding characters", "Zg==", "f"},
      {"one padding character", "Zm8=", "fo"},
      {"no padding", "Zm9vYmFy", "foobar"},
      {"the last two alphabet characters", "+/+/", "\xFB\xFF\xBF"},
      {"line ends anywhere, inside a group too", "Z\nm\r9\r\nv", "foo"},
      {"line end between the padding characters", "Zg=\n=", "f"},
      {"trailing line end", "Zm8=\n", "fo"},
      {"URL-safe alphabet", "SGVsbG8g-V29ybGQ=", std::nullopt},
      {"URL-safe underscore in a whole group", "Zm9_", std::nullopt},
      {"length not a multiple of four", "Zm9vY", std::nullopt},
      {"one character", "Z", std::nullopt},
      {"padding missing", "Zg", std::nullopt},
      {"padding short", "Zg=", std::nullopt},
      {"three padding characters", "Z===", std::nullopt},
      {"padding alone", "====", std::nullopt},
      {"padding in the middle", "Zm=v", std::nullopt},
      {"padding before another group", "Zg==Zm9v", std::nullopt},
      {"padding first", "=Zm9", std::nullopt},
      {"blank inside", "Zm 9", std::nullopt},
      {"blank at the end", "Zm9v    ", std::nullopt},
      {"tab", "Zm\t9", std::nullopt},
      {"form feed and vertical tab", "Zm9v\f\v\f\v", std::nullopt},
      {"NUL", std::string("Zm9\0", 4), std::nullopt},
      {"byte above 0x7F", "Zm9\x80", std::nullopt},
      {"other punctuation", "a$b=", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.what;
  }
}

TEST(Base64, LargeContentRoundTrips) {
  std::mt19937 random(42);
  std::string bytes(5 * 1024 * 1024 + 1, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  const std::string text = base64Of(bytes);
  // Four characters for each started group of three: 5242881 bytes give 1747627 groups and 6990508
  // characters.
  ASSERT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
  EXPECT_TRUE(decodeBase64(text) == bytes);
  EXPECT_TRUE(decodeBase64(wrapped(text, 60, "\n")) == bytes);
}

TEST(Base64, EveryShortLengthRoundTrips) {
  const std::string all = allByteValues();
  for (std::size_t length = 0; length <= 7; ++length) {
    // The slice ends at byte 249, so its bytes are all above 0x7F, where a signed char is
    // negative. Lengths 0 to 7 meet each remainder of three at least twice.
    const std::string bytes = all.substr(250 - length, length);
    EXPECT_EQ(decodeBase64(base64Of(bytes)), bytes) << length;
  }
}

}  // namespace
}  // namespace vesk
