#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tiles/http_client.hpp"

namespace tarnvik {

// A successful lookup.
struct PlaceFound {
  std::string name;  // from place_name; may be empty
  double lat = 0.0;  // degrees, south negative
  double lon = 0.0;  // degrees, west negative

  bool operator==(const PlaceFound&) const = default;
};

// A place, or the HTTP client's / JSON reader's error text ("not found" for a search
// without a usable hit).
using GeocodeResult = std::expected<PlaceFound, std::string>;

// One-place mailbox between lookup threads and the UI thread. A new result replaces
// whatever is there; taking empties it.
class GeocodeSlot {
 public:
  void put(GeocodeResult result) {
    std::lock_guard lock(mutex_);
    content_ = std::move(result);
  }
  std::optional<GeocodeResult> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(content_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<GeocodeResult> content_;
};

// Everything a place-search thread owns.
struct GeocodeRequest {
  std::string url;                    // complete address, see search_url
  std::shared_ptr<GeocodeSlot> slot;  // where the result goes
  std::function<void()> repaint;      // asks the UI for a new frame
};

// Everything a reverse-lookup thread owns.
struct ReverseRequest {
  std::string url;  // see reverse_url
  std::shared_ptr<GeocodeSlot> slot;
  std::function<void()> repaint;
  double lat = 0.0;  // the coordinates asked for; the result carries these
  double lon = 0.0;
};

inline constexpr std::chrono::milliseconds GEOCODE_TIMEOUT{12'000};
// Replies nest three levels (hits, hit, address); a deeper one is refused before it is parsed.
inline constexpr int GEOCODE_MAX_DEPTH = 32;
inline constexpr std::size_t GEOCODE_MAX_BODY = 10'485'760;

// Thread bodies: one GET, exactly one result into the slot, then one repaint request.
// `http` exists for tests (shorter time-out, a private certificate authority).
void geocode_search_thread(GeocodeRequest request, HttpOptions http = {GEOCODE_TIMEOUT, {}});
void geocode_reverse_thread(ReverseRequest request, HttpOptions http = {GEOCODE_TIMEOUT, {}});

}  // namespace tarnvik
