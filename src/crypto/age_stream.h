#pragma once

#include <string>
#include <string_view>

#include "crypto/age_failure.h"

namespace vesk {

// age's payload: a 16-byte nonce, then the plaintext in 64 KiB chunks, each sealed with
// ChaCha20-Poly1305 under a key derived from the file key and the nonce (STREAM). A chunk's nonce
// is its number (11 bytes, big-endian) and a last-chunk flag; only the last chunk is short, and
// only an empty payload has an empty chunk.

inline constexpr std::size_t kAgePayloadNonceSize = 16;
inline constexpr std::size_t kAgeChunkSize = 64 * 1024;

// Appends the payload of the plaintext, with the given 16-byte nonce, to `payload`.
Outcome sealAgePayload(std::string_view fileKey, std::string_view nonce, std::string_view plaintext,
                       std::string& payload);

// Decrypts a whole payload (nonce first). `plaintext` is set only when every chunk decrypts and
// the last one ends the payload; on any failure it is left empty. Failures: kDamagedHeader (no
// whole nonce), kDamagedPayload, kCutShort (the last chunk is missing).
AgeResult openAgePayload(std::string_view fileKey, std::string_view payload,
                         std::string& plaintext);

}  // namespace vesk
