/*
 * Turns bytes into checksummed bech32 text and back by regrouping bits, 8 to 5 when encoding and 5
 * to 8 when decoding. Both directions feed polymod the same sequence: the expanded human part, the
 * data groups, then six checksum groups. The encoder picks those six so that the result is 1, and
 * the decoder accepts no other result.
 */
#include "crypto/bech32.h"

#include <cstdint>
#include <vector>

namespace vesk {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kChecksumLength = 6;

// Keeps a 30-bit remainder: each step shifts in 5 bits, and the 5 bits pushed out at the top
// select which generators are XORed back in.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::uint32_t kGenerator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                          0x2a1462b3};
  std::uint32_t checksum = 1;
  for (std::uint8_t value : values) {
    const std::uint32_t top = checksum >> 25;
    checksum = ((checksum & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) checksum ^= kGenerator[i];
    }
  }
  return checksum;
}

// Gives the high 3 bits of each character, a zero, then the low 5 bits: "age" becomes 3 3 3 0 1 7
// 5. decodeBech32 relies on this length, 2n + 1, to find the data.
std::vector<std::uint8_t> expandedHumanPart(std::string_view humanPart) {
  std::vector<std::uint8_t> values;
  values.reserve(humanPart.size() * 2 + 1);
  for (char c : humanPart) values.push_back(static_cast<std::uint8_t>(c) >> 5);
  values.push_back(0);
  for (char c : humanPart) values.push_back(static_cast<std::uint8_t>(c) & 31);
  return values;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string encodeBech32(std::string_view humanPart, std::string_view bytes) {
  std::vector<std::uint8_t> groups;
  groups.reserve(bytes.size() * 8 / 5 + 1);
  unsigned accumulator = 0;
  int bits = 0;
  for (char byte : bytes) {
    // At most 4 bits wait from the byte before, so 12 bits hold all that is still needed.
    accumulator = ((accumulator << 8) | static_cast<std::uint8_t>(byte)) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 31));
    }
  }
  // Pads the last group with zero bits on the right: the single byte 0xff gives 31, then its
  // remaining 111 becomes 11100, or 28.
  if (bits > 0) groups.push_back(static_cast<std::uint8_t>((accumulator << (5 - bits)) & 31));

  std::vector<std::uint8_t> values = expandedHumanPart(humanPart);
  values.insert(values.end(), groups.begin(), groups.end());
  // Zeros stand in for the checksum while the remainder it must cancel is computed.
  values.insert(values.end(), kChecksumLength, 0);
  const std::uint32_t checksum = polymod(values) ^ 1;

  std::string text(humanPart);
  text += '1';
  for (std::uint8_t group : groups) text += kCharset[group];
  for (std::size_t i = 0; i < kChecksumLength; ++i) {
    text += kCharset[(checksum >> (5 * (kChecksumLength - 1 - i))) & 31];
  }
  return text;
}

std::optional<Bech32Text> decodeBech32(std::string_view text) {
  bool hasLower = false;
  bool hasUpper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return std::nullopt;
    hasLower = hasLower || (c >= 'a' && c <= 'z');
    hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
  }
  if (hasLower && hasUpper) return std::nullopt;
  // The last "1" separates, since the data alphabet has none while the human part may.
  const std::size_t separator = text.rfind('1');
  if (separator == std::string_view::npos || separator == 0 ||
      text.size() - separator - 1 < kChecksumLength) {
    return std::nullopt;
  }

  Bech32Text decoded;
  for (char c : text.substr(0, separator)) decoded.humanPart += lower(c);
  std::vector<std::uint8_t> values = expandedHumanPart(decoded.humanPart);
  for (char c : text.substr(separator + 1)) {
    const std::size_t value = kCharset.find(lower(c));
    if (value == std::string_view::npos) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(value));
  }
  if (polymod(values) != 1) return std::nullopt;

  const std::size_t dataStart = decoded.humanPart.size() * 2 + 1;
  const std::size_t dataEnd = values.size() - kChecksumLength;
  unsigned accumulator = 0;
  int bits = 0;
  for (std::size_t i = dataStart; i < dataEnd; ++i) {
    // Up to 7 bits wait here and 5 arrive, so 12 bits suffice again.
    accumulator = ((accumulator << 5) | values[i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      decoded.bytes += static_cast<char>((accumulator >> bits) & 0xff);
    }
  }
  // What is left over must be padding: fewer than 5 bits, all zero.
  if (bits >= 5 || (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  return decoded;
}

}  // namespace vesk
