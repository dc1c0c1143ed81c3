/*
 * Loads a boosted cascade of LBP stumps from OpenCV's XML format into three flat arrays (features,
 * stumps, stages), then scans a grey image with it and merges the windows it accepts. Load checks
 * every count, index and rectangle before storing it, so that Classify can read the integral image
 * without bounds checks. Detect shrinks the image step by step, builds an integral image of each
 * size, calls Classify at each window position and hands the accepted windows to Group. Detect
 * finds nothing until a Load has succeeded.
 */
#include "effects/vision/lbp_cascade.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace effects {
namespace {

// Bounds on what a cascade file may ask (the shipped one: 19 stages, 196 stumps, 45 x 45).
constexpr int kMaxWindow = 256;
// Load fails at the first element past any of these counts, before storing it.
constexpr size_t kMaxStages = 64;
constexpr size_t kMaxStumps = 8192;
constexpr size_t kMaxFeatures = 8192;
// OpenCV lowers every stage threshold by this much when it reads a cascade.
constexpr float kThresholdEps = 1e-5f;
// Windows are grouped when their sides lie within this fraction of their size.
constexpr double kGroupEps = 0.2;

using tinyxml2::XMLElement;

// The numbers of an element's text, whitespace-separated.
bool Numbers(const XMLElement* e, std::vector<double>* out) {
  // The output is cleared first, so on failure it holds only the numbers read before the bad one.
  // A missing element or one without text gives false; text that is only whitespace gives true
  // with no numbers. For example, " 1 2.5\n" gives {1, 2.5}.
  out->clear();
  const char* p = e ? e->GetText() : nullptr;
  if (!p) return false;
  while (true) {
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
    if (!*p) return true;
    char* end = nullptr;
    // strtod sets errno only on a range error, so a value left from earlier would make a good
    // number fail.
    errno = 0;
    double v = std::strtod(p, &end);
    // end == p means no number starts here, as in "abc". Infinities and NaN are refused too.
    if (end == p || errno || !std::isfinite(v)) return false;
    out->push_back(v);
    p = end;
  }
}

// Needs exactly one whole number no larger than 1e9 in magnitude, so the int cast cannot overflow.
// "3.0" gives 3; "3.5" fails.
bool Int(const XMLElement* parent, const char* name, int* out) {
  std::vector<double> v;
  if (!Numbers(parent->FirstChildElement(name), &v) || v.size() != 1 || v[0] != std::floor(v[0]) ||
      std::fabs(v[0]) > 1e9)
    return false;
  *out = int(v[0]);
  return true;
}

// An exact string match; a missing element or an empty text gives false.
bool Text(const XMLElement* parent, const char* name, const char* want) {
  const XMLElement* e = parent->FirstChildElement(name);
  return e && e->GetText() && std::string(e->GetText()) == want;
}

// OpenCV's grouping of overlapping windows: classes of similar windows (each side within
// kGroupEps of the smaller size), averaged; a class of no more than `min_neighbours` windows is
// dropped, and so is one inside a larger, better supported class.
void Group(const std::vector<cv::Rect>& rects, int min_neighbours, std::vector<cv::Rect>* found,
           std::vector<int>* neighbours) {
  const size_t n = rects.size();
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  // Union-find with path halving: each step points a node at its grandparent.
  const auto root = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const auto similar = [](const cv::Rect& a, const cv::Rect& b) {
    // Example: for 45 x 45 and 50 x 50 windows, delta = 0.2 * (45 + 45) * 0.5 = 9, so each side
    // may differ by up to 9 pixels.
    double delta = kGroupEps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
    return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
           std::abs(a.x + a.width - b.x - b.width) <= delta &&
           std::abs(a.y + a.height - b.y - b.height) <= delta;
  };
  // Classes are transitive: a chain of similar windows joins into one class, even where its two
  // ends are not similar.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (similar(rects[i], rects[j])) parent[root(i)] = root(j);
  // Classes numbered in the order their first window comes.
  std::vector<int> label(n, -1), class_of_root(n, -1);
  int classes = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t r = root(i);
    if (class_of_root[r] < 0) class_of_root[r] = classes++;
    label[i] = class_of_root[r];
  }
  std::vector<cv::Rect> mean(classes, cv::Rect(0, 0, 0, 0));
  std::vector<int> count(classes, 0);
  for (size_t i = 0; i < n; ++i) {
    cv::Rect& m = mean[label[i]];
    m.x += rects[i].x;
    m.y += rects[i].y;
    m.width += rects[i].width;
    m.height += rects[i].height;
    ++count[label[i]];
  }
  // Every class holds at least one window, so the count is never zero.
  for (int c = 0; c < classes; ++c) {
    const float s = 1.0f / count[c];
    cv::Rect& m = mean[c];
    m = cv::Rect(cvRound(m.x * s), cvRound(m.y * s), cvRound(m.width * s), cvRound(m.height * s));
  }
  for (int i = 0; i < classes; ++i) {
    const cv::Rect& r1 = mean[i];
    const int n1 = count[i];
    // With min_neighbours 3, a class needs at least 4 windows to be kept.
    if (n1 <= min_neighbours) continue;
    bool inside = false;
    for (int j = 0; j < classes && !inside; ++j) {
      const int n2 = count[j];
      if (j == i || n2 <= min_neighbours) continue;
      const cv::Rect& r2 = mean[j];
      // Class i is dropped when it lies within class j's box widened by 20% of j's size, and j
      // either has more than max(3, n1) windows or i has fewer than 3.
      const int dx = cvRound(r2.width * kGroupEps), dy = cvRound(r2.height * kGroupEps);
      inside = r1.x >= r2.x - dx && r1.y >= r2.y - dy && r1.x + r1.width <= r2.x + r2.width + dx &&
               r1.y + r1.height <= r2.y + r2.height + dy && (n2 > std::max(3, n1) || n1 < 3);
    }
    if (inside) continue;
    found->push_back(r1);
    neighbours->push_back(n1);
  }
}

}  // namespace

