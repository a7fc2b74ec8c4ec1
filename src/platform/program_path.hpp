#pragma once

#include <filesystem>
#include <optional>

namespace tarnvik::platform {

// Absolute path of the running program's executable; nullopt when it cannot be read.
std::optional<std::filesystem::path> program_path();

}  // namespace tarnvik::platform
