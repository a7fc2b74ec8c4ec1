#include "app/settings.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "support/capture_stderr.hpp"
#include "support/earth_positions.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/place_name.hpp"

namespace tarnvik {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Defaults that differ from the built-in ones in `lang`, to show that fields missing
// from a file come from the given defaults.
Settings german_defaults() {
  Settings s;
  s.lang = 1;
  return s;
}

TEST(SettingsParse, FileContentsGiveFields) {
  struct Case {
    const char* name;
    std::string text;
    // The change against the defaults; empty when the whole file must be refused.
    std::function<void(Settings&)> expect;
  };
  const Case cases[] = {
      // The limits on zoom and channel are the application's; loading keeps the values.
      {"zoom 2", R"({"zoom": 2})", [](Settings& s) { s.zoom = 2; }},
      {"zoom 25", R"({"zoom": 25})", [](Settings& s) { s.zoom = 25; }},
      {"zoom 255", R"({"zoom": 255})", [](Settings& s) { s.zoom = 255; }},
      {"zoom 256", R"({"zoom": 256})", nullptr},
      {"zoom 300", R"({"zoom": 300})", nullptr},
      {"channel 5", R"({"channel": 5})", [](Settings& s) { s.channel = 5; }},
      {"channel max", R"({"channel": 18446744073709551615})",
       [](Settings& s) { s.channel = std::numeric_limits<std::uint64_t>::max(); }},
      {"channel negative", R"({"channel": -1})", nullptr},
      {"channel too big", R"({"channel": 18446744073709551616})", nullptr},
      {"lang 7", R"({"lang": 7})", [](Settings& s) { s.lang = 7; }},
      {"five-element array", R"([1, true, 53.55, 9.99, "Hamburg"])",
       [](Settings& s) {
         s.lang = 1;
         s.has_loc = true;
         s.lat = 53.55;
         s.lon = 9.99;
         s.place = "Hamburg";
       }},
      {"full array", R"([2, true, -1.5, 2, "P", 1, false, true, 9, "rtl:0", {"RTL-SDR": 7}])",
       [](Settings& s) {
         s = {2, true, -1.5, 2.0, "P", 1, false, true, 9, "rtl:0", {{"RTL-SDR", 7}}};
       }},
      {"twelve elements", R"([0, false, 0, 0, "", 0, true, false, 17, "", {}, 0])", nullptr},
      {"empty array", "[]", [](Settings&) {}},
      {"unknown and capitalised keys skipped",
       R"({"Lang": 2, "x": {"a": [1, {"b": null}], "c": "d"}, "zoom": 5, "y": null, "z": [[]]})",
       [](Settings& s) { s.zoom = 5; }},
      {"duplicate key", R"({"zoom": 5, "zoom": 6})", nullptr},
      {"duplicate of an unknown key is fine", R"({"q": 1, "q": 2, "tone": false})",
       [](Settings& s) { s.tone = false; }},
      {"null place", R"({"place": null})", nullptr},
      {"trailing comma", R"({"zoom": 5,})", nullptr},
      {"trailing text", R"({"zoom": 5} x)", nullptr},
      {"second document", R"({"zoom": 5}{})", nullptr},
      {"comment", R"({"zoom": 5 /* five */})", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{\"zoom\": 5}", nullptr},
      {"surrounding whitespace", " \t\r\n{\"zoom\": 5}\r\n\t ", [](Settings& s) { s.zoom = 5; }},
      {"lat as integer", R"({"lat": 53, "lon": -9})",
       [](Settings& s) {
         s.lat = 53.0;
         s.lon = -9.0;
       }},
      {"lat out of double range", R"({"lat": 1e400})", nullptr},
      {"fraction for an integer", R"({"zoom": 1.0})", nullptr},
      {"number for a boolean", R"({"tone": 1})", nullptr},
      {"string for a number", R"({"lat": "53"})", nullptr},
      {"gains, later duplicate wins",
       R"({"gains": {"RTL-SDR": 28, "Zed": -2147483648, "RTL-SDR": 30, "a": 2147483647}})",
       [](Settings& s) {
         s.gains = {{"RTL-SDR", 30}, {"Zed", -2147483648}, {"a", 2147483647}};
       }},
      {"gain above int32", R"({"gains": {"a": 2147483648}})", nullptr},
      {"gain below int32", R"({"gains": {"a": -2147483649}})", nullptr},
      {"gain as string", R"({"gains": {"a": "1"}})", nullptr},
      {"gains as array", R"({"gains": []})", nullptr},
      {"invalid UTF-8 in a string", "{\"place\": \"\xC3\"}", nullptr},
      {"number document", "5", nullptr},
      {"string document", R"("x")", nullptr},
      {"null document", "null", nullptr},
      {"empty file", "", nullptr},
      {"whitespace only", " \n ", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = parse_settings(c.text, german_defaults());
    if (!c.expect) {
      EXPECT_FALSE(got.has_value()) << c.name;
      continue;
    }
    Settings want = german_defaults();
    c.expect(want);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, want) << c.name;
  }
}

// A position off the earth counts as no location, as the location window's fields would have
// it; the rest of the file stands. The bounds themselves are on the earth.
TEST(SettingsParse, APositionOffTheEarthIsNoLocationAndTheRestStands) {
  for (const auto& c : test::positions_at_the_bounds()) {
    const std::string text = fmt::format(
        R"({{"has_loc": true, "lat": {}, "lon": {}, "place": "My hut", "channel": 1,
            "zoom": 5}})",
        c.lat, c.lon);
    SCOPED_TRACE(text);
    const auto got = parse_settings(text, german_defaults());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->has_loc, c.on_earth);
    EXPECT_EQ(got->lat, c.on_earth ? c.lat : 0.0);
    EXPECT_EQ(got->lon, c.on_earth ? c.lon : 0.0);
    Settings rest = *got;
    rest.has_loc = false;
    rest.lat = rest.lon = 0.0;
    Settings want = german_defaults();
    want.place = "My hut";
    want.channel = 1;
    want.zoom = 5;
    EXPECT_EQ(rest, want);
  }
}

