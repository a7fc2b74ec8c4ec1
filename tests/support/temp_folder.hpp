#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tarnvik::testing {

// A fresh, empty folder under the system's temporary folder, removed with its content
// when the scope ends.
class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("tarnvik-test-" + std::to_string(seed()) + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnvik::testing
