/*
 * Computes message digests through libcrypto and builds git blob ids on them, from bytes in memory
 * or from a file. A Digest keeps a flag that turns false at the first failed step; later updates
 * are then skipped and finish() reports the failure. Both id functions feed the header before the
 * content.
 */
#include "common/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace vesk {

// Added as a char, the zero byte becomes part of the string: size 5 gives 7 bytes, "blob 5" and
// the zero.
std::string blobHeader(unsigned long long size) { return "blob " + std::to_string(size) + '\0'; }

Digest::Digest(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  ok_ = context_ != nullptr && algorithm != nullptr &&
        EVP_DigestInit_ex(context_.get(), algorithm, nullptr) == 1;
}

void Digest::update(const void* data, std::size_t size) {
  // An empty piece cannot change the digest, so it is skipped, even with null data.
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
}

Outcome Digest::finish(std::string& hex) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), value, &length) != 1) {
    ok_ = false;
    return Outcome::failure("the digest library failed");
  }
  hex = lowerHex(value, length);
  return Outcome::success();
}

Outcome blobId(std::string_view bytes, std::string& id) {
  Digest digest(EVP_sha1());
  const std::string header = blobHeader(bytes.size());
  digest.update(header.data(), header.size());
  digest.update(bytes.data(), bytes.size());
  return digest.finish(id);
}

Outcome blobIdOfFile(const std::string& path, std::string& id) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Outcome::failure(errorText(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(fd);
    return Outcome::failure(errorText(error));
  }
  // The size goes first into the id: the bytes read must be exactly that many.
  const auto size = static_cast<unsigned long long>(info.st_size);
  Digest digest(EVP_sha1());
  const std::string header = blobHeader(size);
  digest.update(header.data(), header.size());
  std::vector<char> buffer(64 * 1024);
  unsigned long long total = 0;
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Kept before close(), which may overwrite errno.
      const int error = errno;
      close(fd);
      return Outcome::failure(errorText(error));
    }
    if (count == 0) break;
    total += static_cast<unsigned long long>(count);
    digest.update(buffer.data(), static_cast<std::size_t>(count));
  }
  close(fd);
  // A file that grew or shrank after fstat() no longer matches the size already hashed, so the id
  // would be wrong for its content.
  if (total != size) return Outcome::failure("the file changed while it was read");
  return digest.finish(id);
}

}  // namespace vesk
