#include "tiles/tile_image.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Every allocation of the decoder goes through this budget, so a small file that claims a
// huge image fails cleanly instead of exhausting memory.
struct DecodeBudget {
  std::size_t limit = 0;
  std::size_t used = 0;
  // The largest block a realloc may grow to: the decoder grows its inflated image data this
  // way, so data far beyond what the header needs stops here, not at the whole budget.
  std::size_t grow_limit = SIZE_MAX;
};
thread_local DecodeBudget budget;

// The decoder's allowance for the calls made in its scope; outside them it may allocate
// nothing, so no call inherits what an earlier picture left.
class BudgetScope {
 public:
  explicit BudgetScope(std::size_t limit, std::size_t grow_limit = SIZE_MAX) {
    budget = DecodeBudget{limit, 0, grow_limit};
  }
  ~BudgetScope() { budget = DecodeBudget{}; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
};

// Each block carries its size in front so that free and realloc can give it back.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* budget_malloc(std::size_t size) {
  if (size > budget.limit - budget.used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget.used += size;
  return block + HEADER;
}

void budget_free(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - HEADER;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  budget.used -= size;
  std::free(block);
}

void* budget_realloc(void* p, std::size_t size) {
  if (p == nullptr) return budget_malloc(size);
  auto* block = static_cast<unsigned char*>(p) - HEADER;
  std::size_t old;
  std::memcpy(&old, block, sizeof old);
  if (size > budget.grow_limit) return nullptr;
  if (size > old && size - old > budget.limit - budget.used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + HEADER));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  budget.used = budget.used - old + size;
  return grown + HEADER;
}

// stb copies zero bytes into a still-null buffer for an empty image-data chunk; memcpy does
// not allow a null pointer even then.
void* copy_bytes(void* to, const void* from, std::size_t n) {
  return n == 0 ? to : std::memcpy(to, from, n);
}

}  // namespace

#define memcpy copy_bytes
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS INT_MAX
#define STBI_MALLOC(size) budget_malloc(size)
#define STBI_REALLOC(p, size) budget_realloc(p, size)
#define STBI_FREE(p) budget_free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
#undef memcpy

namespace tarnvik {

namespace {

struct HeaderSize {
  int width = 0;
  int height = 0;
};

// The picture's size as its header gives it, without decoding.
std::optional<HeaderSize> header_size(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
  HeaderSize size;
  int channels = 0;
  // A JPEG's header is read through the decoder's state, which it allocates.
  BudgetScope scope(sizeof(stbi__jpeg));
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &size.width, &size.height,
                            &channels) == 0)
    return std::nullopt;
  return size;
}

// What decoding a picture of this size may need at most: its data at 16 bits in four channels
// with a filter byte per row, the buffer that data grows in, and the 8-bit result with its
// conversions. Image data far beyond its header's size (a compressed bomb) is refused when it
// reaches this, not at the general limit.
std::size_t decode_need(const HeaderSize& size) {
  return std::size_t{64} * static_cast<std::size_t>(size.width) *
             static_cast<std::size_t>(size.height) +
         (std::size_t{1} << 20);
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The largest block the decoder may grow a PNG's buffers to. It inflates the image data into
// a buffer of the size the header gives without interlacing and doubles it when the data is
// longer; an interlaced picture's data is a little longer, so it needs one doubling, and data
// beyond that is not a picture of this size. The compressed data it gathers first grows the
// same way, to at most twice the file. Nothing for a file that is not a PNG.
std::size_t png_grow_limit(std::string_view bytes) {
  if (!bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return SIZE_MAX;
  std::size_t at = 8;  // after the signature
  // The header is the first chunk, or the second after an Apple "CgBI" chunk.
  for (int chunk = 0; chunk < 2 && at + 8 <= bytes.size(); ++chunk) {
    const std::uint32_t length = big_endian(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IHDR" && length >= 13 && at + 8 + 13 <= bytes.size()) {
      const std::uint64_t width = big_endian(bytes, at + 8);
      const std::uint64_t height = big_endian(bytes, at + 12);
      const auto depth = static_cast<unsigned char>(bytes[at + 16]);
      const auto colour = static_cast<unsigned char>(bytes[at + 17]);
      const bool interlaced = bytes[at + 20] != 0;
      const std::uint64_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
      const std::uint64_t first = (width * depth + 7) / 8 * height * channels + height;
      const std::uint64_t data = interlaced ? 2 * first : first;
      const std::uint64_t gathered = 2 * std::uint64_t{bytes.size()} + 4096;
      return static_cast<std::size_t>(std::max(data, gathered));
    }
    if (type != "CgBI") break;
    at += std::size_t{12} + length;
  }
  return SIZE_MAX;
}

}  // namespace

bool oversized_tile_image(std::string_view bytes) {
  const auto size = header_size(bytes);
  return size && (size->width > TILE_MAX_SIDE || size->height > TILE_MAX_SIDE);
}

std::optional<RgbaImage> decode_tile_image(std::string_view bytes, std::size_t max_alloc) {
  const auto size = header_size(bytes);
  if (!size || size->width > TILE_MAX_SIDE || size->height > TILE_MAX_SIDE) return std::nullopt;
  BudgetScope scope(std::min(max_alloc, decode_need(*size)), png_grow_limit(bytes));
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  RgbaImage image{width, height, {}};
  image.pixels.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace tarnvik
