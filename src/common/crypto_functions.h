#pragma once

#include <openssl/evp.h>

namespace vesk {

// The digest and base64 functions of libcrypto, loaded on first use.
struct CryptoFunctions {
  decltype(&EVP_MD_CTX_new) mdContextNew;
  decltype(&EVP_MD_CTX_free) mdContextFree;
  decltype(&EVP_DigestInit_ex) digestInit;
  decltype(&EVP_DigestUpdate) digestUpdate;
  decltype(&EVP_DigestFinal_ex) digestFinal;
  decltype(&EVP_md5) md5;
  decltype(&EVP_EncodeBlock) encodeBlock;
  decltype(&EVP_ENCODE_CTX_new) encodeContextNew;
  decltype(&EVP_ENCODE_CTX_free) encodeContextFree;
  decltype(&EVP_DecodeInit) decodeInit;
  decltype(&EVP_DecodeUpdate) decodeUpdate;
  decltype(&EVP_DecodeFinal) decodeFinal;
};

// The loaded functions; a program whose libcrypto cannot be loaded is broken, and ends with an
// error line and status 1.
const CryptoFunctions& crypto();

}  // namespace vesk
