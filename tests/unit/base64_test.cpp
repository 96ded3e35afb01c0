#include "remote/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace vesk {
namespace {

// A whole text decoded at once; nothing when it is not valid base64.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3);
  Base64Decoder decoder([&decoded](const char* data, std::size_t size) {
    decoded.append(data, size);
    return true;
  });
  if (!decoder.feed(text.data(), text.size()) || !decoder.finish()) return std::nullopt;
  return decoded;
}

std::string base64Of(std::string_view bytes) {
  std::string out;
  appendBase64(bytes, out);
  return out;
}

std::string allByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

// Breaks base64 text into lines as the contents API sends it.
std::string wrapped(const std::string& text, std::size_t width, const std::string& lineEnd) {
  std::string out;
  for (std::size_t start = 0; start < text.size(); start += width) {
    out += text.substr(start, width) + lineEnd;
  }
  return out;
}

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

  std::string body = "{\"content\":\"";
  appendBase64("foo", body);
  EXPECT_EQ(body, "{\"content\":\"Zm9v");
}

TEST(DecodeBase64, ReadsWrappedContent) {
  const std::string all = allByteValues();
  EXPECT_EQ(decodeBase64(kAllBytesBase64), all);
  EXPECT_EQ(decodeBase64(wrapped(kAllBytesBase64, 60, "\n")), all);
  EXPECT_EQ(decodeBase64(wrapped(kAllBytesBase64, 60, "\r\n")), all);
  EXPECT_EQ(decodeBase64(""), "");
  EXPECT_EQ(decodeBase64("\n"), "");
  EXPECT_EQ(decodeBase64("Zg=="), "f");
  EXPECT_EQ(decodeBase64("Zm8=\n"), "fo");
}

TEST(DecodeBase64, NothingForInvalidText) {
  const char* texts[] = {"a$b=", "abc", "Zg=", "Z", "Zm9v!", "Zm9v\x80", "====", "Zg==Zg=="};
  for (const char* text : texts) {
    EXPECT_EQ(decodeBase64(text), std::nullopt) << text;
  }
}

TEST(Base64, LargeContentRoundTrips) {
  std::mt19937 random(42);
  std::string bytes(5 * 1024 * 1024 + 1, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  const std::string text = base64Of(bytes);
  ASSERT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  EXPECT_TRUE(decodeBase64(text) == bytes);
  EXPECT_TRUE(decodeBase64(wrapped(text, 60, "\n")) == bytes);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(Base64Decoder, DecodesTextArrivingInPiecesOfAnySize) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  std::string text;
  appendBase64(bytes, text);
  for (std::size_t step : {1u, 3u, 4u, 61u, 4096u}) {
    std::string decoded;
    Base64Decoder decoder([&decoded](const char* data, std::size_t size) {
      decoded.append(data, size);
      return true;
    });
    bool ok = true;
    for (std::size_t i = 0; i < text.size(); i += step) {
      ok = decoder.feed(text.data() + i, std::min(step, text.size() - i)) && ok;
    }
    EXPECT_TRUE(ok && decoder.finish()) << step;
    EXPECT_EQ(decoded, bytes) << step;
  }
}

TEST(Base64Decoder, StartsAgainAfterRestart) {
  std::string decoded;
  Base64Decoder decoder([&decoded](const char* data, std::size_t size) {
    decoded.append(data, size);
    return true;
  });
  EXPECT_FALSE(decoder.feed("a$b=", 4));
  decoder.restart();
  decoded.clear();
  EXPECT_TRUE(decoder.feed("aGk=", 4) && decoder.finish());
  EXPECT_EQ(decoded, "hi");
}

}  // namespace
}  // namespace vesk
