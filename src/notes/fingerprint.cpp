/*
 * Streams a file through MD5 in reads of up to 64 KiB; a file that cannot be opened gives an empty
 * string, a digest that cannot be finished gives nothing.
 */
#include "notes/fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/digest.h"

namespace vesk {

std::optional<std::string> fileHash(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  Digest digest(EVP_md5());
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    // An interrupted read delivered no bytes, so it is simply repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // a read error ends the digest with what was read
    digest.update(buffer.data(), static_cast<std::size_t>(count));
  }
  close(fd);
  std::string hex;
  if (!digest.finish(hex)) return std::nullopt;
  return hex;
}

}  // namespace vesk
