// The beautify effect on the current GL context: skin smoothing, whitening and reddening inside
// each face's skin, face-shape warps driven by the key points of every face, and contrast,
// saturation and sharpening over the whole frame.
//
// Passes of one frame (h = half resolution):
//   1. picture -> h picture (whole frame when sharpening, else only the face regions);
//   2. guided filter coefficients from the h picture, then their window mean (face regions, h);
//   3. the final pass into the destination: the face shader (warp, skin mask, skin effects, tone)
//      over the face regions and the plain shader (tone only) or a copy over the rest.
#ifndef QORU_EFFECTS_BEAUTIFIER_H_
#define QORU_EFFECTS_BEAUTIFIER_H_

#include <string>

#include "effects/beauty_geometry.h"
#include "effects/gl_util.h"
#include "effects/st_mobile.h"

namespace effects {

// The settings, each 0 (none) to 1.
struct BeautifyParams {
  float redden = 0, smooth_mode = 0, smooth = 0, whiten = 0;
  float enlarge_eye = 0, shrink_face = 0, shrink_jaw = 0, contrast = 0, saturation = 0;
  float narrow_face = 0, round_eye = 0, sharpen = 0;

  bool AnySkin() const { return smooth > 0 || whiten > 0 || redden > 0; }
  bool AnyShape() const {
    return enlarge_eye > 0 || round_eye > 0 || shrink_face > 0 || narrow_face > 0 || shrink_jaw > 0;
  }
  bool AnyTone() const { return contrast > 0 || saturation > 0 || sharpen > 0; }
};

// Sets parameter `id` (ST_BEAUTIFY_*) to `value` clamped to 0..1. False, leaving *params as it
// was, for an unknown id or a value that is not a finite number.
bool SetBeautifyParam(BeautifyParams* params, int id, float value);

class Beautifier {
 public:
  // Draws `src` (width x height, RGBA) beautified into `dst` and, when `i420` is not null, writes
  // the result there as a tight I420 frame. `human` may be null. Leaves no GL error behind.
  bool Process(const BeautifyParams& params, GLuint src, int width, int height,
               const st_mobile_human_action_t* human, GLuint dst, unsigned char* i420,
               std::string* err);
  // Deletes the GL objects (needs the context that Process ran on).
  void Release();

 private:
  bool Prepare(int width, int height, std::string* err);
  GLuint Program(int index, std::string* err);
  void SkinReferences(const std::vector<FaceFrame>& faces, float refs[][3]);
  bool GuidedPasses(const BeautifyParams& p, const std::vector<FaceFrame>& faces,
                    const std::vector<PixelRect>& regions, std::string* err);
  void DrawFaceCells(const BeautifyParams& p, const std::vector<FaceFrame>& faces, float refs[][3],
                     GLuint program, const std::vector<Cell>& cells);

  int width_ = 0, height_ = 0, half_w_ = 0, half_h_ = 0;
  GLuint half_ = 0;  // the picture at half resolution
  GLuint coef_ = 0;  // guided filter coefficients
  GLuint mean_ = 0;  // their window mean
  GLuint src_ = 0;
  gl::Quad quad_;
  gl::CopyPass copy_;
  gl::RenderTarget target_;
  bool ready_ = false;
  // Programs: guided stats, guided mean, plain x2 (sharpen), face x4 (skin, sharpen).
  enum { kStats = 0, kMean, kPlain, kFace = kPlain + 2, kProgramCount = kFace + 4 };
  GLuint programs_[kProgramCount] = {};
};

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFIER_H_
