#include "effects/person_matte.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace effects {
namespace {

// The filter's window (2 texels each way: about 10 frame pixels at 720p) and its regulariser:
// how much the brightness must vary in the window before the outline follows it.
constexpr int kRadius = 2;
constexpr float kEpsilon = 0.004f;

cv::Mat Box(const cv::Mat& m) {
  cv::Mat out;
  cv::boxFilter(m, out, CV_32F, cv::Size(2 * kRadius + 1, 2 * kRadius + 1), cv::Point(-1, -1), true,
                cv::BORDER_REPLICATE);
  return out;
}

// The texel range a pixel range [p0, p1) reads when w pixels sample n texels bilinearly.
void TexelRange(int p0, int p1, int w, int n, int* t0, int* t1) {
  double scale = double(n) / w;
  *t0 = std::clamp(int(std::floor((p0 + 0.5) * scale - 0.5)), 0, n - 1);
  *t1 = std::clamp(int(std::floor((p1 - 0.5) * scale - 0.5)) + 1, 0, n - 1);
}

}  // namespace

void ComputeMatte(const cv::Mat& mask, const cv::Mat& guide, Matte* matte) {
  cv::Mat p, i;
  mask.convertTo(p, CV_32F, 1.0 / 255);
  guide.convertTo(i, CV_32F, 1.0 / 219, -16.0 / 219);
  cv::Mat mean_i = Box(i), mean_p = Box(p), corr_ip = Box(i.mul(p)), corr_ii = Box(i.mul(i));
  cv::Mat var_i = corr_ii - mean_i.mul(mean_i);
  cv::Mat cov_ip = corr_ip - mean_i.mul(mean_p);
  cv::Mat a = cov_ip / (var_i + kEpsilon);
  cv::Mat b = mean_p - a.mul(mean_i);
  cv::Mat mean_a = Box(a), mean_b = Box(b);

  matte->coefficients.create(mask.size(), CV_32FC4);
  matte->kinds.create(mask.size(), CV_8U);
  for (int y = 0; y < mask.rows; ++y) {
    const float* ra = mean_a.ptr<float>(y);
    const float* rb = mean_b.ptr<float>(y);
    cv::Vec4f* c = matte->coefficients.ptr<cv::Vec4f>(y);
    uint8_t* k = matte->kinds.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; ++x) {
      c[x] = cv::Vec4f(ra[x], rb[x], 0, 1);
      // The line's ends at brightness 0 and 1 bound it over every pixel.
      float lo = std::min(rb[x], ra[x] + rb[x]), hi = std::max(rb[x], ra[x] + rb[x]);
      k[x] = lo >= kMatteHigh ? kMattePerson : hi <= kMatteLow ? kMatteBackground : kMatteEdge;
    }
  }
}

std::vector<MatteKind> ClassifyTiles(const cv::Mat& kinds, int width, int height, int tile) {
  int cols = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;
  std::vector<MatteKind> out(size_t(cols) * rows, kMatteBackground);
  if (kinds.empty()) return out;
  for (int ty = 0; ty < rows; ++ty) {
    int y0, y1;
    TexelRange(ty * tile, std::min(height, (ty + 1) * tile), height, kinds.rows, &y0, &y1);
    for (int tx = 0; tx < cols; ++tx) {
      int x0, x1;
      TexelRange(tx * tile, std::min(width, (tx + 1) * tile), width, kinds.cols, &x0, &x1);
      bool person = true, background = true;
      for (int y = y0; y <= y1 && (person || background); ++y) {
        const uint8_t* k = kinds.ptr<uint8_t>(y);
        for (int x = x0; x <= x1; ++x) {
          person = person && k[x] == kMattePerson;
          background = background && k[x] == kMatteBackground;
        }
      }
      out[size_t(ty) * cols + tx] = person       ? kMattePerson
                                    : background ? kMatteBackground
                                                 : kMatteEdge;
    }
  }
  return out;
}

}  // namespace effects