TEST(SettingsLanguage, FromPreferredLanguageName) {
  struct Case {
    const char* name;
    std::uint8_t lang;
  };
  const Case cases[] = {{"de-CH", 1}, {"DE", 1},    {"de", 1}, {"fr-CA", 2}, {"fr-CH", 2},
                        {"en-GB", 0}, {"nl-NL", 0}, {"", 0},   {"d", 0},     {"it-IT", 0}};
  for (const auto& c : cases) EXPECT_EQ(language_for_name(c.name), c.lang) << c.name;
}

TEST(SettingsLanguage, DefaultsAskTheSystem) {
  ScopedEnv language("LANGUAGE", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", nullptr);
  {
    ScopedEnv all("LC_ALL", "fr_CH.UTF-8");
    EXPECT_EQ(Settings::defaults().lang, 2);
  }
  {
    ScopedEnv all("LC_ALL", "it_IT.UTF-8");
    EXPECT_EQ(Settings::defaults().lang, 0);
  }
  {
    ScopedEnv all("LC_ALL", nullptr);
    EXPECT_EQ(Settings::defaults().lang, 0);
  }
  const Settings d = Settings::defaults();
  EXPECT_EQ(d, (Settings{0, false, 0.0, 0.0, "", 0, true, false, 17, "", {}}));
}

TEST(SettingsJson, ExactBytes) {
  Settings s;
  EXPECT_EQ(settings_json(s),
            "{\n"
            "  \"lang\": 0,\n"
            "  \"has_loc\": false,\n"
            "  \"lat\": 0.0,\n"
            "  \"lon\": 0.0,\n"
            "  \"place\": \"\",\n"
            "  \"channel\": 0,\n"
            "  \"tone\": true,\n"
            "  \"bias\": false,\n"
            "  \"zoom\": 17,\n"
            "  \"device\": \"\",\n"
            "  \"gains\": {}\n"
            "}");

  s = {2, true, 53.0, -9.99, "Ham\"burg\\\n", 1, false, true, 3, "rtl:0", {{"RTL-SDR", 28}}};
  EXPECT_EQ(settings_json(s),
            "{\n"
            "  \"lang\": 2,\n"
            "  \"has_loc\": true,\n"
            "  \"lat\": 53.0,\n"
            "  \"lon\": -9.99,\n"
            "  \"place\": \"Ham\\\"burg\\\\\\n\",\n"
            "  \"channel\": 1,\n"
            "  \"tone\": false,\n"
            "  \"bias\": true,\n"
            "  \"zoom\": 3,\n"
            "  \"device\": \"rtl:0\",\n"
            "  \"gains\": {\n"
            "    \"RTL-SDR\": 28\n"
            "  }\n"
            "}");

  // Gain keys in byte order: upper case before lower case, ASCII before UTF-8.
  s.gains = {{"b", 1}, {"Zürich", 2}, {"Zz", 3}, {"Airspy R2/Mini", -5}};
  const std::string json = settings_json(s);
  EXPECT_NE(json.find("  \"gains\": {\n"
                      "    \"Airspy R2/Mini\": -5,\n"
                      "    \"Zz\": 3,\n"
                      "    \"Zürich\": 2,\n"
                      "    \"b\": 1\n"
                      "  }\n}"),
            std::string::npos)
      << json;
}

TEST(SettingsJson, NumbersAreShortestAndReadBack) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {53.0, "53.0"},       {53.55, "53.55"},
      {-9.99, "-9.99"},     {1e-7, "1e-7"},
      {-0.0, "-0.0"},       {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"}, {1.5e-6, "1.5e-6"},
      {180.0, "180.0"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.5e20, "1.5e20"},
      {5e-324, "5e-324"},   {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.lat = c.value;
    const std::string json = settings_json(s);
    EXPECT_NE(json.find(std::string("\"lat\": ") + c.text + ",\n"), std::string::npos)
        << c.text << " in " << json;
    ASSERT_TRUE(parse_settings(json, Settings{}).has_value()) << c.text;
    // The number itself, also where it is no latitude on the earth (which reads as no location).
    const double back = nlohmann::json::parse(json).at("lat").get<double>();
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
  }
}

// Settings files under a private configuration folder, with German as the system's
// preferred language so that defaults are recognisable.
class SettingsFile : public ::testing::Test {
 protected:
  TempFolder folder_;
  ScopedEnv config_{"XDG_CONFIG_HOME", folder_.path().c_str()};
  ScopedEnv language_{"LANGUAGE", nullptr};
  ScopedEnv all_{"LC_ALL", "de_DE.UTF-8"};
  std::filesystem::path file_ = folder_.path() / "Tarnvik" / "settings.json";
};

TEST_F(SettingsFile, PathIsUnderTheConfigFolderElseInAPrivateTemporaryFolder) {
  EXPECT_EQ(settings_path(), file_);
  ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  ScopedEnv temp("TMPDIR", folder_.path().c_str());
  const auto own = folder_.path() / fmt::format("Tarnvik-{}", ::geteuid());
  EXPECT_EQ(settings_path(), own / "settings.json");
  Settings s = german_defaults();
  s.zoom = 6;
  save_settings(s, false);
  EXPECT_EQ(load_settings(), s);

  // Someone else's folder (here: one that others may write to) is neither read nor written.
  std::filesystem::permissions(own, std::filesystem::perms::all);
  EXPECT_EQ(settings_path(), std::filesystem::path());
  EXPECT_EQ(load_settings(), german_defaults());
  s.zoom = 7;
  save_settings(s, false);
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  EXPECT_EQ(load_settings().zoom, 6);
}

// A refused file is kept beside it before the first save replaces it, under a name no
// earlier kept file has: a second unreadable file does not cost the first its copy.
TEST_F(SettingsFile, EveryRefusedFileIsKeptBesideItBeforeTheFirstSave) {
  const auto kept = [this](const char* suffix) {
    auto name = file_;
    name += suffix;
    return name;
  };
  write_file(kept(".bad"), "kept by an earlier run");
  const std::string typos[] = {"{\"place\": \"Home\", \"zoom\": 12,}", "{\"zoom\": 300}"};
  const char* names[] = {".bad.2", ".bad.3"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(typos[i]);
    write_file(file_, typos[i]);
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    Settings s = load_settings();
    EXPECT_EQ(s, german_defaults());

    tarnvik::test::capture_stderr();
    s.zoom = 9;
    save_settings(s, false);
    s.zoom = 10;
    save_settings(s, false);  // only the first save keeps a copy
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, fmt::format("Settings file {} could not be read; it is kept as {}\n",
                                file_.string(), kept(names[i]).string()));
    EXPECT_EQ(read_file(kept(names[i])), typos[i]);
    EXPECT_EQ(std::filesystem::status(kept(names[i])).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(load_settings().zoom, 10);
  }
  EXPECT_EQ(read_file(kept(".bad")), "kept by an earlier run");
  EXPECT_EQ(read_file(kept(".bad.2")), typos[0]);

  // A file that reads well is replaced without a copy.
  std::filesystem::remove(kept(".bad.3"));
  Settings s = load_settings();
  save_settings(s, false);
  EXPECT_FALSE(std::filesystem::exists(kept(".bad.3")));
}

int keep_fails_with = 0;
bool in_place_too = false;  // the folder also refuses new files: saves would go in place

int refuse_keeping(platform::ReplaceStep step) {
  if (step == platform::ReplaceStep::Keep) return keep_fails_with;
  if (in_place_too && step == platform::ReplaceStep::CreateNameless) return EACCES;
  return 0;
}

// A refused file that cannot be kept beside it (a full disk, a folder that takes no new
// files) is never written over: every save of the run is skipped, the first says why in one
// line, and the file stays byte for byte. Once it can be kept, the next save keeps it and
// replaces it as usual. (Such a file used to be replaced by the defaults at the exit save.)
TEST_F(SettingsFile, ARefusedFileThatCannotBeKeptIsNeverWrittenOver) {
  std::string oversized = "{\"zoom\": 9}";
  oversized.resize(SETTINGS_MAX_BYTES + 1, ' ');
  struct Case {
    const char* what;
    std::string bytes;
    int err;
    bool in_place;
  } cases[] = {
      {"a typo, a full disk", R"({"lang": 1, "place": "My hut", "channel": 1,})", ENOSPC, false},
      {"a typo, a folder that takes no new files", R"({"place": "My hut",})", EACCES, true},
      // Moved aside rather than copied.
      {"too large, a folder that takes no new files", oversized, EPERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file_.parent_path());
    write_file(file_, c.bytes);
    Settings s = load_settings();
    ASSERT_EQ(s, german_defaults());

    keep_fails_with = c.err;
    in_place_too = c.in_place;
    platform::set_replace_step_hook(refuse_keeping);
    tarnvik::test::capture_stderr();
    for (std::uint8_t zoom : {9, 10, 11}) {
      s.zoom = zoom;
      save_settings(s, false);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    platform::set_replace_step_hook(nullptr);
    auto bad = file_;
    bad += ".bad";
    EXPECT_EQ(said, fmt::format("Settings file {} could not be read, nor kept as {}: {}; it is "
                                "not written over, and settings are not saved until it can be "
                                "kept\n",
                                file_.string(), bad.string(), std::strerror(c.err)));
    ASSERT_EQ(std::filesystem::file_size(file_), c.bytes.size());
    EXPECT_TRUE(read_file(file_) == c.bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // The disk has room again: kept, then replaced.
    tarnvik::test::capture_stderr();
    s.zoom = 12;
    save_settings(s, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("Settings file {} could not be read; it is kept as {}\n", file_.string(),
                          bad.string()));
    ASSERT_EQ(std::filesystem::file_size(bad), c.bytes.size());
    EXPECT_TRUE(read_file(bad) == c.bytes);
    EXPECT_EQ(load_settings(), s);
  }
}

// Settings that the next start would refuse are not saved: the file saved before stays,
// and one line says so. A file of exactly the size a start reads is still saved. (A place
// name of megabytes once made a file that the next start refused, which cost every setting.)
TEST_F(SettingsFile, SettingsTheNextStartWouldRefuseAreNotSaved) {
  Settings before = german_defaults();
  before.zoom = 5;
  before.place = "Home";
  const std::size_t room = SETTINGS_MAX_BYTES - settings_json(german_defaults()).size();
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    const char* said;  // empty when the save goes through
  } cases[] = {
      {"exactly the size a start reads", [&](Settings& s) { s.place = std::string(room, 'x'); },
       ""},
      {"one byte more", [&](Settings& s) { s.place = std::string(room + 1, 'x'); },
       "they take 4194305 bytes, more than the 4194304 that are read at start"},
      {"a place of 5 MB", [](Settings& s) { s.place = std::string(5'000'000, 'x'); },
       "they take 5000172 bytes, more than the 4194304 that are read at start"},
      // JSON has no spelling for it: the file would say null, which is not a latitude.
      {"a latitude that is not a number",
       [](Settings& s) { s.lat = std::numeric_limits<double>::quiet_NaN(); },
       "they would not read back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save_settings(before, false);
    const std::string saved = read_file(file_);
    Settings s = german_defaults();
    c.change(s);
    tarnvik::test::capture_stderr();
    save_settings(s, false);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (std::string_view(c.said).empty()) {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(read_file(file_) == settings_json(s));
    } else {
      EXPECT_EQ(said, fmt::format("Settings could not be saved: {}\n", c.said));
      EXPECT_EQ(read_file(file_), saved);
      EXPECT_EQ(load_settings(), before);
    }
  }
}

// A place read from the file is held to the bound of every place name, cut with "…" like one
// from the service; the rest of the file stands, and the next save writes the cut place.
// (1,200,000 characters used to be read, kept and saved back.)
TEST_F(SettingsFile, APlaceFromTheFileIsCutToTheBoundWhenRead) {
  std::string slashed_o;
  for (std::size_t i = 0; i < MAX_PLACE_CHARS; ++i) slashed_o += "\u00f8";
  struct Case {
    std::string place, read;
  } cases[] = {
      {slashed_o, slashed_o},
      {slashed_o + "x", slashed_o.substr(0, 2 * (MAX_PLACE_CHARS - 1)) + "\u2026"},
      {std::string(1'200'000, 'x'), std::string(MAX_PLACE_CHARS - 1, 'x') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.size());
    write_file(file_, fmt::format(R"({{"has_loc": true, "lat": 69.8, "lon": 18.9, "place": "{}",
                                     "zoom": 6}})",
                                  c.place));
    Settings s = load_settings();
    EXPECT_TRUE(s.place == c.read) << s.place.size() << " bytes";
    EXPECT_TRUE(s.has_loc);
    EXPECT_EQ(s.lat, 69.8);
    EXPECT_EQ(s.zoom, 6);
    s.zoom = 7;
    save_settings(s, false);
    EXPECT_TRUE(load_settings().place == c.read);
  }
}

