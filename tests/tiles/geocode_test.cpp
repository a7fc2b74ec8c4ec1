#include <fmt/core.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_stderr.hpp"
#include "support/earth_positions.hpp"
#include "support/patience.hpp"
#include "support/recording_proxy.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/geocode.hpp"
#include "tiles/geocode_url.hpp"
#include "tiles/https_test_server.hpp"
#include "tiles/place_name.hpp"
#include "tiles/repaint_counter.hpp"
#include "tiles/service_settings.hpp"
#include "tiles/tile_fetch.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {
namespace {

using nlohmann::json;
using test::Reply;
using test::services;

const char* SEARCH_TAIL = "&format=jsonv2&limit=1&addressdetails=1&accept-language=";

TEST(GeocodeUrl, PercentEncodesEveryByteButLettersAndDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"São Paulo", "S%C3%A3o%20Paulo"},
      {"Az09", "Az09"},
      {"-._~/?&=+", "%2D%2E%5F%7E%2F%3F%26%3D%2B"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "q=";
    percent_encode(c.in, out);
    EXPECT_EQ(out, "q=" + c.out) << c.in;
  }
}

TEST(GeocodeUrl, LanguageCodeFollowsTheStoredByte) {
  EXPECT_EQ(language_code(0), "en");
  EXPECT_EQ(language_code(1), "de");
  EXPECT_EQ(language_code(2), "fr");
  EXPECT_EQ(language_code(3), "fr");
  EXPECT_EQ(language_code(255), "fr");
}

TEST(GeocodeUrl, SearchTrimsTheQueryAndSkipsBlankOnes) {
  EXPECT_EQ(search_url(" Hamburg ", "de"),
            *geocoder_base() + "/search?q=Hamburg" + SEARCH_TAIL + "de");
  EXPECT_EQ(search_url("\t\u00a0São Paulo\u3000\n", "en"),
            *geocoder_base() + "/search?q=S%C3%A3o%20Paulo" + SEARCH_TAIL + "en");
  EXPECT_FALSE(search_url("", "en").has_value());
  EXPECT_FALSE(search_url(" \t\r\n\u00a0", "en").has_value());
}

TEST(GeocodeUrl, ReverseWritesFiveDecimals) {
  EXPECT_EQ(reverse_url(53.55, -0.1, "fr"),
            *geocoder_base() +
                "/reverse?lat=53.55000&lon=-0.10000&format=jsonv2&zoom=17&addressdetails=1"
                "&accept-language=fr");
  EXPECT_NE(reverse_url(-33.868820, 151.25, "en").find("lat=-33.86882&lon=151.25000&"),
            std::string::npos);
}

TEST(ServiceSettings, DefaultsAndUserAgent) {
  const test::HttpsTestServer& server = services();
  EXPECT_STREQ(DEFAULT_GEOCODER_BASE, "https://nominatim.openstreetmap.org");
  EXPECT_STREQ(DEFAULT_TILE_SERVER, "tile.openstreetmap.org");
  std::string page = DEFAULT_PROJECT_PAGE;
  ASSERT_TRUE(page.starts_with("https://") && page.ends_with("/"));
  if (getenv("TARNVIK_PROJECT_PAGE") == nullptr) {
    EXPECT_EQ(user_agent(), "Tarnvik/1.0.1 (+" + page.substr(0, page.size() - 1) + ")");
  }
  // The test server is registered through the same variables the user would set.
  EXPECT_EQ(geocoder_base(), server.base());
  EXPECT_EQ(tile_server(), server.host());
}

