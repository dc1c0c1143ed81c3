#include "effects/vision/person_matte.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace effects {
namespace {

// The filter's window (2 texels each way: about 10 frame pixels at 720p) and its regulariser:
// how much the brightness must vary in the window before the outline follows it.
constexpr int kRadius = 2;
constexpr float kEpsilon = 0.004f;

// The mean over the window around each texel of a w x h picture of `c` interleaved channels,
// the edges repeated: sums along rows, then down columns, each inner loop running over a row's
// floats side by side (OpenCV's boxFilter took ten times as long on these small pictures).
void BoxMean(const float* in, float* out, int w, int h, int c, std::vector<float>* rows) {
  constexpr int r = kRadius;
  const int n = w * c;
  rows->resize(size_t(n) * h);
  for (int y = 0; y < h; ++y) {
    const float* src = in + size_t(y) * n;
    float* dst = rows->data() + size_t(y) * n;
    const auto at = [&](int x, int ch) { return src[std::clamp(x, 0, w - 1) * c + ch]; };
    for (int x = 0; x < w; ++x) {
      if (x >= r && x < w - r) {
        // The inside of the row, all channels of all pixels in one run.
        const int end = (w - r) * c;
        static_assert(r == 2, "the sums below are written out for a radius of 2");
        for (int i = x * c; i < end; ++i)
          dst[i] = (src[i - 2 * c] + src[i - c]) + src[i] + (src[i + c] + src[i + 2 * c]);
        x = w - r - 1;
        continue;
      }
      for (int ch = 0; ch < c; ++ch) {
        float sum = 0;
        for (int d = -r; d <= r; ++d) sum += at(x + d, ch);
        dst[x * c + ch] = sum;
      }
    }
  }
  const float norm = 1.0f / float((2 * r + 1) * (2 * r + 1));
  for (int y = 0; y < h; ++y) {
    const float* row[2 * r + 1];
    for (int d = -r; d <= r; ++d) row[d + r] = rows->data() + size_t(std::clamp(y + d, 0, h - 1)) * n;
    float* dst = out + size_t(y) * n;
    const float *r0 = row[0], *r1 = row[1], *r2 = row[2], *r3 = row[3], *r4 = row[4];
    for (int i = 0; i < n; ++i) dst[i] = ((r0[i] + r1[i]) + r2[i] + (r3[i] + r4[i])) * norm;
  }
}

// The texel range a pixel range [p0, p1) reads when w pixels sample n texels bilinearly.
void TexelRange(int p0, int p1, int w, int n, int* t0, int* t1) {
  double scale = double(n) / w;
  *t0 = std::clamp(int(std::floor((p0 + 0.5) * scale - 0.5)), 0, n - 1);
  *t1 = std::clamp(int(std::floor((p1 - 0.5) * scale - 0.5)) + 1, 0, n - 1);
}

}  // namespace

