/*
 * Finds and opens a receiver driver's shared library. Candidate paths come from the program
 * folder, and absolute ones that absent_candidate finds missing are skipped. The first candidate
 * that opens is returned; otherwise the error carries the last open failure.
 */
#include "devices/driver_library.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <vector>

#include "platform/program_path.hpp"

namespace tarnvik {

std::optional<std::filesystem::path> program_folder() {
  auto program = platform::program_path();
  if (!program || !program->has_parent_path()) return std::nullopt;
  return program->parent_path();
}

bool absent_candidate(const std::string& candidate) {
  const std::filesystem::path path(candidate);
  // Bare names are never skipped, so the system search is always tried.
  if (!path.is_absolute()) return false;  // bare names go through the system search
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A failed status counts as absent, the same as no file at all.
  return ec || !std::filesystem::exists(status);
}

std::expected<platform::DynamicLibrary, std::string> find_driver_library(
    std::string_view base_name, const std::optional<std::filesystem::path>& folder) {
  const std::array<std::string, 2> file_names = {fmt::format("lib{}.so.0", base_name),
                                                 fmt::format("lib{}.so", base_name)};
  std::vector<std::string> candidates;
  if (folder) {
    // Example: base "airspy", folder /opt/t gives /opt/t/libairspy.so.0, /opt/t/libairspy.so, then
    // the same pair in /opt/t/../Frameworks and /opt/t/drivers, then libairspy.so.0 and
    // libairspy.so: eight candidates. With no folder, only the last two remain.
    for (const auto& dir : {*folder, *folder / "../Frameworks", *folder / "drivers"}) {
      for (const auto& name : file_names) candidates.push_back((dir / name).string());
    }
  }
  for (const auto& name : file_names) candidates.push_back(name);

  std::string kept_error;
  for (const auto& candidate : candidates) {
    if (absent_candidate(candidate)) continue;  // nothing there: keep the error
    auto module = platform::DynamicLibrary::open(candidate);
    if (module) return module;
    kept_error = std::move(module.error());
  }
  return std::unexpected(fmt::format("driver library '{}' not found ({})", base_name, kept_error));
}

std::expected<platform::DynamicLibrary, std::string> find_driver_library(
    std::string_view base_name) {
  return find_driver_library(base_name, program_folder());
}

}  // namespace tarnvik
