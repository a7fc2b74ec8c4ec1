/*
 * Resolves the per-user config and cache folders from XDG variables or HOME, and the system
 * temporary folder. It also gives a per-user folder inside that temporary folder, returned only
 * after checks show it is a real folder owned by this user that group and others cannot write.
 */
#include "platform/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "platform/environment.hpp"

namespace tarnvik::platform {

namespace {

// XDG rules: the variable when it holds an absolute path, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  if (auto value = env_var(variable); value && !value->empty()) {
    std::filesystem::path p(*value);
    if (p.is_absolute()) return p;
  }
  // An empty or relative HOME is refused as well, so HOME=home/u gives nullopt rather than a path
  // relative to the working folder.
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
  // Falls back to /tmp when the temporary folder cannot be determined.
  if (ec) return std::filesystem::path("/tmp");
  return p;
}

std::optional<std::filesystem::path> private_temp_dir() {
  const uid_t uid = ::geteuid();
  std::filesystem::path dir = temp_dir() / fmt::format("Tarnvik-{}", uid);
  // EEXIST is accepted because the folder may already exist; the lstat checks below decide whether
  // it is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // lstat: a link planted in place of the folder is refused, not followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::nullopt;
  return dir;
}

}  // namespace tarnvik::platform
