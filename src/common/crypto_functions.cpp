/*
 * Binds a fixed set of libcrypto functions by name at run time and shares the resulting table with
 * its callers. The first call of crypto() fills it through load(); later calls return the same
 * table. One missing symbol is enough to end the process, so no caller gets a partly filled table.
 */
#include "common/crypto_functions.h"

#include <cstdio>
#include <cstdlib>

#include "common/lazy_library.h"

namespace vesk {
namespace {

CryptoFunctions load() {
  // Static, so that it is not destroyed when load() returns while the pointers bound from it stay
  // in use.
  static LazyLibrary library(VESK_LIBCRYPTO_PATH, VESK_LIBCRYPTO);
  CryptoFunctions f{};
  const bool complete = library.bind(f.mdContextNew, "EVP_MD_CTX_new") &&
                        library.bind(f.mdContextFree, "EVP_MD_CTX_free") &&
                        library.bind(f.digestInit, "EVP_DigestInit_ex") &&
                        library.bind(f.digestUpdate, "EVP_DigestUpdate") &&
                        library.bind(f.digestFinal, "EVP_DigestFinal_ex") &&
                        library.bind(f.md5, "EVP_md5") &&
                        library.bind(f.encodeBlock, "EVP_EncodeBlock") &&
                        library.bind(f.encodeContextNew, "EVP_ENCODE_CTX_new") &&
                        library.bind(f.encodeContextFree, "EVP_ENCODE_CTX_free") &&
                        library.bind(f.decodeInit, "EVP_DecodeInit") &&
                        library.bind(f.decodeUpdate, "EVP_DecodeUpdate") &&
                        library.bind(f.decodeFinal, "EVP_DecodeFinal");
  if (!complete) {
    // Flushed first so that output still buffered comes before the error line.
    std::fflush(stdout);
    std::fprintf(stderr, "Error: cannot load %s: %s\n", VESK_LIBCRYPTO,
                 library.loadError().c_str());
    std::exit(1);
  }
  return f;
}

}  // namespace

const CryptoFunctions& crypto() {
  static const CryptoFunctions functions = load();
  return functions;
}

}  // namespace vesk