TEST(PlaceName, StreetTownAndDisplayNameRules) {
  const std::string long_name =
      "Große Elbstraße 1, Altona-Altstadt, Hamburg-Altona, Hamburg, 22767, Deutschland";
  struct Case {
    const char* what;
    json value;
    std::string expected;
  } cases[] = {
      {"road and city",
       {{"address", {{"road", "Elbchaussee"}, {"city", "Hamburg"}}}},
       "Elbchaussee, Hamburg"},
      {"village and country",
       {{"address", {{"village", "Tarnvik"}, {"country", "Norge"}}}},
       "Tarnvik, Norge"},
      {"town alone", {{"address", {{"town", "Husum"}}}}, "Husum"},
      {"street priority",
       {{"address", {{"suburb", "S"}, {"hamlet", "H"}, {"pedestrian", "P"}, {"city", "C"}}}},
       "P, C"},
      {"town priority", {{"address", {{"county", "K"}, {"village", "V"}, {"road", "R"}}}}, "R, V"},
      {"non-strings skipped",
       {{"address", {{"road", 5}, {"hamlet", "H"}, {"city", nullptr}, {"town", "T"}}}},
       "H, T"},
      {"empty street counts", {{"address", {{"road", ""}, {"city", "C"}}}}, ", C"},
      {"suburb only, cut to 60 characters",
       {{"address", {{"suburb", "Altona"}}}, {"display_name", long_name}},
       std::string(utf8_prefix(long_name, 60))},
      {"short display name", {{"display_name", "Kiel"}}, "Kiel"},
      {"address not an object", {{"address", "Hamburg"}, {"display_name", "D"}}, "D"},
      {"display name not a string", {{"display_name", 7}}, ""},
      {"nothing", json::object(), ""},
      {"not an object", json::array({1, 2}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(place_name(c.value), c.expected) << c.what;

  // However long a service's names, the place is cut to MAX_PLACE_CHARS characters on a
  // character boundary, ending in "…"; a name of exactly that many stays whole.
  const std::string huge(2'500'000, 'A');
  std::string slashed_o;
  for (std::size_t i = 0; i < MAX_PLACE_CHARS; ++i) slashed_o += "\u00f8";
  const std::string cut_a = std::string(MAX_PLACE_CHARS - 1, 'A') + "\u2026";
  struct LongCase {
    const char* what;
    json value;
    std::string expected;
  } long_cases[] = {
      {"road and city", {{"address", {{"road", huge}, {"city", huge}}}}, cut_a},
      {"town and country", {{"address", {{"town", huge}, {"country", huge}}}}, cut_a},
      {"town alone", {{"address", {{"village", huge}}}}, cut_a},
      {"two-byte characters",
       {{"address", {{"town", slashed_o}, {"country", "Norge"}}}},
       std::string(utf8_prefix(slashed_o, MAX_PLACE_CHARS - 1)) + "\u2026"},
      {"exactly the bound", {{"address", {{"town", slashed_o}}}}, slashed_o},
  };
  for (const auto& c : long_cases) EXPECT_EQ(place_name(c.value), c.expected) << c.what;

  // The cut counts characters: 60 of them, with ß and ö two bytes each.
  std::string cut = place_name({{"display_name", long_name}});
  EXPECT_EQ(cut, "Große Elbstraße 1, Altona-Altstadt, Hamburg-Altona, Hamburg,");
  EXPECT_EQ(cut.size(), 62u);
}

// Tests that talk to the test server register it before they build any address.
class Geocoder : public ::testing::Test {
 protected:
  void SetUp() override { services(); }
};

// Runs a lookup on this thread and returns what it left in the slot.
struct Outcome {
  std::optional<GeocodeResult> result;
  int repaints = 0;
};

Outcome search(const std::string& url, HttpOptions http = {}) {
  if (http.timeout.count() == 0) http.timeout = test::PATIENCE;
  if (http.ca_file.empty()) http.ca_file = services().ca_file();
  auto slot = std::make_shared<GeocodeSlot>();
  test::RepaintCounter repaints;
  geocode_search_thread(GeocodeRequest{url, slot, repaints.callable()}, http);
  return {slot->take(), repaints.count()};
}

Outcome reverse(double lat, double lon) {
  auto slot = std::make_shared<GeocodeSlot>();
  test::RepaintCounter repaints;
  geocode_reverse_thread(
      ReverseRequest{reverse_url(lat, lon, "en"), slot, repaints.callable(), lat, lon},
      services().patient());
  return {slot->take(), repaints.count()};
}

std::string target_of(const std::string& url) {
  return url.substr(services().base().size());
}

TEST_F(Geocoder, SearchSendsTheAddressAndUserAgentAndTakesTheFirstHit) {
  std::string url = *search_url(" Hamburg ", "de");
  services().set(target_of(url), Reply{200, R"([
      {"lat": "53.5503", "lon": "9.9920", "display_name": "Hamburg, Deutschland",
       "address": {"road": "Rathausmarkt", "city": "Hamburg"}},
      {"lat": "1", "lon": "2", "display_name": "Elsewhere"}])"});
  Outcome out = search(url);
  ASSERT_TRUE(out.result.has_value());
  ASSERT_TRUE(out.result->has_value()) << out.result->error();
  EXPECT_EQ(**out.result, (PlaceFound{"Rathausmarkt, Hamburg", 53.5503, 9.9920}));
  EXPECT_EQ(out.repaints, 1);

  auto seen = services().seen("/search?q=Hamburg&");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target,
            "/search?q=Hamburg&format=jsonv2&limit=1&addressdetails=1"
            "&accept-language=de");
  EXPECT_EQ(seen[0].user_agent, user_agent());

  // Multi-byte queries arrive exactly as encoded.
  url = *search_url("São Paulo", "fr");
  services().set(target_of(url), Reply{200, R"([{"lat": "-23.55", "lon": "-46.63"}])"});
  out = search(url);
  ASSERT_TRUE(out.result && out.result->has_value());
  EXPECT_EQ(**out.result, (PlaceFound{"", -23.55, -46.63}));
  EXPECT_EQ(services().seen("/search?q=S%C3%A3o%20Paulo&").size(), 1u);
}

// A usable first hit whose reply nests `depth` levels, the innermost in a member of its own.
std::string nested_hit(int depth) {
  return R"([{"lat": "1", "lon": "2", "other": )" + std::string(depth - 2, '[') + "\"[{\\\"\"" +
         std::string(depth - 2, ']') + "}]";
}

TEST_F(Geocoder, RepliesNestedUpToTheLimitAreRead) {
  const std::string url = *search_url("deep", "en");
  services().set(target_of(url), Reply{200, nested_hit(GEOCODE_MAX_DEPTH)});
  Outcome out = search(url);
  ASSERT_TRUE(out.result && out.result->has_value()) << out.result->error();
  EXPECT_EQ(**out.result, (PlaceFound{"", 1.0, 2.0}));

  // Depth is how far brackets lie inside each other, not how many there are: 40 hits of four
  // levels each are read.
  std::string wide = "[";
  for (int i = 0; i < 40; ++i) {
    wide += std::string(i > 0 ? "," : "") + R"({"lat": "1", "lon": "2", "address": {"road": "R",)" +
            R"( "city": "C", "extra": []}})";
  }
  wide += "]";
  const std::string wide_url = *search_url("wide", "en");
  services().set(target_of(wide_url), Reply{200, wide});
  out = search(wide_url);
  ASSERT_TRUE(out.result && out.result->has_value()) << out.result->error();
  EXPECT_EQ(**out.result, (PlaceFound{"R, C", 1.0, 2.0}));
}

TEST_F(Geocoder, SearchRepliesWithoutAUsableFirstHitGiveNotFound) {
  const char* replies[] = {
      "[]",
      R"([{"lat": 53.55, "lon": "9.99"}])",
      R"([{"lat": "53.55", "lon": 9.99}])",
      R"([{"lat": "53.55"}])",
      R"([{"lat": "north", "lon": "9.99"}])",
      R"([{"lat": "53.55x", "lon": "9.99"}])",
      R"([{"lat": "nan", "lon": "9.99"}])",
      R"([["53.55", "9.99"]])",
      R"({"lat": "53.55", "lon": "9.99"})",
      R"({"error": "Unable to geocode"})",
  };
  int n = 0;
  for (const char* reply : replies) {
    std::string url = *search_url("nohit" + std::to_string(n++), "en");
    services().set(target_of(url), Reply{200, reply});
    Outcome out = search(url);
    ASSERT_TRUE(out.result.has_value()) << reply;
    ASSERT_FALSE(out.result->has_value()) << reply;
    EXPECT_EQ(out.result->error(), "not found") << reply;
    EXPECT_EQ(out.repaints, 1);
  }
}

TEST_F(Geocoder, ReverseKeepsTheRequestedCoordinatesWhateverTheReply) {
  services().set(
      "/reverse?lat=53.55000&lon=-0.10000&format=jsonv2&zoom=17&addressdetails=1"
      "&accept-language=en",
      Reply{200, "{}"});
  Outcome out = reverse(53.55, -0.1);
  ASSERT_TRUE(out.result.has_value());
  ASSERT_TRUE(out.result->has_value()) << out.result->error();
  EXPECT_EQ(**out.result, (PlaceFound{"", 53.55, -0.1}));
  EXPECT_EQ(out.repaints, 1);
  EXPECT_EQ(services().seen("/reverse?lat=53.55000&lon=-0.10000&")[0].user_agent, user_agent());

  // The service's error object is still an answer; the name is its display name or empty.
  services().set(target_of(reverse_url(10.0, 20.0, "en")),
                 Reply{200, R"({"error": "Unable to geocode", "lat": "1", "lon": "2"})"});
  out = reverse(10.0, 20.0);
  ASSERT_TRUE(out.result && out.result->has_value());
  EXPECT_EQ(**out.result, (PlaceFound{"", 10.0, 20.0}));

  services().set(target_of(reverse_url(11.0, 21.0, "en")),
                 Reply{200, R"({"display_name": "Somewhere", "address": {"city": "Kiel",
                               "country": "Deutschland"}, "lat": "1", "lon": "2"})"});
  out = reverse(11.0, 21.0);
  ASSERT_TRUE(out.result && out.result->has_value());
  EXPECT_EQ(**out.result, (PlaceFound{"Kiel, Deutschland", 11.0, 21.0}));
}

TEST_F(Geocoder, EveryFailureLeavesOneErrorTextAndOneRepaint) {
  struct Case {
    const char* what;
    Reply reply;
    std::string expected_in_error;
  } cases[] = {
      {"404", Reply{404, "[]"}, "404"},
      {"503", Reply{503, "busy"}, "503"},
      {"11 MiB body", Reply{200, std::string(11 << 20, ' ')}, ""},
      {"11 MiB chunked body", Reply{200, std::string(11 << 20, ' '), true}, "10485760"},
      {"invalid UTF-8", Reply{200, "[{\"display_name\": \"M\xfcnchen\"}]"}, "UTF-8"},
      {"broken JSON", Reply{200, "[\n  {\"lat\": \"1\",\n  oops}]"}, "line 3, column"},
      {"empty body", Reply{200, ""}, "line 1, column 1"},
      // Refused before the parse builds the tree: 10 MB of "[" cost 800 MB and 15 s.
      {"10 MB of [", Reply{200, std::string(10'000'000, '[')}, "nested"},
      {"a hit nested one level too deep", Reply{200, nested_hit(GEOCODE_MAX_DEPTH + 1)}, "nested"},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string url = *search_url("failing" + std::to_string(n++), "en");
    services().set(target_of(url), c.reply);
    Outcome out = search(url);
    ASSERT_TRUE(out.result.has_value()) << c.what;
    ASSERT_FALSE(out.result->has_value()) << c.what;
    EXPECT_FALSE(out.result->error().empty()) << c.what;
    EXPECT_NE(out.result->error().find(c.expected_in_error), std::string::npos)
        << c.what << ": " << out.result->error();
    EXPECT_EQ(out.repaints, 1) << c.what;
  }
}

TEST_F(Geocoder, AServerThatNeverAnswersTimesOut) {
  std::string url = *search_url("silence", "en");
  services().set(target_of(url), Reply{200, "[]", false, true});
  auto start = std::chrono::steady_clock::now();
  Outcome out = search(url, {std::chrono::milliseconds(300), {}});
  auto waited = std::chrono::steady_clock::now() - start;
  services().release_hanging();
  ASSERT_TRUE(out.result && !out.result->has_value());
  EXPECT_NE(out.result->error().find("timed out"), std::string::npos) << out.result->error();
  EXPECT_LT(waited, std::chrono::minutes(1));  // not the server's five-minute hold
  EXPECT_EQ(out.repaints, 1);
}

TEST_F(Geocoder, AnUntrustedCertificateIsRefused) {
  testing::TempFolder folder;
  {
    test::HttpsTestServer stranger(folder.path());
    stranger.set("/search?q=x", Reply{200, R"([{"lat": "1", "lon": "2"}])"});
    // Trusting our own test authority does not make another certificate acceptable,
    auto slot = std::make_shared<GeocodeSlot>();
    geocode_search_thread(GeocodeRequest{stranger.base() + "/search?q=x", slot, {}},
                          services().patient());
    auto result = slot->take();
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_FALSE(result->error().empty());
    // and the system's store does not know the test authority at all.
    geocode_search_thread(GeocodeRequest{services().base() + "/search?q=x", slot, {}},
                          {test::PATIENCE, ""});
    result = slot->take();
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_TRUE(stranger.seen().empty());
  }
}

// A field of /proc/self/status in kB; 0 when it cannot be read.
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Reverse lookups started in a burst while the service answers each with 10 MiB: only a few
// replies are held and read at once, none becomes a whole tree, their memory is given back,
// and the newest point's name is the one that stays. (All at once and as trees they took
// gigabytes and kept most of them.)
TEST_F(Geocoder, ABurstOfReverseLookupsWithHugeRepliesStaysBoundedAndTheNewestWins) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory and add their own";
#endif
  // 10,485,757 bytes of [{},{},…], just inside the body limit, for the older point; the newest
  // point's name comes with as much padding, so its reply is read in full.
  auto padding = [](std::string text, const std::string& tail) {
    while (text.size() + 3 + tail.size() <= GEOCODE_MAX_BODY) text += ",{}";
    return text + tail;
  };
  const double old_lat = 60.25, old_lon = 5.25, new_lat = 61.5, new_lon = 6.5;
  services().set(target_of(reverse_url(old_lat, old_lon, "en")), Reply{200, padding("[{}", "]")});
  services().set(target_of(reverse_url(new_lat, new_lon, "en")),
                 Reply{200, padding(R"({"address": {"town": "Newest"}, "padding": [{})", "]}")});

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kb("VmRSS");
  ASSERT_GT(before, 0);
  auto slot = std::make_shared<GeocodeSlot>();
  std::vector<std::thread> lookups;
  auto look_up = [&](double lat, double lon) {
    lookups.emplace_back(
        geocode_reverse_thread,
        ReverseRequest{reverse_url(lat, lon, "en"), slot, {}, lat, lon, slot->begin_lookup()},
        services().patient());
  };
  for (int i = 0; i < 19; ++i) look_up(old_lat, old_lon);
  // The newest comes while an older one is on its way.
  const auto limit = std::chrono::steady_clock::now() + test::PATIENCE;
  while (services().seen(target_of(reverse_url(old_lat, old_lon, "en"))).empty() &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  look_up(new_lat, new_lon);
  for (auto& t : lookups) t.join();
  const long peak = status_kb("VmHWM");
  const long after = status_kb("VmRSS");

  auto result = slot->take();
  ASSERT_TRUE(result && result->has_value()) << (result ? result->error() : "nothing");
  EXPECT_EQ(**result, (PlaceFound{"Newest", new_lat, new_lon}));
  // One of these replies read into a whole tree alone takes some 300 MB and keeps most of it.
  EXPECT_LT(peak - before, 200 * 1024) << "kB above the " << before << " kB before";
  EXPECT_LT(after - before, 120 * 1024) << "kB above the " << before << " kB before";
}

// Waits until the server has seen a request for `target`; false when it never does.
bool wait_until_seen(const std::string& target) {
  const auto limit = std::chrono::steady_clock::now() + test::PATIENCE;
  while (services().seen(target).empty()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Lookups nobody wants any more (replaced by a newer one, or started from a window since
// closed) give up their places at once, so a search started behind them is answered while the
// newest lookup still waits for the service. The lookups here would wait ten minutes for
// their answers, far longer than the test waits for the search. (Two replaced lookups used to
// hold both places until their downloads timed out, 12 s each.)
TEST_F(Geocoder, ASearchNeverWaitsBehindLookupsNobodyWants) {
  const HttpOptions patient = services().patient();
  struct Started {
    std::thread thread;
    test::RepaintCounter repaints;
  };
  for (const bool window_closed : {false, true}) {
    SCOPED_TRACE(window_closed ? "a search of a closed window and a replaced lookup"
                               : "two replaced lookups");
    const double lat = window_closed ? 40.0 : 30.0;
    auto reverse_slot = std::make_shared<GeocodeSlot>();
    std::vector<std::unique_ptr<Started>> started;
    // A reverse lookup that the service never answers, once it is under way.
    auto look_up = [&](double lon) {
      const std::string url = reverse_url(lat, lon, "en");
      services().set(target_of(url), Reply{200, R"({"address": {"town": "Newest"}})", false, true});
      started.push_back(std::make_unique<Started>());
      started.back()->thread =
          std::thread(geocode_reverse_thread,
                      ReverseRequest{url, reverse_slot, started.back()->repaints.callable(), lat,
                                     lon, reverse_slot->begin_lookup()},
                      patient);
      return target_of(url);
    };
    // Every thread started is joined below; nothing in between ends the test early.
    EXPECT_TRUE(wait_until_seen(look_up(1.0)));
    if (window_closed) {
      auto closed_window = std::make_shared<GeocodeSlot>();
      const std::string url = *search_url("closed window", "en");
      services().set(target_of(url), Reply{200, "[]", false, true});
      started.push_back(std::make_unique<Started>());
      started.back()->thread =
          std::thread(geocode_search_thread,
                      GeocodeRequest{url, closed_window, started.back()->repaints.callable(),
                                     closed_window->begin_lookup()},
                      patient);
      EXPECT_TRUE(wait_until_seen(target_of(url)));
      closed_window.reset();
    } else {
      EXPECT_TRUE(wait_until_seen(look_up(2.0)));
    }
    const std::string newest = look_up(3.0);

    const std::string url = *search_url(window_closed ? "Kiel" : "Husum", "en");
    services().set(target_of(url), Reply{200, R"([{"lat": "54.3", "lon": "10.1"}])"});
    auto search_slot = std::make_shared<GeocodeSlot>();
    test::RepaintCounter answered;
    std::thread search(
        geocode_search_thread,
        GeocodeRequest{url, search_slot, answered.callable(), search_slot->begin_lookup()},
        patient);
    EXPECT_TRUE(answered.wait_for(1));
    const auto found = search_slot->take();
    // The newest lookup is still waiting for its answer.
    EXPECT_TRUE(wait_until_seen(newest));
    EXPECT_FALSE(reverse_slot->take().has_value());

    services().release_hanging();
    search.join();
    for (auto& s : started) s->thread.join();
    ASSERT_TRUE(found && found->has_value()) << (found ? found->error() : "no answer");
    EXPECT_EQ(**found, (PlaceFound{"", 54.3, 10.1}));
    auto newest_result = reverse_slot->take();
    ASSERT_TRUE(newest_result && newest_result->has_value());
    EXPECT_EQ(**newest_result, (PlaceFound{"Newest", lat, 3.0}));
    // Only the newest delivered and asked for a repaint.
    for (std::size_t i = 0; i + 1 < started.size(); ++i) EXPECT_EQ(started[i]->repaints.count(), 0);
    EXPECT_EQ(started.back()->repaints.count(), 1);
  }
}

// Service addresses with a harmless slip (letter case, a final dot after the host, a final
// "/" after the geocoder's address) reach the server they name; one that still does not fit
// turns its service off: a search and a reverse lookup fail as a failed one does, the tile
// fails, and no request goes anywhere. The recording proxy stands for every other host: the
// public services in particular would be asked through it.
TEST_F(Geocoder, AServiceAddressReachesTheServerItNamesOrNone) {
  testing::RecordingProxy elsewhere;
  testing::ScopedEnv proxy("https_proxy", elsewhere.address().c_str());
  const std::string port = std::to_string(services().port());
  struct Case {
    std::string geocoder, tiles;
    std::string base;  // the geocoder's address taken from it; empty: the services are off
  } cases[] = {
      {"HTTPS://LocalHost.:" + port + "/", "LOCALHOST.:" + port, "https://localhost:" + port},
      {"https://127.0.0.1:" + port + "/", "127.0.0.1:" + port, "https://127.0.0.1:" + port},
      {"https://localhost:" + port + "/?", "localhost:" + port + "/", ""},
      {"http://127.0.0.1:" + port, "https://127.0.0.1:" + port, ""},
      {"https://geo.internal//", "tile.example.org..", ""},
  };
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geocoder + " and " + c.tiles);
    const bool on = !c.base.empty();
    testing::ScopedEnv geocoder("TARNVIK_GEOCODER_BASE", c.geocoder.c_str());
    testing::ScopedEnv tiles("TARNVIK_TILE_SERVER", c.tiles.c_str());
    const std::size_t seen_before = services().seen().size();
    ++n;
    tarnvik::test::capture_stderr();

    const std::string search_address = *search_url("Anywhere " + std::to_string(n), "en");
    const std::string reverse_address = reverse_url(1.0, n, "en");
    if (on) {
      EXPECT_TRUE(search_address.starts_with(c.base + "/search?")) << search_address;
      EXPECT_TRUE(reverse_address.starts_with(c.base + "/reverse?")) << reverse_address;
      services().set(search_address.substr(c.base.size()),
                     Reply{200, R"([{"lat": "1", "lon": "2"}])"});
      services().set(reverse_address.substr(c.base.size()),
                     Reply{200, R"({"address": {"town": "T"}})"});
      services().set(fmt::format("/2/0/{}.png", n % 4), Reply{200, "tile"});
    } else {
      EXPECT_EQ(search_address, "");
      EXPECT_EQ(reverse_address, "");
    }
    Outcome found = search(search_address);
    auto reverse_slot = std::make_shared<GeocodeSlot>();
    test::RepaintCounter reverse_repaints;
    geocode_reverse_thread(
        ReverseRequest{reverse_address, reverse_slot, reverse_repaints.callable(), 1.0,
                       static_cast<double>(n), reverse_slot->begin_lookup()},
        services().patient());
    auto named = reverse_slot->take();
    const TileKey key{2, 0, n % 4};
    auto fetched = std::make_shared<FetchedTiles>();
    auto failed = std::make_shared<FailedTiles>();
    {
      auto [requests, receiver] = make_blocking_channel<TileKey>();
      requests.send(key);
      { const auto closed = std::move(requests); }
      tile_fetch_thread(std::move(receiver), fetched, failed, {}, services().patient());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(found.result.has_value());
    EXPECT_EQ(found.repaints, 1);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(reverse_repaints.count(), 1);
    EXPECT_EQ(found.result->has_value(), on);
    EXPECT_EQ(named->has_value(), on);
    EXPECT_EQ(failed->contains(key), !on);
    EXPECT_EQ(fetched->take_all().size(), on ? 1u : 0u);
    EXPECT_EQ(services().seen().size(), seen_before + (on ? 3u : 0u));
    if (on) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find("TARNVIK_GEOCODER_BASE is not "), std::string::npos) << said;
      EXPECT_NE(said.find("TARNVIK_TILE_SERVER is not "), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    }
  }
  EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{});
}

TEST(GeocodeSlot, KeepsOnlyTheNewestResultUntilTaken) {
  GeocodeSlot slot;
  EXPECT_FALSE(slot.take().has_value());
  slot.put(GeocodeResult(std::unexpect, "first"));
  slot.put(PlaceFound{"second", 1.0, 2.0});
  auto taken = slot.take();
  ASSERT_TRUE(taken && taken->has_value());
  EXPECT_EQ((*taken)->name, "second");
  EXPECT_FALSE(slot.take().has_value());
}

// A position off the earth is no result, whatever the service says: a search hit at 91 or
// 1e308 gives "not found", as a failed search does, and a reverse lookup for such a position
// asks nothing and gives no place. The bounds themselves are on the earth. (A hit at 1e308
// used to fill the latitude field with a 309-digit number.)
TEST_F(Geocoder, APositionOffTheEarthIsNoResult) {
  const HttpOptions http{test::PATIENCE, services().ca_file()};
  int n = 0;
  for (const auto& c : test::positions_at_the_bounds()) {
    SCOPED_TRACE(fmt::format("{}, {}", c.lat, c.lon));
    const std::string url = *search_url(fmt::format("offearth{}", n++), "en");
    services().set(target_of(url),
                   Reply{200, fmt::format(R"([{{"lat": "{}", "lon": "{}", "display_name": "D",
                                             "address": {{"road": "Weg", "city": "Hamburg"}}}}])",
                                          c.lat, c.lon)});
    const Outcome found = search(url, http);
    ASSERT_TRUE(found.result.has_value());
    if (c.on_earth) {
      ASSERT_TRUE(found.result->has_value()) << found.result->error();
      EXPECT_EQ(**found.result, (PlaceFound{"Weg, Hamburg", c.lat, c.lon}));
    } else {
      ASSERT_FALSE(found.result->has_value());
      EXPECT_EQ(found.result->error(), "not found");
    }
    EXPECT_EQ(found.repaints, 1);

    const std::string reverse_address = reverse_url(c.lat, c.lon, "en");
    services().set(target_of(reverse_address), Reply{200, R"({"display_name": "Somewhere"})"});
    const std::size_t asked = services().seen(target_of(reverse_address)).size();
    auto slot = std::make_shared<GeocodeSlot>();
    test::RepaintCounter repaints;
    geocode_reverse_thread(
        ReverseRequest{reverse_address, slot, repaints.callable(), c.lat, c.lon, 0}, http);
    const auto named = slot->take();
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->has_value(), c.on_earth);
    if (c.on_earth && named->has_value()) {
      EXPECT_EQ(**named, (PlaceFound{"Somewhere", c.lat, c.lon}));
    }
    EXPECT_EQ(services().seen(target_of(reverse_address)).size(), asked + (c.on_earth ? 1 : 0));
    EXPECT_EQ(repaints.count(), 1);
  }
}

}  // namespace
}  // namespace tarnvik