// Every array is cleared on entry and again by fail, so a failed load leaves an empty cascade
// rather than a partial one.
bool LbpCascade::Load(const std::string& xml, std::string* err) {
  stages_.clear();
  stumps_.clear();
  features_.clear();
  const auto fail = [&](const std::string& why) {
    stages_.clear();
    stumps_.clear();
    features_.clear();
    *err = "the cascade " + why;
    return false;
  };
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return fail("is not XML");
  const XMLElement* storage = doc.FirstChildElement("opencv_storage");
  const XMLElement* cascade = storage ? storage->FirstChildElement("cascade") : nullptr;
  if (!cascade) return fail("file holds no cascade");
  const XMLElement* params = cascade->FirstChildElement("stageParams");
  const XMLElement* features = cascade->FirstChildElement("featureParams");
  int depth = 0, categories = 0;
  // Only depth-1 trees over 256 categories are accepted, which is what Stump's eight 32-bit subset
  // words can hold.
  if (!Text(cascade, "stageType", "BOOST") || !Text(cascade, "featureType", "LBP") || !params ||
      !features || !Int(params, "maxDepth", &depth) || depth != 1 ||
      !Int(features, "maxCatCount", &categories) || categories != 256)
    return fail("is not a boosted cascade of LBP stumps");
  if (!Int(cascade, "width", &width_) || !Int(cascade, "height", &height_) || width_ < 3 ||
      height_ < 3 || width_ > kMaxWindow || height_ > kMaxWindow)
    return fail("has no window size from 3 to 256");

  const XMLElement* list = cascade->FirstChildElement("features");
  for (const XMLElement* f = list ? list->FirstChildElement("_") : nullptr; f;
       f = f->NextSiblingElement("_")) {
    std::vector<double> v;
    if (features_.size() >= kMaxFeatures) return fail("has too many features");
    if (!Numbers(f->FirstChildElement("rect"), &v) || v.size() != 4)
      return fail("has a feature that is not a rectangle");
    const int x = int(v[0]), y = int(v[1]), w = int(v[2]), h = int(v[3]);
    // A feature is the top-left cell of a 3 x 3 grid of w x h cells, so x + 3w must fit the
    // window; Classify reads that whole grid. A 45-wide window with w = 15 fits only at x = 0.
    if (v[0] != x || v[1] != y || v[2] != w || v[3] != h || x < 0 || y < 0 || w < 1 || h < 1 ||
        x + 3 * w > width_ || y + 3 * h > height_)
      return fail("has a feature outside its window");
    features_.emplace_back(x, y, w, h);
  }

  const XMLElement* stages = cascade->FirstChildElement("stages");
  for (const XMLElement* s = stages ? stages->FirstChildElement("_") : nullptr; s;
       s = s->NextSiblingElement("_")) {
    if (stages_.size() >= kMaxStages) return fail("has too many stages");
    std::vector<double> threshold;
    if (!Numbers(s->FirstChildElement("stageThreshold"), &threshold) || threshold.size() != 1)
      return fail("has a stage without a threshold");
    // A stage's stumps lie one after another in stumps_, starting at this index, with count set as
    // they are read.
    Stage stage{int(stumps_.size()), 0, float(threshold[0]) - kThresholdEps};
    const XMLElement* weak = s->FirstChildElement("weakClassifiers");
    for (const XMLElement* c = weak ? weak->FirstChildElement("_") : nullptr; c;
         c = c->NextSiblingElement("_")) {
      std::vector<double> nodes, leaves;
      if (stumps_.size() >= kMaxStumps) return fail("has too many classifiers");
      // Of the 11 node numbers, the first two must be 0 and -1, the third is the feature index and
      // the last eight are the category bit set.
      if (!Numbers(c->FirstChildElement("internalNodes"), &nodes) || nodes.size() != 11 ||
          !Numbers(c->FirstChildElement("leafValues"), &leaves) || leaves.size() != 2)
        return fail("has a classifier that is not a stump on 256 categories");
      Stump stump;
      stump.feature = int(nodes[2]);
      if (nodes[0] != 0 || nodes[1] != -1 || nodes[2] != stump.feature || stump.feature < 0 ||
          size_t(stump.feature) >= features_.size())
        return fail("has a classifier of an unknown feature");
      for (int k = 0; k < 8; ++k) {
        const double bits = nodes[3 + k];
        // The range is checked before the int cast, which would be undefined for values outside
        // int.
        if (bits != std::floor(bits) || bits < INT32_MIN || bits > INT32_MAX)
          return fail("has a classifier whose categories are not 32-bit numbers");
        stump.subset[k] = int(bits);
      }
      stump.left = float(leaves[0]);
      stump.right = float(leaves[1]);
      stumps_.push_back(stump);
      ++stage.count;
    }
    if (!stage.count) return fail("has a stage without classifiers");
    stages_.push_back(stage);
  }
  if (stages_.empty()) return fail("has no stages");
  return true;
}

