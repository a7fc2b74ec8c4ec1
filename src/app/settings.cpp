#include "app/settings.hpp"

#include <array>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/earth_position.hpp"
#include "platform/atomic_file.hpp"
#include "platform/diagnostic.hpp"
#include "platform/folders.hpp"
#include "platform/languages.hpp"
#include "platform/regular_file.hpp"
#include "tiles/place_name.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

using Json = nlohmann::json;

// The members in file order; the position is also the array form's element index.
enum Field : std::size_t {
  Lang,
  HasLoc,
  Lat,
  Lon,
  Place,
  Channel,
  Tone,
  Bias,
  Zoom,
  Device,
  Gains
};
constexpr std::size_t FIELD_COUNT = 11;
constexpr std::array<std::string_view, FIELD_COUNT> KEYS = {
    "lang", "has_loc", "lat", "lon", "place", "channel", "tone", "bias", "zoom", "device", "gains"};

// Strict reader over the parser's event stream. Every handler returns false on the
// first fault, which stops the parse; the caller then drops everything read so far.
class SettingsReader final : public nlohmann::json_sax<Json> {
 public:
  explicit SettingsReader(Settings& out) : out_(out) {}

  bool null() override { return begin_value() == Slot::Skip; }

  bool boolean(bool value) override {
    switch (begin_value()) {
      case Slot::Skip:
        return true;
      case Slot::Field:
        switch (field_) {
          case HasLoc:
            out_.has_loc = value;
            return true;
          case Tone:
            out_.tone = value;
            return true;
          case Bias:
            out_.bias = value;
            return true;
          default:
            return false;
        }
      default:
        return false;
    }
  }

  // The parser reports non-negative integers here and negative ones (and -0) below.
  bool number_unsigned(std::uint64_t value) override { return integer(false, value); }

  bool number_integer(std::int64_t value) override {
    if (value >= 0) return integer(false, static_cast<std::uint64_t>(value));
    return integer(true, static_cast<std::uint64_t>(-(value + 1)) + 1);
  }

  bool number_float(double value, const std::string&) override {
    switch (begin_value()) {
      case Slot::Skip:
        return true;
      case Slot::Field:
        return set_coordinate(value);
      default:
        return false;  // a fraction is never an integer, not even 1.0
    }
  }

