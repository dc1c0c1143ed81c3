/*
 * Reads and writes YUV4MPEG2 streams and PNG files, converts between I420 and RGBA with libyuv,
 * and builds moving clip frames from a still picture. Y4mReader::Open parses the header tokens
 * into size, rate, chroma tag and range; each Next then reads one FRAME line and three tight
 * planes, bringing full-range samples into the limited range. Y4mWriter writes its header once and
 * then only frames of that size. AddHeadroom grows a still upwards with soft rows made from its
 * top, and ClipFrame cuts a zooming, drifting window out of a still and scales it to the output
 * size.
 */
#include "tools/vpp_host/video_io.h"

#include <libyuv.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vpphost {
namespace {

// A header or FRAME line: up to '\n', at most max bytes. False at the end of the stream before
// any byte; *too_long when the line did not end in time.
bool ReadLine(FILE* in, size_t max, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c;
  while ((c = fgetc(in)) != EOF) {
    if (c == '\n') return true;
    // Checked before the byte is kept, so a line of exactly max bytes is accepted; on a longer one
    // the byte after max has been consumed and the rest stays in the stream.
    if (line->size() >= max) {
      *too_long = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  // End of stream after some bytes still gives true with the partial line, which the callers then
  // judge by its content.
  return !line->empty();
}

bool ParseInt(const std::string& s, int* v) {
  // Nine digits at most keep atoi within int: the largest value is 999999999.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  *v = atoi(s.c_str());
  return true;
}

bool ReadAll(FILE* in, uint8_t* p, size_t n) { return fread(p, 1, n, in) == n; }

// Full-range (JPEG) samples to the limited range the pre-processor works in (BT.601: Y 16..235,
// U and V 16..240 around 128).
void FullToLimitedRange(I420Image* f) {
  // A function-local static, so both tables are built once, on the first full-range frame.
  static const auto tables = [] {
    std::array<std::array<uint8_t, 256>, 2> t;
    for (int v = 0; v < 256; ++v) {
      // Luma 0..255 onto 16..235 with rounding: 0 gives 16, 128 gives 16 + 28159 / 255 = 126, 255
      // gives 16 + 55972 / 255 = 235.
      t[0][v] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
      // Chroma scaled around 128 onto 16..240: 0 gives 128 + lround(-112.44) = 16, 255 gives 128 +
      // lround(111.56) = 240.
      t[1][v] = static_cast<uint8_t>(128 + std::lround((v - 128) * 224 / 255.0));
    }
    return t;
  }();
  for (uint8_t& b : f->y) b = tables[0][b];
  for (auto* plane : {&f->u, &f->v}) {
    for (uint8_t& b : *plane) b = tables[1][b];
  }
}

}  // namespace

void I420Image::Resize(int w, int h) {
  width = w;
  height = h;
  y.resize(static_cast<size_t>(w) * h);
  // Chroma sizes round up, so a 7 x 5 picture has 4 x 3 chroma samples; existing bytes are kept,
  // not cleared.
  u.resize(static_cast<size_t>(chroma_width()) * chroma_height());
  v.resize(u.size());
}

bool Y4mReader::Open(FILE* in, std::string* err) {
  in_ = in;
  std::string line;
  bool too_long = false;
  // The header line is limited to 1024 bytes; a longer one is refused as not being Y4M.
  if (!ReadLine(in, 1024, &line, &too_long) || too_long || line.rfind("YUV4MPEG2", 0) != 0) {
    *err = "input is not a YUV4MPEG2 (Y4M) stream";
    return false;
  }
  // A stream without a C tag is read as 420jpeg.
  std::string colour = "420jpeg";
  full_range_ = false;
  // Token parsing starts right after the nine characters of "YUV4MPEG2".
  size_t pos = 9;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    std::string tok = line.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty()) continue;
    std::string val = tok.substr(1);
    switch (tok[0]) {
      case 'W':
        // A bad W or H becomes 0, which the size check after the loop refuses; a repeated tag
        // overwrites the earlier one.
        if (!ParseInt(val, &width_)) width_ = 0;
        break;
      case 'H':
        if (!ParseInt(val, &height_)) height_ = 0;
        break;
      case 'F': {
        size_t colon = val.find(':');
        int n = 0, d = 0;
        // A malformed or zero F tag is ignored and the rate stays at its earlier value (30:1 from
        // the field's default).
        if (colon != std::string::npos && ParseInt(val.substr(0, colon), &n) &&
            ParseInt(val.substr(colon + 1), &d) && n > 0 && d > 0) {
          fps_num_ = n;
          fps_den_ = d;
        }
        break;
      }
      case 'C':
        colour = val;
        break;
      case 'X':
        // ffmpeg marks the range of yuvj420p (JPEG) streams; other extensions do not matter.
        if (val == "COLORRANGE=FULL") full_range_ = true;
        break;
      default:
        break;  // interlacing, aspect: not needed for processing
    }
  }
  // Every 8-bit 4:2:0 siting ffmpeg writes: the planes are the same, only where the chroma
  // samples sit differs. 4:2:2, 4:4:4, grey and deeper samples are refused with a command that
  // turns them into the first kind.
  if (colour != "420jpeg" && colour != "420mpeg2" && colour != "420paldv" && colour != "420") {
    *err = "unsupported Y4M colour space C" + colour +
           ": only 8-bit 4:2:0 is read (C420jpeg, C420mpeg2, C420paldv, C420); convert with "
           "ffmpeg -i INPUT -pix_fmt yuv420p -f yuv4mpegpipe -";
    return false;
  }
  colour_ = colour;
  // W and H are checked only here, after every token, so their order in the header does not
  // matter.
  if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) {
    *err = "Y4M header has no valid frame size (W and H)";
    return false;
  }
  return true;
}

