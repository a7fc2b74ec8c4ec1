#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace tarnvik::test {

// What a shell command printed on its standard output, and its wait status (-1 when it
// could not be started).
struct Output {
  std::string text;
  int status = -1;
};

inline Output run_command(const std::string& command) {
  Output out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.text.append(buf.data(), n);
  out.status = pclose(p);
  return out;
}

}  // namespace tarnvik::test
