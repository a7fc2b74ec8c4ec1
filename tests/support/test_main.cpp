// The test program's entry point. It starts and ends like the program: libcurl is set up
// before any test starts a worker, and the process ends without exit-time clean-up, since
// tests leave detached workers (the map-tiles thread, searches) running.

#include <gtest/gtest.h>

#include "platform/process_end.hpp"
#include "tiles/http_client.hpp"

int main(int argc, char** argv) {
  tarnvik::http_global_setup();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  tarnvik::platform::end_process(result);
}
