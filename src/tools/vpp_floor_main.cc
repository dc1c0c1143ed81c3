// vpp-floor WIDTHxHEIGHT FRAMES: the floor of the pre-processor's per-frame GL work, timed on a
// hidden GL context: the I420 frame converted to RGBA and uploaded into a texture, one full-frame
// textured copy pass into a second texture, read back and converted to I420, as every effect of
// the chain at least does. Prints "floor WxH median M ms p90 P ms over N frames".
#include <libyuv/convert_argb.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/usage.h"
#include "effects/gl/gl_util.h"
#include "gl3w/gl3w.h"
#include "tools/hidden_gl.h"

namespace {

int Fail(const std::string& what) {
  fprintf(stderr, "vpp-floor: %s\n", what.c_str());
  return 1;
}

}  // namespace

const char kUsage[] = "usage: vpp-floor WIDTHxHEIGHT FRAMES\n";

int main(int argc, char** argv) {
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  int w = 0, h = 0, frames = 0;
  if (argc != 3 || sscanf(argv[1], "%dx%d", &w, &h) != 2 || w < 2 || h < 2 ||
      w > ST_MOBILE_MAX_WIDTH || h > ST_MOBILE_MAX_HEIGHT || (frames = atoi(argv[2])) < 1) {
    return usage::Bad(kUsage);
  }
  stilltool::HiddenGl gl;
  std::string err;
  if (!gl.Open("vpp-floor", &err)) return Fail(err);

  // A frame with some structure (so that no stage meets only constant data).
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> i420(effects::gl::I420Size(w, h)), out(i420.size());
  for (size_t k = 0; k < i420.size(); ++k) i420[k] = static_cast<uint8_t>((k * 7 + k / w) & 255);
  const uint8_t* y = i420.data();
  const uint8_t* u = y + static_cast<size_t>(w) * h;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);

  GLuint src = 0, dst = 0;
  effects::gl::Quad quad;
  effects::gl::CopyPass copy;
  effects::gl::RenderTarget target;
  if (!effects::gl::UploadTexture(w, h, nullptr, &src, &err) ||
      !effects::gl::UploadTexture(w, h, nullptr, &dst, &err) || !quad.Init(&err) ||
      !copy.Init(&err)) {
    return Fail(err);
  }
  std::vector<double> ms;
  for (int i = 0; i < frames + 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    libyuv::I420ToABGR(y, w, u, cw, v, cw, rgba.data(), w * 4, w, h);
    glBindTexture(GL_TEXTURE_2D, src);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!target.Begin(dst, w, h, &err)) return Fail(err);
    copy.Draw(&quad, src);
    if (!effects::gl::ReadI420(w, h, out.data(), &err)) return Fail(err);
    target.End();
    double t =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i >= 3) ms.push_back(t);  // the first frames warm the driver up
  }
  std::sort(ms.begin(), ms.end());
  printf("floor %dx%d median %.2f ms p90 %.2f ms over %d frames\n", w, h, ms[ms.size() / 2],
         ms[ms.size() * 9 / 10], frames);
  target.Release();
  copy.Release();
  quad.Release();
  effects::gl::DeleteTexture(&src);
  effects::gl::DeleteTexture(&dst);
  return 0;
}
