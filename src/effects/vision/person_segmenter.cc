#include "effects/vision/person_segmenter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "effects/io/zip_package.h"
#include "effects/nn/tflite_net.h"

namespace effects {
namespace {

// The model file holds two networks of about a quarter megabyte each.
ZipLimits SegmentationModelLimits() {
  ZipLimits limits;
  limits.max_entries = 16;
  limits.max_entry_bytes = 16u << 20;
  limits.max_total_bytes = 32u << 20;
  return limits;
}

// Temporal smoothing: the new probability is mixed into the running mask with a weight that
// grows with the change. Small changes (the network's frame-to-frame noise along an edge, a few
// per cent) are damped to a third; a change of half the range (someone moving) is taken whole,
// so that the mask does not trail behind a moving person.
constexpr float kMixAtRest = 0.35f;
constexpr float kMixPerChange = 1.3f;

}  // namespace

struct PersonSegmenter::Impl {
  NetPlan nets[2];
  // Scratch buffers, kept between frames.
  std::vector<uint8_t> small_i420;
  cv::Mat rgb, rgb_float;
  // The running mask (float, network resolution) and the network it belongs to.
  cv::Mat smooth;
  int smooth_net = -1;

  NetPlan& net(SegmentationNet which) { return nets[which == SegmentationNet::kLandscape]; }
};

PersonSegmenter::PersonSegmenter() : impl_(new Impl) {}
PersonSegmenter::~PersonSegmenter() = default;

bool PersonSegmenter::LoadNetwork(SegmentationNet which, std::string bytes, std::string* err) {
  NetPlan& net = impl_->net(which);
  Reset();
  if (!ReadTfliteNet(std::move(bytes), &net, err)) return false;
  const TensorShape& in = net.input_shape();
  const TensorShape& out = net.output_shape(0);
  if (in.channels != 3 || out.channels != 1 || out.height != in.height || out.width != in.width) {
    *err = "the network does not map a picture to a mask of its size";
    net.Clear();
    return false;
  }
  return true;
}

bool PersonSegmenter::has_network(SegmentationNet which) const {
  return impl_->net(which).usable();
}

st_result_t PersonSegmenter::LoadModelFile(const std::string& path, std::string* err) {
  ZipPackage package;
  st_result_t rc = package.Open(path, SegmentationModelLimits(), err);
  if (rc != ST_OK) return rc;
  Json::Value manifest;
  rc = ReadManifest(package, "qoru-segmentation-model", &manifest, err);
  if (rc != ST_OK) return rc;
  const std::pair<const char*, SegmentationNet> keys[] = {
      {"square", SegmentationNet::kSquare}, {"landscape", SegmentationNet::kLandscape}};
  bool any = false;
  for (const auto& [key, which] : keys) {
    const Json::Value& name = manifest[key];
    if (name.isNull()) continue;
    const std::string* bytes = name.isString() ? package.Find(name.asString()) : nullptr;
    if (!bytes) {
      *err = std::string("the manifest's \"") + key + "\" names no entry of the archive";
      return ST_E_INVALID_FILE;
    }
    std::string why;
    if (!LoadNetwork(which, *bytes, &why)) {
      *err = name.asString() + ": " + why;
      return ST_E_INVALID_FILE;
    }
    any = true;
  }
  if (!any) {
    *err = "the manifest names no network (\"square\", \"landscape\")";
    return ST_E_INVALID_FILE;
  }
  return ST_OK;
}

SegmentationNet PersonSegmenter::NetworkFor(int width, int height) const {
  bool wide = int64_t(width) * 3 > int64_t(height) * 4;
  SegmentationNet best = wide ? SegmentationNet::kLandscape : SegmentationNet::kSquare;
  SegmentationNet other = wide ? SegmentationNet::kSquare : SegmentationNet::kLandscape;
  return has_network(best) || !has_network(other) ? best : other;
}

void PersonSegmenter::Reset() {
  impl_->smooth.release();
  impl_->smooth_net = -1;
}

bool PersonSegmenter::Segment(const I420Frame& f, cv::Mat* mask, std::string* err, cv::Mat* guide,
                              cv::Mat* rgb) {
  Impl& d = *impl_;
  SegmentationNet which = NetworkFor(f.width, f.height);
  NetPlan& net = d.net(which);
  if (!net.usable()) {
    *err = "no segmentation network is loaded";
    return false;
  }
  const TensorShape& in = net.input_shape();
  int w = in.width, h = in.height, cw = (w + 1) / 2, ch = (h + 1) / 2;

  // The whole frame squeezed to the network's input (box filter), then RGB in [0, 1] (NHWC).
  d.small_i420.resize(size_t(w) * h + 2 * size_t(cw) * ch);
  uint8_t* sy = d.small_i420.data();
  uint8_t* su = sy + size_t(w) * h;
  uint8_t* sv = su + size_t(cw) * ch;
  if (libyuv::I420Scale(f.y, f.y_stride, f.u, f.uv_stride, f.v, f.uv_stride, f.width, f.height, sy,
                        w, su, cw, sv, cw, w, h, libyuv::kFilterBox) != 0) {
    *err = "scaling the frame failed";
    return false;
  }
  d.rgb.create(h, w, CV_8UC3);
  // libyuv's "RAW" is R, G, B in memory: the order the network wants.
  libyuv::I420ToRAW(sy, w, su, cw, sv, cw, d.rgb.ptr(), int(d.rgb.step[0]), w, h);
  d.rgb.convertTo(d.rgb_float, CV_32FC3, 1.0 / 255.0);
  net.Run(d.rgb_float.ptr<float>());
  // The networks end in a logistic: the output is already the person probability.
  cv::Mat prob(h, w, CV_32F, const_cast<float*>(net.Output(0)));

  int net_index = int(which);
  if (d.smooth_net != net_index || d.smooth.size() != prob.size()) {
    prob.copyTo(d.smooth);
    d.smooth_net = net_index;
  } else {
    for (int y = 0; y < h; ++y) {
      const float* p = prob.ptr<float>(y);
      float* s = d.smooth.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        float change = p[x] - s[x];
        float mix = std::min(1.0f, kMixAtRest + kMixPerChange * std::abs(change));
        s[x] += mix * change;
      }
    }
  }
  d.smooth.convertTo(*mask, CV_8U, 255.0);
  if (guide) cv::Mat(h, w, CV_8U, sy).copyTo(*guide);
  if (rgb) d.rgb.copyTo(*rgb);
  return true;
}

cv::Mat MaskAtSize(const cv::Mat& mask, int width, int height) {
  cv::Mat out;
  cv::resize(mask, out, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return out;
}

}  // namespace effects
