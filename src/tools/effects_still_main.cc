// effects-still: runs the effects library on a still picture, the way the pre-processor runs it on
// a camera frame, and writes the result as a PNG.
//
//   effects-still IN.png OUT.png [--beautify NAME=VALUE ...] [--filter FILE.model]
//                 [--sticker FILE.zip] [--frames N] [--model FACE.model] [--tile N]
//                 [--fit WxH] [--crop X,Y,W,H] [--out-width W] [--bench N]
//                 [--background blur=N|image=FILE] [--mask-out MASK.png]
//
// The picture goes through the same road as a frame: RGBA -> I420 -> RGBA texture, face detection
// on the I420 planes, then beautify -> filter -> sticker, each writing its I420 output; OUT.png is
// the last I420 output converted back to RGB, i.e. what the client would show. The faces found are
// printed. NAME is a beautify parameter of VppConfig.xml ("st_smooth_strength", or without the
// "st_" prefix) and VALUE its 0..100 setting. --frames runs the chain N times (detection smoothing
// settles, stickers animate) and keeps the last frame; --tile N puts N copies side by side (every
// second one mirrored) to show several faces; --fit WxH scales the picture to cover WxH (cropped
// at the bottom and sides, so a portrait keeps its face); --bench N times every step N times and
// prints medians, with OpenCV's bilateralFilter (d = 9) on the same frame as the CPU reference.
// --crop and --out-width only shape the written picture (a close-up, a small picture for docs).
// --background runs the background effect first, as the engine does (segmentation on the I420
// frame, its picture the source of the other steps): blur=N with strength 0..100, or image=FILE
// behind the person; --mask-out writes its mask at the frame's size (white = person).
#include <libyuv.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/usage.h"
#include "effects/beautify/beautify_settings.h"
#include "effects/gl/gl_util.h"
#include "effects/io/png_image.h"
#include "effects/st_mobile.h"
#include "effects/st_mobile_background.h"
#include "gl3w/gl3w.h"
#include "tools/hidden_gl.h"
#include "tools/still_frame.h"
#include "tools/timing.h"

namespace {

struct Options {
  std::string in, out, filter, sticker;
  std::string model = QORU_DEFAULT_FACE_MODEL;
  std::vector<std::pair<int, float>> beautify;  // SDK id, 0..1
  int frames = 1, tile = 1, bench = 0, fit_w = 0, fit_h = 0;
  int crop[4] = {0, 0, 0, 0};  // x, y, width, height of the written part; width 0: all
  int out_width = 0;           // width of the written picture; 0: as processed
  bool have_background = false;
  stilltool::Background background;
  std::string mask_out, segmentation_model = QORU_DEFAULT_SEGMENTATION_MODEL;
};

const char kUsage[] =
    "usage: effects-still IN.png OUT.png [--beautify NAME=VALUE ...] [--filter FILE.model]\n"
    "                     [--sticker FILE.zip] [--frames N] [--model FACE.model] [--tile N]\n"
    "                     [--fit WxH] [--crop X,Y,W,H] [--out-width W] [--bench N]\n"
    "                     [--background blur=N|image=FILE] [--mask-out MASK.png]\n"
    "  NAME: a beautify setting (the st_ prefix may be left out):\n";

// The usage text, the setting names from the beautify table.
std::string Usage() {
  std::string text = kUsage;
  for (const effects::BeautifySetting& s : effects::kBeautifySettings) {
    text += "        " + std::string(s.name) + "\n";
  }
  return text + "  VALUE: 0..100\n";
}

// A whole decimal number in [lo, hi].
bool ParseInt(const std::string& s, int lo, int hi, int* v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *v = std::stoi(s);
  return *v >= lo && *v <= hi;
}

bool ParseArgs(int argc, char** argv, Options* o, std::string* err) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *err = a + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--beautify") {
      if (!value(&v)) return false;
      size_t eq = v.find('=');
      std::string name = v.substr(0, eq);
      if (name.rfind("st_", 0) != 0) name = "st_" + name;
      int id = effects::BeautifyParamId(name);
      int n = 0;
      if (eq == std::string::npos || id == 0) {
        *err = "unknown beautify parameter '" + v + "' (NAME=VALUE)";
        return false;
      }
      if (!ParseInt(v.substr(eq + 1), 0, 100, &n)) {
        *err = "beautify value of " + name + " must be a whole number from 0 to 100";
        return false;
      }
      o->beautify.emplace_back(id, n / 100.0f);
    } else if (a == "--filter") {
      if (!value(&o->filter)) return false;
    } else if (a == "--background") {
      if (!value(&v) || !stilltool::ParseBackground(v, &o->background, err)) return false;
      o->have_background = true;
    } else if (a == "--mask-out") {
      if (!value(&o->mask_out)) return false;
    } else if (a == "--sticker") {
      if (!value(&o->sticker)) return false;
    } else if (a == "--model") {
      if (!value(&o->model)) return false;
    } else if (a == "--frames" || a == "--tile" || a == "--bench") {
      if (!value(&v)) return false;
      int* target = a == "--frames" ? &o->frames : a == "--tile" ? &o->tile : &o->bench;
      if (!ParseInt(v, 1, a == "--tile" ? 4 : 10000, target)) {
        *err = a + " must be a whole number from 1 to " + (a == "--tile" ? "4" : "10000");
        return false;
      }
    } else if (a == "--fit") {
      if (!value(&v)) return false;
      size_t x = v.find('x');
      if (x == std::string::npos || !ParseInt(v.substr(0, x), 2, ST_MOBILE_MAX_WIDTH, &o->fit_w) ||
          !ParseInt(v.substr(x + 1), 2, ST_MOBILE_MAX_HEIGHT, &o->fit_h)) {
        *err = "--fit wants WIDTHxHEIGHT, each 2 to 4096";
        return false;
      }
    } else if (a == "--crop") {
      if (!value(&v)) return false;
      std::istringstream in(v);
      std::string part;
      int k = 0;
      while (k < 4 && std::getline(in, part, ',') &&
             ParseInt(part, k < 2 ? 0 : 1, ST_MOBILE_MAX_WIDTH, &o->crop[k]))
        ++k;
      if (k != 4 || in.rdbuf()->in_avail() > 0) {
        *err = "--crop wants X,Y,WIDTH,HEIGHT";
        return false;
      }
    } else if (a == "--out-width") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 16, ST_MOBILE_MAX_WIDTH, &o->out_width)) {
        *err = "--out-width must be a whole number from 16 to 4096";
        return false;
      }
    } else if (a.rfind("--", 0) == 0) {
      *err = "unknown option " + a;
      return false;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) {
    *err = "want IN.png and OUT.png";
    return false;
  }
  o->in = plain[0];
  o->out = plain[1];
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* data) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *data = s.str();
  return f.good() || f.eof();
}

