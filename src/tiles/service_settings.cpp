#include "tiles/service_settings.hpp"

#include "platform/environment.hpp"

namespace tarnvik {

namespace {

std::string setting(const char* variable, const char* fallback) {
  if (auto value = platform::env_var(variable); value && !value->empty()) return *value;
  return fallback;
}

}  // namespace

std::string project_page() {
  return setting("TARNVIK_PROJECT_PAGE", DEFAULT_PROJECT_PAGE);
}

std::string geocoder_base() {
  return setting("TARNVIK_GEOCODER_BASE", DEFAULT_GEOCODER_BASE);
}

std::string tile_server() {
  return setting("TARNVIK_TILE_SERVER", DEFAULT_TILE_SERVER);
}

std::string user_agent() {
  std::string page = project_page();
  if (page.ends_with('/')) page.pop_back();
  return "Tarnvik/1.0.1 (+" + page + ")";
}

}  // namespace tarnvik
