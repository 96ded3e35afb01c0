#include "common/lazy_library.h"

#include <dlfcn.h>

namespace vesk {

LazyLibrary::~LazyLibrary() {
  // Left loaded: atexit handlers of the library may still run after this object is gone.
}

void* LazyLibrary::symbol(const char* name) {
  if (!tried_) {
    tried_ = true;
    handle_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) handle_ = dlopen(name_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      error_ = why != nullptr ? why : "cannot load library";
    }
  }
  if (handle_ == nullptr) return nullptr;
  void* address = dlsym(handle_, name);
  if (address == nullptr) error_ = std::string("missing function ") + name;
  return address;
}

}  // namespace vesk