// The guided filter, its means taken four and two channels at a time.
void ComputeMatte(const cv::Mat& mask, const cv::Mat& guide, Matte* matte,
                  MatteScratch* scratch) {
  MatteScratch own;
  MatteScratch& k = scratch ? *scratch : own;
  const int w = mask.cols, h = mask.rows;
  cv::Mat& stats = k.stats;  // I, p, I * p, I * I
  stats.create(h, w, CV_32FC4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    const uint8_t* g = guide.ptr<uint8_t>(y);
    cv::Vec4f* s = stats.ptr<cv::Vec4f>(y);
    for (int x = 0; x < w; ++x) {
      const float i = (float(g[x]) - 16.0f) / 219.0f, p = float(m[x]) / 255.0f;
      s[x] = cv::Vec4f(i, p, i * p, i * i);
    }
  }
  cv::Mat& means = k.means;
  means.create(h, w, CV_32FC4);
  BoxMean(stats.ptr<float>(), means.ptr<float>(), w, h, 4, &k.rows);
  cv::Mat& lines = k.lines;  // a, b of each window's line p = a * I + b
  lines.create(h, w, CV_32FC2);
  for (int y = 0; y < h; ++y) {
    const cv::Vec4f* s = means.ptr<cv::Vec4f>(y);
    cv::Vec2f* l = lines.ptr<cv::Vec2f>(y);
    for (int x = 0; x < w; ++x) {
      const float var_i = s[x][3] - s[x][0] * s[x][0], cov_ip = s[x][2] - s[x][0] * s[x][1];
      const float a = cov_ip / (var_i + kEpsilon);
      l[x] = cv::Vec2f(a, s[x][1] - a * s[x][0]);
    }
  }
  cv::Mat& mean_lines = k.mean_lines;
  mean_lines.create(h, w, CV_32FC2);
  BoxMean(lines.ptr<float>(), mean_lines.ptr<float>(), w, h, 2, &k.rows);

  matte->coefficients.create(mask.size(), CV_32FC4);
  matte->kinds.create(mask.size(), CV_8U);
  for (int y = 0; y < mask.rows; ++y) {
    const cv::Vec2f* l = mean_lines.ptr<cv::Vec2f>(y);
    cv::Vec4f* c = matte->coefficients.ptr<cv::Vec4f>(y);
    uint8_t* k = matte->kinds.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; ++x) {
      const float a = l[x][0], b = l[x][1];
      c[x] = cv::Vec4f(a, b, 0, 1);
      // The line's ends at brightness 0 and 1 bound it over every pixel.
      float lo = std::min(b, a + b), hi = std::max(b, a + b);
      k[x] = lo >= kMatteHigh ? kMattePerson : hi <= kMatteLow ? kMatteBackground : kMatteEdge;
    }
  }
}

void BackgroundEighth(const Matte& matte, const cv::Mat& rgb, int width, int height, cv::Mat* out,
                      MatteScratch* scratch) {
  const cv::Mat& co = matte.coefficients;
  MatteScratch own;
  cv::Mat& weighted = (scratch ? *scratch : own).weighted;
  weighted.create(rgb.size(), CV_32FC4);
  for (int y = 0; y < rgb.rows; ++y) {
    const uint8_t* c = rgb.ptr<uint8_t>(y);
    const cv::Vec4f* l = co.ptr<cv::Vec4f>(y);
    cv::Vec4f* w = weighted.ptr<cv::Vec4f>(y);
    for (int x = 0; x < rgb.cols; ++x, c += 3) {
      const float r = c[0] / 255.0f, g = c[1] / 255.0f, b = c[2] / 255.0f;
      // The shader's weight: smoothstep over the line at this brightness.
      const float t = std::clamp(
          (l[x][0] * (0.299f * r + 0.587f * g + 0.114f * b) + l[x][1] - kMatteLow) /
              (kMatteHigh - kMatteLow),
          0.0f, 1.0f);
      const float back = 1.0f - t * t * (3.0f - 2.0f * t);
      w[x] = cv::Vec4f(r * back, g * back, b * back, back);
    }
  }
  cv::Mat small;
  cv::resize(weighted, small, EighthSize(width, height), 0, 0, cv::INTER_AREA);
  small.convertTo(*out, CV_8UC4, 255.0);
}

void BlurEighth(const cv::Mat& eighth, float sigma, cv::Mat* out, MatteScratch* scratch) {
  MatteScratch own;
  cv::Mat& f = (scratch ? *scratch : own).blur;
  eighth.convertTo(f, CV_32FC4, 1 / 255.0);
  const double s = sigma / 8.0;
  cv::GaussianBlur(f, f, cv::Size(0, 0), s, s, cv::BORDER_REPLICATE);
  out->create(f.size(), CV_8UC4);
  for (int y = 0; y < f.rows; ++y) {
    const cv::Vec4f* in = f.ptr<cv::Vec4f>(y);
    cv::Vec4b* o = out->ptr<cv::Vec4b>(y);
    for (int x = 0; x < f.cols; ++x) {
      const float k = 255.0f / std::max(in[x][3], 0.001f);
      o[x] = cv::Vec4b(cv::saturate_cast<uint8_t>(in[x][0] * k),
                       cv::saturate_cast<uint8_t>(in[x][1] * k),
                       cv::saturate_cast<uint8_t>(in[x][2] * k),
                       cv::saturate_cast<uint8_t>(in[x][3] * 255.0f));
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
