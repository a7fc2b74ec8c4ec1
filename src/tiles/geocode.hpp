#pragma once

#include <chrono>
#include <cstdint>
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
//
// Lookups into one slot are numbered as they are started: only the newest is wanted, so an
// older one that has not delivered yet gives way to it and delivers nothing. Its answer
// could otherwise land after the newer one's and hide it. A lookup whose slot nobody else
// holds any more (the location window it was started from has closed) is not wanted either.
// One that is not wanted ends its download at once and gives up its place among
// GEOCODE_LOOKUPS_AT_ONCE, so a newer lookup never waits behind it.
class GeocodeSlot {
 public:
  // How far the newest lookup has come. Kept for a report when an answer is missed, so that
  // one still on its way can be told from one that ended without delivering.
  enum class Stage { None, Begun, NoThread, WaitingForPlace, Fetching, Delivered, GaveWay };

  void put(GeocodeResult result) {
    std::lock_guard lock(mutex_);
    content_ = std::move(result);
  }
  std::optional<GeocodeResult> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(content_, std::nullopt);
  }

  // The number of a lookup being started into this slot; every earlier one now gives way.
  std::uint64_t begin_lookup() {
    std::lock_guard lock(mutex_);
    stage_ = Stage::Begun;
    return ++newest_;
  }
  // Records that the lookup numbered `ticket` reached `stage`, if it is the newest.
  void note(std::uint64_t ticket, Stage stage) {
    std::lock_guard lock(mutex_);
    if (ticket == newest_) stage_ = stage;
  }
  // The newest lookup's number and stage, whether an answer waits, and how many of the
  // places among GEOCODE_LOOKUPS_AT_ONCE are taken, in one line.
  std::string describe() const;
  // Whether a lookup started after the one numbered `ticket`.
  bool superseded(std::uint64_t ticket) const {
    std::lock_guard lock(mutex_);
    return ticket < newest_;
  }
  // Puts `result` unless a lookup started after the one numbered `ticket`; false then.
  bool put_unless_superseded(std::uint64_t ticket, GeocodeResult result) {
    std::lock_guard lock(mutex_);
    if (ticket < newest_) return false;
    content_ = std::move(result);
    stage_ = Stage::Delivered;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<GeocodeResult> content_;
  std::uint64_t newest_ = 0;
  Stage stage_ = Stage::None;
};

// Everything a place-search thread owns.
struct GeocodeRequest {
  std::string url;                    // see search_url; empty: the geocoder is off
                                      // for the run, and the lookup fails at once
  std::shared_ptr<GeocodeSlot> slot;  // where the result goes
  std::function<void()> repaint;      // asks the UI for a new frame
  std::uint64_t ticket = 0;           // from slot->begin_lookup()
};

// Everything a reverse-lookup thread owns.
struct ReverseRequest {
  std::string url;  // see reverse_url; empty as in GeocodeRequest
  std::shared_ptr<GeocodeSlot> slot;
  std::function<void()> repaint;
  double lat = 0.0;  // the coordinates asked for; the result carries these
  double lon = 0.0;
  std::uint64_t ticket = 0;  // from slot->begin_lookup()
};

inline constexpr std::chrono::milliseconds GEOCODE_TIMEOUT{12'000};
// Replies nest three levels (hits, hit, address); a deeper one is refused before it is parsed.
inline constexpr int GEOCODE_MAX_DEPTH = 32;
inline constexpr std::size_t GEOCODE_MAX_BODY = 10'485'760;

// A 10 MiB reply is read without building its tree, keeping only what the place name and the
// coordinates need; at most this many lookups, of all slots together, fetch and read a reply
// at once, and the memory of each is given back when it ends.
inline constexpr int GEOCODE_LOOKUPS_AT_ONCE = 2;

// Thread bodies: one GET, exactly one result into the slot, then one repaint request; a
// lookup that is no longer wanted (see GeocodeSlot) ends without either, and without a
// request when that is so before its turn came. A result's position is always on the earth
// (see on_earth): a search hit off it is "not found", and so is a reverse lookup asked for
// such a position, without a request.
// `http` exists for tests (shorter time-out, a private certificate authority).
void geocode_search_thread(GeocodeRequest request, HttpOptions http = {GEOCODE_TIMEOUT, {}});
void geocode_reverse_thread(ReverseRequest request, HttpOptions http = {GEOCODE_TIMEOUT, {}});

}  // namespace tarnvik
