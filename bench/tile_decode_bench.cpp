#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/test_images.hpp"
#include "tiles/tile_image.hpp"

// A fresh cached tile is decoded on the UI thread when it first becomes visible; this is the
// cost of one 256 × 256 map tile.
static void BM_DecodeMapTile(benchmark::State& state) {
  std::vector<std::uint8_t> rgb(256 * 256 * 3);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // Smooth areas with a little noise, roughly like a rendered map.
    x = x * 1664525u + 1013904223u;
    rgb[i] = static_cast<std::uint8_t>((i / 3 % 256) / 2 + (x >> 29));
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
      },
      &png, 256, 256, 3, rgb.data(), 256 * 3);
  for (auto _ : state) {
    auto image = tarnvik::decode_tile_image(png);
    benchmark::DoNotOptimize(image);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_DecodeMapTile)->Unit(benchmark::kMicrosecond);

// A picture larger than any tile, 10,000 × 10,000 pixels in under 100 KB: refused by its
// header instead of seconds and hundreds of megabytes of decoding.
static void BM_RefuseAPictureLargerThanATile(benchmark::State& state) {
  const std::string png = tarnvik::test::grey_png(10'000, 10'000);
  for (auto _ : state) {
    auto image = tarnvik::decode_tile_image(png);
    benchmark::DoNotOptimize(image);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_RefuseAPictureLargerThanATile)->Unit(benchmark::kMicrosecond);

// A 1024 × 1024 header followed by some 800 MB of compressed image data: the decoder gives up
// once the data outgrows what that size can need.
static void BM_RefuseImageDataBeyondItsHeader(benchmark::State& state) {
  const std::string png = tarnvik::test::grey_png(1024, 1024, 800'000);
  for (auto _ : state) {
    auto image = tarnvik::decode_tile_image(png);
    benchmark::DoNotOptimize(image);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_RefuseImageDataBeyondItsHeader)->Unit(benchmark::kMillisecond);

// A header of side × side pixels in 8- or 16-bit RGBA, then image data of zeros that inflates
// to some 256 MB, in a few hundred kilobytes: the decoder must give up long before the end.
static void BM_RefuseEndlessImageData(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const long long row_bytes = 1 + side * 4 * depth / 8;
  const std::string png = tarnvik::test::png_image(
      side, side, depth, 6, false, [](std::uint64_t) { return std::uint8_t{0}; },
      (256ll << 20) / row_bytes);
  for (auto _ : state) {
    auto image = tarnvik::decode_tile_image(png);
    benchmark::DoNotOptimize(image);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_RefuseEndlessImageData)
    ->Args({512, 8})
    ->Args({512, 16})
    ->Args({1024, 8})
    ->Args({1024, 16})
    ->Unit(benchmark::kMillisecond);

// The costliest real tile: 16-bit RGBA, interlaced, side × side pixels of varied content.
static void BM_DecodeCostliestTile(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  std::uint32_t x = 12345;
  const std::string png = tarnvik::test::png_image(side, side, 16, 6, true, [&](std::uint64_t n) {
    x = x * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>((n / 8 % 512) / 4 + (x >> 29));
  });
  for (auto _ : state) {
    auto image = tarnvik::decode_tile_image(png);
    if (!image) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_DecodeCostliestTile)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
