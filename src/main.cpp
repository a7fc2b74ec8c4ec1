#include <cstdio>
#include <string_view>

#include "devices/sdrplay/sdrplay_probe.hpp"

int main(int argc, char** argv) {
  // The SDRplay service probe: this program started by itself as a throw-away child.
  if (argc > 1 && std::string_view(argv[1]) == "--sdrplay-probe") {
    return tarnvik::sdrplay_probe_main();
  }
  std::fputs("tarnvik: window mode is not available yet\n", stdout);
  return 0;
}
