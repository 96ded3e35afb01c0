#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "crypto/crypto_primitives.h"

namespace vesk {

// An age X25519 recipient: the public half of a key pair, written "age1...".
class AgeRecipient {
 public:
  // Reads "age1..." (bech32, one case); a failure for anything else.
  static Outcome parse(std::string_view text, AgeRecipient& recipient);
  static AgeRecipient fromPublicKey(std::string publicKey);
  std::string text() const;
  std::string_view publicKey() const { return publicKey_; }

 private:
  std::string publicKey_;
};

// An age X25519 identity: the secret half, written "AGE-SECRET-KEY-1...". Its secret is wiped
// from memory when it goes.
class AgeIdentity {
 public:
  static Outcome generate(AgeIdentity& identity);
  // Reads "AGE-SECRET-KEY-1..." (bech32, one case); a failure for anything else.
  static Outcome parse(std::string_view text, AgeIdentity& identity);
  std::string text() const;
  AgeRecipient recipient() const { return AgeRecipient::fromPublicKey(publicKey_); }
  std::string_view secretKey() const { return secretKey_.view(); }
  std::string_view publicKey() const { return publicKey_; }

 private:
  Outcome setSecretKey(std::string_view secretKey);

  SecretBytes secretKey_;
  std::string publicKey_;
};

// An identity file as age-keygen writes it: "# created: TIME" (RFC 3339, UTC), "# public key:
// age1...", then the identity, each line ending in a line feed (pure).
std::string identityFileText(const AgeIdentity& identity, std::time_t created);

// Reads an identity file: lines starting with "#" and blank lines are skipped (a carriage return
// before a line feed is allowed); exactly one identity must remain.
Outcome parseIdentityFile(std::string_view text, AgeIdentity& identity);

}  // namespace vesk
