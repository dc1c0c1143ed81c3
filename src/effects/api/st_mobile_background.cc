// st_mobile_background_*: the person kept, the background blurred or replaced. The mask comes
// from PersonSegmenter (CPU, a 256-pixel network) and is turned into a matte there too (a guided
// filter at the mask's resolution, person_matte.h), so that the GPU evaluates the outline at every
// pixel from that pixel's own brightness: hair and shoulders keep the frame's edges. The blur runs
// at a quarter or an eighth of the resolution on the background alone (weighted by 1 - person),
// so the person's colours do not bleed into it as a halo.
//
// The frame is drawn in tiles classed by the matte: tiles all person are the driver's copy of the
// frame, tiles all background the background alone (one texture read), and only the tiles along
// the outline mix the two. On a software rasteriser that is most of the saving: a pass costs what
// its pixels read.
#include "effects/st_mobile_background.h"

#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <string>

#include "effects/api/background_step.h"
#include "effects/api/effect_chain.h"
#include "effects/api/handles.h"
#include "effects/background/background_image.h"
#include "effects/vision/person_matte.h"
#include "effects/vision/person_segmenter.h"
#include "platform/file_info.h"

namespace effects {
namespace {

constexpr int kMaxStride = 4 * ST_MOBILE_MAX_WIDTH;
constexpr size_t kMaxImageFileBytes = 64u << 20;
static_assert(kBackgroundMaxSide == ST_BACKGROUND_MAX_SIDE);

// Opened once and read from that descriptor (a FIFO swapped in after a check would block the
// caller's thread for good); a symbolic link in place of the picture is refused.
st_result_t ReadImage(const char* path, RgbaImage* image, std::string* err) {
  std::string bytes;
  bool opened = false;
  if (!platform::ReadRegularFile(path, kMaxImageFileBytes + 1, &bytes, &opened, err,
                                 platform::RegularFile::Links::kRefuse)) {
    return opened ? ST_E_INVALID_FILE : ST_E_FILE_NOT_FOUND;
  }
  if (bytes.size() > kMaxImageFileBytes) {
    *err = std::string(path) + ": larger than 64 MiB";
    return ST_E_INVALID_FILE;
  }
  if (!DecodeBackgroundImage(bytes, image, err)) {
    *err = std::string(path) + ": " + *err;
    return ST_E_INVALID_FILE;
  }
  return ST_OK;
}

}  // namespace
}  // namespace effects

using effects::BackgroundStep;

extern "C" st_result_t st_mobile_background_create(const char* model_path, st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = nullptr;
  if (!model_path || !*model_path) return ST_E_INVALIDARG;
  try {
    auto object = std::make_shared<BackgroundStep>();
    std::string err;
    st_result_t rc = object->segmenter.LoadModelFile(model_path, &err);
    if (rc != ST_OK) {
      effects::LogError("st_mobile_background_create", err);
      return rc;
    }
    *handle = effects::RegisterHandle(std::move(object));
    return ST_OK;
  } catch (const std::bad_alloc&) {
    return ST_E_OUTOFMEMORY;
  } catch (...) {
    return ST_E_FAIL;
  }
}

extern "C" st_result_t st_mobile_background_set_mode(st_handle_t handle, int mode) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (mode != ST_BACKGROUND_MODE_BLUR && mode != ST_BACKGROUND_MODE_IMAGE) return ST_E_INVALIDARG;
  b->mode = mode;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_set_blur_strength(st_handle_t handle, float strength) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (!(strength >= 0.0f && strength <= 1.0f)) return ST_E_INVALIDARG;
  b->strength = strength;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_set_image(st_handle_t handle, const char* path) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  return rc != ST_OK ? rc
                     : b->image.Load(path, "st_mobile_background_set_image", effects::ReadImage);
}

extern "C" st_result_t st_mobile_background_segment(st_handle_t handle, const unsigned char* image,
                                                    int pixel_format, int width, int height,
                                                    int stride) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (!image || pixel_format != ST_PIX_FMT_YUV420P || width <= 0 || height <= 0 || stride < width ||
      stride > effects::kMaxStride)
    return ST_E_INVALIDARG;
  if (width > ST_MOBILE_MAX_WIDTH || height > ST_MOBILE_MAX_HEIGHT) return ST_E_UNSUPPORTED;
  effects::I420Frame frame = effects::OneStrideFrame(image, width, height, stride);
  try {
    {
      std::lock_guard<std::mutex> lock(b->segment_mutex);
      std::string err;
      cv::Mat mask, guide, rgb;
      if (!b->segmenter.Segment(frame, &mask, &err, &guide, &rgb)) {
        effects::LogError("st_mobile_background_segment", err);
        return ST_E_FAIL;
      }
      effects::Matte& next = b->next_matte;
      effects::ComputeMatte(mask, guide, &next, &b->matte_scratch);
      // A strong blur's picture comes with the matte, blurred: the GPU only draws it.
      next.eighth.release();
      next.eighth_blurred.release();
      next.width = width;
      next.height = height;
      const float sigma = effects::BackgroundStep::BlurSigma(b->strength);
      if (b->mode == ST_BACKGROUND_MODE_BLUR && sigma > effects::BackgroundStep::kEighthAbove) {
        effects::BackgroundEighth(next, rgb, width, height, &next.eighth, &b->matte_scratch);
        effects::BlurEighth(next.eighth, sigma, &next.eighth_blurred, &b->matte_scratch);
        next.eighth_sigma = sigma;
      }
      // The two mattes trade places: the next one is made in the pictures of the one before.
      std::lock_guard<std::mutex> matte_lock(b->mutex());
      std::swap(b->matte, b->next_matte);
      b->matte_changed = true;
    }
  } catch (const std::bad_alloc&) {
    return ST_E_OUTOFMEMORY;
  } catch (const cv::Exception& e) {
    effects::LogError("st_mobile_background_segment", e.what());
    return ST_E_FAIL;
  }
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_process_texture_and_output_buffer(
    st_handle_t handle, unsigned int src_texture, int width, int height, unsigned int dst_texture,
    unsigned char* output, int output_format) {
  return effects::RunOneStep(ST_MOBILE_STEP_BACKGROUND, handle, src_texture, width, height, nullptr,
                             dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_background_destroy(st_handle_t handle) {
  return effects::DestroyHandle<BackgroundStep>(handle);
}
