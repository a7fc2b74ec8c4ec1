#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tarnvik::platform {

// Writes `line` and a line break to standard error in a single write. Never throws and
// never reports: a closed, full or broken stream simply loses the line, because a
// diagnostic must not end the thread that writes it.
void write_diagnostic_line(std::string_view line) noexcept;

// One diagnostic line on standard error, formatted as by fmt::format, without the
// trailing line break. Every diagnostic of the program goes through here.
template <typename... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    write_diagnostic_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller carries on.
  }
}

}  // namespace tarnvik::platform
