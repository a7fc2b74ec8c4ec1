#include "tiles/png_image.hpp"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <new>

namespace tarnvik {

namespace {

// Chunks kept beside the picture (texts, suggested palettes, unknown chunks): a tile needs
// none of them, and each may be inflated, so a file full of them stops costing after these.
constexpr png_uint_32 CHUNK_CACHE_MAX = 8;
// The most one chunk may take in memory, inflated texts and colour profiles included.
constexpr png_alloc_size_t CHUNK_MALLOC_MAX = 256 * 1024;

// The library's messages are about someone else's file: the picture is refused or decoded,
// and nothing is written.
[[noreturn]] void on_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Feeds a whole file to the library's progressive reader. It stops inflating at the end of
// the picture's last row, so image data beyond what the header needs costs nothing, where the
// row-by-row reader would inflate all of it.
class PngReader {
 public:
  PngReader(int max_side, bool header_only) : max_side_(max_side), header_only_(header_only) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // True when the header was read (header only) or the picture ended with every row in
  // `image`. Nothing with a destructor may live between here and the library's longjmp.
  bool run(std::string_view bytes, RgbaImage& image) {
    if (png_ == nullptr || info_ == nullptr) return false;
    image_ = &image;
    if (setjmp(png_jmpbuf(png_)) != 0) return header_only_ && header_read_;
    if (!header_only_) {
      png_set_user_limits(png_, static_cast<png_uint_32>(max_side_),
                          static_cast<png_uint_32>(max_side_));
    }
    png_set_chunk_cache_max(png_, CHUNK_CACHE_MAX);
    png_set_chunk_malloc_max(png_, CHUNK_MALLOC_MAX);
    png_set_progressive_read_fn(png_, this, on_info, on_row, on_end);
    png_process_data(png_, info_, reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data())),
                     bytes.size());
    return header_only_ ? header_read_ : ended_;
  }

  ImageSize size() const { return size_; }

 private:
  static PngReader& self(png_structp png) {
    return *static_cast<PngReader*>(png_get_progressive_ptr(png));
  }

  static void on_info(png_structp png, png_infop info) {
    PngReader& r = self(png);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    // Both below 2^31: the library refuses larger sides.
    r.size_ = {static_cast<int>(width), static_cast<int>(height)};
    r.header_read_ = true;
    if (r.header_only_) png_error(png, "header read");
    if (r.size_.width > r.max_side_ || r.size_.height > r.max_side_) png_error(png, "too large");

    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency chunk to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // only where there is no alpha yet
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t stride = std::size_t{4} * width;
    if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 4 ||
        png_get_rowbytes(png, info) != stride)
      png_error(png, "unexpected layout");

    bool allocated = false;
    try {
      r.image_->width = r.size_.width;
      r.image_->height = r.size_.height;
      // Zeros: the passes of an interlaced picture are combined into what is there.
      r.image_->pixels.assign(stride * height, 0);
      allocated = true;
    } catch (const std::bad_alloc&) {
    }
    if (!allocated) png_error(png, "out of memory");
  }

  static void on_row(png_structp png, png_bytep row, png_uint_32 number, int) {
    PngReader& r = self(png);
    if (row == nullptr || number >= static_cast<png_uint_32>(r.image_->height)) return;
    png_progressive_combine_row(
        png, r.image_->pixels.data() + std::size_t{4} * r.size_.width * number, row);
  }

  static void on_end(png_structp png, png_infop) { self(png).ended_ = true; }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int max_side_ = 0;
  bool header_only_ = false;
  RgbaImage* image_ = nullptr;
  ImageSize size_;
  bool header_read_ = false;
  bool ended_ = false;
};

}  // namespace

bool is_png(std::string_view bytes) {
  return bytes.size() >= 8 &&
         png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

std::optional<ImageSize> png_size(std::string_view bytes) {
  if (!is_png(bytes)) return std::nullopt;
  PngReader reader(0, true);
  RgbaImage none;
  if (!reader.run(bytes, none)) return std::nullopt;
  return reader.size();
}

std::optional<RgbaImage> decode_png(std::string_view bytes, int max_side) {
  if (!is_png(bytes)) return std::nullopt;
  RgbaImage image;
  {
    PngReader reader(max_side, false);
    if (!reader.run(bytes, image)) return std::nullopt;
  }
  return image;
}

}  // namespace tarnvik
