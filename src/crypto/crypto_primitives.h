#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/outcome.h"

namespace vesk {

// The primitives age is built from, each a thin layer over OpenSSL 3's libcrypto. Byte strings
// travel as std::string; every libcrypto result is checked.

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kChaChaKeySize = 32;
inline constexpr std::size_t kChaChaNonceSize = 12;
inline constexpr std::size_t kPoly1305TagSize = 16;
inline constexpr std::size_t kSha256Size = 32;

// Bytes that hold a secret (a key, a file key, a passphrase's copy): wiped when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes& other) = default;
  SecretBytes& operator=(const SecretBytes& other);
  ~SecretBytes();

  std::string& bytes() { return bytes_; }
  const std::string& bytes() const { return bytes_; }
  std::string_view view() const { return bytes_; }

 private:
  std::string bytes_;
};

// Wipes a string's bytes in place (OPENSSL_cleanse), for buffers that held a secret.
void wipe(std::string& bytes);

// Bytes from the system's random source.
Outcome randomBytes(std::size_t count, std::string& bytes);

// HKDF-SHA-256: extract with the salt (empty for none), expand with the info, `length` bytes.
Outcome hkdfSha256(std::string_view key, std::string_view salt, std::string_view info,
                   std::size_t length, std::string& derived);

// HMAC-SHA-256 of the data under the key.
Outcome hmacSha256(std::string_view key, std::string_view data, std::string& mac);

// The public key of an X25519 secret key (32 bytes each).
Outcome x25519PublicKey(std::string_view secretKey, std::string& publicKey);

// The X25519 shared secret of a secret key and a peer's public key; a failure when the result is
// all zero (the peer's key is of low order) or the keys are not 32 bytes.
Outcome x25519SharedSecret(std::string_view secretKey, std::string_view peerPublicKey,
                           std::string& shared);

// scrypt with r = 8 and p = 1 and N = 2^logN, `length` bytes; memory is allowed for that N.
Outcome scryptKey(std::string_view passphrase, std::string_view salt, int logN, std::size_t length,
                  std::string& key);

// ChaCha20-Poly1305 under one key, for many messages with their own nonces (RFC 8439, no
// associated data).
class ChaChaPoly {
 public:
  // The key must be 32 bytes; a wrong size or a libcrypto failure makes every call fail.
  explicit ChaChaPoly(std::string_view key);
  ChaChaPoly(const ChaChaPoly&) = delete;
  ChaChaPoly& operator=(const ChaChaPoly&) = delete;
  ~ChaChaPoly();

  // Appends the ciphertext and its 16-byte tag to `sealed`.
  Outcome seal(std::string_view nonce, std::string_view plaintext, std::string& sealed);
  // Appends the plaintext to `plaintext` when the tag is right; false, and nothing appended,
  // for a wrong tag, a short input or any failure.
  bool open(std::string_view nonce, std::string_view sealed, std::string& plaintext);

 private:
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context_;
  unsigned char key_[kChaChaKeySize];
  bool ok_;
};

}  // namespace vesk
