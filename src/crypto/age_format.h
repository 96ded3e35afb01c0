#pragma once

#include <string>
#include <string_view>

#include "common/outcome.h"
#include "crypto/age_failure.h"
#include "crypto/age_keys.h"
#include "crypto/age_scrypt.h"

namespace vesk {

// Whole files in age's binary format (age-encryption.org/v1), to an X25519 recipient or with a
// passphrase. Notes are small, so files are built and read in memory; reading allocates no more
// than the file's size.

// Whether some bytes begin as a binary age file does ("age-encryption.org/v1\n") (pure).
bool isAgeFile(std::string_view bytes);

// The age file that only the recipient's identity opens.
Outcome encryptTo(const AgeRecipient& recipient, std::string_view plaintext, std::string& file);

// The age file that the passphrase opens; scrypt with 2^workFactor iterations.
Outcome encryptWithPassphrase(std::string_view passphrase, std::string_view plaintext,
                              std::string& file, int workFactor = kDefaultScryptWorkFactor);

// Decrypts a whole file. `plaintext` is set only on success: a file that fails at any point,
// the last chunk included, gives nothing. Failures: kNoMatch (not for this identity, or
// encrypted with a passphrase), kUnsupported, kDamagedHeader, kHeaderMac, kDamagedPayload,
// kCutShort.
AgeResult decryptWith(const AgeIdentity& identity, std::string_view file, std::string& plaintext);

// As decryptWith, for a file encrypted with a passphrase: kWrongPassphrase when it does not open
// it, kNoMatch when the file is for a key instead.
AgeResult decryptWithPassphrase(std::string_view passphrase, std::string_view file,
                                std::string& plaintext);

}  // namespace vesk
