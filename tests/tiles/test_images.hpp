#pragma once

#include <stb/stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tiles/texture_store.hpp"
#include "tiles/tile_image.hpp"

namespace tarnvik::test {

// A PNG of `channels`-byte pixels, width × height, encoded by stb_image_write.
inline std::string make_png(int width, int height, int channels,
                            const std::vector<std::uint8_t>& pixels) {
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
      },
      &out, width, height, channels, pixels.data(), width * channels);
  return out;
}

// A grey JPEG of width × height pixels.
inline std::string make_jpeg(int width, int height) {
  std::string out;
  const std::vector<std::uint8_t> grey(std::size_t(width) * height * 3, 128);
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
      },
      &out, width, height, 3, grey.data(), 90);
  return out;
}

// Big-endian 32-bit number and a whole PNG chunk (length, type, data, CRC), for the PNG writers
// below.
inline void png_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
  png_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  png_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A grey PNG of width × height pixels, all black, made row by row without holding the
// pixels: 10,000 × 10,000 of them take under 100 KB. `rows` of them are in the image data
// (all when negative), so the image data can also hold far more than the header says.
inline std::string grey_png(std::uint32_t width, std::uint32_t height, long long rows = -1) {
  std::string header;
  png_be32(header, width);
  png_be32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string data;
  z_stream z{};
  deflateInit(&z, 9);
  const std::vector<std::uint8_t> row(width + 1, 0);  // filter byte, then the pixels
  std::vector<std::uint8_t> buffer(1 << 16);
  const long long count = rows < 0 ? height : rows;
  for (long long r = 0; r <= count; ++r) {
    const bool last = r == count;
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      data.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", data);
  png_chunk(png, "IEND", "");
  return png;
}

// A PNG of width × height pixels of `depth` bits (8 or 16) in colour type `colour` (0 grey,
// 2 RGB, 4 grey and alpha, 6 RGBA), interlaced or not, made row by row without holding the
// pixels: `byte(n)` gives the n-th byte of pixel data. `extra_rows` more rows of zeros follow,
// so the image data can also hold far more than the header says.
inline std::string png_image(std::uint32_t width, std::uint32_t height, int depth, int colour,
                             bool interlaced,
                             const std::function<std::uint8_t(std::uint64_t)>& byte,
                             long long extra_rows = 0) {
  const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : 4;
  std::string header;
  png_be32(header, width);
  png_be32(header, height);
  header += static_cast<char>(depth);
  header += static_cast<char>(colour);
  header += std::string("\x00\x00", 2);
  header += static_cast<char>(interlaced ? 1 : 0);

  std::string data;
  z_stream z{};
  deflateInit(&z, 6);
  std::vector<std::uint8_t> buffer(1 << 16);
  auto put = [&](const std::vector<std::uint8_t>& in, bool last) {
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      data.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  // Adam7's passes, or the whole image as one.
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  std::uint64_t n = 0;
  std::vector<std::uint8_t> row;
  for (const Pass& p : passes) {
    const std::uint32_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint32_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    if (w == 0) continue;
    row.assign(1 + (std::size_t(w) * channels * depth + 7) / 8, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::size_t i = 1; i < row.size(); ++i) row[i] = byte(n++);
      put(row, false);
    }
  }
  std::fill(row.begin(), row.end(), 0);
  for (long long r = 0; r < extra_rows; ++r) put(row, false);
  put({}, true);
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", data);
  png_chunk(png, "IEND", "");
  return png;
}

// A small opaque tile whose colour encodes `seed`, so tiles can be told apart.
inline std::string tile_png(int seed = 0) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(seed + i);
  return make_png(4, 4, 3, rgb);
}

// The RGBA pixels the tile decoder makes of `png`.
inline std::vector<std::uint8_t> decode_rgba(const std::string& png) {
  auto image = decode_tile_image(png);
  return image ? image->pixels : std::vector<std::uint8_t>{};
}

// Records what the tile code does with textures.
class FakeTextureStore : public TextureStore {
 public:
  struct Texture {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
  };

  TextureId create(const std::string& name, int width, int height,
                   std::span<const std::uint8_t> rgba) override {
    TextureId id = ++last_id_;
    live[id] = Texture{name, width, height, {rgba.begin(), rgba.end()}};
    return id;
  }

  void release(TextureId id) override {
    if (live.erase(id) == 0) ++bad_releases;
    released.push_back(id);
  }

  std::map<TextureId, Texture> live;
  std::vector<TextureId> released;
  int bad_releases = 0;

 private:
  TextureId last_id_ = 0;
};

}  // namespace tarnvik::test
