#pragma once

#include <expected>
#include <string>

namespace tarnvik::platform {

// A loaded shared library. Loading never shows anything to the user; failures come
// back as the loader's own error text. The library is unloaded when the object is
// destroyed, unless `keep_loaded` was called.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads by path (contains a '/') or by bare name through the system search.
  static std::expected<DynamicLibrary, std::string> open(const std::string& path_or_name);

  // Address of an exported entry point, or nullptr when the library lacks it.
  void* symbol(const char* name) const;

  // Address of an exported entry point, or the loader's error text when it is missing.
  std::expected<void*, std::string> lookup(const char* name) const;

  // Leaves the library loaded for the rest of the process, even after destruction.
  void keep_loaded() { keep_ = true; }

  bool is_open() const { return handle_ != nullptr; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
  bool keep_ = false;
};

}  // namespace tarnvik::platform
