#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vesk {

// A response body, kept in memory while small and moved to an anonymous temporary file once it
// grows large, so that a big note's answer is never held whole in memory with its decoded copy.
class ResponseSpool {
 public:
  static constexpr std::size_t kInMemoryLimit = 1 << 20;

  ResponseSpool() = default;
  ~ResponseSpool();
  ResponseSpool(const ResponseSpool&) = delete;
  ResponseSpool& operator=(const ResponseSpool&) = delete;

  // False when the temporary file could not be written (error() says why).
  bool append(const char* data, std::size_t size);

  bool inFile() const { return file_ != nullptr; }
  std::string_view text() const { return memory_; }
  // The temporary file, rewound to the body's start.
  std::FILE* rewoundFile();
  const std::string& error() const { return error_; }

 private:
  std::string memory_;
  std::FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace vesk
