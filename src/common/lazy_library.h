#pragma once

#include <string>

namespace vesk {

// A shared library opened on first use rather than at start-up. The HTTP, TLS, digest and XML
// libraries are large; loading them for every run would make `vesk -h` many times slower than it
// needs to be.
class LazyLibrary {
 public:
  // The library is looked for at `path` first, then by `name` in the loader's search path.
  LazyLibrary(const char* path, const char* name) : path_(path), name_(name) {}
  ~LazyLibrary();
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of a function of the library, or nullptr when the library or the function is
  // missing (why: loadError()).
  void* symbol(const char* name);
  const std::string& loadError() const { return error_; }

  // Resolves a function by name into a function pointer of its own type.
  template <typename Function>
  bool bind(Function*& target, const char* name) {
    target = reinterpret_cast<Function*>(symbol(name));
    return target != nullptr;
  }

 private:
  const char* path_;
  const char* name_;
  void* handle_ = nullptr;
  bool tried_ = false;
  std::string error_;
};

}  // namespace vesk
