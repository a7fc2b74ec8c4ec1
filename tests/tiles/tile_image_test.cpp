/*
 * Checks that tile bytes decode into 8-bit RGBA by what the bytes contain, across every PNG layout
 * and both kinds of JPEG. It also checks that damaged or hostile files are refused, or decoded at
 * a stated size, without writing to standard error. Further tests check that
 * `oversized_tile_image` judges size from the header alone, and that `reduce_image` shrinks each
 * side on its own by alpha-weighted box averaging. Every check reads pixels through `pixel_at`,
 * which assumes rows packed four bytes per pixel.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_stderr.hpp"
#include "tiles/jpeg_image.hpp"
#include "tiles/png_image.hpp"
#include "tiles/test_images.hpp"
#include "tiles/tile_fetch.hpp"
#include "tiles/tile_image.hpp"

namespace tarnvik {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Pixels are row-major at four bytes each, so (5, 5) in a 16-wide image starts at byte (5 * 16 +
// 5) * 4 = 340. The `size_t` cast makes the product wide before it multiplies, and nothing checks
// the bounds, so callers must pass coordinates inside the image.
Rgba pixel_at(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(TileImage, DecodesByContentToRgba) {
  // Two pixels, RGB without alpha: alpha becomes opaque.
  auto rgb = test::make_png(2, 1, 3, {10, 20, 30, 40, 50, 60});
  // Three channels in, four out: the expected bytes show 255 inserted after each RGB triple.
  auto image = decode_tile_image(rgb);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

  // Alpha stays unpremultiplied; the file name or a wrong extension plays no part.
  auto rgba = test::make_png(1, 1, 4, {200, 100, 50, 128});
  image = decode_tile_image(rgba);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{200, 100, 50, 128}));

  // JPEG is recognised by content as well, in colour and in grey.
  const auto flat = [](int, int, int c) { return std::uint8_t(c == 0 ? 200 : c == 1 ? 100 : 50); };
  // Baseline and progressive coding must give the same result.
  for (bool progressive : {false, true}) {
    image = decode_tile_image(
        test::encode_jpeg({.width = 16, .height = 8, .progressive = progressive, .sample = flat}));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
    ASSERT_EQ(image->pixels.size(), 16u * 8 * 4);
    const Rgba p = pixel_at(*image, 5, 5);
    EXPECT_NEAR(p[0], 200, 3);
    EXPECT_NEAR(p[1], 100, 3);
    EXPECT_NEAR(p[2], 50, 3);
    EXPECT_EQ(p[3], 255);
  }
  // The grey picture is expected to carry the sampler's channel-0 value, 200, in all three colour
  // channels.
  image = decode_tile_image(test::encode_jpeg({.input = JCS_GRAYSCALE, .sample = flat}));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(pixel_at(*image, 3, 3), (Rgba{200, 200, 200, 255}));

  // Each of these must be refused: empty input, text, a PNG cut to 40 bytes, a bare PNG signature,
  // a bare JPEG start and a GIF header. The byte count in the message tells which one failed.
  for (std::string bad :
       {std::string(), std::string("not an image"), rgb.substr(0, 40),
        std::string("\x89PNG\r\n\x1a\n", 8), std::string("\xFF\xD8\xFF", 3), std::string("GIF89a")})
    EXPECT_FALSE(decode_tile_image(bad).has_value()) << bad.size() << " bytes";
}

// The same picture in every layout a PNG can have gives the same 8-bit RGBA pixels:
// low bit depths widened, 16 bits narrowed, grey spread to three channels, palettes looked up,
// the transparency chunk turned into alpha, interlaced passes put together.
TEST(TileImage, EveryPngLayoutGivesItsPixelsAsRgba) {
  using Sample = std::function<std::uint16_t(std::uint32_t, std::uint32_t, int)>;
  using Expect = std::function<Rgba(std::uint32_t, std::uint32_t)>;
  // Gives each pixel of these small pictures its own number, for example (1, 0) gives 7 and (0, 1)
  // gives 13.
  const auto n = [](std::uint32_t x, std::uint32_t y) { return x * 7 + y * 13; };
  // Each channel is offset by 60 and wraps at 256, for example (2, 1, 3) gives 14 + 13 + 180 =
  // 207.
  const auto byte = [&](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint8_t>(n(x, y) + 60 * c);
  };
  const auto u8 = [](unsigned v) { return static_cast<std::uint8_t>(v); };
  // Sixteen-bit samples b × 257 narrow to b exactly.
  const auto wide = [&](std::uint32_t x, std::uint32_t y, int c) {
    // For example 207 × 257 = 0xCFCF, whose high byte is 207 again.
    return static_cast<std::uint16_t>(byte(x, y, c) * 257);
  };
  const auto narrow = [&](std::uint32_t x, std::uint32_t y, int c) { return byte(x, y, c); };
  // Palette colours are opaque here; any alpha comes only from the tRNS chunk.
  const auto palette_entry = [&](unsigned i) {
    return Rgba{u8(i * 11), u8(i * 29), u8(i * 47), 255};
  };
  // Builds a PLTE chunk of RGB triples and, only when `transparent` is nonzero, a tRNS chunk
  // giving the first `transparent` entries the alpha i × 37.
  auto palette = [&](unsigned entries, unsigned transparent) {
    std::string plte, trns;
    for (unsigned i = 0; i < entries; ++i) {
      const Rgba e = palette_entry(i);
      plte += std::string{char(e[0]), char(e[1]), char(e[2])};
    }
    for (unsigned i = 0; i < transparent; ++i) trns += char(u8(i * 37));
    std::vector<std::pair<std::string, std::string>> chunks{{"PLTE", plte}};
    if (transparent > 0) chunks.emplace_back("tRNS", trns);
    return chunks;
  };
  // The sample is an index into the 2^depth palette entries; the expected pixel takes that entry's
  // colour. Only indices below `transparent` get tRNS alpha. At depth 2, pixel (1, 0) gives index
  // 7 % 4 = 3, which stays opaque when two entries are transparent.
  auto indexed = [&](int depth, unsigned transparent) {
    const unsigned entries = 1u << depth;
    return std::pair<Sample, Expect>{
        [=](std::uint32_t x, std::uint32_t y, int) { return n(x, y) % entries; },
        [=](std::uint32_t x, std::uint32_t y) {
          const unsigned i = n(x, y) % entries;
          Rgba e = palette_entry(i);
          if (i < transparent) e[3] = u8(i * 37);
          return e;
        }};
  };
  // Widening multiplies by 255 / levels: depth 1 gives ×255, depth 2 gives ×85 (so 3 becomes 255),
  // and depth 4 gives ×17. All are exact because 255 divides evenly by 1, 3 and 15.
  auto grey_bits = [&](int depth) {
    const unsigned levels = (1u << depth) - 1;
    return std::pair<Sample, Expect>{
        [=](std::uint32_t x, std::uint32_t y, int) { return n(x, y) % (levels + 1); },
        [=](std::uint32_t x, std::uint32_t y) {
          const std::uint8_t g = u8(n(x, y) % (levels + 1) * (255 / levels));
          return Rgba{g, g, g, 255};
        }};
  };
  const Expect grey = [&](std::uint32_t x, std::uint32_t y) {
    return Rgba{byte(x, y, 0), byte(x, y, 0), byte(x, y, 0), 255};
  };
  // Grey with alpha uses sample channel 0 as the grey value and channel 1 as alpha.
  const Expect grey_alpha = [&](std::uint32_t x, std::uint32_t y) {
    return Rgba{byte(x, y, 0), byte(x, y, 0), byte(x, y, 0), byte(x, y, 1)};
  };
  const Expect rgb = [&](std::uint32_t x, std::uint32_t y) {
    return Rgba{byte(x, y, 0), byte(x, y, 1), byte(x, y, 2), 255};
  };
  const Expect rgba = [&](std::uint32_t x, std::uint32_t y) {
    return Rgba{byte(x, y, 0), byte(x, y, 1), byte(x, y, 2), byte(x, y, 3)};
  };
  // The colour of pixel (1, 0), named transparent by a transparency chunk.
  const std::string grey_key{'\0', char(byte(1, 0, 0))};
  const std::string rgb_key{'\0', char(byte(1, 0, 0)), '\0', char(byte(1, 0, 1)),
                            '\0', char(byte(1, 0, 2))};
  // Every pixel whose expected colour equals that of pixel (1, 0) gets alpha 0, not only (1, 0)
  // itself.
  const auto keyed = [&](Expect e) {
    return Expect([=](std::uint32_t x, std::uint32_t y) {
      Rgba p = e(x, y);
      if (p == e(1, 0)) p[3] = 0;
      return p;
    });
  };

  // `depth` and `colour` are the PNG bit depth and colour type (0 grey, 2 RGB, 3 palette, 4 grey
  // with alpha, 6 RGBA); `chunks` are extra chunks written before the image data.
  struct Layout {
    const char* name;
    int depth, colour;
    Sample sample;
    Expect expect;
    std::vector<std::pair<std::string, std::string>> chunks = {};
  };
  // Lists each bit depth the PNG standard allows for each colour type.
  const Layout layouts[] = {
      {"grey 1-bit", 1, 0, grey_bits(1).first, grey_bits(1).second},
      {"grey 2-bit", 2, 0, grey_bits(2).first, grey_bits(2).second},
      {"grey 4-bit", 4, 0, grey_bits(4).first, grey_bits(4).second},
      {"grey 8-bit", 8, 0, narrow, grey},
      {"grey 16-bit", 16, 0, wide, grey},
      {"grey 8-bit, one grey transparent", 8, 0, narrow, keyed(grey), {{"tRNS", grey_key}}},
      {"grey and alpha 8-bit", 8, 4, narrow, grey_alpha},
      {"grey and alpha 16-bit", 16, 4, wide, grey_alpha},
      {"RGB 8-bit", 8, 2, narrow, rgb},
      {"RGB 16-bit", 16, 2, wide, rgb},
      {"RGB 8-bit, one colour transparent", 8, 2, narrow, keyed(rgb), {{"tRNS", rgb_key}}},
      {"RGBA 8-bit", 8, 6, narrow, rgba},
      {"RGBA 16-bit", 16, 6, wide, rgba},
      {"palette 1-bit", 1, 3, indexed(1, 0).first, indexed(1, 0).second, palette(2, 0)},
      {"palette 2-bit, partly transparent", 2, 3, indexed(2, 2).first, indexed(2, 2).second,
       palette(4, 2)},
      {"palette 4-bit", 4, 3, indexed(4, 0).first, indexed(4, 0).second, palette(16, 0)},
      {"palette 8-bit, partly transparent", 8, 3, indexed(8, 100).first, indexed(8, 100).second,
       palette(256, 100)},
  };
  for (const Layout& layout : layouts) {
    for (bool interlaced : {false, true}) {
      // Odd sizes leave low-depth rows ending partway through a byte. At two pixels wide, some
      // Adam7 passes have no columns at all.
      for (auto [width, height] : {std::pair{13u, 11u}, std::pair{2u, 9u}}) {
        SCOPED_TRACE(::testing::Message() << layout.name << (interlaced ? ", interlaced" : "")
                                          << ", " << width << " x " << height);
        const auto image = decode_tile_image(test::png_from_samples(
            width, height, layout.depth, layout.colour, interlaced, layout.sample, layout.chunks));
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->width, int(width));
        ASSERT_EQ(image->height, int(height));
        // Counts every mismatch but reports only the first, so one bug does not flood the output.
        int wrong = 0;
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = 0; x < width; ++x)
            if (pixel_at(*image, int(x), int(y)) != layout.expect(x, y) && wrong++ == 0)
              ADD_FAILURE() << "first wrong pixel at " << x << ", " << y;
      }
    }
  }
}

// Files shaped to hurt a decoder, each refused or decoded as stated, without a sanitizer
// report and without a word on standard error.
TEST(TileImage, CraftedFilesAreRefusedOrDecoded) {
  const std::string jpeg = test::encode_jpeg({});  // 64 × 48, baseline
  // Both offsets point at the marker's 0xFF byte. Scan byte 6 + 2c is component c's table
  // selector, frame byte 1 is the marker code, and frame byte 4 is the sample precision.
  const std::size_t scan = test::jpeg_marker_at(jpeg, 0xDA);
  const std::size_t frame = test::jpeg_marker_at(jpeg, 0xC0);
  ASSERT_NE(scan, std::string::npos);
  ASSERT_NE(frame, std::string::npos);

  // Sixteen code lengths of 255 codes each: 4,080 symbols for a table of at most 256.
  std::string overrun{'\x10'};
  overrun += std::string(16, '\xFF');
  overrun += std::string(4080, '\x01');
  const std::string huffman_overrun =
      jpeg.substr(0, scan) + test::jpeg_segment(0xC4, overrun) + jpeg.substr(scan);

  // The scan's components name tables 2 and 3, which no segment defines.
  std::string undefined_table = jpeg;
  // 0x23 puts DC table 2 in the high nibble and AC table 3 in the low nibble.
  for (int c = 0; c < 3; ++c) undefined_table[scan + 6 + 2 * c] = '\x23';

  // Twelve bits per sample, in an extended frame.
  std::string twelve_bit = jpeg;
  // 0xC1 marks an extended sequential frame, and 0x0C sets its precision to 12 bits.
  twelve_bit[frame + 1] = '\xC1';
  twelve_bit[frame + 4] = '\x0C';

  // A progressive picture of one flat colour, with scans added that change nothing.
  const std::string progressive = test::encode_jpeg(
      {.width = 512, .height = 512, .progressive = true, .sample = [](int, int, int c) {
         return std::uint8_t(90 + 40 * c);
       }});
  // Knowing how many scans the encoder wrote lets the cases below land exactly on `JPEG_MAX_SCANS`
  // and one past it.
  const int own_scans = test::jpeg_scan_count(progressive);
  const std::string many_scans = test::jpeg_with_empty_scans(progressive, 83'000);
  // The body stays within `TILE_MAX_BODY`, so the decoder itself must refuse the file, as the
  // cases below expect.
  EXPECT_LT(many_scans.size(), TILE_MAX_BODY);  // a tile the server may send

  // Builds an unpadded 8-bit RGB PNG of any size.
  const auto png = [](std::uint32_t w, std::uint32_t h) {
    return test::png_from_samples(w, h, 8, 2, false, [](std::uint32_t x, std::uint32_t y, int c) {
      return std::uint16_t((x + y + c) & 0xff);
    });
  };
  const std::string small_png = png(40, 30);
  std::string huge_png = test::make_png(1, 1, 4, {1, 2, 3, 4});
  const char huge_side[] = {0, 1, static_cast<char>(0x86), static_cast<char>(0xA0)};  // 100,000
  // Offsets 16 and 20 are the IHDR width and height, after the 8-byte signature and the chunk's
  // length and type. The checksums are then mended so the size, not the CRC, decides the outcome.
  huge_png.replace(16, 4, huge_side, 4);
  huge_png.replace(20, 4, huge_side, 4);
  test::fix_png_crcs(huge_png);
  std::string bad_checksum = small_png;
  // Twenty bytes from the end passes the 12-byte IEND chunk and the 4-byte CRC of the last data
  // chunk. The checksums are not mended here.
  bad_checksum[small_png.size() - 20] ^= 0x55;  // in the image data

  struct Case {
    const char* name;
    std::string bytes;
    int width = 0;  // 0: refused
    int height = 0;
  };
  // A cut JPEG still decodes at its full 64 × 48, while a cut PNG is refused. Both 512-pixel
  // pictures come back reduced to 256 × 256.
  const Case cases[] = {
      {"JPEG whose Huffman table counts add up to 4,080", huffman_overrun},
      {"JPEG whose scan uses undefined Huffman tables", undefined_table},
      {"JPEG cut in its scan data", jpeg.substr(0, scan + (jpeg.size() - scan) / 2), 64, 48},
      {"JPEG cut before its scan", jpeg.substr(0, scan)},
      {"JPEG with 83,000 scans", many_scans},
      {"JPEG with as many scans as allowed",
       test::jpeg_with_empty_scans(progressive, JPEG_MAX_SCANS - own_scans), 256, 256},
      {"JPEG with one scan more than allowed",
       test::jpeg_with_empty_scans(progressive, JPEG_MAX_SCANS - own_scans + 1)},
      {"JPEG of 12-bit samples", twelve_bit},
      {"JPEG in CMYK", test::encode_jpeg({.input = JCS_CMYK})},
      {"JPEG in YCCK", test::encode_jpeg({.input = JCS_CMYK, .stored = JCS_YCCK})},
      {"JPEG 513 pixels wide", test::encode_jpeg({.width = 513, .height = 8})},
      {"JPEG 512 × 512", test::encode_jpeg({.width = 512, .height = 512}), 256, 256},
      {"PNG 513 pixels high", png(1, 513)},
      {"PNG claiming 100,000 × 100,000 pixels", huge_png},
      {"PNG 512 × 512", png(512, 512), 256, 256},
      {"PNG cut in its image data", small_png.substr(0, small_png.size() - 30)},
      {"PNG with a wrong checksum on its image data", bad_checksum},
      {"PNG with four times its picture's data behind it",
       test::png_image(
           40, 30, 8, 6, false, [](std::uint64_t i) { return std::uint8_t(i); }, 4 * 30),
       40, 30},
  };
  // Standard error is captured for every case, and the check at the end requires it to stay empty.
  test::capture_stderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_tile_image(c.bytes);
    // A width of zero in a case means it must be refused.
    if (c.width == 0) {
      EXPECT_FALSE(image.has_value());
    } else if (!image) {
      ADD_FAILURE() << "refused";
    } else {
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      EXPECT_EQ(image->pixels.size(), std::size_t(c.width) * c.height * 4);
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The limit is checked from the header alone, in both PNG and JPEG, and the decoder refuses the
// same files. Anything that is not an image is not reported as oversized.
TEST(TileImage, RefusesPicturesLargerThanATileByTheirHeader) {
  // Tiles are 256 or 512 pixels a side; larger ones cost the window too long to decode. A
  // file claiming one is downloaded anew rather than counted as broken.
  for (auto [w, h] : {std::pair{513, 1}, std::pair{1, 513}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    // 513 × 1 and 1 × 513 show that each side is tested on its own.
    const std::string png = test::grey_png(w, h);
    const std::string jpeg = test::encode_jpeg({.width = w, .height = h});
    EXPECT_TRUE(oversized_tile_image(png));
    EXPECT_TRUE(oversized_tile_image(jpeg));
    EXPECT_FALSE(decode_tile_image(png).has_value());
    EXPECT_FALSE(decode_tile_image(jpeg).has_value());
  }
  EXPECT_FALSE(oversized_tile_image(test::grey_png(512, 512)));
  EXPECT_FALSE(oversized_tile_image(test::encode_jpeg({.width = 512, .height = 512})));
  EXPECT_FALSE(oversized_tile_image(test::tile_png()));
  EXPECT_FALSE(oversized_tile_image("not an image"));
}

// A tile is drawn at 256 points, so a larger one is kept at 256 pixels a side: each pixel
// the average of the box of pixels it covers, colours weighted by their alpha.
TEST(TileImage, LargerPicturesAreReducedByAveragingBoxes) {
  RgbaImage large{512, 512, std::vector<std::uint8_t>(512 * 512 * 4)};
  for (std::size_t i = 0; i < large.pixels.size(); ++i)
    large.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7 % 251);
  const RgbaImage half = reduce_image(large, 256);
  ASSERT_EQ(half.width, 256);
  ASSERT_EQ(half.height, 256);
  ASSERT_EQ(half.pixels.size(), 256u * 256 * 4);
  int wrong = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      Rgba mean{};
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
          sum += pixel_at(large, 2 * x + dx, 2 * y + dy)[c];
        // Rounds to nearest, with halves up: a sum of 6 gives (6 + 2) / 4 = 2.
        mean[c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
      if (pixel_at(half, x, y) != mean && wrong++ == 0)
        ADD_FAILURE() << "first wrong pixel at " << x << ", " << y;
    }
  }

  // Transparent red beside opaque blue gives half-transparent blue, not purple.
  RgbaImage edge{512, 2, {}};
  // Even pixels are fully transparent red and odd ones opaque blue. Only the width halves, so each
  // output pixel averages one horizontal pair: alpha (0 + 255) / 2 rounds to 128, and red's zero
  // weight leaves pure blue.
  for (int i = 0; i < 512 * 2; ++i) {
    const bool blue = i % 2 == 1;
    edge.pixels.insert(edge.pixels.end(),
                       {std::uint8_t(blue ? 0 : 255), 0, std::uint8_t(blue ? 255 : 0),
                        std::uint8_t(blue ? 255 : 0)});
  }
  const RgbaImage reduced = reduce_image(edge, 256);
  ASSERT_EQ(reduced.width, 256);
  ASSERT_EQ(reduced.height, 2);
  EXPECT_EQ(pixel_at(reduced, 100, 1), (Rgba{0, 0, 255, 128}));

  // Each side on its own; a side of 256 or less stays as it is.
  const RgbaImage tall =
      reduce_image(RgbaImage{100, 300, std::vector<std::uint8_t>(100 * 300 * 4, 9)}, 256);
  // 300 rows shrink to 256 although the ratio is not whole. A uniform value of 9 must survive
  // unchanged, and the width of 100 is left alone.
  EXPECT_EQ(tall.width, 100);
  EXPECT_EQ(tall.height, 256);
  EXPECT_EQ(tall.pixels, std::vector<std::uint8_t>(100 * 256 * 4, 9));
  const RgbaImage small =
      reduce_image(RgbaImage{256, 200, std::vector<std::uint8_t>(256 * 200 * 4, 5)}, 256);
  // Both sides are already 256 or less, so nothing changes.
  EXPECT_EQ(small.width, 256);
  EXPECT_EQ(small.height, 200);
}

}  // namespace
}  // namespace tarnvik
