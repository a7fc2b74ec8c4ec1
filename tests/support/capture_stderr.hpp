#pragma once

#include <gtest/gtest.h>

#include "platform/diagnostic.hpp"

namespace tarnvik::test {

// Starts capturing standard error once the diagnostic lines queued before have gone out, so
// that a line of an earlier step never lands in the capture.
inline void capture_stderr() {
  platform::finish_diagnostics();
  ::testing::internal::CaptureStderr();
}

}  // namespace tarnvik::test
