/*
 * Converts between bytes and base64 text on top of OpenSSL's block functions, adding the size
 * arithmetic and strictness those leave to the caller. Encoding grows the output string once and
 * writes into it directly, while decoding strips line breaks, checks the text, and only then hands
 * it over.
 */
#include "remote/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace vesk {
namespace {

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

void appendBase64(std::string_view bytes, std::string& out) {
  // EVP_EncodeBlock takes an int length: large notes go in pieces, a multiple of 3 bytes each so
  // that no padding falls in between.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  const std::size_t start = out.size();
  // Each started group of 3 bytes takes 4 characters, and the extra byte holds the terminating NUL
  // that EVP_EncodeBlock writes. For 4 bytes that is 4 * 2 + 1 = 9; the next piece overwrites the
  // NUL, and the final resize drops the last one.
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  auto* cursor = reinterpret_cast<unsigned char*>(out.data() + start);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, bytes.size() - offset);
    cursor += EVP_EncodeBlock(cursor, reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                              static_cast<int>(length));
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(cursor) - out.data()));
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') compact += c;
  }
  if (compact.size() % 4 != 0 || compact.size() / 4 * 3 > INT_MAX) return std::nullopt;
  std::size_t padding = 0;
  // At most two "=" count as padding. A third, as in "T===", is left for the alphabet check below,
  // which rejects it.
  while (padding < 2 && padding < compact.size() && compact[compact.size() - 1 - padding] == '=') {
    ++padding;
  }
  for (std::size_t i = 0; i + padding < compact.size(); ++i) {
    if (!inAlphabet(compact[i])) return std::nullopt;
  }
  std::string decoded(compact.size() / 4 * 3, '\0');
  // The text is checked above; EVP_DecodeBlock decodes whole groups, padding as zero bytes.
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(compact.data()),
                                     static_cast<int>(compact.size()));
  if (length < 0 || static_cast<std::size_t>(length) != decoded.size()) return std::nullopt;
  // Padding was decoded as zero bytes, so it is cut off here: "TQ==" decodes to 3 bytes, and
  // removing 2 leaves the single byte "M".
  decoded.resize(decoded.size() - padding);
  return decoded;
}

}  // namespace vesk
