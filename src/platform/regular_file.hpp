#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tarnvik::platform {

enum class ReadFailure {
  Unreadable,  // missing, not a regular file, no access, a failed read, no memory
  TooLarge,    // more than the limit; nothing was read
};

// The whole content of the regular file at `path` (links followed), when it holds at most
// `limit` bytes. A larger file is refused without reading it, by its size before the read
// and by what arrives during it. Anything else found there (a folder, a pipe, a device) is
// refused without waiting on it: opening a pipe nobody writes to would otherwise block for
// ever. Never throws.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t limit);

}  // namespace tarnvik::platform