bool Y4mReader::Next(I420Image* frame, std::string* err) {
  err->clear();
  std::string line;
  bool too_long = false;
  // ReadLine fails only at end of stream before any byte, and *err was cleared above, which marks
  // the clean end.
  if (!ReadLine(in_, 1024, &line, &too_long)) return false;  // clean end
  if (too_long || line.rfind("FRAME", 0) != 0) {
    *err = "damaged Y4M stream: FRAME expected";
    return false;
  }
  frame->Resize(width_, height_);
  // The three planes follow the FRAME line back to back, Y then U then V, at the sizes Resize gave
  // them.
  if (!ReadAll(in_, frame->y.data(), frame->y.size()) ||
      !ReadAll(in_, frame->u.data(), frame->u.size()) ||
      !ReadAll(in_, frame->v.data(), frame->v.size())) {
    *err = "Y4M stream ends inside a frame";
    return false;
  }
  if (full_range_) FullToLimitedRange(frame);
  return true;
}

bool Y4mWriter::Open(FILE* out, int width, int height, int fps_num, int fps_den, std::string* err,
                     const std::string& colour) {
  out_ = out;
  width_ = width;
  height_ = height;
  // Interlacing and aspect are written as progressive and square-pixel whatever the source said.
  if (fprintf(out, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C%s\n", width, height, fps_num, fps_den,
              colour.c_str()) < 0) {
    *err = "cannot write the Y4M header";
    return false;
  }
  return true;
}

