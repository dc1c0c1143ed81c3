// The background effect (st_mobile_background.h) as a step of the chain (effect_chain.h): its
// GL side runs first in a chain call, and the steps after it take its picture.
#ifndef QORU_EFFECTS_API_BACKGROUND_STEP_H_
#define QORU_EFFECTS_API_BACKGROUND_STEP_H_

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effects/api/effect_steps.h"
#include "effects/background/background_image.h"
#include "effects/background/background_tiles.h"
#include "effects/gl/program.h"
#include "effects/st_mobile_background.h"
#include "effects/vision/person_matte.h"
#include "effects/vision/person_segmenter.h"

namespace effects {

class BackgroundStep : public EffectStep {
 public:
  static constexpr HandleKind kKind = HandleKind::kBackground;
  BackgroundStep() : EffectStep(kKind, "st_mobile_background_process_texture_and_output_buffer") {}

  // Segmentation (any thread). The segmenter runs under its own lock, so that a frame drawn
  // meanwhile (which takes mutex() for a moment, to pick the newest matte up) does not wait.
  std::mutex segment_mutex;
  PersonSegmenter segmenter;   // under segment_mutex
  Matte next_matte;            // being made, under segment_mutex
  MatteScratch matte_scratch;  // under segment_mutex
  Matte matte;                 // the newest, under mutex()
  bool matte_changed = false;  // under mutex()

  // Settings (any thread).
  std::atomic<int> mode{ST_BACKGROUND_MODE_BLUR};
  std::atomic<float> strength{0.7f};
  PendingValue<RgbaImage> image;

  // Sigma of the blur in frame pixels: 2 (hardly any) to 32 (nothing recognisable). Beyond
  // kEighthAbove pixels the blur runs at an eighth of the resolution, from the picture that
  // comes with the matte (BackgroundEighth) when it was made for a frame of this size; two rounds
  // of the 9-tap kernel when one would space its taps too far apart. When the matte also brings
  // that picture blurred for the strength in force (BlurEighth), it is only uploaded.
  static float BlurSigma(float strength) { return 2.0f + 30.0f * std::clamp(strength, 0.0f, 1.0f); }
  static constexpr float kEighthAbove = 8.0f;

  // GL side (under gl_mutex()).
  bool Prepare(std::string* err) override;
  void ReleaseGl() override;
  // Draws the frame with its background into `dst` (both width x height); target() is free
  // again afterwards.
  bool Draw(GLuint src, int width, int height, GLuint dst, std::string* err);
  // A texture of the frame's size of the step's own, for its picture when other steps follow.
  bool Scratch(int width, int height, GLuint* texture, std::string* err);
  // After Draw: the tiles that are a strong blur's background all around (the tile and its eight
  // neighbours), where the picture holds no detail for sharpening; empty for pictures and weak
  // blurs.
  const FlatTiles& flat() const { return flat_; }

 private:
  // The programs (gl/program.h), all built by InitGl.
  enum class Program { kDown, kDown8, kBlur, kBlurLast, kBack, kBackCover, kEdge, kEdgeCover };
  struct Pass {
    GLuint id = 0;
    GLint rect = -1, texel = -1, step = -1, cover = -1;
  };

  bool InitGl(std::string* err);
  bool TakeMatte(std::string* err);
  bool Blur(GLuint src, int width, int height, std::string* err);
  bool Draw(const Pass& pass, GLuint texture, int w, int h, std::string* err);
  void DrawTiles(const Pass& pass, const std::vector<float>& corners);

  std::shared_ptr<const RgbaImage> active_image_;
  cv::Mat kinds_;           // the kinds of the matte in the texture
  cv::Mat eighth_image_;    // its strong blur's picture, for a frame of eighth_for_
  cv::Mat eighth_blurred_;  // and that picture blurred for eighth_sigma_
  float eighth_sigma_ = 0;
  cv::Size eighth_for_;
  gl::ProgramCache<Program, Pass> programs_;
  const Pass *down_ = nullptr, *down8_ = nullptr, *blur_ = nullptr, *blur_last_ = nullptr;
  const Pass* back_[2] = {nullptr, nullptr};  // [1]: through the cover transform (pictures)
  const Pass* edge_[2] = {nullptr, nullptr};
  GLuint matte_tex_ = 0, quarter_[2] = {0, 0}, eighth_[2] = {0, 0}, image_tex_ = 0;
  GLuint back_tex_ = 0;  // quarter_[0] or eighth_[0], the last blur
  GLuint scratch_ = 0;
  GLuint tiles_buffer_ = 0;
  int quarter_w_ = 0, quarter_h_ = 0, eighth_w_ = 0, eighth_h_ = 0, scratch_w_ = 0, scratch_h_ = 0;
  TileRuns runs_;  // this frame's tiles
  FlatTiles flat_;
  gl::Quad quad_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_API_BACKGROUND_STEP_H_
