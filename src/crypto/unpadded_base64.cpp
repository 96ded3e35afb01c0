#include "crypto/unpadded_base64.h"

#include <openssl/evp.h>

#include <climits>

namespace vesk {
namespace {

// The value of a base64 character, or -1 for any other character.
int sextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encodeUnpaddedBase64(std::string_view bytes) {
  // age's texts are short (a key share, a MAC, a wrapped file key): one call does.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::optional<std::string> decodeUnpaddedBase64(std::string_view text) {
  // A lone character in the last group would carry 6 bits: no byte.
  if (text.size() % 4 == 1 || text.size() / 4 * 3 > INT_MAX / 2) return std::nullopt;
  for (char c : text) {
    if (sextetOf(c) < 0) return std::nullopt;
  }
  const std::size_t tail = text.size() % 4;
  // Two trailing characters carry one byte (4 bits spare), three carry two bytes (2 bits spare).
  if (tail == 2 && (sextetOf(text.back()) & 0x0f) != 0) return std::nullopt;
  if (tail == 3 && (sextetOf(text.back()) & 0x03) != 0) return std::nullopt;

  std::string padded(text);
  if (tail != 0) padded.append(4 - tail, '=');
  std::string decoded(padded.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(padded.data()),
                                     static_cast<int>(padded.size()));
  if (length < 0 || static_cast<std::size_t>(length) != decoded.size()) return std::nullopt;
  // EVP_DecodeBlock gives the padding as zero bytes.
  decoded.resize(text.size() * 3 / 4);
  return decoded;
}

}  // namespace vesk
