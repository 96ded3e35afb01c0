/*
 * Collects a body in memory until an append would pass the limit, then in a temporary file for
 * good.
 */
#include "remote/response_spool.h"

#include <cerrno>

#include "common/files.h"

namespace vesk {

ResponseSpool::~ResponseSpool() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ResponseSpool::append(const char* data, std::size_t size) {
  // Exactly 1048576 bytes still stay in memory; one more moves them all.
  if (file_ == nullptr && memory_.size() + size > kInMemoryLimit) {
    file_ = std::tmpfile();
    if (file_ == nullptr ||
        std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
      error_ = "could not store the answer: " + errorText(errno);
      return false;
    }
    // Gives the buffer back, which clear() need not do; text() is empty from here on.
    std::string().swap(memory_);
  }
  if (file_ == nullptr) {
    memory_.append(data, size);
    return true;
  }
  if (std::fwrite(data, 1, size, file_) != size) {
    error_ = "could not store the answer: " + errorText(errno);
    return false;
  }
  return true;
}

std::FILE* ResponseSpool::rewoundFile() {
  if (file_ != nullptr) std::rewind(file_);
  return file_;
}

}  // namespace vesk
