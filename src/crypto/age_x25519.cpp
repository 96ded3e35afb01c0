/*
 * Wraps a file key to an X25519 public key and unwraps it with the matching identity. Both
 * directions meet in wrapKey: the sender comes with a fresh ephemeral secret, the receiver with
 * its own secret and the share from the stanza. checkX25519Stanza has to pass before
 * unwrapWithIdentity, which reads the first argument unconditionally and turns an undecodable
 * share into an empty one.
 */
#include "crypto/age_x25519.h"

#include "crypto/unpadded_base64.h"

namespace vesk {
namespace {

constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
// A constant nonce is enough because each wrapping key comes from a new ephemeral secret and seals
// a single message.
const std::string kZeroNonce(kChaChaNonceSize, '\0');

Outcome wrapKey(std::string_view shared, std::string_view share, std::string_view publicKey,
                SecretBytes& key) {
  // The share goes first, then the recipient's key, 64 bytes in all; both sides must keep this
  // order or they derive different keys.
  std::string salt(share);
  salt += publicKey;
  return hkdfSha256(shared, salt, kX25519Label, kChaChaKeySize, key.bytes());
}

}  // namespace

Outcome wrapForRecipient(const AgeRecipient& recipient, std::string_view fileKey,
                         AgeStanza& stanza) {
  SecretBytes ephemeral;
  std::string share;
  SecretBytes shared;
  SecretBytes key;
  Outcome step = randomBytes(kX25519KeySize, ephemeral.bytes());
  if (step) step = x25519PublicKey(ephemeral.view(), share);
  if (step) step = x25519SharedSecret(ephemeral.view(), recipient.publicKey(), shared.bytes());
  if (step) step = wrapKey(shared.view(), share, recipient.publicKey(), key);
  if (!step) return step;
  stanza.type = kX25519StanzaType;
  stanza.arguments = {encodeUnpaddedBase64(share)};
  // seal appends, so a body left from earlier use would end up in front of the new one.
  stanza.body.clear();
  ChaChaPoly cipher(key.view());
  return cipher.seal(kZeroNonce, fileKey, stanza.body);
}

AgeResult checkX25519Stanza(const AgeStanza& stanza) {
  if (stanza.arguments.size() != 1) {
    return AgeResult::fail(AgeFailure::kDamagedHeader,
                           "damaged: an X25519 recipient line with other than one argument");
  }
  const std::optional<std::string> share = decodeUnpaddedBase64(stanza.arguments[0]);
  if (!share || share->size() != kX25519KeySize) {
    return AgeResult::fail(AgeFailure::kDamagedHeader, "damaged: a malformed X25519 share");
  }
  if (stanza.body.size() != kAgeFileKeySize + kPoly1305TagSize) {
    return AgeResult::fail(AgeFailure::kDamagedHeader,
                           "damaged: an X25519 recipient body of the wrong size");
  }
  return AgeResult::success();
}

AgeResult unwrapWithIdentity(const AgeIdentity& identity, const AgeStanza& stanza, bool& opened,
                             SecretBytes& fileKey) {
  opened = false;
  const std::string share = decodeUnpaddedBase64(stanza.arguments.at(0)).value_or("");
  SecretBytes shared;
  if (!x25519SharedSecret(identity.secretKey(), share, shared.bytes())) {
    return AgeResult::fail(AgeFailure::kDamagedHeader,
                           "damaged: an X25519 share of low order (no key can agree on it)");
  }
  SecretBytes key;
  if (Outcome derived = wrapKey(shared.view(), share, identity.publicKey(), key); !derived) {
    return AgeResult::fail(AgeFailure::kDamagedHeader, derived.reason);
  }
  ChaChaPoly cipher(key.view());
  fileKey.bytes().clear();
  // A wrong tag leaves `opened` false while the call still succeeds: a stanza for another identity
  // is not damage.
  opened = cipher.open(kZeroNonce, stanza.body, fileKey.bytes());
  return AgeResult::success();
}

}  // namespace vesk
