#include "platform/folders.hpp"

#include "platform/environment.hpp"

namespace tarnvik::platform {

namespace {

// XDG rules: the variable when it holds an absolute path, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  if (auto value = env_var(variable); value && !value->empty()) {
    std::filesystem::path p(*value);
    if (p.is_absolute()) return p;
  }
  if (auto home = env_var("HOME"); home && !home->empty()) {
    std::filesystem::path p(*home);
    if (p.is_absolute()) return p / home_relative;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec) return std::filesystem::path("/tmp");
  return p;
}

}  // namespace tarnvik::platform
