// Draws the window icon and the maker's logo used by the program (assets/*.png).
// Build and run by hand when the pictures change:
//   g++ -std=c++23 -O2 -I/usr/include/stb tools/make_images.cpp -lstb -o /tmp/make_images
//   /tmp/make_images assets

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_ * 4, 0) {}
  void blend(int x, int y, const float c[3], float a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
    const float old_a = p[3] / 255.0f;
    const float out_a = a + old_a * (1 - a);
    for (int i = 0; i < 3; ++i) {
      const float v = (c[i] * a + p[i] / 255.0f * old_a * (1 - a)) / std::max(out_a, 1e-6f);
      p[i] = static_cast<std::uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
    }
    p[3] = static_cast<std::uint8_t>(std::clamp(out_a * 255.0f + 0.5f, 0.0f, 255.0f));
  }
  // Anti-aliased shape given by a signed distance (negative inside).
  template <typename Sdf>
  void fill(const float c[3], Sdf sdf) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        blend(x, y, c, std::clamp(0.5f - sdf(x + 0.5f, y + 0.5f), 0.0f, 1.0f));
  }
};

float round_rect(float x, float y, float cx, float cy, float hw, float hh, float r) {
  const float dx = std::fabs(x - cx) - hw + r, dy = std::fabs(y - cy) - hh + r;
  return std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f)) + std::min(std::max(dx, dy), 0.0f) - r;
}

// A ring segment opening to the upper right: the waves of a carrier.
float arc(float x, float y, float cx, float cy, float radius, float thick) {
  const float ang = std::atan2(cy - y, x - cx);
  const float ring = std::fabs(std::hypot(x - cx, y - cy) - radius) - thick / 2;
  const float outside = std::max(std::fabs(ang - 0.785f) - 0.6f, 0.0f) * radius;
  return std::max(ring, outside);
}

void draw_mark(Canvas& c, float ox, float oy, float s) {
  const float bg[3] = {0.07f, 0.16f, 0.27f}, dish[3] = {0.93f, 0.95f, 0.97f},
              wave[3] = {1.0f, 0.62f, 0.16f};
  c.fill(bg, [&](float x, float y) {
    return round_rect(x, y, ox + s / 2, oy + s / 2, s / 2, s / 2, s * 0.18f);
  });
  const float cx = ox + s * 0.3f, cy = oy + s * 0.7f;
  c.fill(dish, [&](float x, float y) { return std::hypot(x - cx, y - cy) - s * 0.09f; });
  for (int i = 1; i <= 3; ++i) {
    c.fill(wave, [&](float x, float y) {
      return arc(x, y, cx, cy, s * (0.14f + 0.14f * i), s * 0.065f);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  Canvas icon(256, 256);
  draw_mark(icon, 8, 8, 240);
  stbi_write_png((dir + "/icon.png").c_str(), icon.w, icon.h, 4, icon.px.data(), icon.w * 4);

  Canvas logo(600, 150);
  draw_mark(logo, 10, 10, 130);
  // Five bars of rising height: a level scale beside the mark.
  const float bar[3] = {0.93f, 0.95f, 0.97f};
  for (int i = 0; i < 5; ++i) {
    const float x0 = 180 + i * 80.0f, hgt = 30 + i * 20.0f;
    logo.fill(bar, [&](float x, float y) {
      return round_rect(x, y, x0 + 25, 140 - hgt / 2, 25, hgt / 2, 8);
    });
  }
  stbi_write_png((dir + "/logo.png").c_str(), logo.w, logo.h, 4, logo.px.data(), logo.w * 4);
  return 0;
}
