#include <string>
#include <vector>

#include "app/console_modes.hpp"
#include "app/start_options.hpp"
#include "app/window.hpp"
#include "devices/device_list.hpp"
#include "devices/sdrplay/sdrplay_probe.hpp"
#include "platform/diagnostic.hpp"
#include "platform/end_request.hpp"
#include "platform/process_end.hpp"
#include "platform/standard_streams.hpp"
#include "tiles/http_client.hpp"

namespace {

int run(int argc, char** argv) {
  using tarnvik::CommandLine;
  const std::vector<std::string> args(argv, argv + argc);
  CommandLine cl = tarnvik::parse_command_line(args);
  const tarnvik::DeviceLister list = [] { return tarnvik::list_devices(); };
  if (cl.mode != CommandLine::Mode::Window) tarnvik::platform::release_end_requests();
  switch (cl.mode) {
    case CommandLine::Mode::SdrplayProbe:
      // This program started by itself as the throw-away child of the service probe.
      return tarnvik::sdrplay_probe_main();
    case CommandLine::Mode::List:
      tarnvik::run_list(list, stdout);
      return 0;
    case CommandLine::Mode::Selftest:
      tarnvik::run_selftest(cl.selftest_mhz, list, stdout);
      return 0;
    case CommandLine::Mode::Window:
      break;
  }
  // The window closes through its normal exit, which keeps the settings.
  tarnvik::platform::watch_end_requests();
  if (auto error = tarnvik::run_window(std::move(cl.options), cl.width, cl.height)) {
    tarnvik::platform::diagnostic("{}", *error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a Ctrl+C at any later moment is a request the program answers.
  tarnvik::platform::take_end_requests();
  tarnvik::platform::prepare_standard_streams();
  // Before any worker thread exists.
  tarnvik::http_global_setup();
  // Workers are detached and may still be inside a library: no exit-time clean-up.
  tarnvik::platform::end_process(run(argc, argv));
}
