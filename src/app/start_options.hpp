#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/language.hpp"

namespace tarnvik {

// A location given on the command line.
struct StartLocation {
  double lat = 0.0;
  double lon = 0.0;
  std::string place;  // at most MAX_PLACE_CHARS characters, cut as a service's name is
  bool operator==(const StartLocation&) const = default;
};

// Window options from the command line.
struct StartOptions {
  std::optional<std::uint64_t> channel;
  std::optional<std::string> screenshot;
  std::optional<StartLocation> loc;
  std::optional<Language> lang;
  bool demo = false;
};

// What the command line asks for. Switches are whole arguments, searched among all
// arguments; a switch's value is the argument after its first occurrence.
struct CommandLine {
  enum class Mode { SdrplayProbe, List, Selftest, Window };
  Mode mode = Mode::Window;
  double selftest_mhz = 1537.1;
  StartOptions options;
  float width = 940.0f;
  float height = 710.0f;
};

// `args` holds the program path first, then the arguments.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace tarnvik
