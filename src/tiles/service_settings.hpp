#pragma once

#include <string>

namespace tarnvik {

// Addresses of the web services the program talks to. Each has a built-in default that an
// environment variable can override, so a private geocoder or tile server can be used:
//   TARNVIK_PROJECT_PAGE   absolute address of the project page, ending in "/"
//   TARNVIK_GEOCODER_BASE  Nominatim base address: https, host, no trailing "/"
//   TARNVIK_TILE_SERVER    host name (optionally ":port") of an OpenStreetMap-style tile server
// An unset or empty variable gives the default. The values are read on every call; the
// program never changes its own environment, so reading from any thread is safe.

inline constexpr const char* DEFAULT_PROJECT_PAGE = "https://tarnvik.org/";
inline constexpr const char* DEFAULT_GEOCODER_BASE = "https://nominatim.openstreetmap.org";
inline constexpr const char* DEFAULT_TILE_SERVER = "tile.openstreetmap.org";

std::string project_page();
std::string geocoder_base();
std::string tile_server();

// The User-Agent of every HTTP request: "Tarnvik/1.0.1 (+<project page without its final />)".
std::string user_agent();

}  // namespace tarnvik
