#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crypto/age_failure.h"

namespace vesk {

inline constexpr std::string_view kAgeVersionLine = "age-encryption.org/v1";
inline constexpr std::size_t kAgeFileKeySize = 16;
inline constexpr std::size_t kAgeMacSize = 32;

// One recipient stanza of an age header: "-> TYPE ARG..." and a base64 body.
struct AgeStanza {
  std::string type;
  std::vector<std::string> arguments;
  std::string body;  // decoded
};

struct AgeHeader {
  std::vector<AgeStanza> stanzas;
  std::string mac;                // decoded, 32 bytes
  std::size_t macCoverage = 0;    // the header's bytes the MAC covers: up to and with "---"
  std::size_t payloadOffset = 0;  // where the payload (its nonce first) starts
};

// Reads the header at the start of an age file. It must follow age's grammar exactly: the version
// line, at least one stanza, arguments of visible ASCII separated by single spaces, bodies in
// canonical unpadded base64 of full 64-column lines ending with a shorter one, the MAC line, all
// with line feeds only. Failures: kUnsupported (not an age file, armored, another version) or
// kDamagedHeader (anything else, a file cut inside its header included). Reads nothing beyond the
// header and allocates no more than its size (pure).
AgeResult parseAgeHeader(std::string_view file, AgeHeader& header);

// The header's text up to and with "---", which the MAC covers (pure).
std::string formatAgeHeaderStart(const std::vector<AgeStanza>& stanzas);

// The header's MAC: HMAC-SHA-256 under a key derived from the file key ("header").
Outcome ageHeaderMac(std::string_view fileKey, std::string_view headerStart, std::string& mac);

// The whole header: its start, " ", the MAC in base64 and a line feed (pure).
std::string formatAgeHeader(std::string_view headerStart, std::string_view mac);

}  // namespace vesk
