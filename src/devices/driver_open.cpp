#include "devices/driver_open.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

namespace tarnvik {

namespace {

std::mutex& in_driver_lock() {
  static auto* lock = new std::mutex;  // never destroyed: a late call may still unmark
  return *lock;
}

std::multiset<std::string>& in_driver() {
  static auto* keys = new std::multiset<std::string>;
  return *keys;
}

thread_local std::function<bool()> abandoned_check;

}  // namespace

std::optional<std::string> driver_list_fault(std::string_view receiver, std::int64_t count,
                                             std::string_view what, std::string_view library) {
  if (count >= 0 && count <= MAX_DRIVER_LIST) return std::nullopt;
  return fmt::format(
      "{}: the driver reports {} {}, not 0 to {} \u2013 a faulty driver? Reinstall {}", receiver,
      count, what, MAX_DRIVER_LIST, library);
}

std::string open_not_answered_text(std::string_view receiver, std::chrono::milliseconds limit,
                                   std::string_view advice) {
  return fmt::format("{}: did not answer within {:.0f} s while opening \u2013 {}", receiver,
                     std::chrono::duration<double>(limit).count(), advice);
}

std::string open_still_in_driver_text(std::string_view receiver, std::string_view advice) {
  return fmt::format("{}: an earlier open that did not answer is still inside the driver \u2013 {}",
                     receiver, advice);
}

void mark_still_in_driver(const std::string& key) {
  std::lock_guard<std::mutex> guard(in_driver_lock());
  in_driver().insert(key);
}

void unmark_still_in_driver(const std::string& key) {
  std::lock_guard<std::mutex> guard(in_driver_lock());
  if (auto it = in_driver().find(key); it != in_driver().end()) in_driver().erase(it);
}

bool still_in_driver(const std::string& key) {
  std::lock_guard<std::mutex> guard(in_driver_lock());
  return in_driver().count(key) != 0;
}

void bind_open_abandoned(std::function<bool()> abandoned) {
  abandoned_check = std::move(abandoned);
}

bool open_abandoned() {
  return abandoned_check && abandoned_check();
}

}  // namespace tarnvik
