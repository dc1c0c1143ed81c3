// background-still: the background effect of the effects library on a still picture, the way a
// frame would get it (RGBA -> I420 -> segmentation on the I420, the effect on the RGBA texture,
// its I420 output back to RGB), for looking at the result. Needs a display (GL).
//   background-still IN.png OUT.png --background blur=N|image=FILE [--frames N] [--fit WxH]
//                    [--mask-out MASK.png] [--model FILE] [--bench N]
// N of blur is the strength 0..100. --frames N runs N frames (the mask's smoothing settles over
// a few; default 3). --mask-out writes the mask at the frame's size (white = person). --bench N
// times N process calls of the effect (GL only, with its I420 output) and, in the same run, the
// filter step without a look (one copy pass with the same output) as the reference.
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "common/usage.h"
#include "effects/gl/gl_util.h"
#include "effects/st_mobile_background.h"
#include "effects/vision/person_segmenter.h"
#include "gl3w/gl3w.h"
#include "tools/hidden_gl.h"
#include "tools/still_frame.h"
#include "tools/timing.h"

namespace {

using stilltool::ParseInt;

struct Options {
  std::string in, out, mask_out, model = QORU_DEFAULT_SEGMENTATION_MODEL;
  stilltool::Background background;
  int frames = 3, fit_w = 0, fit_h = 0, bench = 0;
  bool have_background = false;
};

bool Parse(int argc, char** argv, Options* o, std::string* err) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    bool takes = a == "--background" || a == "--frames" || a == "--fit" || a == "--mask-out" ||
                 a == "--model" || a == "--bench";
    if (takes) {
      if (i + 1 >= argc) {
        *err = a + " wants a value";
        return false;
      }
      v = argv[++i];
    }
    if (a == "--background") {
      o->have_background = true;
      if (!stilltool::ParseBackground(v, &o->background, err)) return false;
    } else if (a == "--frames" || a == "--bench") {
      if (!ParseInt(v, 1, 1000, a == "--frames" ? &o->frames : &o->bench)) {
        *err = a + " wants 1 to 1000";
        return false;
      }
    } else if (a == "--fit") {
      if (!stilltool::ParseSize(v, ST_MOBILE_MAX_WIDTH, &o->fit_w, &o->fit_h)) {
        *err = "--fit wants WIDTHxHEIGHT, each 1 to 4096";
        return false;
      }
    } else if (a == "--mask-out") {
      o->mask_out = v;
    } else if (a == "--model") {
      o->model = v;
    } else if (a.rfind("--", 0) == 0) {
      *err = "unknown option " + a;
      return false;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2 || !o->have_background) {
    *err = "wants IN.png OUT.png and --background";
    return false;
  }
  o->in = plain[0];
  o->out = plain[1];
  return true;
}

bool Ok(st_result_t rc, const char* what) {
  if (rc != ST_OK) fprintf(stderr, "background-still: %s failed (%d)\n", what, rc);
  return rc == ST_OK;
}

}  // namespace

const char kUsage[] =
    "usage: background-still IN.png OUT.png --background blur=N|image=FILE [--frames N] "
    "[--fit WxH] [--mask-out MASK.png] [--model FILE]\n";