// sum is the integral image of the scaled picture and (x, y) the window's top left. Returns 1 when
// every stage passes, else minus the index of the failing stage, so 0 means the first stage
// refused it.
int LbpCascade::Classify(const cv::Mat& sum, int x, int y) const {
  const int step = int(sum.step1());
  const int* base = sum.ptr<int>(y) + x;
  for (size_t si = 0; si < stages_.size(); ++si) {
    const Stage& stage = stages_[si];
    float total = 0;
    for (int k = stage.first; k < stage.first + stage.count; ++k) {
      const Stump& stump = stumps_[k];
      const cv::Rect& f = features_[stump.feature];
      // The 4 x 4 corners of the 3 x 3 blocks; a block's sum from its four corners.
      const int* p = base + f.y * step + f.x;
      int corner[16];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) corner[r * 4 + c] = p[r * f.height * step + c * f.width];
      const auto block = [&](int r, int c) {
        const int* q = corner + r * 4 + c;
        // A block's sum from the integral image: top left minus top right minus bottom left plus
        // bottom right.
        return q[0] - q[1] - q[4] + q[5];
      };
      const int centre = block(1, 1);
      // The eight neighbours clockwise from the top left, the first the highest bit.
      const int code = (block(0, 0) >= centre ? 128 : 0) | (block(0, 1) >= centre ? 64 : 0) |
                       (block(0, 2) >= centre ? 32 : 0) | (block(1, 2) >= centre ? 16 : 0) |
                       (block(2, 2) >= centre ? 8 : 0) | (block(2, 1) >= centre ? 4 : 0) |
                       (block(2, 0) >= centre ? 2 : 0) | (block(1, 0) >= centre ? 1 : 0);
      // code >> 5 picks one of the eight words and code & 31 the bit in it. For code 200, that is
      // word 6, bit 8. A set bit takes the left leaf.
      total += (stump.subset[code >> 5] & (1 << (code & 31))) ? stump.left : stump.right;
    }
    if (total < stage.threshold) return -int(si);
  }
  return 1;
}

void LbpCascade::Detect(const cv::Mat& grey, double scale_factor, int min_neighbours,
                        cv::Size min_size, std::vector<cv::Rect>* found,
                        std::vector<int>* neighbours) const {
  found->clear();
  neighbours->clear();
  // scale_factor must exceed 1 or the loop below would never end; the negated test also rejects
  // NaN.
  if (empty() || grey.empty() || grey.type() != CV_8UC1 || !(scale_factor > 1)) return;
  std::vector<cv::Rect> windows;
  cv::Mat scaled, sum;
  // Example with a 45 x 45 window and factor 1.1: the windows are 45, 50, 54 and so on, until one
  // no longer fits the image.
  for (double factor = 1;; factor *= scale_factor) {
    const float scale = float(factor);
    const cv::Size window(cvRound(width_ * scale), cvRound(height_ * scale));
    if (window.width > grey.cols || window.height > grey.rows) break;
    // continue, not break: windows below min_size are skipped, but larger scales are still tried.
    if (window.width < min_size.width || window.height < min_size.height) continue;
    // The image shrinks rather than the cascade growing, so the window stays width_ x height_ in
    // the scaled image.
    const cv::Size size(cvRound(grey.cols / scale), cvRound(grey.rows / scale));
    // Rounding can leave the scaled image smaller than the window even when the full-size window
    // fits.
    if (size.width < width_ || size.height < height_) break;
    if (size == grey.size())
      scaled = grey;
    else
      cv::resize(grey, scaled, size, 0, 0, cv::INTER_LINEAR_EXACT);
    cv::integral(scaled, sum, CV_32S);
    // Every second position below twice the window, every one above; after a window the first
    // stage refuses, the next is skipped.
    const int step = scale >= 2 ? 1 : 2;
    // The last positions at which the window still lies inside the scaled image.
    const int last_x = size.width - width_, last_y = size.height - height_;
    for (int y = 0; y <= last_y; y += step) {
      for (int x = 0; x <= last_x; x += step) {
        const int result = Classify(sum, x, y);
        if (result > 0)
          windows.emplace_back(cvRound(x * scale), cvRound(y * scale), window.width, window.height);
        // Together with the loop's own step, a refused window moves the scan on by two steps, for
        // example 4 pixels when step is 2.
        if (result == 0) x += step;
      }
    }
  }
  Group(windows, min_neighbours, found, neighbours);
}

}  // namespace effects
