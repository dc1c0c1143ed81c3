// Frames for the host tool: I420 pictures with tight strides, Y4M streams (what ffmpeg reads and
// writes with -f yuv4mpegpipe), PNG stills and a moving clip made from a still.
#ifndef QORU_TOOLS_VPP_HOST_VIDEO_IO_H_
#define QORU_TOOLS_VPP_HOST_VIDEO_IO_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vpphost {

// Planar YUV 4:2:0, BT.601 limited range; strides width and (width + 1) / 2.
struct I420Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;

  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
  void Resize(int w, int h);
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A; rows of width * 4 bytes
};

// Largest side we accept from a stream or a picture.
constexpr int kMaxSide = 16384;

// Reads a YUV4MPEG2 stream: 8-bit 4:2:0 only, any chroma siting (C420jpeg, C420mpeg2,
// C420paldv, C420, or no C tag, which means 420jpeg). Full-range streams (XCOLORRANGE=FULL, what
// ffmpeg writes for yuvj420p) are turned into the limited range; other X tags are ignored.
class Y4mReader {
 public:
  // Reads the stream header. False with a clear reason for anything else.
  bool Open(FILE* in, std::string* err);
  // The next frame: true with *frame filled; false at the clean end of the stream (*err empty) or
  // on a damaged stream (*err says why).
  bool Next(I420Image* frame, std::string* err);

  int width() const { return width_; }
  int height() const { return height_; }
  int fps_num() const { return fps_num_; }
  int fps_den() const { return fps_den_; }
  // The C tag's value ("420mpeg2"...): the chroma siting, which processed frames keep.
  const std::string& colour() const { return colour_; }

 private:
  FILE* in_ = nullptr;
  int width_ = 0, height_ = 0, fps_num_ = 30, fps_den_ = 1;
  std::string colour_ = "420jpeg";
  bool full_range_ = false;
};

class Y4mWriter {
 public:
  // Limited-range 8-bit 4:2:0 with the chroma siting `colour` (a C tag's value).
  bool Open(FILE* out, int width, int height, int fps_num, int fps_den, std::string* err,
            const std::string& colour = "420jpeg");
  bool Write(const I420Image& frame, std::string* err);

 private:
  FILE* out_ = nullptr;
  int width_ = 0, height_ = 0;
};

// PNG files through libpng (any colour type; 8-bit RGBA in memory).
bool ReadPng(const std::string& path, RgbaImage* image, std::string* err);
bool WritePng(const std::string& path, const I420Image& frame, std::string* err);

// BT.601 limited-range conversions (libyuv), even or odd sizes.
void RgbaToI420(const RgbaImage& rgba, I420Image* out);
void I420ToRgba(const I420Image& frame, RgbaImage* out);

// Frame `index` of a clip of `count` frames of width x height made from a still: a slow zoom in
// and out with a drift of the centre, as a hand-held camera would give. The camera aims at
// (focus_x, focus_y), fractions of the still's size; the default aims at the upper part, where a
// portrait has its face. The still is given as I420 (converted once by the caller).
// The still with `rows` rows (rounded up to even) added above it, so that a clip can show room
// over a head that touches the picture's top: the mean of the top rows carried upwards and
// blurred sideways a few rows up (a plain backdrop stays plain, no streaks).
void AddHeadroom(const I420Image& still, int rows, I420Image* out);

void ClipFrame(const I420Image& still, int width, int height, int index, int count, I420Image* out,
               double focus_x = 0.5, double focus_y = 0.3);

}  // namespace vpphost

#endif  // QORU_TOOLS_VPP_HOST_VIDEO_IO_H_
