#pragma once

#include <filesystem>
#include <optional>

namespace tarnvik::platform {

// The per-user folder for settings that follow the user (XDG config home here).
// Empty when the environment names no usable folder.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The per-user folder for caches that stay on this machine (XDG cache home here).
std::optional<std::filesystem::path> local_app_data_dir();

// The system's temporary folder.
std::filesystem::path temp_dir();

// This user's own folder in the temporary folder, <temporary folder>/Tarnvik-<uid>: the
// fallback for settings and tiles when the two folders above are unavailable. Created
// with mode 0700 when missing. Nothing when it cannot be created, or when what is there is
// not a folder of this user's own that only this user may write to: in a folder shared
// with others, anyone could plant links that make the program overwrite the user's files.
std::optional<std::filesystem::path> private_temp_dir();

}  // namespace tarnvik::platform
