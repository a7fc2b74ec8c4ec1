#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnvik::platform {

// Replaces the content of the file at `path` with `bytes` so that the file on disk is
// always either the old one or the new one, also when the process dies half-way: the
// bytes go to a fresh temporary file in the same folder, are flushed to the disk, and
// that file is then renamed over the old one.
// - The new file keeps the mode of the file it replaces, and its owner where the system
//   allows; a new file gets the usual mode for new files.
// - A symbolic link at `path` (also one whose target is missing) stays a link: the file it
//   leads to is written, and created when missing.
// - When the folder refuses the temporary file (a folder the user cannot write, say) but
//   the file itself may be written, the bytes are written into the file in place; only
//   then can a crash leave a mixed file behind.
// The folder must exist. On failure the file is untouched (except for an in-place write
// that failed part-way) and no temporary file is left; the result is a readable error text.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes);

}  // namespace tarnvik::platform
