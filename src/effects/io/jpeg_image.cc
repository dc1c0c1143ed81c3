#include "effects/io/jpeg_image.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <stdio.h>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <setjmp.h>

#include <cstring>
#include <vector>

namespace effects {
namespace {

// A progressive JPEG may hold any number of scans, each a pass over the whole picture: a few
// kilobytes of scans can cost minutes. Real pictures have about ten.
constexpr int kMaxScans = 256;

// libjpeg reports errors through a callback that must not return: it jumps back into
// DecodeJpeg, whose frame holds no object with a destructor between setjmp and the jump.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool cut_short = false;  // the data ended before the end-of-image marker
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings are counted, not printed; the one that says the data ran out marks the file cut short
// (libjpeg then carries on with a made-up end, and the missing rows come out grey).
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) e->cut_short = true;
  ++cinfo->err->num_warnings;
}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
    longjmp(e->jump, 1);
  }
}

// Adobe's CMYK JPEGs hold the inks inverted; each colour is its ink times black.
void CmykToRgba(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const int k = p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(k - ((255 - p[c]) * k >> 8));
    p[3] = 255;
  }
}

}  // namespace

bool LooksLikeJpeg(const std::string& bytes) {
  return bytes.size() > 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8;
}

int ExifOrientation(const uint8_t* p, size_t n) {
  if (n < 6 + 8 || memcmp(p, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* t = p + 6;  // the TIFF header; its offsets count from here
  const size_t size = n - 6;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') {
    little = true;
  } else if (t[0] == 'M' && t[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const size_t ifd = u32(4);  // the first directory (IFD0) holds the orientation
  if (ifd > size - 2) return 1;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > size) return 1;
    if (u16(entry) != 0x0112) continue;
    // A SHORT (type 3) of one value, kept in the entry itself.
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const uint32_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

void ApplyOrientation(int orientation, RgbaImage* image) {
  if (orientation <= 1 || orientation > 8) return;
  // Where the stored picture has the pixel shown at (x, y): with `swap` at (y, x), then mirrored
  // across its width and/or height. 2 mirrored, 3 upside down, 4 mirrored upside down, 5
  // transposed, 6 to be turned clockwise, 7 transversed, 8 to be turned anticlockwise.
  struct Turn {
    bool swap, flip_x, flip_y;
  };
  static constexpr Turn kTurns[9] = {{},
                                     {false, false, false},
                                     {false, true, false},
                                     {false, true, true},
                                     {false, false, true},
                                     {true, false, false},
                                     {true, false, true},
                                     {true, true, true},
                                     {true, true, false}};
  const Turn t = kTurns[orientation];
  const int w = image->width, h = image->height;
  const int ow = t.swap ? h : w, oh = t.swap ? w : h;
  std::vector<uint8_t> out(image->pixels.size());
  const uint8_t* src = image->pixels.data();
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      int sx = t.swap ? y : x, sy = t.swap ? x : y;
      if (t.flip_x) sx = w - 1 - sx;
      if (t.flip_y) sy = h - 1 - sy;
      memcpy(&out[(size_t(y) * ow + x) * 4], &src[(size_t(sy) * w + sx) * 4], 4);
    }
  }
  image->width = ow;
  image->height = oh;
  image->pixels = std::move(out);
}

bool DecodeJpeg(const std::string& bytes, int max_side, RgbaImage* out, std::string* err) {
  // Everything with a destructor lives outside the part that libjpeg may jump out of; what
  // changes in that part and is read after a jump is volatile.
  std::vector<uint8_t> pixels;
  volatile int orientation = 1;
  jpeg_decompress_struct cinfo;
  ErrorManager jerr;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = OnError;
  jerr.pub.emit_message = OnMessage;
  progress.progress_monitor = OnProgress;
  bool too_large = false;
  int width = 0, height = 0;
  if (setjmp(jerr.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    *err = std::string("damaged JPEG: ") + jerr.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  width = int(cinfo.image_width);
  height = int(cinfo.image_height);
  too_large = width < 1 || height < 1 || width > max_side || height > max_side;
  if (!too_large) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 + 1) {
        orientation = ExifOrientation(m->data, m->data_length);
        if (orientation != 1) break;
      }
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != width || int(cinfo.output_height) != height ||
        cinfo.output_components != 4) {
      snprintf(jerr.message, sizeof jerr.message, "unexpected output size");
      longjmp(jerr.jump, 1);
    }
    pixels.resize(size_t(width) * height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Reads on to the end-of-image marker.
    jpeg_finish_decompress(&cinfo);
    if (cmyk) CmykToRgba(pixels.data(), size_t(width) * height);
  }
  jpeg_destroy_decompress(&cinfo);
  if (too_large) {
    *err = "JPEG of " + std::to_string(width) + "x" + std::to_string(height) +
           " is over the limit of " + std::to_string(max_side) + " per side";
    return false;
  }
  if (jerr.cut_short) {
    *err = "damaged JPEG: it ends before its end-of-image marker";
    return false;
  }
  out->width = width;
  out->height = height;
  out->pixels = std::move(pixels);
  ApplyOrientation(orientation, out);
  return true;
}

}  // namespace effects
