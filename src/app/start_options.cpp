/*
 * Turns the argument list into one CommandLine. The probe switch counts only as the first
 * argument, while the other switches are found anywhere. List and selftest are checked next and
 * end the parse, so window options given with them are ignored. In window mode each option is read
 * on its own, and a malformed value leaves that option empty or at its default.
 */
#include "app/start_options.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/number_text.hpp"
#include "tiles/place_name.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

// Decimal digits with one optional leading '+', within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_channel(std::string_view text) {
  // The '+' is taken off before the digit check, because from_chars does not accept it, so a lone
  // "+" ends up empty and is refused; digits beyond the 64-bit range fail in from_chars.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<StartLocation> parse_loc(std::string_view text) {
  const auto first = text.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view lat_text = text.substr(0, first);
  std::string_view rest = text.substr(first + 1);
  // "53.5,9.9,Hamburg" splits at the first two commas, and any later commas stay in the place;
  // "53.5,9.9" gives an empty place; the ranges are not checked here.
  std::string_view lon_text = rest, place;
  if (const auto second = rest.find(','); second != std::string_view::npos) {
    lon_text = rest.substr(0, second);
    place = rest.substr(second + 1);
  }
  auto lat = parse_f64(lat_text);
  auto lon = parse_f64(lon_text);
  if (!lat || !lon) return std::nullopt;
  return StartLocation{*lat, *lon, utf8_cut(place, MAX_PLACE_CHARS)};
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  auto find = [&](std::string_view sw) -> std::optional<std::size_t> {
    auto it = std::find(args.begin(), args.end(), sw);
    if (it == args.end()) return std::nullopt;
    return static_cast<std::size_t>(it - args.begin());
  };
  auto has = [&](std::string_view sw) { return find(sw).has_value(); };
  auto value = [&](std::string_view sw) -> std::optional<std::string_view> {
    auto i = find(sw);
    // A switch that is the last argument has no value.
    if (!i || *i + 1 >= args.size()) return std::nullopt;
    return std::string_view(args[*i + 1]);
  };

  if (args.size() > 1 && args[1] == "--sdrplay-probe") {
    cl.mode = CommandLine::Mode::SdrplayProbe;
    return cl;
  }
  if (has("--list")) {
    cl.mode = CommandLine::Mode::List;
    return cl;
  }
  if (has("--selftest")) {
    cl.mode = CommandLine::Mode::Selftest;
    if (auto v = value("--selftest")) {
      // A value that does not parse keeps the default 1537.1.
      if (auto mhz = parse_f64(*v)) cl.selftest_mhz = *mhz;
    }
    return cl;
  }

  cl.mode = CommandLine::Mode::Window;
  cl.options.demo = has("--demo");
  if (auto v = value("--lang")) {
    // Any value other than "de" or "fr" sets English rather than leaving the language unset.
    cl.options.lang = *v == "de"   ? Language::German
                      : *v == "fr" ? Language::French
                                   : Language::English;
  }
  if (auto v = value("--loc")) cl.options.loc = parse_loc(*v);
  if (auto v = value("--channel")) cl.options.channel = parse_channel(*v);
  if (auto v = value("--screenshot")) cl.options.screenshot = std::string(*v);
  if (auto v = value("--size")) {
    // "800x600" gives 800 by 600; if either half fails, both sizes keep their defaults.
    if (const auto x = v->find('x'); x != std::string_view::npos) {
      auto w = parse_f32(v->substr(0, x));
      auto h = parse_f32(v->substr(x + 1));
      if (w && h) {
        cl.width = *w;
        cl.height = *h;
      }
    }
  }
  return cl;
}

}  // namespace tarnvik
