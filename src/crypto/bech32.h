#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Bech32 (BIP 173, the original checksum) as age writes its keys: "age1..." recipients and
// "AGE-SECRET-KEY-1..." identities. Without BIP 173's 90-character limit, as age.

struct Bech32Text {
  std::string humanPart;  // lower case, before the last "1"
  std::string bytes;      // the data, 8 bits a byte
};

// The lower-case bech32 text of some bytes under a lower-case human-readable part (pure).
std::string encodeBech32(std::string_view humanPart, std::string_view bytes);

// Reads bech32 text: all upper case or all lower case, a valid checksum, and data whose 5-bit
// groups carry whole bytes with zero padding bits. Nothing for any other text (pure).
std::optional<Bech32Text> decodeBech32(std::string_view text);

}  // namespace vesk
