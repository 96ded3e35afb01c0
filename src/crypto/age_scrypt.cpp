/*
 * Wraps a file key under a passphrase and unwraps it, as an age scrypt stanza. Both directions
 * derive the same key through passphraseKey, from the passphrase, the stanza's salt and its work
 * factor. checkScryptStanza must accept a stanza before unwrapWithPassphrase sees it, since
 * unwrapping repeats none of the checks and the work factor sets the cost of the derivation.
 */
#include "crypto/age_scrypt.h"

#include <string>

#include "crypto/unpadded_base64.h"

namespace vesk {
namespace {

constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kSaltSize = 16;
// A fixed nonce suffices because each wrap draws a new random salt, and the key derived from it
// seals a single file key.
const std::string kZeroNonce(kChaChaNonceSize, '\0');

Outcome passphraseKey(std::string_view passphrase, std::string_view salt, int workFactor,
                      SecretBytes& key) {
  std::string labelledSalt(kScryptLabel);
  labelledSalt += salt;
  return scryptKey(passphrase, labelledSalt, workFactor, kChaChaKeySize, key.bytes());
}

// The work factor as age writes it: decimal digits, no sign, no leading zero; -1 when it is not.
// Three digits or more read as 100, above any work factor that is read.
int parseWorkFactor(std::string_view text) {
  if (text.empty() || text[0] == '0') return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // Stops growing once it reaches 100, so a long run of digits cannot overflow the int while the
    // loop still checks every character. "18" goes 1, 18; "1000" goes 1, 10, 100, 100.
    value = value < 100 ? value * 10 + (c - '0') : value;
  }
  return text.size() > 2 ? 100 : value;
}

}  // namespace

Outcome wrapWithPassphrase(std::string_view passphrase, int workFactor, std::string_view fileKey,
                           AgeStanza& stanza) {
  // The same upper limit as in checkScryptStanza, so no file is written that could not be read
  // back.
  if (workFactor < 1 || workFactor > kMaxScryptWorkFactor) {
    return Outcome::failure("a scrypt work factor from 1 to " +
                            std::to_string(kMaxScryptWorkFactor));
  }
  std::string salt;
  SecretBytes key;
  Outcome step = randomBytes(kSaltSize, salt);
  if (step) step = passphraseKey(passphrase, salt, workFactor, key);
  if (!step) return step;
  stanza.type = kScryptStanzaType;
  stanza.arguments = {encodeUnpaddedBase64(salt), std::to_string(workFactor)};
  // Cleared because seal appends to its output. The 16-byte file key and its 16-byte tag then make
  // the 32 bytes that checkScryptStanza expects.
  stanza.body.clear();
  ChaChaPoly cipher(key.view());
  return cipher.seal(kZeroNonce, fileKey, stanza.body);
}

AgeResult checkScryptStanza(const AgeStanza& stanza) {
  if (stanza.arguments.size() != 2) {
    return AgeResult::fail(AgeFailure::kDamagedHeader,
                           "damaged: a passphrase recipient line with other than two arguments");
  }
  const std::optional<std::string> salt = decodeUnpaddedBase64(stanza.arguments[0]);
  if (!salt || salt->size() != kSaltSize) {
    return AgeResult::fail(AgeFailure::kDamagedHeader, "damaged: a malformed scrypt salt");
  }
  const int workFactor = parseWorkFactor(stanza.arguments[1]);
  // Catches the -1 of a malformed number. One that is well formed but too large, such as "23", is
  // told apart below as unsupported rather than damaged.
  if (workFactor < 1) {
    return AgeResult::fail(AgeFailure::kDamagedHeader, "damaged: a malformed scrypt work factor");
  }
  if (workFactor > kMaxScryptWorkFactor) {
    return AgeResult::fail(AgeFailure::kUnsupported,
                           "encrypted with a passphrase work factor above " +
                               std::to_string(kMaxScryptWorkFactor) + ", which is not read");
  }
  if (stanza.body.size() != kAgeFileKeySize + kPoly1305TagSize) {
    return AgeResult::fail(AgeFailure::kDamagedHeader,
                           "damaged: a passphrase recipient body of the wrong size");
  }
  return AgeResult::success();
}

AgeResult unwrapWithPassphrase(std::string_view passphrase, const AgeStanza& stanza,
                               SecretBytes& fileKey) {
  const std::string salt = decodeUnpaddedBase64(stanza.arguments.at(0)).value_or("");
  const int workFactor = parseWorkFactor(stanza.arguments.at(1));
  SecretBytes key;
  if (Outcome derived = passphraseKey(passphrase, salt, workFactor, key); !derived) {
    return AgeResult::fail(AgeFailure::kUnsupported, derived.reason);
  }
  ChaChaPoly cipher(key.view());
  // open appends as well, so bytes left from an earlier use would end up in front of the file key.
  fileKey.bytes().clear();
  // The tag fails alike for a wrong passphrase and for a salt, work factor or body altered within
  // its valid form, so those changes are also reported as a wrong passphrase.
  if (!cipher.open(kZeroNonce, stanza.body, fileKey.bytes())) {
    return AgeResult::fail(AgeFailure::kWrongPassphrase, "wrong passphrase");
  }
  return AgeResult::success();
}

}  // namespace vesk
