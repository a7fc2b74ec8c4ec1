#include "tiles/geocode.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include <fmt/core.h>

#include "tiles/place_name.hpp"
#include "tiles/service_settings.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

// Whether no array or object in `text` lies more than `limit` levels deep, strings skipped.
// One cheap pass before the parse: the parser would build the whole tree first, hundreds of
// bytes per level, and ten million levels fit in a reply.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Steps shared by both lookups: GET, size and UTF-8 checks, JSON parse.
std::expected<nlohmann::json, std::string> fetch_json(const std::string& url,
                                                      const HttpOptions& http) {
  HttpAgent agent(http, user_agent());
  auto body = agent.get(url, GEOCODE_MAX_BODY);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!is_valid_utf8(*body)) return std::unexpected(std::string("response is not valid UTF-8"));
  if (!nesting_within(*body, GEOCODE_MAX_DEPTH)) {
    return std::unexpected(fmt::format("response nested deeper than {} levels", GEOCODE_MAX_DEPTH));
  }
  try {
    return nlohmann::json::parse(*body);
  } catch (const std::exception& e) {  // parse errors carry line and column
    return std::unexpected(std::string(e.what()));
  }
}

// A coordinate given as a JSON string holding a finite decimal number.
std::optional<double> coordinate(const nlohmann::json& hit, const char* key) {
  auto it = hit.find(key);
  if (it == hit.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

GeocodeResult first_hit(const nlohmann::json& reply) {
  if (!reply.is_array() || reply.empty() || !reply.front().is_object())
    return std::unexpected(std::string("not found"));
  const auto& hit = reply.front();
  auto lat = coordinate(hit, "lat");
  if (!lat) return std::unexpected(std::string("not found"));
  auto lon = coordinate(hit, "lon");
  if (!lon) return std::unexpected(std::string("not found"));
  return PlaceFound{place_name(hit), *lat, *lon};
}

void deliver(GeocodeSlot& slot, GeocodeResult result, const std::function<void()>& repaint) {
  slot.put(std::move(result));
  if (repaint) repaint();
}

}  // namespace

void geocode_search_thread(GeocodeRequest request, HttpOptions http) {
  auto reply = fetch_json(request.url, http);
  GeocodeResult result =
      reply ? first_hit(*reply) : GeocodeResult(std::unexpect, std::move(reply.error()));
  deliver(*request.slot, std::move(result), request.repaint);
}

void geocode_reverse_thread(ReverseRequest request, HttpOptions http) {
  auto reply = fetch_json(request.url, http);
  GeocodeResult result =
      reply ? GeocodeResult(PlaceFound{place_name(*reply), request.lat, request.lon})
            : GeocodeResult(std::unexpect, std::move(reply.error()));
  deliver(*request.slot, std::move(result), request.repaint);
}

}  // namespace tarnvik
