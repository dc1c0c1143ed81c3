// st_mobile_human_action_*: face detection on the frames the engine hands in, followed over time.
#include <atomic>
#include <memory>
#include <new>
#include <opencv2/core/utility.hpp>
#include <string>
#include <vector>

#include "effects/api/handles.h"
#include "effects/io/zip_package.h"
#include "effects/st_mobile.h"
#include "effects/vision/face_detector.h"
#include "effects/vision/face_tracker.h"
#include "platform/file_info.h"

namespace effects {

// st_mobile_set_sse_only's flag (st_mobile_common.cc).
extern std::atomic<bool> g_sse_only;

namespace {

// The face model holds a network of about 0.5 MB and a cascade of about 0.25 MB.
ZipLimits FaceModelLimits() {
  ZipLimits limits;
  limits.max_entries = 16;
  limits.max_entry_bytes = 16u << 20;
  limits.max_total_bytes = 32u << 20;
  return limits;
}

// Strides beyond this are refused: no real frame has rows that long, and it keeps every offset
// far from overflowing.
constexpr int kMaxStride = 4 * ST_MOBILE_MAX_WIDTH;

class HumanAction : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kHumanAction;
  HumanAction() : HandleObject(kKind) {}

  FaceDetector detector;
  FaceTracker tracker;
  std::vector<DetectedFace> faces;
  std::vector<st_rectf_t> followed;
};

// Loads the entry that manifest key `key` names into the detector with `load`. Missing key or
// entry, or a load failure: false. A key of the wrong type makes the manifest damaged (*bad).
template <typename Load>
bool LoadEntry(const ZipPackage& package, const Json::Value& manifest, const char* key, bool* bad,
               Load load, std::string* err) {
  const Json::Value& name = manifest[key];
  if (name.isNull()) {
    *err = std::string("no \"") + key + "\" in the manifest";
    return false;
  }
  if (!name.isString()) {
    *bad = true;
    *err = std::string("\"") + key + "\" is not a string";
    return false;
  }
  const std::string* bytes = package.Find(name.asString());
  if (!bytes) {
    *err = "no entry " + name.asString();
    return false;
  }
  return load(*bytes, err);
}

constexpr char kCreate[] = "st_mobile_human_action_create";

st_result_t Create(const char* model_path, st_handle_t* handle) {
  ZipPackage package;
  std::string err;
  Json::Value manifest;
  st_result_t rc = package.Open(model_path, FaceModelLimits(), &err);
  if (rc == ST_OK) rc = ReadManifest(package, "qoru-face-model", &manifest, &err);
  if (rc != ST_OK) {
    LogError(kCreate, std::string(model_path) + ": " + err);
    return rc;
  }

  // OpenCV (the cascade's picture scaling) picks AVX/FMA kernels by itself where the processor
  // has them; after st_mobile_set_sse_only(1) it is told not to (process-wide, as the call
  // means), and then runs its baseline SSE code. The networks' kernels follow the flag at once.
  if (g_sse_only) cv::setUseOptimized(false);

  auto object = std::make_shared<HumanAction>();
  bool bad = false;
  // The network first; the cascade only when the network cannot be used.
  std::string network_err, cascade_err;
  bool ready = LoadEntry(
      package, manifest, "detector", &bad,
      [&](const std::string& b, std::string* e) { return object->detector.LoadNetwork(b, e); },
      &network_err);
  if (!ready && !bad) {
    ready = LoadEntry(
        package, manifest, "fallback", &bad,
        [&](const std::string& b, std::string* e) { return object->detector.LoadCascade(b, e); },
        &cascade_err);
    // Worth knowing even when the cascade stands in: detection is then far weaker.
    if (ready) LogError(kCreate, std::string(model_path) + ": network not used: " + network_err);
  }
  if (bad || !ready) {
    LogError(kCreate, std::string(model_path) + ": " + network_err +
                          (cascade_err.empty() ? "" : "; " + cascade_err));
    return ST_E_INVALID_FILE;
  }
  *handle = RegisterHandle(std::move(object));
  return ST_OK;
}

}  // namespace
}  // namespace effects

using effects::HumanAction;

extern "C" st_result_t st_mobile_human_action_create(const char* model_path, unsigned int config,
                                                     st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = nullptr;
  if (!model_path || !*model_path) return ST_E_INVALIDARG;
  try {
    return effects::Create(model_path, handle);
  } catch (const std::bad_alloc&) {
    return ST_E_OUTOFMEMORY;
  } catch (...) {
    return ST_E_FAIL;
  }
}

extern "C" st_result_t st_mobile_human_action_add_sub_model(st_handle_t handle,
                                                            const char* model_path) {
  std::shared_ptr<HumanAction> object;
  st_result_t rc = effects::Lookup(handle, &object);
  if (rc != ST_OK) return rc;
  if (!model_path || !*model_path) return ST_E_INVALIDARG;
  // Our detector needs no extra model; the file is only checked to be there and readable, so
  // that a broken installation still shows. Opened once and checked as opened: a FIFO would
  // block a plain open.
  platform::RegularFile file;
  return file.Open(model_path, platform::RegularFile::Links::kRefuse, nullptr)
             ? ST_OK
             : ST_E_FILE_NOT_FOUND;
}

extern "C" st_result_t st_mobile_human_action_detect(st_handle_t handle, const unsigned char* image,
                                                     int pixel_format, int width, int height,
                                                     int stride, int orientation,
                                                     uint64_t detect_config,
                                                     st_mobile_human_action_t* result) {
  if (result) *result = st_mobile_human_action_t{};
  std::shared_ptr<HumanAction> object;
  st_result_t rc = effects::Lookup(handle, &object);
  if (rc != ST_OK) return rc;
  if (!image || !result || pixel_format != ST_PIX_FMT_YUV420P || orientation != 0 || width <= 0 ||
      height <= 0 || stride < width || stride > effects::kMaxStride)
    return ST_E_INVALIDARG;
  if (width > ST_MOBILE_MAX_WIDTH || height > ST_MOBILE_MAX_HEIGHT) return ST_E_UNSUPPORTED;

  std::lock_guard<std::mutex> lock(object->mutex());
  if (!(detect_config & ST_MOBILE_FACE_DETECT)) {
    // Nothing asked for, nothing computed; faces are followed afresh when asked for again.
    object->tracker.Reset();
    return ST_OK;
  }
  effects::I420Frame frame = effects::OneStrideFrame(image, width, height, stride);
  try {
    std::string err;
    object->tracker.Boxes(width, height, &object->followed);
    if (!object->detector.DetectVideo(frame, object->followed, &object->faces, &err)) {
      object->tracker.Reset();
      effects::LogError("st_mobile_human_action_detect", err);
      return ST_E_FAIL;
    }
    object->tracker.Update(object->faces, width, height, result);
  } catch (const std::bad_alloc&) {
    *result = st_mobile_human_action_t{};
    return ST_E_OUTOFMEMORY;
  }
  result->detected = ST_MOBILE_FACE_DETECT;
  return ST_OK;
}

extern "C" st_result_t st_mobile_human_action_destroy(st_handle_t handle) {
  std::shared_ptr<HumanAction> object;
  return effects::Unregister(handle, &object);
}