// Something other than a file under the settings name gives the defaults at once; a pipe
// nobody writes to used to hold start-up for ever.
TEST_F(SettingsFile, APipeOrFolderInItsPlaceGivesTheDefaults) {
  std::filesystem::create_directories(file_.parent_path());
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(), german_defaults());
  Settings s = german_defaults();
  s.zoom = 9;
  save_settings(s, false);  // the pipe held nothing; a file takes its place
  EXPECT_EQ(load_settings(), s);

  std::filesystem::remove(file_);
  std::filesystem::create_directory(file_);
  EXPECT_EQ(load_settings(), german_defaults());
  save_settings(s, false);
  EXPECT_TRUE(std::filesystem::is_directory(file_));
}

// A socket bound at `where` and left there, as a program that died would leave it.
void make_socket(const std::filesystem::path& where) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Bound by its short name from inside its folder: a socket's path has a small limit.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(where.parent_path());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, where.filename().c_str(), sizeof address.sun_path - 1);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  std::filesystem::current_path(cwd);
  ::close(fd);
  ASSERT_EQ(bound, 0) << std::strerror(errno);
}

// Something other than a file under the settings name is replaced by a new file, which
// takes nothing from it (a socket's mode 0755 once came along). A link to something other
// than a file is not followed into it: the save is refused and says so. (A link to a device
// used to write into the device, or put a file in its place.)
TEST_F(SettingsFile, WhatStandsUnderTheNameDecidesTheSave) {
  Settings s = german_defaults();
  save_settings(s, false);
  const std::filesystem::perms new_file_mode = std::filesystem::status(file_).permissions();
  const auto elsewhere = folder_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool through_link;
    bool needs_root = false;
  } cases[] = {
      {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a socket",
       [](const auto& p) {
         make_socket(p);
         ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
       },
       false},
      {"a link to a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a link to a socket", [](const auto& p) { make_socket(p); }, true},
      // A device node of the test's own, as /dev/zero is.
      {"a link to a device",
       [](const auto& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0); }, true,
       true},
  };
  int zoom = 4;
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    const auto thing = c.through_link ? elsewhere / "thing" : file_;
    std::filesystem::remove(file_);
    std::filesystem::remove(thing);
    c.make(thing);
    if (c.through_link) std::filesystem::create_symlink(thing, file_);
    const auto type = std::filesystem::symlink_status(thing).type();

    tarnvik::test::capture_stderr();
    s.zoom = static_cast<std::uint8_t>(++zoom);
    save_settings(s, false);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.through_link) {
      EXPECT_EQ(said, fmt::format("Settings could not be saved: cannot write through the link {} "
                                  "to {}: not a regular file\n",
                                  file_.string(), thing.string()));
      EXPECT_TRUE(std::filesystem::is_symlink(file_));
      EXPECT_EQ(std::filesystem::symlink_status(thing).type(), type);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere),
                              std::filesystem::directory_iterator()),
                1);
    } else {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file_)));
      EXPECT_EQ(std::filesystem::status(file_).permissions(), new_file_mode);
      EXPECT_EQ(load_settings(), s);
    }
  }
}

