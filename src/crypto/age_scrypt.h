#pragma once

#include <string_view>

#include "crypto/age_failure.h"
#include "crypto/age_header.h"
#include "crypto/crypto_primitives.h"

namespace vesk {

// age's passphrase stanza: "-> scrypt SALT LOG2N", the file key sealed under a key that scrypt
// derives from the passphrase. It must be a file's only stanza.

inline constexpr std::string_view kScryptStanzaType = "scrypt";
// age's own default: about a second and 256 MiB on a current machine.
inline constexpr int kDefaultScryptWorkFactor = 18;
// The largest work factor read, as age (4 GiB): a larger one is refused rather than let a file
// make the program run for minutes or exhaust memory.
inline constexpr int kMaxScryptWorkFactor = 22;

// A stanza that gives the file key to whoever knows the passphrase; work factors from 1 to the
// largest that is read.
Outcome wrapWithPassphrase(std::string_view passphrase, int workFactor, std::string_view fileKey,
                           AgeStanza& stanza);

// Checks a scrypt stanza's form: a 16-byte salt, a decimal work factor without leading zeros, a
// 32-byte body (kDamagedHeader); a work factor above the largest read is kUnsupported (pure).
AgeResult checkScryptStanza(const AgeStanza& stanza);

// Opens a checked scrypt stanza: kWrongPassphrase when the passphrase does not open it.
AgeResult unwrapWithPassphrase(std::string_view passphrase, const AgeStanza& stanza,
                               SecretBytes& fileKey);

}  // namespace vesk
