#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace vesk {

// One message digest of libcrypto (MD5, SHA-1), fed in pieces. Every call's result is checked:
// a libcrypto that refuses the algorithm (a FIPS-only build refuses MD5) makes the digest fail
// rather than give a wrong value.
class Digest {
 public:
  explicit Digest(const EVP_MD* algorithm);
  void update(const void* data, std::size_t size);
  // The digest as lower-case hex digits, or a failure.
  Outcome finish(std::string& hex);

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_;
};

// What a git blob id hashes before the bytes: "blob <size>\0".
std::string blobHeader(unsigned long long size);

// The git blob id of some bytes: SHA-1 over "blob <size>\0" and the bytes, as 40 lower-case hex
// digits. It is the id GitHub gives a file's content, and the one vesk records a note's content by.
Outcome blobId(std::string_view bytes, std::string& id);

// The blob id of a file's content, read in pieces; a failure when the file cannot be read whole.
Outcome blobIdOfFile(const std::string& path, std::string& id);

}  // namespace vesk
