// The map panel driven frame by frame through the toolkit without a window.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include "app/map_projection.hpp"
#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/tile_cache.hpp"
#include "tiles/tile_lookup.hpp"

namespace tarnvik {
namespace {

// A 400 × 300 map in the top-left corner of the display.
class MapView : public ::testing::Test {
 protected:
  MapView() {
    app_.ui = &ui_;
    app_.no_save = true;
    app_.settings.has_loc = true;
    app_.settings.lat = 53.55;
    app_.settings.lon = 9.99;
    app_.settings.zoom = 17;
    app_.map_center = {53.55, 9.99};
  }

  void pointer(float x, float y, bool left = false, bool right = false, float wheel = 0.0f) {
    panel_.pointer(x, y, left, right, wheel);
  }
  void click(float x, float y) { panel_.click(x, y); }

  // Whether the last frame drew the texture `id`.
  static bool drew_texture(TextureId id) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
        if (cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)))
          return true;
      }
    }
    return false;
  }

  testing::TempFolder cache_;
  testing::ScopedEnv cache_env_{"XDG_CACHE_HOME", cache_.path().c_str()};
  testing::ScopedEnv tiles_env_{"TARNVIK_TILE_SERVER", "127.0.0.1:9"};
  testing::ScopedEnv geocoder_env_{"TARNVIK_GEOCODER_BASE", "https://127.0.0.1:9"};
  test::FakeUi ui_;
  MeterApp app_;
  // The frame step's tile half runs before the map, as in the program.
  test::PanelHarness panel_{[this] {
    take_fetched_tiles(app_.tiles, ui_.store);
    map_view(app_, 400, 300);
  }};

  // Top-left corner of where the last frame drew the texture `id`.
  static std::optional<ImVec2> texture_corner(TextureId id) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.TextureId != reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)))
          continue;
        ImVec2 corner(FLT_MAX, FLT_MAX);
        for (unsigned e = 0; e < cmd.ElemCount; ++e) {
          const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e]].pos;
          corner = ImVec2(std::min(corner.x, p.x), std::min(corner.y, p.y));
        }
        return corner;
      }
    }
    return std::nullopt;
  }

  // Centre of the antenna marker's red disc in the last frame.
  static std::optional<ImVec2> marker_centre() {
    const ImDrawData* data = ImGui::GetDrawData();
    double x = 0, y = 0;
    int n = 0;
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if (v.col != IM_COL32(230, 50, 45, 255)) continue;
        x += v.pos.x;
        y += v.pos.y;
        ++n;
      }
    }
    if (n == 0) return std::nullopt;
    return ImVec2(static_cast<float>(x / n), static_cast<float>(y / n));
  }

  // The key of the tile under the antenna, with a fresh cached file for it.
  TileKey cache_antenna_tile() {
    const WorldPixel p = latlon_to_pixel(app_.settings.lat, app_.settings.lon, app_.settings.zoom);
    const TileKey key{app_.settings.zoom, static_cast<std::uint32_t>(p.x / 256),
                      static_cast<std::uint32_t>(p.y / 256)};
    const auto path = tile_cache_path(key);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << test::tile_png(7);
    return key;
  }
};

TEST_F(MapView, WithoutALocationNothingReactsAndNothingIsRequested) {
  app_.settings.has_loc = false;
  pointer(200, 150);
  pointer(200, 150, false, false, 2.0f);
  pointer(200, 150, false, true);
  pointer(200, 150);
  EXPECT_EQ(app_.zoom_accum, 0.0f);
  EXPECT_EQ(app_.settings.zoom, 17);
  EXPECT_FALSE(app_.map_click.has_value());
  EXPECT_TRUE(app_.tiles.requested.empty());
  EXPECT_FALSE(app_.tiles.requests.has_value());
}

TEST_F(MapView, ScrollZoomsOnlyOverTheMap) {
  pointer(200, 150);                      // the toolkit learns where its windows are
  pointer(200, 150, false, false, 0.6f);  // 30 points
  EXPECT_FLOAT_EQ(app_.zoom_accum, 30.0f);
  EXPECT_EQ(app_.settings.zoom, 17);
  pointer(700, 150, false, false, 5.0f);  // elsewhere: ignored
  EXPECT_FLOAT_EQ(app_.zoom_accum, 30.0f);
  pointer(200, 150, false, false, 0.6f);
  EXPECT_EQ(app_.settings.zoom, 18);
  EXPECT_EQ(app_.zoom_accum, 0.0f);
  pointer(200, 150, false, false, -2.0f);
  EXPECT_EQ(app_.settings.zoom, 17);
}

