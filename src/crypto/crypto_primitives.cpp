#include "crypto/crypto_primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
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

namespace {

// Algorithms are looked up by name under a lock, which costs more than deriving a key or a MAC
// over a header: each is set up once (with its digest) and used again. Kept for the life of the
// program.
using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

char kSha256Name[] = "SHA256";

// An HKDF context set up with its digest. libcrypto 3.0 cannot copy one, so a context is kept
// for each kind of derivation and its key, salt and info are set anew each time: a salt once
// set stays until another replaces it, so derivations without one have a context of their own.
KdfContext newHkdf() {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  KdfContext context(kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr, EVP_KDF_CTX_free);
  EVP_KDF_free(kdf);  // the context holds its own reference
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256Name, 0),
      OSSL_PARAM_construct_end()};
  if (context && EVP_KDF_CTX_set_params(context.get(), params) != 1) context.reset();
  return context;
}

const EVP_MAC_CTX* hmacPrototype() {
  static const MacContext prototype = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    MacContext context(mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr, EVP_MAC_CTX_free);
    EVP_MAC_free(mac);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256Name, 0),
        OSSL_PARAM_construct_end()};
    if (context && EVP_MAC_CTX_set_params(context.get(), params) != 1) context.reset();
    return context;
  }();
  return prototype.get();
}

const EVP_CIPHER* chaChaPoly() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

}  // namespace

Outcome hkdfSha256(std::string_view key, std::string_view salt, std::string_view info,
                   std::size_t length, std::string& derived) {
  thread_local const KdfContext salted = newHkdf();
  thread_local const KdfContext unsalted = newHkdf();
  const KdfContext& context = salt.empty() ? unsalted : salted;
  if (!context) return Outcome::failure("HKDF is not available");
  OSSL_PARAM params[4];
  std::size_t count = 0;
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
  const EVP_MAC_CTX* prototype = hmacPrototype();
  const MacContext context(prototype != nullptr ? EVP_MAC_CTX_dup(prototype) : nullptr,
                           EVP_MAC_CTX_free);
  mac.assign(kSha256Size, '\0');
  std::size_t length = 0;
  if (!context || EVP_MAC_init(context.get(), bytesOf(key), key.size(), nullptr) != 1 ||
      EVP_MAC_update(context.get(), bytesOf(data), data.size()) != 1 ||
      EVP_MAC_final(context.get(), bytesOf(mac), &length, mac.size()) != 1 ||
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

namespace {

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The exchanges of one secret key: importing the key computes its public key, as costly as the
// exchange itself, and each context looks its algorithm up by name; a run opens many files with
// one identity, so the key and both contexts of the last exchange are kept for the next.
struct X25519Exchange {
  SecretBytes secret;
  PkeyPointer key{nullptr, EVP_PKEY_free};
  PkeyContext derive{nullptr, EVP_PKEY_CTX_free};    // set up to derive with `key`
  PkeyContext peerKeys{nullptr, EVP_PKEY_CTX_free};  // makes peer public keys of the same kind

  bool ready(std::string_view secretKey) {
    if (key && secret.view().size() == secretKey.size() &&
        CRYPTO_memcmp(secret.view().data(), secretKey.data(), secretKey.size()) == 0) {
      return true;
    }
    secret.bytes().assign(secretKey);
    key = x25519SecretKey(secretKey);
    derive.reset(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
    peerKeys.reset(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 || !peerKeys ||
        EVP_PKEY_fromdata_init(peerKeys.get()) != 1) {
      key.reset();
      return false;
    }
    return true;
  }
};

}  // namespace

Outcome x25519SharedSecret(std::string_view secretKey, std::string_view peerPublicKey,
                           std::string& shared) {
  thread_local X25519Exchange exchange;
  if (peerPublicKey.size() != kX25519KeySize || !exchange.ready(secretKey)) {
    return Outcome::failure("X25519 failed");
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<char*>(peerPublicKey.data()),
                                        peerPublicKey.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* made = nullptr;
  const int built = EVP_PKEY_fromdata(exchange.peerKeys.get(), &made, EVP_PKEY_PUBLIC_KEY, params);
  const PkeyPointer peer(made, EVP_PKEY_free);
  shared.assign(kX25519KeySize, '\0');
  std::size_t length = shared.size();
  // libcrypto refuses an all-zero result (a peer key of low order) itself; checked again below.
  if (built != 1 || !peer || EVP_PKEY_derive_set_peer(exchange.derive.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(exchange.derive.get(), bytesOf(shared), &length) != 1 ||
      length != kX25519KeySize) {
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
  if (EVP_EncryptInit_ex2(context, chaChaPoly(), key_, bytesOf(nonce), nullptr) != 1) {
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
  if (EVP_DecryptInit_ex2(context, chaChaPoly(), key_, bytesOf(nonce), nullptr) != 1 ||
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
