#pragma once

#include <stb/stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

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

// Adam7's passes as (first x, first y, step x, step y), or the whole picture as one.
struct PngPass {
  std::uint32_t x0, y0, dx, dy;
};
inline std::vector<PngPass> png_passes(bool interlaced) {
  if (!interlaced) return {{0, 0, 1, 1}};
  return {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
}

// A PNG of width × height pixels, `depth` bits per sample in colour type `colour` (0 grey,
// 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA), interlaced or not, each sample given by
// `sample(x, y, channel)`; `chunks` (type, data) go between the header and the image data.
inline std::string png_from_samples(
    std::uint32_t width, std::uint32_t height, int depth, int colour, bool interlaced,
    const std::function<std::uint16_t(std::uint32_t, std::uint32_t, int)>& sample,
    const std::vector<std::pair<std::string, std::string>>& chunks = {}) {
  const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  std::string header;
  png_be32(header, width);
  png_be32(header, height);
  header += static_cast<char>(depth);
  header += static_cast<char>(colour);
  header += std::string("\x00\x00", 2);
  header += static_cast<char>(interlaced ? 1 : 0);

  std::string raw;
  for (const PngPass& p : png_passes(interlaced)) {
    if (width <= p.x0 || height <= p.y0) continue;  // an empty pass has no rows at all
    for (std::uint32_t y = p.y0; y < height; y += p.dy) {
      raw += '\0';  // filter: none
      std::uint32_t bits = 0;
      int filled = 0;
      for (std::uint32_t x = p.x0; x < width; x += p.dx) {
        for (int c = 0; c < channels; ++c) {
          const std::uint16_t v = sample(x, y, c);
          if (depth == 16) {
            raw += static_cast<char>(v >> 8);
            raw += static_cast<char>(v & 0xff);
          } else if (depth == 8) {
            raw += static_cast<char>(v);
          } else {
            bits = bits << depth | (v & ((1u << depth) - 1));
            filled += depth;
            if (filled == 8) {
              raw += static_cast<char>(bits);
              bits = 0;
              filled = 0;
            }
          }
        }
      }
      if (filled > 0) raw += static_cast<char>(bits << (8 - filled));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string data(size, '\0');
  compress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  data.resize(size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", header);
  for (const auto& [type, body] : chunks) png_chunk(png, type.c_str(), body);
  png_chunk(png, "IDAT", data);
  png_chunk(png, "IEND", "");
  return png;
}

// Recomputes the checksum of every whole chunk, so that a changed byte reaches the decoder
// instead of failing the checksum.
inline void fix_png_crcs(std::string& png) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
    if (length > png.size() - at - 12) return;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + std::size_t{length};
  }
}

// A JPEG made by the system's encoder.
struct JpegSpec {
  int width = 64;
  int height = 48;
  J_COLOR_SPACE input = JCS_RGB;       // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's colour space, when not the default
  bool progressive = false;
  bool full_chroma = false;  // every component at full resolution
  bool arithmetic = false;   // arithmetic coding instead of Huffman codes
  int quality = 90;
  // Sample `c` of pixel (x, y); by default a gradient with some texture.
  std::function<std::uint8_t(int, int, int)> sample = [](int x, int y, int c) {
    return static_cast<std::uint8_t>(x * 3 + y * 2 + c * 50 + ((x * y) & 15));
  };
};

inline std::string encode_jpeg(const JpegSpec& spec) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  const int channels = spec.input == JCS_GRAYSCALE ? 1 : spec.input == JCS_CMYK ? 4 : 3;
  cinfo.image_width = static_cast<JDIMENSION>(spec.width);
  cinfo.image_height = static_cast<JDIMENSION>(spec.height);
  cinfo.input_components = channels;
  cinfo.in_color_space = spec.input;
  jpeg_set_defaults(&cinfo);
  if (spec.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, spec.stored);
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.full_chroma) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = spec.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(std::size_t(spec.width) * channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < spec.width; ++x)
      for (int c = 0; c < channels; ++c) row[std::size_t(x) * channels + c] = spec.sample(x, y, c);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Where the first segment with `marker` (the byte after 0xFF) starts, looking at the
// segments before the first scan and at the last two bytes (the end marker); npos if none.
inline std::size_t jpeg_marker_at(const std::string& jpeg, unsigned char marker) {
  if (marker == 0xD9)
    return jpeg.size() >= 2 && jpeg.substr(jpeg.size() - 2) == "\xFF\xD9" ? jpeg.size() - 2
                                                                          : std::string::npos;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const auto m = static_cast<unsigned char>(jpeg[at + 1]);
    if (m == marker) return at;
    if (m == 0xDA) break;
    at += 2 + (std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
               static_cast<unsigned char>(jpeg[at + 3]));
  }
  return std::string::npos;
}

