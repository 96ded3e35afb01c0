#include "crypto/crypto_primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace vesk {
namespace {

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

using PkeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPointer x25519SecretKey(std::string_view secretKey) {
  if (secretKey.size() != kX25519KeySize) return {nullptr, EVP_PKEY_free};
  return {
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytesOf(secretKey), secretKey.size()),
      EVP_PKEY_free};
}

}  // namespace

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(bytes_); }

void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

Outcome randomBytes(std::size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  if (count > INT_MAX || RAND_bytes(bytesOf(bytes), static_cast<int>(count)) != 1) {
    return Outcome::failure("no random bytes from the system");
  }
  return Outcome::success();
}

Outcome hkdfSha256(std::string_view key, std::string_view salt, std::string_view info,
                   std::size_t length, std::string& derived) {
  // Fetched once: a fetch looks the algorithm up under a lock, which costs more than the
  // derivation of a key. Kept for the life of the program.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return Outcome::failure("HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf),
                                                                    EVP_KDF_CTX_free);
  if (!context) return Outcome::failure("HKDF is not available");
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                      const_cast<char*>(key.data()), key.size());
  // An empty salt is no salt: HKDF then extracts with a zero key of the digest's length.
  if (!salt.empty()) {
    params[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  }
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                      const_cast<char*>(info.data()), info.size());
  params[count] = OSSL_PARAM_construct_end();
  derived.assign(length, '\0');
  if (EVP_KDF_derive(context.get(), bytesOf(derived), length, params) != 1) {
    return Outcome::failure("HKDF failed");
  }
  return Outcome::success();
}

Outcome hmacSha256(std::string_view key, std::string_view data, std::string& mac) {
  mac.assign(kSha256Size, '\0');
  unsigned int length = 0;
  if (key.size() > INT_MAX ||
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(),
           bytesOf(mac), &length) == nullptr ||
      length != kSha256Size) {
    return Outcome::failure("HMAC failed");
  }
  return Outcome::success();
}

Outcome x25519PublicKey(std::string_view secretKey, std::string& publicKey) {
  const PkeyPointer key = x25519SecretKey(secretKey);
  publicKey.assign(kX25519KeySize, '\0');
  std::size_t length = publicKey.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), bytesOf(publicKey), &length) != 1 ||
      length != kX25519KeySize) {
    return Outcome::failure("X25519 failed");
  }
  return Outcome::success();
}

Outcome x25519SharedSecret(std::string_view secretKey, std::string_view peerPublicKey,
                           std::string& shared) {
  const PkeyPointer key = x25519SecretKey(secretKey);
  if (!key || peerPublicKey.size() != kX25519KeySize) return Outcome::failure("X25519 failed");
  const PkeyPointer peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                     bytesOf(peerPublicKey), peerPublicKey.size()),
                         EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  shared.assign(kX25519KeySize, '\0');
  std::size_t length = shared.size();
  // libcrypto refuses an all-zero result (a peer key of low order) itself; checked again below.
  if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), bytesOf(shared), &length) != 1 || length != kX25519KeySize) {
    return Outcome::failure("X25519 failed");
  }
  const std::string zeros(kX25519KeySize, '\0');
  if (CRYPTO_memcmp(shared.data(), zeros.data(), zeros.size()) == 0) {
    return Outcome::failure("X25519 gave an all-zero secret");
  }
  return Outcome::success();
}

Outcome scryptKey(std::string_view passphrase, std::string_view salt, int logN, std::size_t length,
                  std::string& key) {
  constexpr std::uint64_t kBlockSize = 8;  // r
  if (logN < 1 || logN > 40) return Outcome::failure("scrypt work factor out of range");
  const std::uint64_t cost = std::uint64_t{1} << logN;
  // libcrypto needs 128 * r * (N + 2) bytes and p * 128 * r more; its default ceiling is 32 MiB.
  const std::uint64_t memory = 128 * kBlockSize * (cost + 3) + 1024 * 1024;
  key.assign(length, '\0');
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), bytesOf(salt), salt.size(), cost,
                     kBlockSize, 1, memory, bytesOf(key), length) != 1) {
    return Outcome::failure("scrypt failed (not enough memory?)");
  }
  return Outcome::success();
}

ChaChaPoly::ChaChaPoly(std::string_view key)
    : context_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free), key_{}, ok_(false) {
  if (!context_ || key.size() != kChaChaKeySize) return;
  std::memcpy(key_, key.data(), kChaChaKeySize);
  ok_ = true;
}

ChaChaPoly::~ChaChaPoly() { OPENSSL_cleanse(key_, sizeof key_); }

Outcome ChaChaPoly::seal(std::string_view nonce, std::string_view plaintext, std::string& sealed) {
  const Outcome failed = Outcome::failure("encryption failed");
  if (!ok_ || nonce.size() != kChaChaNonceSize || plaintext.size() > INT_MAX) return failed;
  EVP_CIPHER_CTX* context = context_.get();
  if (EVP_EncryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key_, bytesOf(nonce)) != 1) {
    return failed;
  }
  const std::size_t start = sealed.size();
  sealed.resize(start + plaintext.size() + kPoly1305TagSize);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data() + start);
  int written = 0;
  int finalWritten = 0;
  if (EVP_EncryptUpdate(context, out, &written, bytesOf(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context, out + written, &finalWritten) != 1 ||
      static_cast<std::size_t>(written + finalWritten) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kPoly1305TagSize),
                          out + plaintext.size()) != 1) {
    sealed.resize(start);
    return failed;
  }
  return Outcome::success();
}

bool ChaChaPoly::open(std::string_view nonce, std::string_view sealed, std::string& plaintext) {
  if (!ok_ || nonce.size() != kChaChaNonceSize || sealed.size() < kPoly1305TagSize ||
      sealed.size() > INT_MAX) {
    return false;
  }
  EVP_CIPHER_CTX* context = context_.get();
  const std::size_t textSize = sealed.size() - kPoly1305TagSize;
  std::string tag(sealed.substr(textSize));
  if (EVP_DecryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key_, bytesOf(nonce)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kPoly1305TagSize),
                          tag.data()) != 1) {
    return false;
  }
  const std::size_t start = plaintext.size();
  plaintext.resize(start + textSize);
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data() + start);
  int written = 0;
  int finalWritten = 0;
  if (EVP_DecryptUpdate(context, out, &written, bytesOf(sealed), static_cast<int>(textSize)) != 1 ||
      EVP_DecryptFinal_ex(context, out + written, &finalWritten) != 1 ||
      static_cast<std::size_t>(written + finalWritten) != textSize) {
    // Unauthenticated bytes never reach the caller.
    OPENSSL_cleanse(out, textSize);
    plaintext.resize(start);
    return false;
  }
  return true;
}

}  // namespace vesk
