/*
 * Reads and writes age X25519 keys as bech32 text, and the key file that holds one identity.
 * AgeIdentity::generate and AgeIdentity::parse both end in setSecretKey, which derives the public
 * half, so the two halves stay a pair. parseIdentityFile picks the one key line out of a file and
 * leaves its decoding to AgeIdentity::parse.
 */
#include "crypto/age_keys.h"

#include <time.h>

#include "common/text.h"
#include "crypto/bech32.h"

namespace vesk {
namespace {

constexpr std::string_view kRecipientPart = "age";
// Lower case, though identities are written in upper case: parse relies on decodeBech32 giving the
// human part in lower case.
constexpr std::string_view kIdentityPart = "age-secret-key-";

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

Outcome AgeRecipient::parse(std::string_view text, AgeRecipient& recipient) {
  std::optional<Bech32Text> decoded = decodeBech32(text);
  if (!decoded || decoded->humanPart != kRecipientPart || decoded->bytes.size() != kX25519KeySize) {
    return Outcome::failure("not an age recipient (age1...)");
  }
  recipient.publicKey_ = std::move(decoded->bytes);
  return Outcome::success();
}

// The bytes are taken without a check of their length, unlike in parse, so the caller must pass a
// 32-byte key.
AgeRecipient AgeRecipient::fromPublicKey(std::string publicKey) {
  AgeRecipient recipient;
  recipient.publicKey_ = std::move(publicKey);
  return recipient;
}

std::string AgeRecipient::text() const { return encodeBech32(kRecipientPart, publicKey_); }

Outcome AgeIdentity::generate(AgeIdentity& identity) {
  SecretBytes secretKey;
  if (Outcome random = randomBytes(kX25519KeySize, secretKey.bytes()); !random) return random;
  return identity.setSecretKey(secretKey.view());
}

Outcome AgeIdentity::parse(std::string_view text, AgeIdentity& identity) {
  std::optional<Bech32Text> decoded = decodeBech32(text);
  const Outcome notIdentity = Outcome::failure("not an age identity (AGE-SECRET-KEY-1...)");
  if (!decoded) return notIdentity;
  // Moved into SecretBytes before the checks, so that the bytes of a rejected text are held there
  // too. Only `bytes` is moved out; `humanPart` can still be read below.
  SecretBytes secretKey(std::move(decoded->bytes));
  if (decoded->humanPart != kIdentityPart || secretKey.bytes().size() != kX25519KeySize) {
    return notIdentity;
  }
  return identity.setSecretKey(secretKey.view());
}

Outcome AgeIdentity::setSecretKey(std::string_view secretKey) {
  std::string publicKey;
  // Derived before either member is assigned, so a failure leaves the identity as it was.
  if (Outcome derived = x25519PublicKey(secretKey, publicKey); !derived) return derived;
  secretKey_ = SecretBytes(std::string(secretKey));
  publicKey_ = std::move(publicKey);
  return Outcome::success();
}

std::string AgeIdentity::text() const {
  SecretBytes lower(encodeBech32(kIdentityPart, secretKey_.view()));
  return upperCase(lower.bytes());
}

std::string identityFileText(const AgeIdentity& identity, std::time_t created) {
  struct tm parts {};
  char stamp[32] = "";
  // A time that gmtime_r cannot convert leaves the stamp empty; the line is still a comment to
  // parseIdentityFile. Time 0 gives 1970-01-01T00:00:00Z.
  if (gmtime_r(&created, &parts) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  }
  return std::string("# created: ") + stamp + "\n# public key: " + identity.recipient().text() +
         "\n" + identity.text() + "\n";
}

Outcome parseIdentityFile(std::string_view text, AgeIdentity& identity) {
  bool found = false;
  for (const std::string_view line : textLines(text)) {
    if (line.empty() || line.front() == '#') continue;
    // Tested before parsing, so any second key line, even a malformed or repeated one, gets this
    // message. `identity` is already set by then and counts only on success.
    if (found) return Outcome::failure("more than one identity in the key file");
    if (Outcome parsed = AgeIdentity::parse(line, identity); !parsed) {
      return Outcome::failure("the key file holds a line that is " + parsed.reason);
    }
    found = true;
  }
  if (!found) return Outcome::failure("no identity in the key file");
  return Outcome::success();
}

}  // namespace vesk
