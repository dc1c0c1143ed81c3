#include "effects/vision/face_detector.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/nn/onnx_net.h"
#include "effects/vision/blazeface.h"
#include "effects/vision/lbp_cascade.h"

namespace effects {
namespace {

using blazeface::kAnchors0;
using blazeface::kAnchors1;
using blazeface::kInputSize;
using blazeface::kRegressors;
using blazeface::Tile;
using blazeface::WeightedMerge;

// A face not followed yet must be surer than blazeface::kScoreThreshold: patterns such as two stars
// of a flag reach 0.65 when looked at closely, real faces 0.9.
constexpr float kNewFaceScore = 0.75f;

// Video: a face found before is looked for in a crop this many times its box (the face then
// fills about half the input); while faces are followed, the frame is searched for new ones
// every kSearchInterval frames. A coarse find narrower than kRefineBelow input
// pixels is looked at again in such a crop.
constexpr float kRefineZoom = 2.2f;
constexpr float kRefineMinSide = 32;
constexpr float kRefineBelow = 40;
constexpr unsigned kSearchInterval = 4;
constexpr float kCropSlack = 0.08f;

// The cascade runs on a grey copy at most this wide: the trade-off between the smallest face it
// finds and its time (about 12 ms at 720p). Its window is 45 pixels, so at 1280x720 it finds
// faces from about 180 pixels wide, the size of a face at a desk.
constexpr int kCascadeWidth = 320;
constexpr int kCascadeMinFace = 45;

// The only payloads loaded: the network the bootstrap fetches and the cascade the build packed,
// the files the detector's thresholds, crops and point fractions were tuned on. (Our readers
// refuse damaged files with a reason; OpenCV's cascade reader, which the library used before,
// crashed on some.)
constexpr char kNetworkSha256[] =
    "d388b1cf8a5f6f1af2b3f4c14f6d0f138bab970cd618cccd12dddb7484e82e51";
constexpr char kCascadeSha256[] = QORU_LBP_CASCADE_SHA256;

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Key points guessed from a cascade box, as fractions of its width and height, and the margins
// that turn the cascade's box (brows to chin) into the network's (forehead to below the chin,
// ear to ear), so that stickers sized by the face box keep their size whichever detector runs.
// Measured once on the astronaut against the network's points and box.
struct Fraction {
  float x, y;
};
constexpr Fraction kEstimatedPoints[ST_MOBILE_FACE_POINTS] = {
    {0.25f, 0.245f},  // right eye (image left)
    {0.77f, 0.245f},  // left eye
    {0.51f, 0.57f},   // nose tip
    {0.50f, 0.83f},   // mouth
    {-0.06f, 0.35f},  // right ear
    {1.06f, 0.35f},   // left ear
};
constexpr float kCascadeMarginX = 0.14f, kCascadeMarginTop = 0.12f, kCascadeMarginBottom = 0.17f;

// One letterboxed run on a square-ish frame. A wider or taller frame is covered by two
// overlapping tiles: letterboxing a 16:9 frame into 128x128 would leave a face of a fifth of the
// frame height about 14 input pixels wide, below what the network finds reliably, and two
// side-by-side faces would both be missed.
std::vector<Tile> TilesFor(int width, int height) {
  bool wide = width >= height;
  int lng = wide ? width : height, shrt = wide ? height : width;
  if (lng * 4 <= shrt * 5) return {{0, 0, width, height, false, false, false, false}};
  // Tiles of at least the short side (square) and together covering the long side; starts even
  // so that the chroma planes stay aligned with the luma.
  int len = std::max(shrt, (lng + 1) / 2);
  int second = (lng - len) & ~1;
  if (wide)
    return {{0, 0, len, height, false, false, true, false},
            {second, 0, width - second, height, true, false, false, false}};
  return {{0, 0, width, len, false, false, false, true},
          {0, second, width, height - second, false, true, false, false}};
}

}  // namespace

float BoxIoU(const st_rectf_t& a, const st_rectf_t& b) {
  float iw = std::min(a.right, b.right) - std::max(a.left, b.left);
  float ih = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (!(iw > 0 && ih > 0)) return 0;
  float inter = iw * ih;
  float area_a = (a.right - a.left) * (a.bottom - a.top);
  float area_b = (b.right - b.left) * (b.bottom - b.top);
  float uni = area_a + area_b - inter;
  return uni > 0 ? inter / uni : 0;
}

struct FaceDetector::Impl {
  NetPlan net;
  bool has_net = false;
  // Which output holds what: scores and regressors of the 16x16 and the 8x8 grid.
  int out_scores0 = -1, out_scores1 = -1, out_regs0 = -1, out_regs1 = -1;
  std::vector<blazeface::Anchor> anchors = blazeface::MakeAnchors();

