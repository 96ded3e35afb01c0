/*
 * Builds and opens whole age files in memory: a header that carries the wrapped file key, then a
 * payload sealed under a key derived from it. Encrypting draws a random file key, wraps it into a
 * single stanza and passes both to encryptWithFileKey. Decrypting keeps a fixed order: readHeader
 * checks the form, a stanza yields the file key, and openWithFileKey checks the MAC before it
 * touches the payload. The X25519 and passphrase paths differ in how they wrap and unwrap the file
 * key and share the steps around that.
 */
#include "crypto/age_format.h"

#include <openssl/crypto.h>

#include <vector>

#include "crypto/age_header.h"
#include "crypto/age_stream.h"
#include "crypto/age_x25519.h"

namespace vesk {
namespace {

Outcome encryptWithFileKey(std::string_view fileKey, const std::vector<AgeStanza>& stanzas,
                           std::string_view plaintext, std::string& file) {
  const std::string headerStart = formatAgeHeaderStart(stanzas);
  std::string mac;
  std::string nonce;
  Outcome step = ageHeaderMac(fileKey, headerStart, mac);
  if (step) step = randomBytes(kAgePayloadNonceSize, nonce);
  if (!step) return step;
  // The header replaces whatever the string held and sealAgePayload appends to it, so these two
  // calls cannot trade places. If sealing fails, the string already holds the header, so its
  // content counts only on success.
  file = formatAgeHeader(headerStart, mac);
  return sealAgePayload(fileKey, nonce, plaintext, file);
}

// Parses the header and checks the form of every stanza of a type vesk knows, whichever
// identity will open the file, so that a malformed file fails the same way for every reader.
AgeResult readHeader(std::string_view file, AgeHeader& header) {
  if (AgeResult parsed = parseAgeHeader(file, header); !parsed) return parsed;
  for (const AgeStanza& stanza : header.stanzas) {
    // Stays ok for a stanza of any other type, so a file that also has recipients of unknown types
    // can still be read.
    AgeResult checked;
    if (stanza.type == kX25519StanzaType) checked = checkX25519Stanza(stanza);
    if (stanza.type == kScryptStanzaType) {
      checked = checkScryptStanza(stanza);
      // A passphrase stanza beside others would let whoever holds another key change the file
      // while it still opens with the passphrase.
      if (checked && header.stanzas.size() != 1) {
        checked = AgeResult::fail(AgeFailure::kDamagedHeader,
                                  "damaged: a passphrase recipient beside other recipients");
      }
    }
    if (!checked) return checked;
  }
  return AgeResult::success();
}

// Checks the header's MAC with the file key, then decrypts the payload.
AgeResult openWithFileKey(std::string_view file, const AgeHeader& header, std::string_view fileKey,
                          std::string& plaintext) {
  std::string mac;
  if (Outcome computed = ageHeaderMac(fileKey, file.substr(0, header.macCoverage), mac);
      !computed) {
    return AgeResult::fail(AgeFailure::kHeaderMac, computed.reason);
  }
  // parseAgeHeader refuses a stored MAC that is not 32 bytes, so the fixed length stays inside it.
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  if (CRYPTO_memcmp(mac.data(), header.mac.data(), kAgeMacSize) != 0) {
    return AgeResult::fail(AgeFailure::kHeaderMac,
                           "damaged: its header was changed after it was written");
  }
  // The offset is one past a line feed found in the file, so it is at most the file's size and
  // substr cannot throw. A file that ends there gives an empty payload, which openAgePayload
  // reports as cut short.
  return openAgePayload(fileKey, file.substr(header.payloadOffset), plaintext);
}

bool hasStanzaOfType(const AgeHeader& header, std::string_view type) {
  for (const AgeStanza& stanza : header.stanzas) {
    if (stanza.type == type) return true;
  }
  return false;
}

}  // namespace

bool isAgeFile(std::string_view bytes) {
  // Strictly longer than the 21-byte version line, so that the byte after it exists when it is
  // compared below.
  return bytes.size() > kAgeVersionLine.size() &&
         bytes.substr(0, kAgeVersionLine.size()) == kAgeVersionLine &&
         bytes[kAgeVersionLine.size()] == '\n';
}

Outcome encryptTo(const AgeRecipient& recipient, std::string_view plaintext, std::string& file) {
  SecretBytes fileKey;
  std::vector<AgeStanza> stanzas(1);
  Outcome step = randomBytes(kAgeFileKeySize, fileKey.bytes());
  if (step) step = wrapForRecipient(recipient, fileKey.view(), stanzas[0]);
  if (!step) return step;
  return encryptWithFileKey(fileKey.view(), stanzas, plaintext, file);
}

Outcome encryptWithPassphrase(std::string_view passphrase, std::string_view plaintext,
                              std::string& file, int workFactor) {
  SecretBytes fileKey;
  std::vector<AgeStanza> stanzas(1);
  Outcome step = randomBytes(kAgeFileKeySize, fileKey.bytes());
  if (step) step = wrapWithPassphrase(passphrase, workFactor, fileKey.view(), stanzas[0]);
  if (!step) return step;
  return encryptWithFileKey(fileKey.view(), stanzas, plaintext, file);
}

AgeResult decryptWith(const AgeIdentity& identity, std::string_view file, std::string& plaintext) {
  plaintext.clear();
  AgeHeader header;
  if (AgeResult read = readHeader(file, header); !read) return read;
  SecretBytes fileKey;
  bool opened = false;
  for (const AgeStanza& stanza : header.stanzas) {
    if (stanza.type != kX25519StanzaType) continue;
    // A stanza for another key is not a failure: `opened` stays false and the loop tries the next
    // one. A failure ends the read at once.
    if (AgeResult unwrapped = unwrapWithIdentity(identity, stanza, opened, fileKey); !unwrapped) {
      return unwrapped;
    }
    if (opened) break;
  }
  if (!opened) {
    return AgeResult::fail(AgeFailure::kNoMatch,
                           hasStanzaOfType(header, kScryptStanzaType)
                               ? "encrypted with a passphrase, not to this key"
                               : "not encrypted to this key");
  }
  return openWithFileKey(file, header, fileKey.view(), plaintext);
}

AgeResult decryptWithPassphrase(std::string_view passphrase, std::string_view file,
                                std::string& plaintext) {
  plaintext.clear();
  AgeHeader header;
  if (AgeResult read = readHeader(file, header); !read) return read;
  if (!hasStanzaOfType(header, kScryptStanzaType)) {
    return AgeResult::fail(AgeFailure::kNoMatch, "not encrypted with a passphrase");
  }
  SecretBytes fileKey;
  // readHeader has refused a passphrase stanza that stands beside others, so the one found above
  // must be stanza 0.
  if (AgeResult unwrapped = unwrapWithPassphrase(passphrase, header.stanzas[0], fileKey);
      !unwrapped) {
    return unwrapped;
  }
  return openWithFileKey(file, header, fileKey.view(), plaintext);
}

}  // namespace vesk
