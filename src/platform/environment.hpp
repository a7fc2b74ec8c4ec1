#pragma once

#include <optional>
#include <string>

namespace tarnvik::platform {

// Value of an environment variable; nullopt when it is not set. A variable set to
// the empty text is present and gives "".
std::optional<std::string> env_var(const char* name);

}  // namespace tarnvik::platform