// A file of gigabytes under the settings name (here a sparse one) is refused without being
// read: the defaults at once, and the first save moves it aside instead of copying it. A file
// of exactly the limit is still read.
TEST_F(SettingsFile, AFileBeyondTheLimitIsRefusedUnreadAndMovedAside) {
  std::string padded = "{\"zoom\": 9}";
  padded.resize(SETTINGS_MAX_BYTES, ' ');
  write_file(file_, padded);
  EXPECT_EQ(load_settings().zoom, 9);
  write_file(file_, padded + " ");
  EXPECT_EQ(load_settings(), german_defaults());

  constexpr std::uintmax_t HUGE = std::uintmax_t{5} << 30;
  std::filesystem::resize_file(file_, HUGE);
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  EXPECT_EQ(load_settings(), german_defaults());
  Settings s = german_defaults();
  s.zoom = 12;
  // A file kept before is not replaced by the move.
  write_file(file_.parent_path() / "settings.json.bad", "kept by an earlier run");
  tarnvik::test::capture_stderr();
  save_settings(s, false);
  (void)::testing::internal::GetCapturedStderr();
  // Its size first: the 5 GiB file in its place would take minutes to read.
  const auto earlier = file_.parent_path() / "settings.json.bad";
  ASSERT_EQ(std::filesystem::file_size(earlier), std::string_view("kept by an earlier run").size());
  EXPECT_EQ(read_file(earlier), "kept by an earlier run");
  const auto bad = file_.parent_path() / "settings.json.bad.2";
  struct stat kept {};
  ASSERT_EQ(::stat(bad.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, before.st_ino);  // the same file, not a copy
  EXPECT_EQ(static_cast<std::uintmax_t>(kept.st_size), HUGE);
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsFile, FirstRunSaveAndLoad) {
  // No file: defaults with the system's language, and nothing written by loading.
  EXPECT_EQ(load_settings(), german_defaults());
  EXPECT_FALSE(std::filesystem::exists(file_.parent_path()));

  Settings s = german_defaults();
  s.zoom = 12;
  save_settings(s, true);  // a run that must not write
  EXPECT_FALSE(std::filesystem::exists(file_));

  save_settings(s, false);  // creates the missing folder
  EXPECT_EQ(read_file(file_), settings_json(s));
  EXPECT_EQ(load_settings(), s);
  // Only settings.json is left in the folder, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  write_file(file_, "{\"zoom\": 5,}");
  EXPECT_EQ(load_settings(), german_defaults());
}

TEST_F(SettingsFile, IntegerLatitudeSavedWithDecimal) {
  write_file(file_, R"({"lat": 53, "unknown": 1, "gains": {"Other": 4}})");
  Settings s = load_settings();
  EXPECT_EQ(s.lat, 53.0);
  save_settings(s, false);
  const std::string saved = read_file(file_);
  EXPECT_NE(saved.find("\"lat\": 53.0,"), std::string::npos);
  // Unknown top-level keys are gone; unknown gain keys stay.
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
  EXPECT_NE(saved.find("\"Other\": 4"), std::string::npos);
}

TEST_F(SettingsFile, UnicodeTextsRoundTrip) {
  Settings s = german_defaults();
  s.place = "Tromsø – Kvaløya · 東京 🛰 \"x\" \\ \t\x01\x1f\x7f";
  s.device = "Ærø\n";
  s.gains = {{"Zürich", 3}, {"RTL-SDR", 1}};
  save_settings(s, false);
  const std::string saved = read_file(file_);
  // Non-ASCII stays plain UTF-8; control characters are escaped.
  EXPECT_NE(saved.find("Tromsø – Kvaløya · 東京 🛰 \\\"x\\\" \\\\ \\t\\u0001\\u001f\x7f"),
            std::string::npos)
      << saved;
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsFile, BrokenUtf8IsReplacedSoTheFileStillLoads) {
  Settings s = german_defaults();
  s.place = "ab\xC3";
  s.zoom = 4;
  save_settings(s, false);
  const Settings back = load_settings();
  EXPECT_EQ(back.place, "ab\xEF\xBF\xBD");
  EXPECT_EQ(back.zoom, 4);
}

// A save the disk has no room for leaves the file as it was and says so in one line.
TEST_F(SettingsFile, AFailedSaveKeepsTheFileAndSaysSo) {
  Settings s = german_defaults();
  s.zoom = 5;
  save_settings(s, false);
  const std::string before = read_file(file_);

  platform::set_replace_step_hook([](platform::ReplaceStep step) {
    return step == platform::ReplaceStep::CreateNameless ? ENOSPC : 0;
  });
  tarnvik::test::capture_stderr();
  s.zoom = 6;
  save_settings(s, false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  platform::set_replace_step_hook(nullptr);

  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(said, fmt::format("Settings could not be saved: cannot create a new file in {}: No "
                              "space left on device\n",
                              file_.parent_path().string()));
}

TEST_F(SettingsFile, SaveKilledMidWriteKeepsTheOldFile) {
  Settings old_settings = german_defaults();
  old_settings.place = "old";
  save_settings(old_settings, false);
  const std::string old_bytes = read_file(file_);

  Settings new_settings = old_settings;
  new_settings.place = std::string(MAX_PLACE_CHARS, 'n');
  // The child may write only a few bytes before the kernel kills it for exceeding its
  // file-size limit: the save dies in the middle of writing the new content.
  auto save_with_small_file_limit = [&] {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit small{64, 64};
    setrlimit(RLIMIT_FSIZE, &small);
    save_settings(new_settings, false);
    std::_Exit(0);
  };
  EXPECT_EXIT(save_with_small_file_limit(), ::testing::KilledBySignal(SIGXFSZ), "");

  EXPECT_EQ(read_file(file_), old_bytes);
  EXPECT_EQ(load_settings(), old_settings);

  // The next save still works.
  save_settings(new_settings, false);
  EXPECT_EQ(load_settings(), new_settings);
}

}  // namespace
}  // namespace tarnvik
