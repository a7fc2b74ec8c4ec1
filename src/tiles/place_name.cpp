/*
 * Turns a geocoder JSON reply into a short display name. For both the street and the town it takes
 * the first string value from a list of keys in the reply's "address" object, then joins the two,
 * adding the country when the town has no street. When no town is found it falls back to the
 * top-level "display_name".
 */
#include "tiles/place_name.hpp"

#include <fmt/core.h>

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

// The first of `keys` that `object` holds as a string; members of other types are skipped.
const std::string* first_string(const nlohmann::json* object,
                                std::initializer_list<const char*> keys) {
  // An "address" that is missing or is not an object arrives here as null, so every lookup finds
  // nothing.
  if (object == nullptr) return nullptr;
  for (const char* key : keys) {
    auto it = object->find(key);
    if (it != object->end() && it->is_string()) return it->get_ptr<const std::string*>();
  }
  return nullptr;
}

}  // namespace

std::string place_name(const nlohmann::json& value) {
  const nlohmann::json* address = nullptr;
  if (value.is_object()) {
    auto it = value.find("address");
    if (it != value.end() && it->is_object()) address = &*it;
  }
  const std::string* street = first_string(address, {"road", "pedestrian", "hamlet", "suburb"});
  const std::string* town =
      first_string(address, {"city", "town", "village", "municipality", "county"});

  if (town != nullptr) {
    // For example, road "Main St" and city "Oslo" give "Main St, Oslo"; a street found without any
    // town is not used.
    if (street != nullptr) return utf8_cut(fmt::format("{}, {}", *street, *town), MAX_PLACE_CHARS);
    if (const std::string* country = first_string(address, {"country"}))
      return utf8_cut(fmt::format("{}, {}", *town, *country), MAX_PLACE_CHARS);
    return utf8_cut(*town, MAX_PLACE_CHARS);
  }
  if (const std::string* display =
          first_string(value.is_object() ? &value : nullptr, {"display_name"}))
    return std::string(utf8_prefix(*display, 60));
  return {};
}

}  // namespace tarnvik