int main(int argc, char** argv) {
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  Options o;
  std::string err;
  if (!Parse(argc, argv, &o, &err)) {
    fprintf(stderr, "background-still: %s\n", err.c_str());
    return usage::Bad(kUsage);
  }
  cv::Mat bgr = cv::imread(o.in, cv::IMREAD_COLOR);
  if (bgr.empty() || bgr.cols > ST_MOBILE_MAX_WIDTH || bgr.rows > ST_MOBILE_MAX_HEIGHT) {
    fprintf(stderr, "background-still: cannot read %s (or larger than 4096 a side)\n",
            o.in.c_str());
    return 1;
  }
  if (o.fit_w) bgr = stilltool::CoverFit(bgr, o.fit_w, o.fit_h);
  int w = bgr.cols, h = bgr.rows, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> i420(size_t(w) * h + 2 * size_t(cw) * ch), out(i420.size());
  uint8_t *y = i420.data(), *u = y + size_t(w) * h, *v = u + size_t(cw) * ch;
  libyuv::RGB24ToI420(bgr.ptr(), int(bgr.step[0]), y, w, u, cw, v, cw, w, h);
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  libyuv::I420ToABGR(y, w, u, cw, v, cw, rgba.data(), w * 4, w, h);

  stilltool::HiddenGl gl;
  bool ok = gl.Open("background-still", &err);
  if (!ok) fprintf(stderr, "background-still: %s\n", err.c_str());
  GLuint src = 0, dst = 0;
  st_handle_t bg = nullptr;
  ok = ok && effects::gl::UploadTexture(w, h, rgba.data(), &src, &err) &&
       effects::gl::UploadTexture(w, h, nullptr, &dst, &err);
  ok = ok && Ok(st_mobile_background_create(o.model.c_str(), &bg), "loading the model");
  if (ok && o.background.blur)
    ok = Ok(st_mobile_background_set_blur_strength(bg, o.background.strength / 100.0f),
            "blur strength");
  if (ok && !o.background.blur)
    ok =
        Ok(st_mobile_background_set_image(bg, o.background.image.c_str()), "loading the picture") &&
        Ok(st_mobile_background_set_mode(bg, ST_BACKGROUND_MODE_IMAGE), "image mode");
  for (int i = 0; ok && i < o.frames; ++i)
    ok = Ok(st_mobile_background_segment(bg, i420.data(), ST_PIX_FMT_YUV420P, w, h, w),
            "segmentation") &&
         Ok(st_mobile_background_process_texture_and_output_buffer(bg, src, w, h, dst, out.data(),
                                                                   ST_PIX_FMT_YUV420P),
            "the effect");
  if (ok && o.bench) {
    // The reference: one full-frame textured copy pass with the same I420 output (what any
    // effect at least costs; vpp-floor's pass without the upload).
    effects::gl::Quad quad;
    effects::gl::CopyPass copy;
    effects::gl::RenderTarget target;
    ok = quad.Init(&err) && copy.Init(&err);
    const auto finish = [] { glFinish(); };
    stilltool::Timing effect(finish), reference(finish);
    for (int i = 0; ok && i < o.bench; ++i) {
      ok = effect.Measure([&] {
        return st_mobile_background_process_texture_and_output_buffer(
                   bg, src, w, h, dst, out.data(), ST_PIX_FMT_YUV420P) == ST_OK;
      }) && reference.Measure([&] {
        bool drawn = target.Begin(dst, w, h, &err);
        if (drawn) copy.Draw(&quad, src);
        drawn = drawn && effects::gl::ReadI420(w, h, out.data(), &err);
        target.End();
        return drawn;
      });
    }
    target.Release();
    copy.Release();
    quad.Release();
    if (!ok) fprintf(stderr, "background-still: timing failed: %s\n", err.c_str());
    if (ok) {
      printf("frame %dx%d, %d runs, renderer: %s\n", w, h, o.bench,
             reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
      effect.Print(o.background.blur ? "background blur (GL part):"
                                     : "background image (GL part):");
      reference.Print("reference copy pass + output:");
      printf("background ratio vs copy pass: %.2f\n",
             stilltool::Median(effect.wall) / stilltool::Median(reference.wall));
    }
  }
  if (ok) {
    cv::Mat result(h, w, CV_8UC3);
    libyuv::I420ToRGB24(out.data(), w, out.data() + size_t(w) * h, cw,
                        out.data() + size_t(w) * h + size_t(cw) * ch, cw, result.ptr(),
                        int(result.step[0]), w, h);
    ok = cv::imwrite(o.out, result);
    if (!ok) fprintf(stderr, "background-still: cannot write %s\n", o.out.c_str());
  }
  if (ok && !o.mask_out.empty()) {
    ok = stilltool::WriteMask(o.model, effects::I420Frame{y, u, v, w, cw, w, h}, o.frames,
                              o.mask_out, &err);
    if (!ok) fprintf(stderr, "background-still: mask: %s\n", err.c_str());
  }
  if (bg) st_mobile_background_destroy(bg);
  glDeleteTextures(1, &src);
  glDeleteTextures(1, &dst);
  return ok ? 0 : 1;
}
