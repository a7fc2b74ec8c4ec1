#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnvik::platform {

// The whole content of the regular file at `path` (links followed), or nullopt when there
// is none or it cannot be read. Anything else found there (a folder, a pipe, a device) is
// refused without waiting on it: opening a pipe nobody writes to would otherwise block for
// ever. Read errors end in nullopt, never in an exception.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace tarnvik::platform
