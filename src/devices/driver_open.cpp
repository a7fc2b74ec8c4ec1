/*
 * Builds the texts for drivers that report absurd counts or stop answering, and keeps a
 * process-wide record of calls still stuck inside a driver. mark_still_in_driver and
 * unmark_still_in_driver pair up around a call that was given up. still_in_driver reports what is
 * stuck under a key, and all three work under one lock. A thread may also bind a check that
 * open_abandoned reads to learn whether an open on that thread was given up.
 */
#include "devices/driver_open.hpp"

#include <fmt/format.h>

#include <mutex>

#include <map>

namespace tarnvik {

namespace {

std::mutex& in_driver_lock() {
  static auto* lock = new std::mutex;  // never destroyed: a late call may still unmark
  return *lock;
}

// Each key with the calls that hold it, the first of them named in texts.
std::multimap<std::string, std::string>& in_driver() {
  // Never destroyed, for the same reason as the lock. It is a multimap, so several calls may hold
  // the same key at once.
  static auto* keys = new std::multimap<std::string, std::string>;
  return *keys;
}

// Prints the shortest form of the seconds: 5000 ms gives "5", 2500 ms gives "2.5".
std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{}", std::chrono::duration<double>(limit).count());
}

// Kept per thread, so an open sees only its own thread's check. It stays empty until
// bind_open_abandoned gives one.
thread_local std::function<bool()> abandoned_check;

}  // namespace

std::optional<std::string> driver_list_fault(std::string_view receiver, std::int64_t count,
                                             std::string_view what, std::string_view library) {
  // Counts up to MAX_DRIVER_LIST give no text.
  if (count <= MAX_DRIVER_LIST) return std::nullopt;
  return fmt::format(
      "{}: the driver reports {} {}, not 0 to {} \u2013 a faulty driver? Reinstall {}", receiver,
      count, what, MAX_DRIVER_LIST, library);
}

std::string open_not_answered_text(std::string_view receiver, std::chrono::milliseconds limit,
                                   const DriverAdvice& advice, std::uint8_t language) {
  // Only German has its own wording here; French and every other language get English.
  if (language == static_cast<std::uint8_t>(Language::German)) {
    return fmt::format("{}: hat beim Öffnen nicht innerhalb von {} s geantwortet \u2013 {}",
                       receiver, seconds_text(limit), advice.german);
  }
  return fmt::format("{}: did not answer within {} s while opening \u2013 {}", receiver,
                     seconds_text(limit), advice.english);
}

std::string still_in_driver_text(std::string_view receiver, std::string_view what,
                                 const DriverAdvice& advice, std::uint8_t language) {
  if (language == static_cast<std::uint8_t>(Language::German)) {
    return fmt::format("{}: {} hat nicht geantwortet und steckt noch im Treiber \u2013 {}",
                       receiver, what, advice.german);
  }
  return fmt::format("{}: {} did not answer and is still inside the driver \u2013 {}", receiver,
                     what, advice.english);
}

std::string stopped_answering_text(std::string_view receiver, std::string_view what,
                                   std::chrono::milliseconds limit, const DriverAdvice& advice,
                                   std::uint8_t language) {
  const std::string seconds = seconds_text(limit);
  switch (language) {
    case static_cast<std::uint8_t>(Language::German):
      return fmt::format(
          "{}: antwortet nicht mehr ({} kam nicht innerhalb von {} s zurück) \u2013 {}", receiver,
          what, seconds, advice.german);
    // Unlike the other texts, this one has a French line of its own, with a space before the
    // colon.
    case static_cast<std::uint8_t>(Language::French):
      return fmt::format("{} : ne répond plus ({} n’est pas revenu en {} s) \u2013 {}", receiver,
                         what, seconds, advice.french);
    default:
      return fmt::format("{}: stopped answering ({} did not return within {} s) \u2013 {}",
                         receiver, what, seconds, advice.english);
  }
}

void mark_still_in_driver(const std::string& key, std::string_view what) {
  std::lock_guard<std::mutex> guard(in_driver_lock());
  in_driver().emplace(key, std::string(what));
}

void unmark_still_in_driver(const std::string& key) {
  std::lock_guard<std::mutex> guard(in_driver_lock());
  // Removes only one entry, so a key marked twice stays marked until it is unmarked twice.
  if (auto it = in_driver().find(key); it != in_driver().end()) in_driver().erase(it);
}

std::optional<std::string> still_in_driver(const std::string& key) {
  std::lock_guard<std::mutex> guard(in_driver_lock());
  if (auto it = in_driver().find(key); it != in_driver().end()) return it->second;
  return std::nullopt;
}

void bind_open_abandoned(std::function<bool()> abandoned) {
  abandoned_check = std::move(abandoned);
}

bool open_abandoned() {
  // False when no check is bound, so threads bound to no run never see an open as abandoned.
  return abandoned_check && abandoned_check();
}

}  // namespace tarnvik
