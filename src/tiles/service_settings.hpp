#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnvik {

// Addresses of the web services the program talks to. Each has a built-in default that an
// environment variable can override, so a private geocoder or tile server can be used:
//   TARNVIK_PROJECT_PAGE   absolute http:// or https:// address of the project page, ending in "/"
//   TARNVIK_GEOCODER_BASE  Nominatim base address: https://, a host, optionally ":port" and a
//                          path, no trailing "/"
//   TARNVIK_TILE_SERVER    host name or IP address (IPv6 in brackets), optionally ":port", of an
//                          OpenStreetMap-style tile server
// Hosts are names of ASCII letters, digits, hyphens and dots, or IP addresses; paths are
// printable ASCII without blanks, "@", "?", "#", and in the project page "(" and ")". Forms
// that mean the same address are taken as it: letter case in the scheme and the host (both
// are lower-cased), a final dot after a host name, and a final "/" after the geocoder's
// address. An unset or empty variable gives the default. A value that still does not fit
// turns its service off for the run, so that what a user meant for a private service never
// goes to the public one: no place search or reverse lookup, no tile download; the project
// page, which carries nothing of the user's, falls back to the default. Either is said in one
// diagnostic line naming the variable. The values are read on every call; the program never
// changes its own environment, so reading from any thread is safe.

inline constexpr const char* DEFAULT_PROJECT_PAGE = "https://tarnvik.org/";
inline constexpr const char* DEFAULT_GEOCODER_BASE = "https://nominatim.openstreetmap.org";
inline constexpr const char* DEFAULT_TILE_SERVER = "tile.openstreetmap.org";

std::string project_page();
// Nothing while the service is off for the run.
std::optional<std::string> geocoder_base();
std::optional<std::string> tile_server();

// The User-Agent of every HTTP request: "Tarnvik/1.0.1 (+<project page without its final />)".
std::string user_agent();

// Whether `url` is an http:// or https:// address of a host, with an optional port and path,
// and nothing that a URL opener could take for anything else (an option, a file, a query).
// Only such an address is handed to the system's URL opener.
bool is_web_address(std::string_view url);

}  // namespace tarnvik
