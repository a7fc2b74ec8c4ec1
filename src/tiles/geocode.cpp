#include "tiles/geocode.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/earth_position.hpp"
#include "platform/free_memory.hpp"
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

// What a reply is read for: its first hit (a search), or the reply itself (a reverse lookup).
enum class ReplyShape { Hits, Place };

// Reads a reply event by event and keeps only what `first_hit` and `place_name` look at: a
// 10 MiB reply read into a whole tree takes some 150 MB. The kept value answers their
// questions as the whole tree would: the same members under the same names (of a repeated
// name the last, as in the tree), the strings they read, the arrays and objects they look
// into, and null for every other value they meet; the rest of the reply is left out.
class ReplyReader {
 public:
  using json = nlohmann::json;

  explicit ReplyReader(ReplyShape shape) : shape_(shape) {}

  json& kept() { return root_; }
  const std::string& error() const { return error_; }

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(json::number_integer_t) { return other_value(); }
  bool number_unsigned(json::number_unsigned_t) { return other_value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return other_value(); }
  bool binary(json::binary_t&) { return other_value(); }
  bool string(json::string_t& text) {
    const Role role = next_role();
    if (role == Role::Text) {
      place(json(std::move(text)));
    } else if (role != Role::Skip) {
      place(json());
    }
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    levels_.back().key = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();  // the reader's message with line and column
    return false;
  }

 private:
  // What a value is to the readers of the reply.
  enum class Role { Hits, Hit, Address, Text, Skip };

  struct Level {
    Role role;
    json* value;  // the kept array or object; null for a skipped one
    std::size_t elements = 0;
    std::string key{};
  };

  // The role of the value that begins now, counted as an element of its array.
  Role next_role() {
    if (levels_.empty()) return shape_ == ReplyShape::Hits ? Role::Hits : Role::Hit;
    Level& parent = levels_.back();
    switch (parent.role) {
      case Role::Hits:
        return parent.elements++ == 0 ? Role::Hit : Role::Skip;
      case Role::Hit:
        if (parent.key == "address") return Role::Address;
        if (parent.key == "display_name" || parent.key == "lat" || parent.key == "lon")
          return Role::Text;
        return Role::Skip;
      case Role::Address:
        for (const char* name : {"road", "pedestrian", "hamlet", "suburb", "city", "town",
                                 "village", "municipality", "county", "country"})
          if (parent.key == name) return Role::Text;
        return Role::Skip;
      default:
        return Role::Skip;
    }
  }

  // Stores `value` where the value that begins now belongs; its place in the kept tree.
  json* place(json value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Level& parent = levels_.back();
    if (parent.role == Role::Hits) {
      parent.value->push_back(std::move(value));
      return &parent.value->back();
    }
    json& member = (*parent.value)[parent.key];
    member = std::move(value);
    return &member;
  }

  bool other_value() {
    if (next_role() != Role::Skip) place(json());
    return true;
  }

  bool open(bool array) {
    const Role role = next_role();
    const bool looked_into =
        array ? role == Role::Hits : role == Role::Hit || role == Role::Address;
    if (looked_into) {
      levels_.push_back({role, place(array ? json::array() : json::object())});
    } else {
      if (role != Role::Skip) place(json());
      levels_.push_back({Role::Skip, nullptr});
    }
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  ReplyShape shape_;
  json root_;
  std::vector<Level> levels_;  // at most GEOCODE_MAX_DEPTH: the nesting is checked first
  std::string error_;
};

using Reply = std::expected<nlohmann::json, std::string>;

// One lookup into its slot, numbered by GeocodeSlot::begin_lookup.
struct Lookup {
  const std::shared_ptr<GeocodeSlot>& slot;
  std::uint64_t ticket;

