// Timing of single calls for the tools' --bench options: wall and process CPU milliseconds, and
// their medians; the CPU reference that effects-still and segment-still measure against, and the
// ratio they print.
#ifndef QORU_TOOLS_TIMING_H_
#define QORU_TOOLS_TIMING_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

namespace stilltool {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The CPU time counts every thread of the process (Mesa's rasteriser threads, OpenCV's workers),
// so it shows the work done even when other jobs share the machine and stretch the wall time.
// `finish`, when set, runs inside the timed span after each call (glFinish: GL work is only done
// when the driver has drawn it).
struct Timing {
  std::vector<double> wall, cpu;
  std::function<void()> finish;

  explicit Timing(std::function<void()> finish_each = nullptr) : finish(std::move(finish_each)) {}
  bool Measure(const std::function<bool()>& f) {
    std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = f();
    if (finish) finish();
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC);
    return ok;
  }
  void Print(const char* what) const {
    if (!wall.empty())
      printf("%-34s median %7.2f ms wall, %7.2f ms cpu\n", what, Median(wall), Median(cpu));
  }
};

// "NAME ratio vs REFERENCE: W wall, C cpu", from the medians.
inline void PrintRatio(const char* what, const Timing& t, const Timing& reference) {
  printf("%s: %.2f wall, %.2f cpu\n", what, Median(t.wall) / Median(reference.wall),
         Median(t.cpu) / Median(reference.cpu));
}

// The CPU reference: OpenCV's bilateralFilter (d = 9, the common edge-preserving smoothing) on the
// same frame (BGR), `runs` times (`finish` as for Timing).
inline Timing BilateralReference(const cv::Mat& bgr, int runs,
                                 std::function<void()> finish = nullptr) {
  Timing reference(std::move(finish));
  cv::Mat smoothed;
  for (int i = 0; i < runs; ++i)
    reference.Measure([&] {
      cv::bilateralFilter(bgr, smoothed, 9, 50, 50);
      return true;
    });
  return reference;
}

}  // namespace stilltool

#endif  // QORU_TOOLS_TIMING_H_
