// The beautify effect on the current GL context: skin smoothing, whitening and reddening inside
// each face's skin, face-shape warps driven by the key points of every face, and contrast,
// saturation and sharpening over the whole frame.
//
// Passes of one frame (h = half resolution):
//   1. picture -> h picture where it is read: for sharpening the whole frame, or, when the
//      caller marks parts flat, all but those (a bilinear tap kept) and the face regions as far
//      as their warps move a sample; always the skin regions (each face's skin ellipse grown by
//      the guided filter's reach);
//   2. guided filter coefficients from the h picture, then their window mean (skin regions, h);
//   3. the final pass into the destination: the face shader (warp, skin mask, skin effects, tone)
//      over the face regions and the plain shader (tone and sharpening) or a copy over the rest;
//      the plain shader without sharpening where the caller marks the picture flat. When the
//      filter runs in the same chain, both end with its lookup, so the filter costs no pass.
// The face shader is built once per number of faces (1 to kMaxFaces) the first time a frame has
// that many: its loops over the faces then have a constant count. The final shaders leave
// contrast and saturation out (a variant of their own) while both settings are 0.
#ifndef QORU_EFFECTS_BEAUTIFY_BEAUTIFIER_H_
#define QORU_EFFECTS_BEAUTIFY_BEAUTIFIER_H_

#include <string>
#include <vector>

#include "effects/beautify/beautifier_shaders.h"
#include "effects/beautify/beautify_settings.h"
#include "effects/beautify/beauty_geometry.h"
#include "effects/filter/lut_pass.h"
#include "effects/gl/gl_util.h"
#include "effects/gl/program.h"
#include "effects/st_mobile.h"

namespace effects {

// A linked program of the beautifier and the locations of its inputs, looked up once after
// linking; the fields a pass does not have stay -1.
struct BeautifyProgram {
  GLuint id = 0;
  GLint rect = -1;
  // Guided filter passes.
  GLint step = -1, eps = -1;
  // Face pass: the faces, each as arrays of kMaxFaces entries.
  GLint size = -1, eye_mid = -1, along = -1, down = -1, eye_dist = -1, mouth_dist = -1,
        half_width = -1, skin_ref = -1, eyes = -1;
  // Final passes: one per setting of the table that the pass reads.
  GLint settings[kBeautifySettingCount];
  LutUniforms lut;

  BeautifyProgram() {
    for (GLint& s : settings) s = -1;
  }
};

// Builds the program of `key` (gl/program.h) and finds every input it must have; false with the
// reason (a compile error, or the name of a missing uniform).
bool BuildBeautifyProgram(const BeautifyProgramKey& key, BeautifyProgram* out, std::string* err);

class Beautifier {
 public:
  // Draws `src` (width x height, RGBA) beautified into `dst`, ending with the lookup of `lut`
  // when it is not null. `human` may be null. Where `flat` (may be null) marks the picture flat,
  // outside the faces, sharpening is left out (it would change nothing there). Leaves no GL
  // error behind.
  bool Process(const BeautifyParams& params, GLuint src, int width, int height,
               const st_mobile_human_action_t* human, GLuint dst, const LutStage* lut,
               std::string* err, const FlatTiles* flat = nullptr);
  // Deletes the GL objects (needs the context that Process ran on).
  void Release();

 private:
  bool Prepare(int width, int height, std::string* err);
  const BeautifyProgram* Program(const BeautifyProgramKey& key, std::string* err);
  void SkinReferences(const std::vector<FaceFrame>& faces, float refs[][3]);
  bool GuidedPasses(const BeautifyParams& p, const std::vector<FaceFrame>& faces,
                    const std::vector<PixelRect>& regions, std::string* err);
  void SetSettings(const BeautifyProgram& program, const BeautifyParams& p);
  void DrawFaceCells(const BeautifyParams& p, const std::vector<FaceFrame>& faces, float refs[][3],
                     const BeautifyProgram& program, const std::vector<Cell>& cells);

  int width_ = 0, height_ = 0, half_w_ = 0, half_h_ = 0;
  GLuint half_ = 0;  // the picture at half resolution
  GLuint coef_ = 0;  // guided filter coefficients
  GLuint mean_ = 0;  // their window mean
  GLuint src_ = 0;
  gl::Quad quad_;
  gl::CopyPass copy_;
  gl::RenderTarget target_;
  bool ready_ = false;
  gl::ProgramCache<BeautifyProgramKey, BeautifyProgram> programs_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFY_BEAUTIFIER_H_
