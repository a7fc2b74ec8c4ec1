/*
 * Reads the kernel's link to this process's executable; a failed or empty read gives nullopt.
 */
#include "platform/program_path.hpp"

#include <system_error>

namespace tarnvik::platform {

std::optional<std::filesystem::path> program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace tarnvik::platform
