#pragma once

#include <filesystem>
#include <optional>

namespace tarnvik::platform {

// The per-user folder for settings that follow the user (XDG config home here).
// Empty when the environment names no usable folder.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The per-user folder for caches that stay on this machine (XDG cache home here).
std::optional<std::filesystem::path> local_app_data_dir();

// The system's temporary folder; the fallback when the two above are unavailable.
std::filesystem::path temp_dir();

}  // namespace tarnvik::platform