TEST_F(MapView, OneWheelNotchZoomsOneLevel) {
  pointer(200, 150);
  pointer(200, 150, false, false, 1.0f);
  EXPECT_EQ(app_.settings.zoom, 18);
  pointer(200, 150, false, false, -1.0f);
  EXPECT_EQ(app_.settings.zoom, 17);
  EXPECT_EQ(app_.zoom_accum, 0.0f);
}

TEST_F(MapView, TilesLieOnWholePixelsUnderTheOverlays) {
  const TileKey key = cache_antenna_tile();
  // Centres a fraction of a pixel apart, so the view's corner falls between pixels.
  for (const double shift : {0.0, 0.3, 0.5, 0.77}) {
    SCOPED_TRACE(shift);
    const WorldPixel c = latlon_to_pixel(53.55, 9.99, 17);
    app_.map_center = pixel_to_latlon(c.x + shift, c.y + shift, 17);
    pointer(700, 500);
    ASSERT_TRUE(app_.tiles.textures.contains(key));
    const auto corner = texture_corner(app_.tiles.textures.at(key));
    const auto marker = marker_centre();
    ASSERT_TRUE(corner && marker);
    EXPECT_EQ(corner->x, std::round(corner->x));
    EXPECT_EQ(corner->y, std::round(corner->y));
    // The marker sits on the tile where the antenna's place is.
    const WorldPixel a = latlon_to_pixel(53.55, 9.99, 17);
    EXPECT_NEAR(marker->x - corner->x, a.x - key.x * 256.0, 0.01);
    EXPECT_NEAR(marker->y - corner->y, a.y - key.y * 256.0, 0.01);
  }
}

TEST_F(MapView, LongitudesFromTheMapStayWithinHalfATurn) {
  app_.settings.lon = 179.999;
  app_.map_center = {53.55, 179.999};
  // Dragging the view 300 points west carries the centre over the date line.
  pointer(200, 150);
  pointer(200, 150, true);
  pointer(100, 150, true);
  pointer(0, 150, true);
  pointer(-100, 150, true);
  pointer(-100, 150);
  EXPECT_GE(app_.map_center.lon, -180.0);
  EXPECT_LT(app_.map_center.lon, -179.0);
  // The antenna, on the other side of the line, is still drawn where the map shows it.
  const auto marker = marker_centre();
  ASSERT_TRUE(marker.has_value());
  EXPECT_NEAR(marker->x, 200 - 300, 1.0);

  // A right-click east of the line gives a longitude west of it.
  app_.map_center = {53.55, 179.999};
  pointer(350, 150);
  pointer(350, 150, false, true);
  pointer(350, 150);
  ASSERT_TRUE(app_.map_click.has_value());
  EXPECT_GE(app_.map_click->lon, -180.0);
  EXPECT_LT(app_.map_click->lon, -179.0);
}

TEST_F(MapView, ZoomButtonsStepAndStopAtTheLimits) {
  click(377, 23);  // "+" at the top-right corner
  EXPECT_EQ(app_.settings.zoom, 18);
  click(377, 23);
  click(377, 23);
  EXPECT_EQ(app_.settings.zoom, 19);
  app_.settings.zoom = 4;
  click(377, 57);  // "−" below it
  click(377, 57);
  EXPECT_EQ(app_.settings.zoom, 3);
  EXPECT_EQ(app_.zoom_accum, 0.0f);
}

TEST_F(MapView, DraggingMovesTheCentreWithThePointer) {
  const WorldPixel before = latlon_to_pixel(53.55, 9.99, 17);
  pointer(200, 150);
  pointer(200, 150, true);
  pointer(250, 180, true);
  pointer(250, 180);
  const WorldPixel after = latlon_to_pixel(app_.map_center.lat, app_.map_center.lon, 17);
  EXPECT_NEAR(after.x, before.x - 50, 1e-6);
  EXPECT_NEAR(after.y, before.y - 30, 1e-6);
  // The antenna location is not moved by panning.
  EXPECT_EQ(app_.settings.lat, 53.55);
}