  bool string(std::string& value) override {
    switch (begin_value()) {
      case Slot::Skip:
        return true;
      case Slot::Field:
        if (field_ == Place) {
          // Held to the bound of every place name, as one from the service or the keyboard.
          out_.place = utf8_cut(value, MAX_PLACE_CHARS);
          return true;
        }
        if (field_ == Device) {
          out_.device = std::move(value);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  bool binary(Json::binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    switch (begin_value()) {
      case Slot::Skip:
        ++skip_depth_;
        return true;
      case Slot::Document:
        form_ = Form::Map;
        return true;
      case Slot::Field:
        if (field_ != Gains) return false;
        out_.gains.clear();
        in_gains_ = true;
        return true;
      default:
        return false;
    }
  }

  bool key(std::string& key) override {
    if (skip_depth_ > 0) return true;
    if (in_gains_) {
      gain_key_ = std::move(key);
      return true;
    }
    // A member of the document object.
    skip_next_ = true;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
      if (KEYS[i] == key) {
        if (seen_[i]) return false;  // the same key twice
        seen_[i] = true;
        field_ = static_cast<Field>(i);
        skip_next_ = false;
        break;
      }
    }
    return true;
  }

  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else if (in_gains_) {
      in_gains_ = false;
    } else {
      form_ = Form::Closed;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    switch (begin_value()) {
      case Slot::Skip:
        ++skip_depth_;
        return true;
      case Slot::Document:
        form_ = Form::Array;
        return true;
      default:
        return false;
    }
  }

  bool end_array() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else {
      form_ = Form::Closed;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Form { Start, Map, Array, Closed };
  // Where the value that begins now belongs.
  enum class Slot { Error, Document, Skip, Field, Gain };

  Slot begin_value() {
    if (skip_depth_ > 0) return Slot::Skip;
    if (in_gains_) return Slot::Gain;
    switch (form_) {
      case Form::Start:
        return Slot::Document;
      case Form::Map:
        return skip_next_ ? Slot::Skip : Slot::Field;
      case Form::Array:
        if (next_index_ >= FIELD_COUNT) return Slot::Error;  // more elements than fields
        field_ = static_cast<Field>(next_index_++);
        return Slot::Field;
      case Form::Closed:
        break;
    }
    return Slot::Error;
  }

  // An integer given as its sign and magnitude, checked against the field's range.
  bool integer(bool negative, std::uint64_t magnitude) {
    const Slot slot = begin_value();
    if (slot == Slot::Skip) return true;
    if (slot == Slot::Gain) {
      constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
      if (magnitude > (negative ? max + 1 : max)) return false;
      out_.gains[gain_key_] = negative
                                  ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                                  : static_cast<std::int32_t>(magnitude);
      return true;
    }
    if (slot != Slot::Field) return false;
    switch (field_) {
      case Lat:
      case Lon: {
        const double value = static_cast<double>(magnitude);
        return set_coordinate(negative ? -value : value);
      }
      case Lang:
      case Zoom:
        if (negative && magnitude != 0) return false;
        if (magnitude > 255) return false;
        (field_ == Lang ? out_.lang : out_.zoom) = static_cast<std::uint8_t>(magnitude);
        return true;
      case Channel:
        if (negative && magnitude != 0) return false;
        out_.channel = magnitude;
        return true;
      default:
        return false;
    }
  }

  bool set_coordinate(double value) {
    if (field_ == Lat) {
      out_.lat = value;
      return true;
    }
    if (field_ == Lon) {
      out_.lon = value;
      return true;
    }
    return false;
  }

  Settings& out_;
  Form form_ = Form::Start;
  Field field_ = Lang;
  bool skip_next_ = false;  // map form: the coming value belongs to an unknown key
  std::size_t next_index_ = 0;
  std::bitset<FIELD_COUNT> seen_;
  int skip_depth_ = 0;  // nesting depth inside a skipped value
  bool in_gains_ = false;
  std::string gain_key_;
};

// A JSON string literal: standard escapes, everything else as UTF-8. Bytes that are
// not UTF-8 become U+FFFD so that the file always reads back.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The shortest decimal that reads back to the same double, laid out as plain digits
// with at least one decimal ("53.0", "53.55", "-9.99"), and in exponent form only for
// very small or very large magnitudes ("1e-7", "1.5e20").
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no spelling for these
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", exponent);
  }
  return out;
}

}  // namespace

std::uint8_t language_for_name(std::string_view name) {
  if (name.size() < 2) return 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const char a = lower(name[0]);
  const char b = lower(name[1]);
  if (a == 'd' && b == 'e') return 1;
  if (a == 'f' && b == 'r') return 2;
  return 0;
}

Settings Settings::defaults() {
  Settings s;
  const auto names = platform::preferred_ui_languages();
  s.lang = language_for_name(names.empty() ? std::string_view() : std::string_view(names.front()));
  return s;
}

std::filesystem::path settings_path() {
  if (auto base = platform::roaming_app_data_dir()) return *base / "Tarnvik" / "settings.json";
  if (auto own = platform::private_temp_dir()) return *own / "settings.json";
  return {};
}