bool Y4mWriter::Write(const I420Image& f, std::string* err) {
  // Only the size given to Open is accepted; nothing is written for a frame of another size.
  if (f.width != width_ || f.height != height_) {
    *err = "frame size changed inside a Y4M stream";
    return false;
  }
  if (fputs("FRAME\n", out_) < 0 || fwrite(f.y.data(), 1, f.y.size(), out_) != f.y.size() ||
      fwrite(f.u.data(), 1, f.u.size(), out_) != f.u.size() ||
      fwrite(f.v.data(), 1, f.v.size(), out_) != f.v.size()) {
    *err = "cannot write a Y4M frame (reader gone?)";
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, RgbaImage* image, std::string* err) {
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *err = "cannot read PNG " + path + ": " + png.message;
    return false;
  }
  // The size is checked from the header before any pixel memory is allocated.
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    *err = "PNG " + path + " is empty or too large";
    return false;
  }
  // The format is set after begin_read so that libpng converts any colour type to 8-bit RGBA while
  // decoding.
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  // PNG_IMAGE_SIZE uses the RGBA format set above: width * height * 4 bytes.
  image->pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    *err = "cannot decode PNG " + path + ": " + png.message;
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const I420Image& frame, std::string* err) {
  RgbaImage rgba;
  I420ToRgba(frame, &rgba);
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(rgba.width);
  png.height = static_cast<png_uint_32>(rgba.height);
  png.format = PNG_FORMAT_RGB;
  // Alpha is always opaque: drop it for smaller files.
  std::vector<uint8_t> rgb(static_cast<size_t>(rgba.width) * rgba.height * 3);
  // The first three bytes of each four-byte RGBA pixel are R, G, B.
  for (size_t i = 0, j = 0; i < rgba.pixels.size(); i += 4, j += 3) {
    memcpy(&rgb[j], &rgba.pixels[i], 3);
  }
  // A row stride of 0 tells libpng that rows are packed: width * 3 bytes each.
  if (!png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    *err = "cannot write PNG " + path + ": " + png.message;
    return false;
  }
  return true;
}

void RgbaToI420(const RgbaImage& rgba, I420Image* out) {
  out->Resize(rgba.width, rgba.height);
  // libyuv's "ABGR" is R, G, B, A in memory.
  libyuv::ABGRToI420(rgba.pixels.data(), rgba.width * 4, out->y.data(), out->width, out->u.data(),
                     out->chroma_width(), out->v.data(), out->chroma_width(), rgba.width,
                     rgba.height);
}

void I420ToRgba(const I420Image& f, RgbaImage* out) {
  out->width = f.width;
  out->height = f.height;
  out->pixels.resize(static_cast<size_t>(f.width) * f.height * 4);
  // The same memory order as RgbaToI420: libyuv's ABGR is R, G, B, A in bytes.
  libyuv::I420ToABGR(f.y.data(), f.width, f.u.data(), f.chroma_width(), f.v.data(),
                     f.chroma_width(), out->pixels.data(), f.width * 4, f.width, f.height);
}

namespace {

// `plane` (width x height) with `added` rows above it, made from its top rows.
std::vector<uint8_t> PlaneWithHeadroom(const std::vector<uint8_t>& plane, int width, int height,
                                       int added) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * (height + added));
  // Each column's mean over the top rows: a single row would carry the picture's noise upwards
  // as streaks.
  int rows = std::min(height, 8);
  std::vector<int> top(static_cast<size_t>(width), 0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) top[x] += plane[static_cast<size_t>(y) * width + x];
  }
  // Adding rows / 2 before the division rounds the column mean to the nearest value.
  for (int& t : top) t = (t + rows / 2) / rows;
  // That row blurred by a box of a fifth of the width (prefix sums).
  int radius = std::max(1, width / 10);
  std::vector<int> sum(static_cast<size_t>(width) + 1, 0);
  for (int x = 0; x < width; ++x) sum[x + 1] = sum[x] + top[x];
  std::vector<int> soft(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    int a = std::max(0, x - radius), b = std::min(width, x + radius + 1);
    // Dividing by b - a, the window's width after clipping at the edges, keeps the edge columns at
    // true means.
    soft[x] = (sum[b] - sum[a] + (b - a) / 2) / (b - a);
  }
  // With 12 added rows fade is 1, so only the touching row carries the unblurred column means.
  int fade = std::max(1, added / 8);
  for (int r = 0; r < added; ++r) {
    // Row added-1 touches the picture; the blur takes over within `fade` rows above it.
    double w = std::min(1.0, static_cast<double>(added - 1 - r) / fade);
    uint8_t* row = out.data() + static_cast<size_t>(r) * width;
    for (int x = 0; x < width; ++x) {
      row[x] = static_cast<uint8_t>(std::lround(top[x] * (1.0 - w) + soft[x] * w));
    }
  }
  // The picture goes below the added rows, unchanged.
  std::copy(plane.begin(), plane.begin() + static_cast<size_t>(width) * height,
            out.begin() + static_cast<size_t>(width) * added);
  return out;
}

}  // namespace