// The pointer moved onto the map and pressed between two frames: the toolkit sees the press
// and that motion in one frame. The map is grabbed where it was pressed; only motion after
// the press pans it.
TEST_F(MapView, MotionInTheFrameOfThePressDoesNotPan) {
  const WorldPixel before = latlon_to_pixel(53.55, 9.99, 17);
  pointer(200, 150);
  KeyQueue& queue = panel_.queue();
  queue.push(MotionEvent{250, 180});
  queue.push(ButtonEvent{0, true, 250, 180});
  panel_.drain();
  WorldPixel now = latlon_to_pixel(app_.map_center.lat, app_.map_center.lon, 17);
  EXPECT_NEAR(now.x, before.x, 1e-6);
  EXPECT_NEAR(now.y, before.y, 1e-6);

  queue.push(MotionEvent{300, 200});
  queue.push(ButtonEvent{0, false, 300, 200});
  panel_.drain();
  now = latlon_to_pixel(app_.map_center.lat, app_.map_center.lon, 17);
  EXPECT_NEAR(now.x, before.x - 50, 1e-6);
  EXPECT_NEAR(now.y, before.y - 20, 1e-6);
}

// Pointer input as the window hands it over, however quickly it came: a press, motion and
// the release within one frame, or the motion in small steps over many frames. Either way
// the point grabbed ends up under the pointer where the button was let go.
TEST_F(MapView, ADragFollowsThePointerToWhereItWasLetGo) {
  struct Case {
    const char* what;
    int steps;         // motion events of (100, 50) / steps each
    bool frame_apart;  // a frame drawn after each motion event
  } const cases[] = {
      {"all within one frame", 4, false},
      {"a frame for each step of 2 by 1", 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_.map_center = {53.55, 9.99};
    const WorldPixel before = latlon_to_pixel(53.55, 9.99, 17);
    pointer(200, 150);
    KeyQueue& queue = panel_.queue();
    queue.push(ButtonEvent{0, true, 200, 150});
    for (int i = 1; i <= c.steps; ++i) {
      queue.push(MotionEvent{200.0f + 100.0f * i / c.steps, 150.0f + 50.0f * i / c.steps});
      if (c.frame_apart) panel_.drain();
    }
    queue.push(ButtonEvent{0, false, 300, 200});
    panel_.drain();
    const WorldPixel after = latlon_to_pixel(app_.map_center.lat, app_.map_center.lon, 17);
    EXPECT_NEAR(after.x, before.x - 100, 1e-6);
    EXPECT_NEAR(after.y, before.y - 50, 1e-6);
  }
}

TEST_F(MapView, FreshCachedTileIsDrawnAndMissingOnesAreRequested) {
  const WorldPixel p = latlon_to_pixel(53.55, 9.99, 17);
  const TileKey centre{17, static_cast<std::uint32_t>(p.x / 256),
                       static_cast<std::uint32_t>(p.y / 256)};
  const auto path = tile_cache_path(centre);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << test::tile_png(7);

  pointer(700, 500);
  ASSERT_EQ(app_.tiles.textures.count(centre), 1u);
  EXPECT_TRUE(drew_texture(app_.tiles.textures.at(centre)));
  EXPECT_FALSE(app_.tiles.requested.contains(centre));
  // A 400 × 300 view touches at least 2 × 2 tiles; the others go to the download thread.
  EXPECT_GE(app_.tiles.requested.size(), 3u);
  EXPECT_TRUE(app_.tiles.requests.has_value());
}

TEST_F(MapView, RightClickMenuSetsTheNewLocation) {
  app_.settings.place = "Hamburg";
  app_.settings.channel = 2;
  pointer(100, 100);
  pointer(100, 100, false, true);
  pointer(100, 100);
  ASSERT_TRUE(app_.map_click.has_value());
  const WorldPixel c = latlon_to_pixel(53.55, 9.99, 17);
  const LatLon expected = pixel_to_latlon(c.x - 100, c.y - 50, 17);
  EXPECT_NEAR(app_.map_click->lat, expected.lat, 1e-9);
  EXPECT_NEAR(app_.map_click->lon, expected.lon, 1e-9);
  EXPECT_EQ(app_.settings.lat, 53.55);  // nothing is set before the entry is chosen

  click(130, 112);  // the menu's one entry, just below and right of the click
  EXPECT_EQ(app_.settings.lat, app_.map_click->lat);
  EXPECT_EQ(app_.settings.lon, app_.map_click->lon);
  EXPECT_EQ(app_.settings.place, "");
  EXPECT_EQ(app_.settings.channel, 2u);
  EXPECT_EQ(app_.map_center, (LatLon{53.55, 9.99}));
  // The reverse lookup was started; here it can only fail, however long a busy machine
  // takes to get there (the limit only turns a hang into a failure).
  std::optional<GeocodeResult> result;
  const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
  while (!result && std::chrono::steady_clock::now() < give_up) {
    result = app_.reverse_slot->take();
    if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(result.has_value()) << app_.reverse_slot->describe();
  EXPECT_FALSE(result->has_value());
}

}  // namespace
}  // namespace tarnvik
