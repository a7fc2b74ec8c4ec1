#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnvik::platform {

// Replaces the content of the file at `path` with `bytes` so that the file on disk is
// always either the old one or the new one, also when the process dies half-way: the
// bytes go to a fresh temporary file in the same folder, are flushed to the disk, and
// that file is then renamed over `path`. A `path` that is a symbolic link keeps the
// link; its target is replaced. The folder must exist. On failure `path` is untouched
// and the temporary file is removed; the result is a readable error text.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes);

}  // namespace tarnvik::platform
