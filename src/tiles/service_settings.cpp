#include "tiles/service_settings.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "platform/diagnostic.hpp"
#include "platform/environment.hpp"

namespace tarnvik {

namespace {

// Far more than any real address: a longer value is a mistake, not an address.
constexpr std::size_t MAX_ADDRESS_LENGTH = 2000;
constexpr std::size_t MAX_HOST_NAME_LENGTH = 253;
constexpr std::size_t MAX_LABEL_LENGTH = 63;
constexpr unsigned MAX_PORT = 65535;

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host name (labels of letters, digits and inner hyphens between dots; an IPv4 address is
// one too) or an IPv6 address in brackets.
bool is_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 4 || !host.ends_with(']')) return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    return inner.find(':') != std::string_view::npos &&
           inner.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  if (host.empty() || host.size() > MAX_HOST_NAME_LENGTH) return false;
  std::size_t label = 0;
  char previous = '.';
  for (const char c : host) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else if (is_letter_or_digit(c) || (c == '-' && label > 0)) {
      if (++label > MAX_LABEL_LENGTH) return false;
    } else {
      return false;
    }
    previous = c;
  }
  return label > 0 && previous != '-';
}

bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= MAX_PORT;
}

// A host, optionally followed by ":" and a port. No user name ("@") and nothing after it.
bool is_authority(std::string_view authority) {
  std::size_t host_end = authority.find(authority.starts_with('[') ? ']' : ':');
  if (authority.starts_with('[')) {
    if (host_end == std::string_view::npos) return false;
    ++host_end;
  }
  host_end = std::min(host_end, authority.size());
  const std::string_view rest = authority.substr(host_end);
  return is_host(authority.substr(0, host_end)) &&
         (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1))));
}

// A path of characters that keep their meaning in an address: printable ASCII without
// blanks, without "@" (which makes what comes before it a user name), "?" and "#" (which
// begin a query or a fragment) and characters that never stand in an address unencoded;
// "%" only before two hexadecimal digits. Nor any character of `refused`.
bool is_path(std::string_view path, std::string_view refused) {
  static constexpr std::string_view PUNCTUATION = "-._~!$&'()*+,;=:/";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (refused.find(c) != std::string_view::npos) return false;
    if (c == '%') {
      if (i + 2 >= path.size() || !is_hex_digit(path[i + 1]) || !is_hex_digit(path[i + 2]))
        return false;
      i += 2;
    } else if (!is_letter_or_digit(c) && PUNCTUATION.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// "scheme://" and an authority, then a path that is empty or begins with "/".
bool is_address(std::string_view url, bool https_only, std::string_view refused_in_path) {
  if (url.size() > MAX_ADDRESS_LENGTH) return false;
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (!https_only && url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const std::size_t slash = std::min(rest.find('/'), rest.size());
  return is_authority(rest.substr(0, slash)) && is_path(rest.substr(slash), refused_in_path);
}

bool fits_project_page(std::string_view value) {
  // The page stands inside the User-Agent's comment, which a parenthesis would end.
  return is_address(value, false, "()") && value.ends_with('/');
}

bool fits_geocoder_base(std::string_view value) {
  return is_address(value, true, "") && !value.ends_with('/');
}

bool fits_tile_server(std::string_view value) {
  return value.size() <= MAX_ADDRESS_LENGTH && is_authority(value);
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The authority `authority` with its host lower-cased and without a final dot after a host
// name (an IP address in brackets keeps its form).
std::string normal_authority(std::string_view authority) {
  std::string out;
  std::transform(authority.begin(), authority.end(), std::back_inserter(out), lower);
  if (out.starts_with('[')) return out;
  const std::size_t host_end = std::min(out.find(':'), out.size());
  if (host_end > 1 && out[host_end - 1] == '.' && out[host_end - 2] != '.')
    out.erase(host_end - 1, 1);
  return out;
}

// `url` with its scheme and host in the form normal_authority gives; the path as it was.
std::string normal_address(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t path = std::min(url.find('/', scheme_end + 3), url.size());
  std::string out;
  std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme_end),
                 std::back_inserter(out), lower);
  out += "://";
  out += normal_authority(url.substr(scheme_end + 3, path - scheme_end - 3));
  out += url.substr(path);
  return out;
}

std::string normal_project_page(std::string_view value) {
  return normal_address(value);
}

std::string normal_geocoder_base(std::string_view value) {
  std::string out = normal_address(value);
  if (out.ends_with('/')) out.pop_back();
  return out;
}

std::string normal_tile_server(std::string_view value) {
  return normal_authority(value);
}

struct Service {
  const char* variable;
  const char* fallback;
  std::string (*normal)(std::string_view);
  bool (*fits)(std::string_view);
  std::string_view form;  // what a value must be, for the diagnostic line
  const char* off;        // what a value that does not fit turns off; null: the fallback stands
};

// The variable's value, in its normal form, when it is set, not empty and fits; `fallback`
// when it is unset or empty. A value that does not fit gives nothing, or `fallback` where the
// service never goes off, and is named in one diagnostic line, not one per use: it is read
// for every request and every frame that shows it.
std::optional<std::string> setting(const Service& service) {
  auto value = platform::env_var(service.variable);
  if (!value || value->empty()) return service.fallback;
  std::string normal = service.normal(*value);
  if (service.fits(normal)) return normal;
  static std::mutex lock;
  static std::map<std::string, std::string, std::less<>> refused;  // the last value said
  bool say = false;
  {
    std::lock_guard guard(lock);
    std::string& last = refused[service.variable];
    say = last != *value;
    if (say) last = *value;
  }
  if (service.off != nullptr) {
    if (say) platform::diagnostic("{} is not {}; {}", service.variable, service.form, service.off);
    return std::nullopt;
  }
  if (say) {
    platform::diagnostic("{} is not {}; {} is used instead", service.variable, service.form,
                         service.fallback);
  }
  return service.fallback;
}

}  // namespace

std::string project_page() {
  return *setting({"TARNVIK_PROJECT_PAGE", DEFAULT_PROJECT_PAGE, normal_project_page,
                   fits_project_page, "an http:// or https:// address ending in \"/\"", nullptr});
}

std::optional<std::string> geocoder_base() {
  return setting({"TARNVIK_GEOCODER_BASE", DEFAULT_GEOCODER_BASE, normal_geocoder_base,
                  fits_geocoder_base,
                  "an https:// address of a host, with an optional port and path",
                  "place search and reverse lookup are off for this run"});
}

std::optional<std::string> tile_server() {
  return setting({"TARNVIK_TILE_SERVER", DEFAULT_TILE_SERVER, normal_tile_server, fits_tile_server,
                  "a host name or IP address with an optional port",
                  "map tiles are off for this run"});
}

std::string user_agent() {
  std::string page = project_page();
  if (page.ends_with('/')) page.pop_back();
  return "Tarnvik/1.0.1 (+" + page + ")";
}

bool is_web_address(std::string_view url) {
  return is_address(url, false, "");
}

}  // namespace tarnvik