void AddHeadroom(const I420Image& still, int rows, I420Image* out) {
  // Odd counts are rounded up so chroma gets exactly half: 11 becomes 12; a negative count such as
  // -3 becomes -2 and then 0.
  rows = std::max(0, rows + (rows & 1));
  I420Image padded;
  padded.width = still.width;
  padded.height = still.height + rows;
  padded.y = PlaneWithHeadroom(still.y, still.width, still.height, rows);
  // Half the luma rows on the chroma planes keeps them in step with luma: 12 luma rows above add 6
  // chroma rows.
  padded.u = PlaneWithHeadroom(still.u, still.chroma_width(), still.chroma_height(), rows / 2);
  padded.v = PlaneWithHeadroom(still.v, still.chroma_width(), still.chroma_height(), rows / 2);
  *out = std::move(padded);
}

void ClipFrame(const I420Image& still, int width, int height, int index, int count, I420Image* out,
               double focus_x, double focus_y) {
  out->Resize(width, height);
  // t runs over [0, 1) so frame count would equal frame 0; with one frame or fewer t is 0 and the
  // camera stands still.
  double t = count > 1 ? static_cast<double>(index) / count : 0.0;
  constexpr double kTwoPi = 6.283185307179586;
  // The zoom goes from 1 at t = 0 to 1.2 at t = 0.5 and back, one cycle per clip.
  double zoom = 1.0 + 0.2 * (1.0 - std::cos(kTwoPi * t)) / 2.0;
  // The largest crop of the output's aspect that fits the still, shrunk by the zoom.
  double aspect = static_cast<double>(width) / height;
  // Example: a 64 x 48 still and a 40 x 22 output give aspect 1.818, crop 64 x 35.2, which fits
  // the still's height.
  double crop_w = still.width, crop_h = crop_w / aspect;
  if (crop_h > still.height) {
    crop_h = still.height;
    crop_w = crop_h * aspect;
  }
  crop_w /= zoom;
  crop_h /= zoom;
  // The centre drifts by up to 8% of the width sideways and 4% of the height vertically, the
  // latter twice per clip.
  double cx = still.width * (focus_x + 0.08 * std::sin(kTwoPi * t));
  double cy = still.height * (focus_y + 0.04 * std::sin(2 * kTwoPi * t));
  // Crop sizes are made even and at least 2; the zoom-free 64 x 35.2 crop becomes 64 x 34.
  int cw = std::max(2, static_cast<int>(crop_w) & ~1);
  int chh = std::max(2, static_cast<int>(crop_h) & ~1);
  // Capped at the still's size so the clamp below gets a range whose upper end is not below 0.
  cw = std::min(cw, still.width);
  chh = std::min(chh, still.height);
  // Even offsets keep the chroma planes aligned with luma.
  int x = std::clamp(static_cast<int>(cx - cw / 2.0), 0, still.width - cw) & ~1;
  int y = std::clamp(static_cast<int>(cy - chh / 2.0), 0, still.height - chh) & ~1;
  int scw = still.chroma_width();
  // Chroma offsets are the luma offsets halved, which even x and y make exact.
  libyuv::I420Scale(still.y.data() + static_cast<size_t>(y) * still.width + x, still.width,
                    still.u.data() + static_cast<size_t>(y / 2) * scw + x / 2, scw,
                    still.v.data() + static_cast<size_t>(y / 2) * scw + x / 2, scw, cw, chh,
                    out->y.data(), width, out->u.data(), out->chroma_width(), out->v.data(),
                    out->chroma_width(), width, height, libyuv::kFilterBilinear);
}

}  // namespace vpphost