  LbpCascade cascade;
  bool has_cascade = false;

  // Scratch buffers, kept between frames to avoid allocating on every call.
  std::vector<uint8_t> small_i420;
  cv::Mat rgb = cv::Mat(kInputSize, kInputSize, CV_8UC3);
  cv::Mat blob = cv::Mat(kInputSize, kInputSize, CV_32FC3);  // the network's NHWC input
  cv::Mat grey;

  bool MapOutputs(std::string* err);
  bool RunTile(const I420Frame& f, const Tile& t, std::vector<DetectedFace>* candidates);
  bool Refine(const I420Frame& f, const st_rectf_t& seed, DetectedFace* face);
  // `tracked` null: a full search of the frame. Otherwise video: the boxes followed so far are
  // looked for again and a share of the search runs.
  bool RunNetwork(const I420Frame& f, const std::vector<st_rectf_t>* tracked,
                  std::vector<DetectedFace>* faces);
  unsigned frame_counter = 0, search_counter = 0;
  unsigned empty_searches = 0;  // video frames in a row with nobody followed and nobody found
  int last_width = 0, last_height = 0;
  std::vector<Tile> crops, last_crops;  // the crops of this and of the last video frame
  void RunCascade(const I420Frame& f, std::vector<DetectedFace>* faces);
};

FaceDetector::FaceDetector() : impl_(new Impl) {}

FaceDetector::~FaceDetector() = default;

bool FaceDetector::has_network() const { return impl_->has_net; }
bool FaceDetector::has_cascade() const { return impl_->has_cascade; }

bool FaceDetector::Impl::MapOutputs(std::string* err) {
  out_scores0 = out_scores1 = out_regs0 = out_regs1 = -1;
  const int count = net.output_count();
  // The graph flattens each head to anchors x values; the plan gives the same values as the
  // head's NHWC tensor, so the outputs are told apart by their number of values.
  for (int i = 0; i < count && count == 4; ++i) {
    const TensorShape& s = net.output_shape(i);
    const int64_t n = int64_t(s.height) * s.width * s.channels;
    int* slot = nullptr;
    if (n == kAnchors0) slot = &out_scores0;
    if (n == kAnchors1) slot = &out_scores1;
    if (n == int64_t(kAnchors0) * kRegressors) slot = &out_regs0;
    if (n == int64_t(kAnchors1) * kRegressors) slot = &out_regs1;
    if (!slot || *slot != -1) break;
    *slot = i;
  }
  if (out_scores0 < 0 || out_scores1 < 0 || out_regs0 < 0 || out_regs1 < 0) {
    *err = "the network's outputs are not BlazeFace's (512, 384, 512x16 and 384x16 values)";
    return false;
  }
  return true;
}

bool FaceDetector::LoadNetwork(const std::string& onnx, std::string* err) {
  Impl& d = *impl_;
  d.has_net = false;
  if (onnx.empty()) {
    *err = "the network file is empty";
    return false;
  }
  if (Sha256Hex(onnx) != kNetworkSha256) {
    *err = "the network is not BlazeFace short-range (SHA-256 differs): damaged or replaced";
    return false;
  }
  if (!ReadOnnxNet(onnx, TensorShape{kInputSize, kInputSize, 3}, &d.net, err) ||
      !d.MapOutputs(err)) {
    d.net.Clear();
    return false;
  }
  d.has_net = true;
  return true;
}

bool FaceDetector::LoadCascade(const std::string& xml, std::string* err) {
  Impl& d = *impl_;
  d.has_cascade = false;
  if (xml.empty()) {
    *err = "the cascade file is empty";
    return false;
  }
  if (Sha256Hex(xml) != kCascadeSha256) {
    *err = "the cascade is not lbpcascade_frontalface_improved.xml (SHA-256 differs)";
    return false;
  }
  if (!d.cascade.Load(xml, err)) return false;
  d.has_cascade = true;
  return true;
}

bool FaceDetector::Impl::RunTile(const I420Frame& f, const Tile& t,
                                 std::vector<DetectedFace>* candidates) {
  // Letterbox: the tile scaled to fit the input with its aspect kept, centred on black.
  const blazeface::Letterbox box = blazeface::LetterboxFor(t);
  int sw = box.width, sh = box.height, pad_x = box.pad_x, pad_y = box.pad_y;
  int cw = (sw + 1) / 2, ch = (sh + 1) / 2;
  small_i420.resize(size_t(sw) * sh + 2 * size_t(cw) * ch);
  uint8_t* sy = small_i420.data();
  uint8_t* su = sy + size_t(sw) * sh;
  uint8_t* sv = su + size_t(cw) * ch;
  size_t y_off = size_t(t.y) * f.y_stride + t.x;
  size_t uv_off = size_t(t.y / 2) * f.uv_stride + t.x / 2;
  if (libyuv::I420Scale(f.y + y_off, f.y_stride, f.u + uv_off, f.uv_stride, f.v + uv_off,
                        f.uv_stride, t.width, t.height, sy, sw, su, cw, sv, cw, sw, sh,
                        libyuv::kFilterBox) != 0)
    return false;
  rgb.setTo(0);
  // libyuv's "RAW" is R, G, B in memory: the channel order the network wants.
  if (libyuv::I420ToRAW(sy, sw, su, cw, sv, cw, rgb.ptr(pad_y, pad_x), int(rgb.step[0]), sw, sh) !=
      0)
    return false;
  rgb.convertTo(blob, CV_32F, 2.0 / 255.0, -1.0);

  net.Run(blob.ptr<float>());
  blazeface::Answer answer = {{net.Output(out_scores0), net.Output(out_scores1)},
                              {net.Output(out_regs0), net.Output(out_regs1)}};
  blazeface::Decode(answer, anchors, t, box, candidates);
  return true;
}

bool FaceDetector::Impl::Refine(const I420Frame& f, const st_rectf_t& seed, DetectedFace* face) {
  float w = seed.right - seed.left, h = seed.bottom - seed.top;
  if (!(w > 0 && h > 0) || !std::isfinite(w + h + seed.left + seed.top)) return false;
  float cx = (seed.left + seed.right) / 2, cy = (seed.top + seed.bottom) / 2;
  float side = std::max(kRefineMinSide, kRefineZoom * std::max(w, h));
  int tw = int(std::min<float>(side, f.width)), th = int(std::min<float>(side, f.height));
  int tx = std::clamp(int(cx - tw / 2.0f), 0, f.width - tw) & ~1;
  int ty = std::clamp(int(cy - th / 2.0f), 0, f.height - th) & ~1;
  Tile t = {tx, ty, tw, th, false, false, false, false};
  // The network's answer shifts a little with the crop. A crop of the last frame that still
  // suits this face (centre and size within kCropSlack of its side) is used again, so that a
  // still face is seen through the same crop and its points do not jitter from crop to crop.
  for (const Tile& old : last_crops) {
    float slack = kCropSlack * old.width;
    if (std::fabs(old.x + old.width / 2.0f - (tx + tw / 2.0f)) < slack &&
        std::fabs(old.y + old.height / 2.0f - (ty + th / 2.0f)) < slack &&
        std::abs(old.width - tw) < slack && std::abs(old.height - th) < slack) {
      t = old;
      break;
    }
  }
  crops.push_back(t);
  std::vector<DetectedFace> candidates;
  if (!RunTile(f, t, &candidates)) return false;
  std::vector<DetectedFace> merged = WeightedMerge(std::move(candidates), ST_MOBILE_MAX_FACES);
  float best = 0;
  bool found = false;
  for (const DetectedFace& m : merged) {
    float iou = BoxIoU(m.rect, seed);
    if (SameFace(iou) && (!found || iou > best)) {
      best = iou;
      *face = m;
      found = true;
    }
  }
  return found;
}

bool FaceDetector::Impl::RunNetwork(const I420Frame& f, const std::vector<st_rectf_t>* tracked,
                                    std::vector<DetectedFace>* faces) {
  faces->clear();
  std::vector<Tile> tiles = TilesFor(f.width, f.height);
  std::vector<DetectedFace> coarse;
  bool new_size = f.width != last_width || f.height != last_height;
  last_width = f.width;
  last_height = f.height;
  if (!tracked || (tracked->empty() && (new_size || !empty_searches))) {
    // A still picture, the first frame of a video, or the first without faces: the whole frame
    // is searched.
    for (const Tile& t : tiles)
      if (!RunTile(f, t, &coarse)) return false;
  } else if (tracked->empty()) {
    // Nobody in view for a while: one tile per frame, in turn, so that an empty scene costs one
    // run per frame and a face that comes in is found within as many frames as there are tiles.
    const Tile& t = tiles[search_counter++ % tiles.size()];
    if (!RunTile(f, t, &coarse)) return false;
  } else if (frame_counter % kSearchInterval == 0) {
    // Faces followed: new ones are searched for one tile at a time, every few frames, so that a
    // frame costs at most one search run besides one run per followed face.
    const Tile& t = tiles[search_counter++ % tiles.size()];
    if (!RunTile(f, t, &coarse)) return false;
  }
  ++frame_counter;
  last_crops.swap(crops);
  crops.clear();
  if (!tracked) last_crops.clear();
  coarse = WeightedMerge(std::move(coarse), ST_MOBILE_MAX_FACES);

  // Faces followed from the last frame are looked for again near where they were.
  if (tracked) {
    for (const st_rectf_t& box : *tracked) {
      DetectedFace face;
      if (faces->size() < ST_MOBILE_MAX_FACES && Refine(f, box, &face)) faces->push_back(face);
    }
  }
  float long_side = float(std::max(tiles[0].width, tiles[0].height));
  for (const DetectedFace& c : coarse) {
    bool known = false;
    for (const DetectedFace& k : *faces) known = known || SameFace(BoxIoU(k.rect, c.rect));
    if (known || faces->size() >= ST_MOBILE_MAX_FACES) continue;
    // A face that filled few input pixels is placed coarsely: a second run on a crop around it
    // sees it several times larger.
    float input_width = (c.rect.right - c.rect.left) * kInputSize / long_side;
    DetectedFace face = c;
    if (input_width < kRefineBelow && !Refine(f, c.rect, &face)) continue;
    if (face.score >= kNewFaceScore) faces->push_back(face);
  }
  // Two followed faces that ran into each other become one.
  *faces = WeightedMerge(std::move(*faces), ST_MOBILE_MAX_FACES);
  empty_searches = tracked && tracked->empty() && faces->empty() ? empty_searches + 1 : 0;
  return true;
}

void FaceDetector::Impl::RunCascade(const I420Frame& f, std::vector<DetectedFace>* faces) {
  faces->clear();
  // The cascade works on brightness only: the Y plane, scaled down for speed.
  int gw = std::min(f.width, kCascadeWidth);
  int gh = std::max(1, int(std::lround(double(f.height) * gw / f.width)));
  if (gw < kCascadeMinFace || gh < kCascadeMinFace) return;
  grey.create(gh, gw, CV_8UC1);
  libyuv::ScalePlane(f.y, f.y_stride, f.width, f.height, grey.ptr(), int(grey.step[0]), gw, gh,
                     libyuv::kFilterBox);
  std::vector<cv::Rect> found;
  std::vector<int> neighbours;
  cascade.Detect(grey, 1.1, 3, cv::Size(kCascadeMinFace, kCascadeMinFace), &found, &neighbours);
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Largest first: the people nearest the camera.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return found[a].area() > found[b].area(); });
  float sx = float(f.width) / gw, sy = float(f.height) / gh;
  for (size_t n = 0; n < order.size() && faces->size() < ST_MOBILE_MAX_FACES; ++n) {
    const cv::Rect& r = found[order[n]];
    DetectedFace c;
    // The cascade gives no probability; the number of agreeing windows serves as a rough score.
    int agree = order[n] < neighbours.size() ? neighbours[order[n]] : 0;
    c.score = float(agree) / float(agree + 3);
    float left = r.x * sx, top = r.y * sy, bw = r.width * sx, bh = r.height * sy;
    c.rect = {left - kCascadeMarginX * bw, top - kCascadeMarginTop * bh,
              left + (1 + kCascadeMarginX) * bw, top + (1 + kCascadeMarginBottom) * bh};
    for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k)
      c.points[k] = {left + kEstimatedPoints[k].x * bw, top + kEstimatedPoints[k].y * bh};
    c.points_estimated = true;
    faces->push_back(c);
  }
}

bool FaceDetector::Detect(const I420Frame& frame, std::vector<DetectedFace>* faces,
                          std::string* err) {
  return Run(frame, nullptr, faces, err);
}

bool FaceDetector::DetectVideo(const I420Frame& frame, const std::vector<st_rectf_t>& tracked,
                               std::vector<DetectedFace>* faces, std::string* err) {
  return Run(frame, &tracked, faces, err);
}

bool FaceDetector::Run(const I420Frame& frame, const std::vector<st_rectf_t>* tracked,
                       std::vector<DetectedFace>* faces, std::string* err) {
  faces->clear();
  if (!impl_->has_net && !impl_->has_cascade) {
    *err = "no face detector is loaded";
    return false;
  }
  try {
    if (impl_->has_net) {
      if (!impl_->RunNetwork(frame, tracked, faces)) {
        *err = "the network run failed";
        return false;
      }
    } else {
      impl_->RunCascade(frame, faces);
    }
  } catch (const std::exception& e) {
    faces->clear();
    *err = std::string("face detection failed: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace effects
