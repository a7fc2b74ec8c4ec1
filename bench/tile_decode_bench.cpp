#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/jpeg_image.hpp"
#include "tiles/test_images.hpp"
#include "tiles/tile_fetch.hpp"
#include "tiles/tile_image.hpp"

namespace {

// Decodes `bytes` as the tile code does, and notes the file's size. A file larger than a
// download may be is not a tile anyone can send.
void decode_loop(benchmark::State& state, const std::string& bytes, bool accepted) {
  if (bytes.size() > tarnvik::TILE_MAX_BODY) state.SkipWithError("larger than a tile download");
  for (auto _ : state) {
    auto image = tarnvik::decode_tile_image(bytes);
    if (image.has_value() != accepted) state.SkipWithError(accepted ? "refused" : "decoded");
    benchmark::DoNotOptimize(image);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

// A fresh cached tile is decoded on the UI thread when it first becomes visible; this is the
// cost of one 256 × 256 map tile.
static void BM_DecodeMapTile(benchmark::State& state) {
  std::vector<std::uint8_t> rgb(256 * 256 * 3);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    rgb[i] = static_cast<std::uint8_t>((i / 3 % 256) / 2 + (x >> 29));
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
      },
      &png, 256, 256, 3, rgb.data(), 256 * 3);
  decode_loop(state, png, true);
}
BENCHMARK(BM_DecodeMapTile)->Unit(benchmark::kMicrosecond);

// A picture larger than any tile, 10,000 × 10,000 pixels in under 100 KB: refused by its
// header instead of seconds and hundreds of megabytes of decoding.
static void BM_RefuseAPictureLargerThanATile(benchmark::State& state) {
  decode_loop(state, tarnvik::test::grey_png(10'000, 10'000), false);
}
BENCHMARK(BM_RefuseAPictureLargerThanATile)->Unit(benchmark::kMicrosecond);

// The costliest PNG tile: 512 × 512, 16-bit RGBA, interlaced, with as much noise as a file
// under the download limit can carry, reduced to 256 × 256.
static void BM_DecodeCostliestPngTile(benchmark::State& state) {
  std::string png;
  int noise = 8;
  for (; noise >= 0; --noise) {
    std::uint32_t x = 12345;
    png = tarnvik::test::png_image(512, 512, 16, 6, true, [&](std::uint64_t n) {
      x = x * 1664525u + 1013904223u;
      return static_cast<std::uint8_t>((n / 8 % 512) / 4 + (noise > 0 ? x >> (32 - noise) : 0));
    });
    if (png.size() <= tarnvik::TILE_MAX_BODY) break;
  }
  decode_loop(state, png, true);
  state.counters["noise_bits"] = noise;
}
BENCHMARK(BM_DecodeCostliestPngTile)->Unit(benchmark::kMillisecond);

// A 512 × 512 header in 8- or 16-bit RGBA, then image data of zeros that inflates to some
// 256 MB, in a few hundred kilobytes: decoding stops at the picture's last row.
static void BM_DecodeImageDataBeyondThePicture(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const long long row_bytes = 1 + 512 * 4 * depth / 8;
  const std::string png = tarnvik::test::png_image(
      512, 512, depth, 6, false, [](std::uint64_t) { return std::uint8_t{0}; },
      (256ll << 20) / row_bytes);
  decode_loop(state, png, true);
}
BENCHMARK(BM_DecodeImageDataBeyondThePicture)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// A 512 × 512 PNG carrying as many compressed text chunks as a tile download holds, each
// inflating to 16 MB of zeros: the library keeps a few and stops each at its chunk limit.
static void BM_DecodePngFullOfCompressedText(benchmark::State& state) {
  const std::string zeros(16 << 20, '\0');
  uLongf size = compressBound(static_cast<uLong>(zeros.size()));
  std::string text = std::string("Comment\0\0", 9);
  std::string deflated(size, '\0');
  compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
            reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()), 9);
  text += deflated.substr(0, size);
  std::vector<std::pair<std::string, std::string>> chunks;
  std::size_t total = 0;
  while (total + text.size() + 12 < 900'000) {
    chunks.emplace_back("zTXt", text);
    total += text.size() + 12;
  }
  const std::string png = tarnvik::test::png_from_samples(
      512, 512, 8, 2, false,
      [](std::uint32_t x, std::uint32_t y, int c) { return std::uint16_t((x + y + c) & 0xff); },
      chunks);
  decode_loop(state, png, true);
  state.counters["text_chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_DecodePngFullOfCompressedText)->Unit(benchmark::kMillisecond);

// The costliest JPEG tiles, 512 × 512 with every component at full resolution:
// 0: one scan of noise at the highest quality that stays under the download limit;
// then pictures filled up to the scan limit with scans that visit every block for a few bytes:
// 1: DC refinements of all three components, one raw bit a block;
// 2: empty AC passes over the first component;
// 3, 4: the first scan (the DC of all three) of a flat picture repeated, with Huffman codes
//    and with arithmetic coding (a fraction of a bit a block).
static void BM_DecodeCostliestJpegTile(benchmark::State& state) {
  using tarnvik::test::JpegSpec;
  const int kind = static_cast<int>(state.range(0));
  std::uint32_t x = 12345;
  JpegSpec spec{.width = 512, .height = 512, .full_chroma = true};
  std::string jpeg;
  if (kind == 0) {
    spec.sample = [&](int px, int py, int c) {
      x = x * 1664525u + 1013904223u;
      return static_cast<std::uint8_t>(px / 2 + py / 3 + c * 60 + (x >> 27));
    };
    // The best quality whose file a server may still send.
    for (spec.quality = 100; spec.quality > 50; spec.quality -= 2) {
      x = 12345;
      jpeg = tarnvik::test::encode_jpeg(spec);
      if (jpeg.size() <= tarnvik::TILE_MAX_BODY) break;
    }
    state.counters["quality"] = spec.quality;
  } else {
    spec.progressive = true;
    spec.arithmetic = kind == 4;
    spec.sample = [&](int px, int py, int c) {
      return static_cast<std::uint8_t>(kind >= 3 ? 90 + 40 * c : px / 2 + py / 3 + c * 60);
    };
    jpeg = tarnvik::test::encode_jpeg(spec);
    const int room = tarnvik::JPEG_MAX_SCANS - tarnvik::test::jpeg_scan_count(jpeg);
    jpeg = kind == 1   ? tarnvik::test::jpeg_with_dc_refinements(jpeg, 64 * 64, room)
           : kind == 2 ? tarnvik::test::jpeg_with_empty_scans(jpeg, room)
                       : tarnvik::test::jpeg_with_first_scan_repeated(jpeg, room);
  }
  decode_loop(state, jpeg, true);
  state.counters["scans"] = tarnvik::test::jpeg_scan_count(jpeg);
}
BENCHMARK(BM_DecodeCostliestJpegTile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// A progressive 512 × 512 JPEG of just under the download limit holding 83,000 scans that
// change nothing: refused once it passes the scan limit.
static void BM_RefuseJpegOf83000Scans(benchmark::State& state) {
  const std::string base = tarnvik::test::encode_jpeg(
      {.width = 512, .height = 512, .progressive = true, .sample = [](int, int, int c) {
         return std::uint8_t(90 + 40 * c);
       }});
  decode_loop(state, tarnvik::test::jpeg_with_empty_scans(base, 83'000), false);
}
BENCHMARK(BM_RefuseJpegOf83000Scans)->Unit(benchmark::kMillisecond);