bool WritePng(const std::string& path, const effects::RgbaImage& img);

// A copy of an RGBA matrix (possibly a view into a larger one).
effects::RgbaImage ToImage(const cv::Mat& m) {
  effects::RgbaImage img;
  img.width = m.cols;
  img.height = m.rows;
  img.pixels.resize(static_cast<size_t>(m.cols) * m.rows * 4);
  for (int y = 0; y < m.rows; ++y)
    std::memcpy(&img.pixels[static_cast<size_t>(y) * m.cols * 4], m.ptr(y), m.cols * 4);
  return img;
}

// Writes the picture, cut to `o.crop` and scaled to `o.out_width` when asked.
bool WriteOutput(const std::string& path, const effects::RgbaImage& in, const Options& o,
                 std::string* err) {
  cv::Mat m(in.height, in.width, CV_8UC4, const_cast<uint8_t*>(in.pixels.data()));
  if (o.crop[2] > 0) {
    cv::Rect r(o.crop[0], o.crop[1], o.crop[2], o.crop[3]);
    if ((r & cv::Rect(0, 0, in.width, in.height)) != r) {
      *err = "--crop reaches outside the " + std::to_string(in.width) + "x" +
             std::to_string(in.height) + " frame";
      return false;
    }
    m = m(r);
  }
  if (o.out_width > 0) {
    int h = std::max(1, static_cast<int>(std::lround(double(m.rows) * o.out_width / m.cols)));
    cv::Mat scaled;
    cv::resize(m, scaled, cv::Size(o.out_width, h), 0, 0,
               o.out_width < m.cols ? cv::INTER_AREA : cv::INTER_CUBIC);
    m = scaled;
  }
  if (!WritePng(path, ToImage(m))) {
    *err = "cannot write " + path;
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const effects::RgbaImage& img) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(static_cast<size_t>(img.width) * img.height * 3);
  for (size_t i = 0, j = 0; i < img.pixels.size(); i += 4, j += 3)
    std::copy_n(&img.pixels[i], 3, &rgb[j]);
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The picture as the tool's frame: tiled and fitted as asked, even sides (I420).
effects::RgbaImage Compose(const effects::RgbaImage& in, const Options& o) {
  cv::Mat src(in.height, in.width, CV_8UC4, const_cast<uint8_t*>(in.pixels.data()));
  std::vector<cv::Mat> copies;
  for (int i = 0; i < o.tile; ++i) {
    cv::Mat c;
    if (i % 2)
      cv::flip(src, c, 1);
    else
      c = src;
    copies.push_back(c);
  }
  cv::Mat frame;
  cv::hconcat(copies, frame);
  if (o.fit_w > 0) {
    double k = std::max(double(o.fit_w) / frame.cols, double(o.fit_h) / frame.rows);
    cv::Mat scaled;
    cv::resize(frame, scaled, cv::Size(), k, k, k < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    int x0 = (scaled.cols - o.fit_w) / 2;
    frame = scaled(cv::Rect(x0, 0, o.fit_w, o.fit_h));
  }
  return ToImage(frame(cv::Rect(0, 0, frame.cols & ~1, frame.rows & ~1)));
}

// Prints "effects-still: WHAT failed: REASON (CODE)" and answers false when r is not ST_OK.
bool Ok(int r, const std::string& what) {
  if (r == ST_OK) return true;
  fprintf(stderr, "effects-still: %s failed: %s (%d)\n", what.c_str(), st_mobile_result_text(r), r);
  return false;
}

void PrintFaces(const st_mobile_human_action_t& h) {
  static const char* kPoints[] = {"right_eye", "left_eye",  "nose_tip",
                                  "mouth",     "right_ear", "left_ear"};
  printf("faces: %d\n", h.face_count);
  for (int i = 0; i < h.face_count; ++i) {
    const st_mobile_face_t& f = h.faces[i];
    printf("face %d: id %d score %.2f box %.1f,%.1f-%.1f,%.1f roll %.1f deg%s\n", i, f.id, f.score,
           f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, f.roll * 180 / M_PI,
           f.points_estimated ? " (points estimated)" : "");
    for (int p = 0; p < ST_MOBILE_FACE_POINTS; ++p)
      printf("  %s %.1f,%.1f\n", kPoints[p], f.points[p].x, f.points[p].y);
  }
}

// Everything the library needs for the chain, made once.
struct Chain {
  st_handle_t detector = nullptr, beautify = nullptr, filter = nullptr, sticker = nullptr;
  st_handle_t background = nullptr;
  // `source` is the picture the steps start from: the frame, or with the background effect its
  // output (the frame is then in `frame`).
  GLuint source = 0, frame = 0, textures[3] = {0, 0, 0};
  uint64_t flags = ST_MOBILE_FACE_DETECT;
  st_mobile_human_action_t human;
  std::vector<uint8_t> i420, output;
  int w = 0, h = 0;

  bool NeedsFaces() const { return beautify || sticker; }
  bool Detect() {
    memset(&human, 0, sizeof human);
    return Ok(st_mobile_human_action_detect(detector, i420.data(), ST_PIX_FMT_YUV420P, w, h, w, 0,
                                            flags, &human),
              "face detection");
  }
  bool Beautify() {
    return Ok(st_mobile_beautify_process_and_output_texture(beautify, source, w, h, 0, &human,
                                                            textures[0], output.data(),
                                                            ST_PIX_FMT_YUV420P, nullptr),
              "beautify");
  }
  GLuint FilterInput() const { return beautify ? textures[0] : source; }
  bool Filter() {
    return Ok(st_mobile_gl_filter_process_texture_and_output_buffer(
                  filter, FilterInput(), w, h, textures[1], output.data(), ST_PIX_FMT_YUV420P),
              "filter");
  }
  bool Sticker() {
    GLuint in = filter ? textures[1] : FilterInput();
    return Ok(st_mobile_sticker_process_and_output_texture(sticker, in, w, h, 0, 0, 0, &human,
                                                           nullptr, textures[2], output.data(),
                                                           ST_PIX_FMT_YUV420P),
              "sticker");
  }
  // Every step present in one call, as the engine runs several effects.
  bool Steps() {
    st_mobile_chain_step_t steps[3];
    int n = 0;
    if (beautify) steps[n++] = {ST_MOBILE_STEP_BEAUTIFY, beautify, 0};
    if (filter) steps[n++] = {ST_MOBILE_STEP_FILTER, filter, 0};
    if (sticker) steps[n++] = {ST_MOBILE_STEP_STICKER, sticker, 0};
    if (n == 1) return beautify ? Beautify() : filter ? Filter() : Sticker();
    if (!Ok(st_mobile_chain_process(steps, n, source, w, h, &human, textures[2], output.data(),
                                    ST_PIX_FMT_YUV420P),
            "effects chain"))
      return false;
    for (int i = 0; i < n; ++i) {
      if (!Ok(steps[i].result, "effects chain step")) return false;
    }
    return true;
  }
  // One frame as the engine runs it: upload, detection when needed, then the steps (`separate`:
  // each step's own call, each drawing and reading back its whole frame).
  bool Run(const std::vector<uint8_t>& rgba, bool separate = false) {
    glBindTexture(GL_TEXTURE_2D, background ? frame : source);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (background && !Background()) return false;
    if (NeedsFaces() && !Detect()) return false;
    if (separate) {
      return (!beautify || Beautify()) && (!filter || Filter()) && (!sticker || Sticker());
    }
    return !(beautify || filter || sticker) || Steps();
  }
  // The background first, on its own: its output becomes the steps' source.
  bool Background() {
    bool alone = !beautify && !filter && !sticker;
    return Ok(st_mobile_background_segment(background, i420.data(), ST_PIX_FMT_YUV420P, w, h, w),
              "segmentation") &&
           Ok(st_mobile_background_process_texture_and_output_buffer(
                  background, frame, w, h, source, alone ? output.data() : nullptr,
                  ST_PIX_FMT_YUV420P),
              "background");
  }
  void Destroy() {
    if (background) st_mobile_background_destroy(background);
    glDeleteTextures(1, &frame);
    if (sticker) st_mobile_sticker_destroy(sticker);
    if (filter) st_mobile_gl_filter_destroy(filter);
    if (beautify) st_mobile_beautify_destroy(beautify);
    if (detector) st_mobile_human_action_destroy(detector);
    glDeleteTextures(1, &source);
    glDeleteTextures(3, textures);
  }
};

// Times every step and the whole chain; the CPU reference runs on the same RGBA frame.
bool Bench(Chain* c, const std::vector<uint8_t>& rgba, int runs) {
  bool ok = c->Run(rgba);  // warm-up: shaders, uploads, first detection
  // Each call's GL work counts once the driver has drawn it.
  const auto finish = [] { glFinish(); };
  stilltool::Timing detect(finish), beautify(finish), filter(finish), sticker(finish),
      chain(finish), separate(finish);
  for (int i = 0; i < runs && ok; ++i) {
    ok = detect.Measure([&] { return c->Detect(); }) &&
         (!c->beautify || beautify.Measure([&] { return c->Beautify(); })) &&
         (!c->filter || filter.Measure([&] { return c->Filter(); })) &&
         (!c->sticker || sticker.Measure([&] { return c->Sticker(); })) &&
         chain.Measure([&] { return c->Run(rgba); }) &&
         separate.Measure([&] { return c->Run(rgba, /*separate=*/true); });
  }
  if (!ok) return false;
  cv::Mat frame(c->h, c->w, CV_8UC4, const_cast<uint8_t*>(rgba.data())), bgr;
  cv::cvtColor(frame, bgr, cv::COLOR_RGBA2BGR);
  const stilltool::Timing reference = stilltool::BilateralReference(bgr, runs, finish);
  printf("frame %dx%d, %d runs, renderer: %s, faces: %d\n", c->w, c->h, runs,
         reinterpret_cast<const char*>(glGetString(GL_RENDERER)), c->human.face_count);
  detect.Print("detection:");
  beautify.Print("beautify:");
  filter.Print("filter:");
  sticker.Print("sticker:");
  chain.Print("whole chain (upload + steps, one call):");
  separate.Print("the same, each step its own call:");
  reference.Print("cpu reference bilateralFilter d=9:");
  stilltool::PrintRatio("one call vs separate calls", chain, separate);
  stilltool::PrintRatio("chain ratio vs bilateralFilter", chain, reference);
  return true;
}

int Run(const Options& o) {
  std::string bytes, err;
  effects::RgbaImage picture;
  if (!ReadWholeFile(o.in, &bytes)) {
    fprintf(stderr, "effects-still: cannot read %s\n", o.in.c_str());
    return 1;
  }
  if (!effects::DecodePng(bytes, ST_MOBILE_MAX_WIDTH, &picture, &err)) {
    fprintf(stderr, "effects-still: %s: %s\n", o.in.c_str(), err.c_str());
    return 1;
  }
  effects::RgbaImage frame = Compose(picture, o);
  if (frame.width < 2 || frame.height < 2 || frame.width > ST_MOBILE_MAX_WIDTH) {
    fprintf(stderr, "effects-still: the frame would be %dx%d; 2x2 to 4096x4096 is possible\n",
            frame.width, frame.height);
    return 1;
  }

  Chain c;
  c.w = frame.width;
  c.h = frame.height;
  int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
  c.i420.resize(static_cast<size_t>(c.w) * c.h + 2 * cw * ch);
  c.output.resize(c.i420.size());
  uint8_t *y = c.i420.data(), *u = y + c.w * c.h, *v = u + cw * ch;
  // The camera's road: the picture becomes an I420 frame, and the frame the RGBA texture.
  libyuv::ABGRToI420(frame.pixels.data(), c.w * 4, y, c.w, u, cw, v, cw, c.w, c.h);
  std::vector<uint8_t> rgba(frame.pixels.size());
  libyuv::I420ToABGR(y, c.w, u, cw, v, cw, rgba.data(), c.w * 4, c.w, c.h);

  stilltool::HiddenGl gl;
  int status = 1;
  if (!gl.Open("effects-still", &err)) {
    fprintf(stderr, "effects-still: %s\n", err.c_str());
  } else {
    bool ok = effects::gl::UploadTexture(c.w, c.h, rgba.data(), &c.source, &err);
    for (GLuint& t : c.textures) ok = ok && effects::gl::UploadTexture(c.w, c.h, nullptr, &t, &err);
    if (o.have_background) ok = ok && effects::gl::UploadTexture(c.w, c.h, nullptr, &c.frame, &err);
    if (!ok) fprintf(stderr, "effects-still: %s\n", err.c_str());
    ok = ok && Ok(st_mobile_human_action_create(o.model.c_str(), 0x000201E0, &c.detector),
                  "loading the face model " + o.model);
    if (ok && (!o.beautify.empty() || o.bench)) {
      ok = Ok(st_mobile_beautify_create(&c.beautify), "beautify set-up");
      for (auto [id, value] : o.beautify)
        ok = ok && Ok(st_mobile_beautify_setparam(c.beautify, id, value), "beautify parameter");
    }
    if (ok && !o.filter.empty())
      ok = Ok(st_mobile_gl_filter_create(&c.filter), "filter set-up") &&
           Ok(st_mobile_gl_filter_set_style(c.filter, o.filter.c_str()), "loading " + o.filter);
    if (ok && !o.sticker.empty()) {
      ok = Ok(st_mobile_sticker_create(&c.sticker), "sticker set-up") &&
           Ok(st_mobile_sticker_change_package(c.sticker, o.sticker.c_str(), nullptr),
              "loading " + o.sticker) &&
           Ok(st_mobile_sticker_get_trigger_action(c.sticker, &c.flags), "sticker trigger");
      c.flags |= ST_MOBILE_FACE_DETECT;
    }
    if (ok && o.have_background) {
      const stilltool::Background& b = o.background;
      ok = Ok(st_mobile_background_create(o.segmentation_model.c_str(), &c.background),
              "loading the segmentation model " + o.segmentation_model) &&
           (b.blur ? Ok(st_mobile_background_set_blur_strength(c.background, b.strength / 100.0f),
                        "blur strength")
                   : Ok(st_mobile_background_set_image(c.background, b.image.c_str()),
                        "loading " + b.image) &&
                         Ok(st_mobile_background_set_mode(c.background, ST_BACKGROUND_MODE_IMAGE),
                            "image mode"));
    }
    if (ok && o.bench) {
      ok = Bench(&c, rgba, o.bench);
    } else if (ok) {
      // Without any effect the frame only makes the YUV round trip.
      if (!c.NeedsFaces()) ok = c.Detect();
      for (int i = 0; ok && i < o.frames; ++i) ok = c.Run(rgba);
      if (ok && !c.beautify && !c.filter && !c.sticker && !c.background) c.output = c.i420;
      if (ok) PrintFaces(c.human);
    }
    if (ok && !o.bench) {
      uint8_t *oy = c.output.data(), *ou = oy + c.w * c.h, *ov = ou + cw * ch;
      libyuv::I420ToABGR(oy, c.w, ou, cw, ov, cw, frame.pixels.data(), c.w * 4, c.w, c.h);
      ok = WriteOutput(o.out, frame, o, &err);
      if (!ok) fprintf(stderr, "effects-still: %s\n", err.c_str());
    }
    if (ok && !o.mask_out.empty()) {
      ok =
          stilltool::WriteMask(o.segmentation_model, effects::I420Frame{y, u, v, c.w, cw, c.w, c.h},
                               o.frames, o.mask_out, &err);
      if (!ok) fprintf(stderr, "effects-still: mask: %s\n", err.c_str());
    }
    c.Destroy();
    status = ok ? 0 : 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (usage::Asked(argc, argv)) return usage::Help(Usage().c_str());
  Options o;
  std::string err;
  if (!ParseArgs(argc, argv, &o, &err)) {
    fprintf(stderr, "effects-still: %s\n%s", err.c_str(), Usage().c_str());
    return 2;
  }
  return Run(o);
}
