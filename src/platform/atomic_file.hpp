#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnvik::platform {

// Replaces the content of the file at `path` with `bytes` so that the file on disk is
// always either the old one or the new one, also when the process dies half-way: the
// bytes go to a new file without a name in the same folder, are flushed to the disk, and
// that file is then given a temporary name and renamed over the old one. Where the folder's
// file system has no nameless files, or the nameless file cannot be named (that goes through
// /proc), a named temporary file beside the old one takes its place; such files left by a
// process that died are removed by a later call once they are a minute old.
// - The new file keeps the mode of the regular file it replaces, and its owner where the
//   system allows; a new file, also one in place of a pipe or a socket, gets the usual mode
//   for new files.
// - A symbolic link at `path` (also one whose target is missing) stays a link: the file it
//   leads to is written, and created when missing. A link to anything but a regular file (a
//   device, a pipe, a folder) is refused.
// - When the folder refuses new files for want of permission but the file itself may be
//   read and written, the bytes are written into the file in place. That road keeps a
//   weaker promise. Its old content is read first (a file larger than IN_PLACE_MAX_BYTES, or
//   one that cannot be read, is not written in place at all), room for every new byte is
//   reserved, and when the reservation, the write, the cut to the new length or the flush
//   fails, the old content is written back, cut to its old length and flushed: the failure
//   leaves the old content. It cannot promise that when the process dies or the machine stops
//   during the write (the file may then be mixed), nor to a reader at the same moment, nor
//   when writing the old content back fails as well: the error text then says that the file
//   may hold part of the new content. A failure before the first new byte (a reservation
//   that fails, also part of the way) touches no content, runs no write-back and says that
//   the file is unchanged.
// The folder must exist. On failure the file holds its old content (in place: see above) and
// no temporary file is left; the result is a readable error text.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes);

// The largest file written in place: its old content is held in memory to be put back. Far
// more than a settings file or a map tile.
inline constexpr std::uintmax_t IN_PLACE_MAX_BYTES = std::uintmax_t{64} << 20;

// What a failed keep_file_aside tried: the name it stopped at and why (an errno value).
struct KeepFailure {
  std::filesystem::path name;
  int err = 0;
};

// The most names keep_file_aside tries: far more files than anyone keeps by hand.
inline constexpr unsigned KEEP_MAX_NAMES = 1000;

// Keeps the file at `path` beside itself under the first of `path` + `suffix`, then
// `path` + `suffix` + ".2", ".3", … up to KEEP_MAX_NAMES names, that nothing stands under.
// Each name is taken by creating it exclusively, so a file kept before (also one that appears
// meanwhile) is never replaced. With `move` the file itself is renamed there, replacing
// nothing and reading nothing, whatever its size; otherwise it is copied with its mode and
// the copy is flushed to the disk before this returns, so that the original may then be
// replaced. The name it is kept under; on failure nothing is left under any of the names and
// `path` is as it was.
std::expected<std::filesystem::path, KeepFailure> keep_file_aside(const std::filesystem::path& path,
                                                                  std::string_view suffix,
                                                                  bool move);

// The steps of a replacement that can fail, in the order they are taken.
enum class ReplaceStep {
  CreateNameless,  // the new file, without a name
  CreateNamed,     // the new file under a temporary name, where nameless files are unsupported
  Write,
  Flush,
  Close,     // of the named temporary file
  Link,      // the finished nameless file gets its temporary name
  Rename,    // over the old file
  Reserve,   // in place, before the first byte: room for the whole new length
  Truncate,  // in place, to the new length
  Restore,   // in place, after a failure: the old content written back, cut and flushed
  Keep,      // keep_file_aside, at each name: the copy or the move of the file kept
};

// For tests: called before each step; a nonzero result is an errno value that the step
// then fails with, as if the system had refused it. A null hook (the default) changes
// nothing.
using ReplaceStepHook = int (*)(ReplaceStep);
void set_replace_step_hook(ReplaceStepHook hook);

}  // namespace tarnvik::platform
