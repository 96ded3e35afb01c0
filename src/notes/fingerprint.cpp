#include "notes/fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "common/crypto_functions.h"

namespace vesk {

std::string fileHash(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  const CryptoFunctions& f = crypto();
  std::unique_ptr<EVP_MD_CTX, decltype(f.mdContextFree)> digest(f.mdContextNew(), f.mdContextFree);
  f.digestInit(digest.get(), f.md5(), nullptr);
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // a read error ends the digest with what was read
    f.digestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(count));
  }
  close(fd);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  f.digestFinal(digest.get(), value, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 0x0F];
  }
  return hex;
}

}  // namespace vesk