// A marker segment: 0xFF, the marker, the big-endian length, the body.
inline std::string jpeg_segment(unsigned char marker, const std::string& body) {
  std::string s{'\xFF', static_cast<char>(marker)};
  const std::size_t length = body.size() + 2;
  s += static_cast<char>(length >> 8);
  s += static_cast<char>(length & 0xff);
  return s + body;
}

// The number of scans: scan markers cannot occur inside entropy-coded data.
inline int jpeg_scan_count(const std::string& jpeg) {
  int n = 0;
  for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
       at = jpeg.find("\xFF\xDA", at + 2))
    ++n;
  return n;
}

// `jpeg` (progressive, its first component 64 × 64 blocks or fewer) with `count` more scans
// before its end, each a dozen bytes: a first pass over the AC band of the first component
// that codes no coefficient. The library accepts each and spends a pass over the component on
// it, so the picture stays the same and its cost grows with the count.
inline std::string jpeg_with_empty_scans(const std::string& jpeg, int count) {
  // AC table 3 with one code, '0', for "end of band for 2^14 blocks and more".
  std::string table{'\x13', '\x01'};
  table += std::string(15, '\0');
  table += '\xE0';
  const std::string scan =
      jpeg_segment(0xDA, std::string{'\x01', '\x01', '\x03', '\x01', '\x3F', '\x00'}) +
      std::string{'\x00', '\x01'};  // the code, 14 zero bits of run length, a padding one
  std::string out = jpeg.substr(0, jpeg.size() - 2) + jpeg_segment(0xC4, table);
  out.reserve(out.size() + scan.size() * std::size_t(count) + 2);
  for (int i = 0; i < count; ++i) out += scan;
  return out + "\xFF\xD9";
}

// `jpeg` with its first scan given `count` more times right after it. The library decodes
// each again; in a flat picture each takes a few bytes and a pass over every block.
inline std::string jpeg_with_first_scan_repeated(const std::string& jpeg, int count) {
  const std::size_t first = jpeg_marker_at(jpeg, 0xDA);
  std::size_t end = first + 2 +
                    (std::size_t(static_cast<unsigned char>(jpeg[first + 2])) << 8 |
                     static_cast<unsigned char>(jpeg[first + 3]));
  // The scan's data ends at the first marker that is neither a stuffed byte nor a restart.
  for (; end + 1 < jpeg.size(); ++end) {
    const auto next = static_cast<unsigned char>(jpeg[end + 1]);
    if (static_cast<unsigned char>(jpeg[end]) == 0xFF && next != 0 && (next & 0xF8) != 0xD0) break;
  }
  const std::string scan = jpeg.substr(first, end - first);
  std::string out = jpeg.substr(0, end);
  out.reserve(jpeg.size() + scan.size() * std::size_t(count));
  for (int i = 0; i < count; ++i) out += scan;
  return out + jpeg.substr(end);
}

// `jpeg` (progressive, every component at full resolution, three of them) with `count` more
// scans before its end, each a refinement of the DC coefficients of all three: one raw bit
// per block and no table, the most blocks a scan can visit for its bytes.
inline std::string jpeg_with_dc_refinements(const std::string& jpeg, int blocks, int count) {
  const std::string scan = jpeg_segment(0xDA, std::string{'\x03', '\x01', '\x00', '\x02', '\x00',
                                                          '\x03', '\x00', '\x00', '\x00', '\x10'}) +
                           std::string(std::size_t(blocks) * 3 / 8 + 1, '\0');
  std::string out = jpeg.substr(0, jpeg.size() - 2);
  out.reserve(out.size() + scan.size() * std::size_t(count) + 2);
  for (int i = 0; i < count; ++i) out += scan;
  return out + "\xFF\xD9";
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
