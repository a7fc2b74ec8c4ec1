#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

// Writes `bytes` as the whole content of the file at `path` (links followed), creating it when
// missing. Only a regular file is written: anything else there (a pipe nobody reads, a folder,
// a device) is refused at once without waiting on it. False on any failure.
bool write_regular_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarnvik::platform
