#include "tiles/jpeg_image.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <climits>
#include <csetjmp>
#include <new>

namespace tarnvik {

namespace {

struct ErrorManager {
  jpeg_error_mgr library;  // first, so the library's pointer to it is a pointer to this
  std::jmp_buf jump;
};

// Never the library's default, which ends the process.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Warnings and traces are about someone else's file: nothing is written.
void on_message(j_common_ptr) {}

// Called before every step of reading; the scan count is the cost that the file size does
// not bound.
void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JPEG_MAX_SCANS)
    on_error(cinfo);
}

class JpegReader {
 public:
  JpegReader() {
    cinfo_.err = jpeg_std_error(&errors_.library);
    errors_.library.error_exit = on_error;
    errors_.library.output_message = on_message;
    progress_.progress_monitor = on_progress;
  }
  ~JpegReader() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  // Reads the header, then (with `image`) the pixels. False on any error. Nothing with a
  // destructor may live between here and the library's longjmp.
  bool run(std::string_view bytes, int max_side, RgbaImage* image) {
    if (bytes.size() > ULONG_MAX) return false;
    if (setjmp(errors_.jump) != 0) return false;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return false;
    size_ = {static_cast<int>(cinfo_.image_width), static_cast<int>(cinfo_.image_height)};
    if (image == nullptr) return true;

    if (cinfo_.image_width > static_cast<JDIMENSION>(max_side) ||
        cinfo_.image_height > static_cast<JDIMENSION>(max_side) || cinfo_.data_precision != 8)
      return false;
    const bool grey = cinfo_.jpeg_color_space == JCS_GRAYSCALE && cinfo_.num_components == 1;
    const bool colour =
        (cinfo_.jpeg_color_space == JCS_YCbCr || cinfo_.jpeg_color_space == JCS_RGB) &&
        cinfo_.num_components == 3;
    if (!grey && !colour) return false;  // CMYK, YCCK and the rest
    cinfo_.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_width != cinfo_.image_width || cinfo_.output_height != cinfo_.image_height ||
        cinfo_.output_components != 4)
      return false;

    const std::size_t stride = std::size_t{4} * cinfo_.output_width;
    bool allocated = false;
    try {
      image->width = size_.width;
      image->height = size_.height;
      image->pixels.assign(stride * cinfo_.output_height, 0);
      allocated = true;
    } catch (const std::bad_alloc&) {
    }
    if (!allocated) return false;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      JSAMPROW row = image->pixels.data() + stride * cinfo_.output_scanline;
      if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) return false;
    }
    return true;
  }

  ImageSize size() const { return size_; }

 private:
  jpeg_decompress_struct cinfo_{};
  ErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  ImageSize size_;
};

}  // namespace

bool is_jpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::optional<ImageSize> jpeg_size(std::string_view bytes) {
  if (!is_jpeg(bytes)) return std::nullopt;
  JpegReader reader;
  if (!reader.run(bytes, 0, nullptr)) return std::nullopt;
  return reader.size();
}

std::optional<RgbaImage> decode_jpeg(std::string_view bytes, int max_side) {
  if (!is_jpeg(bytes)) return std::nullopt;
  RgbaImage image;
  {
    JpegReader reader;
    if (!reader.run(bytes, max_side, &image)) return std::nullopt;
  }
  return image;
}

}  // namespace tarnvik