std::optional<Settings> parse_settings(std::string_view bytes, const Settings& defaults) {
  // The parser would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Settings out = defaults;
  SettingsReader reader(out);
  try {
    if (!Json::sax_parse(bytes, &reader, Json::input_format_t::json, true, false)) {
      return std::nullopt;
    }
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // A position off the earth is no location, as the location window's fields would have it;
  // the rest of the file stands.
  if (!on_earth(out.lat, out.lon)) {
    out.has_loc = false;
    out.lat = defaults.lat;
    out.lon = defaults.lon;
  }
  return out;
}

namespace {

// The settings file that the last load refused, until a save has kept it. Every save of the
// settings file asks may_write_over first: while the refused file could not be kept, nothing
// writes over it.
struct RefusedFile {
  std::mutex lock;
  std::filesystem::path path;
  bool too_large = false;  // moved aside rather than copied
  bool told = false;       // the failure to keep it is on standard error
};

RefusedFile& refused_file() {
  static RefusedFile refused;
  return refused;
}

void remember_refused(const std::filesystem::path& path, bool too_large = false) {
  RefusedFile& refused = refused_file();
  std::lock_guard guard(refused.lock);
  refused.path = path;
  refused.too_large = too_large;
  refused.told = false;
}

// Whether a save may replace the file at `path`. A file that the load refused is first kept
// beside it, as settings.json.bad or the next free settings.json.bad.N: one typo must not
// cost every setting in it. A file too large to read is renamed instead of copied, which
// costs nothing whatever its size. Until that works (a full disk, a folder that takes no new
// files) the file is not written over: each save tries again, and the first failure says so
// in one line.
bool may_write_over(const std::filesystem::path& path) {
  RefusedFile& refused = refused_file();
  std::lock_guard guard(refused.lock);
  if (refused.path.empty() || refused.path != path) return true;
  const auto kept = platform::keep_file_aside(path, ".bad", refused.too_large);
  // A file that is gone meanwhile has nothing left to keep.
  if (kept || kept.error().err == ENOENT) {
    if (kept) {
      platform::diagnostic("Settings file {} could not be read; it is kept as {}", path.string(),
                           kept->string());
    }
    refused.path.clear();
    return true;
  }
  if (!std::exchange(refused.told, true)) {
    platform::diagnostic(
        "Settings file {} could not be read, nor kept as {}: {}; it is not written over, and "
        "settings are not saved until it can be kept",
        path.string(), kept.error().name.string(), std::strerror(kept.error().err));
  }
  return false;
}

}  // namespace

Settings load_settings() {
  const auto path = settings_path();
  remember_refused({});
  const auto bytes = platform::read_regular_file(path, SETTINGS_MAX_BYTES);
  if (!bytes) {
    if (bytes.error() == platform::ReadFailure::TooLarge) remember_refused(path, true);
    return Settings::defaults();
  }
  const Settings defaults = Settings::defaults();
  auto settings = parse_settings(*bytes, defaults);
  if (!settings) {
    remember_refused(path);
    return defaults;
  }
  return *settings;
}

std::string settings_json(const Settings& s) {
  std::string out = "{\n";
  auto member = [&out](std::string_view key, std::string_view value) {
    out += "  ";
    out += json_string(key);
    out += ": ";
    out += value;
    out += ",\n";
  };
  auto boolean = [](bool b) { return b ? "true" : "false"; };
  member("lang", fmt::format("{}", s.lang));
  member("has_loc", boolean(s.has_loc));
  member("lat", json_number(s.lat));
  member("lon", json_number(s.lon));
  member("place", json_string(s.place));
  member("channel", fmt::format("{}", s.channel));
  member("tone", boolean(s.tone));
  member("bias", boolean(s.bias));
  member("zoom", fmt::format("{}", s.zoom));
  member("device", json_string(s.device));
  out += "  \"gains\": ";
  if (s.gains.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : s.gains) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      out += json_string(key);
      out += fmt::format(": {}", value);
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

namespace {

// Why the next start would refuse a settings file of `bytes`; nothing when it reads them.
std::optional<std::string> unreadable(std::string_view bytes) {
  if (bytes.size() > SETTINGS_MAX_BYTES) {
    return fmt::format("they take {} bytes, more than the {} that are read at start", bytes.size(),
                       SETTINGS_MAX_BYTES);
  }
  if (!parse_settings(bytes, Settings{})) return "they would not read back";
  return std::nullopt;
}

}  // namespace

void save_settings(const Settings& settings, bool no_save) {
  if (no_save) return;
  const auto path = settings_path();
  if (path.empty()) return;
  const std::string bytes = settings_json(settings);
  // A file the next start refuses would cost every setting: the one saved before stays.
  if (auto why = unreadable(bytes)) {
    platform::diagnostic("Settings could not be saved: {}", *why);
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // The one road to the file: a refused file that could not be kept stays as it is.
  if (!may_write_over(path)) return;
  // The settings stay in memory and the next save tries again.
  if (auto saved = platform::replace_file_atomically(path, bytes); !saved)
    platform::diagnostic("Settings could not be saved: {}", saved.error());
}

}  // namespace tarnvik
