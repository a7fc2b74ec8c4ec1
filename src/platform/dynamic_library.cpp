/*
 * Wraps the system loader: open loads a library with every symbol resolved at load time and kept
 * out of the global namespace. The object owns the handle and unloads it on destruction or
 * move-assignment unless keep_ is set. symbol and lookup read entry-point addresses from that
 * handle.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace tarnvik::platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr && !keep_) dlclose(handle_);
}

// The moved-from object is left with a null handle, so its destructor unloads nothing.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), keep_(other.keep_) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr && !keep_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    keep_ = other.keep_;
  }
  return *this;
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path_or_name) {
  dlerror();  // clear any stale message
  void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = dlerror();
    return std::unexpected(err != nullptr ? std::string(err) : std::string("unknown loader error"));
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

std::expected<void*, std::string> DynamicLibrary::lookup(const char* name) const {
  if (handle_ == nullptr) return std::unexpected(std::string("no library loaded"));
  // Cleared before dlsym, so that a null address with no pending message can be told apart from a
  // name the loader failed to find.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    const char* err = dlerror();
    return std::unexpected(err != nullptr ? std::string(err)
                                          : std::string(name) + ": entry point has no address");
  }
  return address;
}

}  // namespace tarnvik::platform