  // A newer lookup into the slot began, or the lookup's owner dropped the slot; either way
  // nobody reads what this one would deliver.
  bool unwanted() const { return slot->superseded(ticket) || slot.use_count() == 1; }
};

// Steps shared by both lookups: GET, size and UTF-8 checks, JSON reading. Nothing when the
// lookup became unwanted meanwhile; its download then ends at once.
std::optional<Reply> fetch_json(const std::string& url, const HttpOptions& http, ReplyShape shape,
                                const Lookup& lookup) {
  auto body = [&] {
    HttpAgent agent(http, user_agent());
    return agent.get(url, GEOCODE_MAX_BODY, [&lookup] { return lookup.unwanted(); });
  }();
  if (lookup.unwanted()) return std::nullopt;
  if (!body) return Reply(std::unexpect, std::move(body.error()));
  if (!is_valid_utf8(*body)) return Reply(std::unexpect, "response is not valid UTF-8");
  if (!nesting_within(*body, GEOCODE_MAX_DEPTH)) {
    return Reply(std::unexpect,
                 fmt::format("response nested deeper than {} levels", GEOCODE_MAX_DEPTH));
  }
  ReplyReader reader(shape);
  if (!nlohmann::json::sax_parse(*body, &reader)) {
    return Reply(std::unexpect, reader.error().empty() ? "response is not JSON" : reader.error());
  }
  return std::move(reader.kept());
}

// How many of lookup_places() are taken; only for GeocodeSlot::describe.
std::atomic<int> places_taken{0};

// Places for lookups fetching and reading a reply. Never destroyed: detached lookups may
// still wait for one while the process ends.
std::counting_semaphore<GEOCODE_LOOKUPS_AT_ONCE>& lookup_places() {
  static auto* places =
      new std::counting_semaphore<GEOCODE_LOOKUPS_AT_ONCE>(GEOCODE_LOOKUPS_AT_ONCE);
  return *places;
}

// The reply, fetched and read in one of the places; nothing when the lookup became unwanted
// before or while it was fetched.
std::optional<Reply> read_reply(const std::string& url, const HttpOptions& http, ReplyShape shape,
                                const Lookup& lookup) {
  // An empty address stands for a geocoder turned off: no request, and no place taken.
  if (url.empty()) return Reply(std::unexpect, "the geocoder is off for this run");
  if (lookup.unwanted()) return std::nullopt;
  auto& places = lookup_places();
  lookup.slot->note(lookup.ticket, GeocodeSlot::Stage::WaitingForPlace);
  places.acquire();
  places_taken.fetch_add(1, std::memory_order_relaxed);
  struct Leave {
    std::counting_semaphore<GEOCODE_LOOKUPS_AT_ONCE>& places;
    ~Leave() {
      places_taken.fetch_sub(1, std::memory_order_relaxed);
      places.release();
      // The body and the reader's buffers are gone by now; without this their pages stay
      // with the process.
      platform::release_free_memory();
    }
  } leave{places};
  if (lookup.unwanted()) return std::nullopt;
  lookup.slot->note(lookup.ticket, GeocodeSlot::Stage::Fetching);
  return fetch_json(url, http, shape, lookup);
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
  // A position off the earth (1e308, 91) is no hit, however it is spelt.
  if (!lon || !on_earth(*lat, *lon)) return std::unexpected(std::string("not found"));
  return PlaceFound{place_name(hit), *lat, *lon};
}

void deliver(GeocodeSlot& slot, std::uint64_t ticket, GeocodeResult result,
             const std::function<void()>& repaint) {
  if (slot.put_unless_superseded(ticket, std::move(result)) && repaint) repaint();
}

// Records that the lookup ended without delivering, nobody wanting its answer.
void gave_way(const Lookup& lookup) {
  lookup.slot->note(lookup.ticket, GeocodeSlot::Stage::GaveWay);
}

}  // namespace

std::string GeocodeSlot::describe() const {
  static constexpr const char* STAGES[] = {
      "none begun", "begun",     "no thread", "waiting for a place",
      "fetching",   "delivered", "gave way"};
  std::lock_guard lock(mutex_);
  return fmt::format("lookup {}: {}; {}; {} of {} places taken", newest_,
                     STAGES[static_cast<int>(stage_)],
                     content_ ? "an answer waits" : "no answer waits",
                     places_taken.load(std::memory_order_relaxed), GEOCODE_LOOKUPS_AT_ONCE);
}

void geocode_search_thread(GeocodeRequest request, HttpOptions http) {
  const Lookup lookup{request.slot, request.ticket};
  auto reply = read_reply(request.url, http, ReplyShape::Hits, lookup);
  if (!reply) return gave_way(lookup);  // a newer search answers instead, or none is read
  GeocodeResult result =
      *reply ? first_hit(**reply) : GeocodeResult(std::unexpect, std::move(reply->error()));
  deliver(*request.slot, request.ticket, std::move(result), request.repaint);
}

void geocode_reverse_thread(ReverseRequest request, HttpOptions http) {
  // The result carries the coordinates asked for: a position off the earth names no place
  // and is not asked about.
  if (!on_earth(request.lat, request.lon)) {
    deliver(*request.slot, request.ticket, GeocodeResult(std::unexpect, "not found"),
            request.repaint);
    return;
  }
  const Lookup lookup{request.slot, request.ticket};
  auto reply = read_reply(request.url, http, ReplyShape::Place, lookup);
  if (!reply) return gave_way(lookup);  // a newer lookup answers instead, or none is read
  GeocodeResult result =
      *reply ? GeocodeResult(PlaceFound{place_name(**reply), request.lat, request.lon})
             : GeocodeResult(std::unexpect, std::move(reply->error()));
  deliver(*request.slot, request.ticket, std::move(result), request.repaint);
}

}  // namespace tarnvik
