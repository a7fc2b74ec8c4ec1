#include "tiles/service_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_stderr.hpp"
#include "support/scoped_env.hpp"

namespace tarnvik {
namespace {

using testing::ScopedEnv;

struct Variable {
  const char* name;
  std::optional<std::string> (*read)();
  const char* fallback;  // what stands for a value that does not fit; null: the service is off
  std::vector<std::string> good;                            // taken as they are
  std::vector<std::pair<std::string, std::string>> normal;  // taken in their normal form
  std::vector<std::string> bad;                             // each gives one line
};

const std::string TEN_KB(10'000, 'a');

std::vector<Variable> variables() {
  return {
      {"TARNVIK_PROJECT_PAGE",
       [] { return std::optional<std::string>(project_page()); },
       DEFAULT_PROJECT_PAGE,
       {"https://x.example/", "http://127.0.0.1:8080/tool/", "https://[::1]:8443/de/",
        "https://x.example/a%20b/"},
       {{"HTTPS://Tarnvik.Example/De/", "https://tarnvik.example/De/"},
        {"https://x.example.:8080/", "https://x.example:8080/"}},
       {"https://x.example/\r\nX-Injected: yes\r\nCookie: a=b\r\n",
        "https://x.example/\n",
        "https://x.example/\t/",
        "https://x.example/a b/",
        " https://x.example/",
        "https://user@x.example/",
        "https://x.example/?q=/",
        "https://x.example/#top/",
        "file:///etc/shadow",
        "--manual",
        "-https://x.example/",
        "https://x.example",
        "ftp://x.example/",
        "https://",
        "https:///",
        "https://x.example:99999/",
        "https://x.example/a)b/",
        "https://x.example/%0/",
        "https://x.example/" + TEN_KB + "/",
        "https://bücher.example/",
        "https://x.example/\x7f/"}},
      {"TARNVIK_GEOCODER_BASE",
       geocoder_base,
       nullptr,
       {"https://127.0.0.1:8443", "https://x.example/nominatim", "https://[::1]"},
       {{"https://geo.internal/", "https://geo.internal"},
        {"HTTPS://Geo.Internal:8443/Nominatim/", "https://geo.internal:8443/Nominatim"},
        {"https://geo.internal./search-here", "https://geo.internal/search-here"},
        {"Https://[::1]/", "https://[::1]"}},
       {"https://x.example\r\nX-Injected: yes", "https://x.example//", "http://x.example",
        "x.example", "https://u:p@x.example", "https://x.example?x=1", "https://x.example#",
        "https://x.example/a b", "https://x.example:", "file:///x", "-x",
        "https://x.example/" + TEN_KB, "https://bücher.example", "https://x.example../",
        "https://./"}},
      {"TARNVIK_TILE_SERVER",
       tile_server,
       nullptr,
       {"127.0.0.1:8443", "tile.example.org", "[::1]:8443", "localhost"},
       {{"tile.example.org.", "tile.example.org"},
        {"Tile.Example.ORG.:8443", "tile.example.org:8443"},
        {"LOCALHOST", "localhost"}},
       {"127.0.0.1:8443#", "127.0.0.1:8443/x?", "user:pw@127.0.0.1:8443", "x.example/tiles",
        "https://x.example", "x.example\r\nX-Injected: yes", "x example",
        "x.example:", "x.example:0", "x.example:65536", "[::1", "-", "-x.example", "x-.example",
        ".", "x..example", "tile.example.org..", TEN_KB + ".example", "bücher.example"}},
  };
}

// A value is taken as it is, or in its normal form; one that does not fit turns the geocoder
// or the tile server off (the project page falls back to the default) with one line naming the
// variable, however often it is read (it is read for every request and frame). An unset or
// empty variable gives the default.
TEST(ServiceSettings, AValueIsTakenNormalisedOrTurnsItsServiceOff) {
  for (const Variable& v : variables()) {
    const char* built_in = v.fallback != nullptr                          ? v.fallback
                           : std::string(v.name) == "TARNVIK_TILE_SERVER" ? DEFAULT_TILE_SERVER
                                                                          : DEFAULT_GEOCODER_BASE;
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
      ScopedEnv env(v.name, unset);
      EXPECT_EQ(v.read(), built_in) << v.name;
    }
    std::vector<std::pair<std::string, std::string>> taken = v.normal;
    for (const std::string& value : v.good) taken.emplace_back(value, value);
    for (const auto& [value, normal] : taken) {
      SCOPED_TRACE(std::string(v.name) + "=" + value);
      ScopedEnv env(v.name, value.c_str());
      tarnvik::test::capture_stderr();
      EXPECT_EQ(v.read(), normal);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    for (const std::string& value : v.bad) {
      SCOPED_TRACE(std::string(v.name) + "=" + value.substr(0, 60));
      ScopedEnv env(v.name, value.c_str());
      tarnvik::test::capture_stderr();
      const std::optional<std::string> instead =
          v.fallback != nullptr ? std::optional<std::string>(v.fallback) : std::nullopt;
      EXPECT_EQ(v.read(), instead);
      EXPECT_EQ(v.read(), instead);
      if (std::string(v.name) == "TARNVIK_PROJECT_PAGE") {
        const std::string page = v.fallback;
        EXPECT_EQ(user_agent(), "Tarnvik/1.0.1 (+" + page.substr(0, page.size() - 1) + ")");
      }
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(said.starts_with(std::string(v.name) + " is not ")) << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
      EXPECT_NE(said.find(v.fallback != nullptr ? v.fallback : "off for this run"),
                std::string::npos)
          << said;
    }
  }
}

// Only an http:// or https:// address is handed to the system's URL opener: anything else
// it would open as a file, or take for one of its own options.
TEST(ServiceSettings, OnlyWebAddressesAreForTheUrlOpener) {
  for (const char* url : {"https://tarnvik.org/", "https://tarnvik.org/de/free/",
                          "http://127.0.0.1:8080/x", "https://[::1]/"})
    EXPECT_TRUE(is_web_address(url)) << url;
  for (const char* url :
       {"file:///etc/shadow", "--manual", "-https://x.example/", "javascript:alert(1)",
        "mailto:a@x.example", "https://x.example/\n", "https://x.example/ x", "HTTPS//x.example/",
        "https://user@x.example/", "https://x.example/?q", "", "https://"})
    EXPECT_FALSE(is_web_address(url)) << url;
}

}  // namespace
}  // namespace tarnvik
