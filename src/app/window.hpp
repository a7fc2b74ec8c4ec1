#pragma once

#include <string>

#include "app/start_options.hpp"

namespace tarnvik {

// Opens the one window and runs the application in it until the window closes.
// Returns an error text when the window could not be run.
std::optional<std::string> run_window(StartOptions options, float width, float height);

}  // namespace tarnvik
