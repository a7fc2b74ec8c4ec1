#pragma once

// Shared plumbing of the stand-in driver libraries: settings, a log of calls, exports.
//
// A test configures a stand-in with a text of "key=value" pairs separated by ';' (lists
// inside a value are separated by ','), for example "count=2;serials=1000,1001".
//  - In the test process: resolve `tarnvik_sim_configure` from the loaded library with
//    dlsym and call it; it replaces every setting and clears the call log.
//  - In a child process: set the stand-in's environment variable (TARNVIK_SIM_RTLSDR,
//    TARNVIK_SIM_AIRSPY, TARNVIK_SIM_SDRPLAY), which is read when the library loads.
// `tarnvik_sim_calls` returns the log of entry-point calls, one "name(args)" per line.
// Keys not given take the defaults each stand-in documents at its top.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim {

// Decimal, or hexadecimal with a 0x prefix; 0 for anything else.
inline long long parse_integer(const std::string& text) {
  const bool hex = text.rfind("0x", 0) == 0 || text.rfind("-0x", 0) == 0;
  return std::strtoll(text.c_str(), nullptr, hex ? 16 : 10);
}

class Settings {
 public:
  Settings() = default;
  explicit Settings(std::string_view text) {
    while (!text.empty()) {
      const auto end = text.find(';');
      const auto pair = text.substr(0, end);
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos) {
        values_[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  bool has(const std::string& key) const { return values_.count(key) != 0; }

  std::string text(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }

  long long integer(const std::string& key, long long fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : parse_integer(it->second);
  }

  double real(const std::string& key, double fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
  }

  // The comma-separated entries of a value; `fallback` when the key is absent. A key
  // given with an empty value is an empty list.
  std::vector<std::string> list(const std::string& key,
                                const std::vector<std::string>& fallback = {}) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    std::vector<std::string> items;
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const auto end = rest.find(',');
      items.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return items;
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The stand-in's settings and call log, guarded together.
class Control {
 public:
  explicit Control(const char* env_name) {
    if (const char* text = std::getenv(env_name)) settings_ = Settings(text);
  }

  void configure(const char* text) {
    std::lock_guard guard(lock_);
    settings_ = Settings(text != nullptr ? text : "");
    calls_.clear();
  }

  Settings settings() {
    std::lock_guard guard(lock_);
    return settings_;
  }

  void log(const std::string& call) {
    std::lock_guard guard(lock_);
    calls_ += call;
    calls_ += '\n';
  }

  std::string calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  Settings settings_;
  std::string calls_;
};

// Makes the entry point `call` hang while the setting "hangs" (a list of entry-point names)
// names it: it never returns until the stand-in is configured without it. With
// "hang_receiver=N" only calls on the receiver N hang (a stick's index, an Airspy's serial
// in hexadecimal); calls that name no receiver (`receiver` negative) hang whatever it is.
inline void hang_if_named(Control& control, std::string_view call, long long receiver = -1) {
  const auto named = [&] {
    const auto settings = control.settings();
    const auto names = settings.list("hangs");
    if (std::find(names.begin(), names.end(), call) == names.end()) return false;
    if (receiver < 0 || !settings.has("hang_receiver")) return true;
    return static_cast<unsigned long long>(settings.integer("hang_receiver", -1)) ==
           static_cast<unsigned long long>(receiver);
  };
  if (!named()) return;
  control.log(std::string(call) + " hangs");
  while (named()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Keeps a text alive for as long as the library is loaded and returns its C string, for
// entry points that hand out `const char*`. (No thread_local: the leak checker cannot walk
// the thread-local storage of a library that has been unloaded.)
inline const char* keep_text(std::string text) {
  static std::mutex lock;
  static std::deque<std::string> texts;
  std::lock_guard<std::mutex> guard(lock);
  texts.push_back(std::move(text));
  return texts.back().c_str();
}

}  // namespace sim

// Defines the two control exports of a stand-in over its Control object.
#define SIM_CONTROL_EXPORTS(control)                            \
  SIM_EXPORT void tarnvik_sim_configure(const char* settings) { \
    control.configure(settings);                                \
  }                                                             \
  SIM_EXPORT const char* tarnvik_sim_calls() {                  \
    return sim::keep_text(control.calls());                     \
  }
