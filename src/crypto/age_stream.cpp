#include "crypto/age_stream.h"

#include "crypto/crypto_primitives.h"

namespace vesk {
namespace {

constexpr std::size_t kSealedChunkSize = kAgeChunkSize + kPoly1305TagSize;

// The nonce of chunk `index`: the index big-endian in 11 bytes, then 1 for the last chunk.
std::string chunkNonce(std::uint64_t index, bool last) {
  std::string nonce(kChaChaNonceSize, '\0');
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[10 - i] = static_cast<char>((index >> (8 * i)) & 0xff);
  }
  nonce[11] = last ? 1 : 0;
  return nonce;
}

Outcome payloadKey(std::string_view fileKey, std::string_view nonce, SecretBytes& key) {
  return hkdfSha256(fileKey, nonce, "payload", kChaChaKeySize, key.bytes());
}

AgeResult damagedPayload() {
  return AgeResult::fail(AgeFailure::kDamagedPayload, "damaged: its content does not decrypt");
}

AgeResult cutShort() { return AgeResult::fail(AgeFailure::kCutShort, "cut short"); }

}  // namespace

Outcome sealAgePayload(std::string_view fileKey, std::string_view nonce, std::string_view plaintext,
                       std::string& payload) {
  if (nonce.size() != kAgePayloadNonceSize) return Outcome::failure("a payload nonce of 16 bytes");
  SecretBytes key;
  if (Outcome derived = payloadKey(fileKey, nonce, key); !derived) return derived;
  ChaChaPoly cipher(key.view());
  const std::size_t chunks =
      plaintext.empty() ? 1 : (plaintext.size() + kAgeChunkSize - 1) / kAgeChunkSize;
  payload.reserve(payload.size() + nonce.size() + plaintext.size() + chunks * kPoly1305TagSize);
  payload += nonce;
  for (std::size_t index = 0; index < chunks; ++index) {
    const std::string_view chunk = plaintext.substr(index * kAgeChunkSize, kAgeChunkSize);
    if (Outcome sealed = cipher.seal(chunkNonce(index, index + 1 == chunks), chunk, payload);
        !sealed) {
      return sealed;
    }
  }
  return Outcome::success();
}

AgeResult openAgePayload(std::string_view fileKey, std::string_view payload,
                         std::string& plaintext) {
  plaintext.clear();
  if (payload.size() < kAgePayloadNonceSize) {
    return AgeResult::fail(AgeFailure::kDamagedHeader, "cut short after its header");
  }
  const std::string_view nonce = payload.substr(0, kAgePayloadNonceSize);
  std::string_view rest = payload.substr(kAgePayloadNonceSize);
  SecretBytes key;
  if (Outcome derived = payloadKey(fileKey, nonce, key); !derived) {
    return AgeResult::fail(AgeFailure::kDamagedPayload, derived.reason);
  }
  ChaChaPoly cipher(key.view());
  // The plaintext is never larger than what it came from: no allocation beyond the input.
  plaintext.reserve(rest.size());
  const auto fail = [&plaintext](AgeResult why) {
    wipe(plaintext);
    plaintext.clear();
    return why;
  };
  for (std::uint64_t index = 0;; ++index) {
    if (rest.empty()) return fail(cutShort());
    if (rest.size() > kSealedChunkSize) {
      // More follows: this chunk cannot be the last.
      if (!cipher.open(chunkNonce(index, false), rest.substr(0, kSealedChunkSize), plaintext)) {
        return fail(damagedPayload());
      }
      rest.remove_prefix(kSealedChunkSize);
      continue;
    }
    if (cipher.open(chunkNonce(index, true), rest, plaintext)) {
      // An empty last chunk is allowed only as the whole of an empty payload.
      if (rest.size() == kPoly1305TagSize && index != 0) return fail(damagedPayload());
      return AgeResult::success();
    }
    // A chunk that opens as a middle one but ends the file: the rest of the file is missing.
    std::string discarded;
    const bool middleChunk = cipher.open(chunkNonce(index, false), rest, discarded);
    wipe(discarded);
    return fail(middleChunk ? cutShort() : damagedPayload());
  }
}

}  // namespace vesk
