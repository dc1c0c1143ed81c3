// segment-still: person segmentation of the effects library on a still picture, on the CPU (no
// GL needed). For looking at masks and for the segmentation benchmark (bench/effects.sh).
//   segment-still IN.png [--mask-out MASK.png] [--fit WxH] [--frames N] [--bench N]
//                 [--model FILE]
// The picture is taken as the frames of a video (--frames N, default 1: the smoothing over time
// settles over a few). --fit WxH scales it to cover WxH and crops the middle. --mask-out writes
// the mask at the frame's size, 0 to 255, white = person. --bench N times N calls on the frame
// and, in the same run, OpenCV's bilateralFilter (d = 9) as the CPU reference; it prints medians
// and the ratio.
#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "common/usage.h"
#include "effects/vision/person_segmenter.h"
#include "tools/still_frame.h"
#include "tools/timing.h"

namespace {

using stilltool::ParseInt;

struct Options {
  std::string in, mask_out, model = QORU_DEFAULT_SEGMENTATION_MODEL;
  int fit_w = 0, fit_h = 0, frames = 1, bench = 0;
};

bool Parse(int argc, char** argv, Options* o, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *err = a + " wants a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--mask-out") {
      if (!value(&o->mask_out)) return false;
    } else if (a == "--model") {
      if (!value(&o->model)) return false;
    } else if (a == "--frames" || a == "--bench") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 1, 10000, a == "--frames" ? &o->frames : &o->bench)) {
        *err = a + " must be a whole number from 1 to 10000";
        return false;
      }
    } else if (a == "--fit") {
      if (!value(&v)) return false;
      if (!stilltool::ParseSize(v, ST_MOBILE_MAX_WIDTH, &o->fit_w, &o->fit_h)) {
        *err = "--fit wants WIDTHxHEIGHT, each 1 to 4096";
        return false;
      }
    } else if (a.rfind("--", 0) == 0 || !o->in.empty()) {
      *err = "unknown argument " + a;
      return false;
    } else {
      o->in = a;
    }
  }
  if (o->in.empty()) *err = "no input picture";
  return !o->in.empty();
}

}  // namespace

const char kUsage[] =
    "usage: segment-still IN.png [--mask-out MASK.png] [--fit WxH] [--frames N] [--bench N] "
    "[--model FILE]\n";

int main(int argc, char** argv) {
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  Options o;
  std::string err;
  if (!Parse(argc, argv, &o, &err)) {
    fprintf(stderr, "segment-still: %s\n", err.c_str());
    return usage::Bad(kUsage);
  }
  cv::Mat bgr = cv::imread(o.in, cv::IMREAD_COLOR);
  if (bgr.empty() || bgr.cols > ST_MOBILE_MAX_WIDTH || bgr.rows > ST_MOBILE_MAX_HEIGHT) {
    fprintf(stderr, "segment-still: cannot read %s (or larger than 4096 a side)\n", o.in.c_str());
    return 1;
  }
  if (o.fit_w) bgr = stilltool::CoverFit(bgr, o.fit_w, o.fit_h);
  int w = bgr.cols, h = bgr.rows, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> i420(size_t(w) * h + 2 * size_t(cw) * ch);
  uint8_t* y = i420.data();
  uint8_t* u = y + size_t(w) * h;
  uint8_t* v = u + size_t(cw) * ch;
  // libyuv's "RGB24" is B, G, R in memory: OpenCV's order.
  libyuv::RGB24ToI420(bgr.ptr(), int(bgr.step[0]), y, w, u, cw, v, cw, w, h);
  effects::I420Frame frame{y, u, v, w, cw, w, h};

  effects::PersonSegmenter segmenter;
  if (st_result_t rc = segmenter.LoadModelFile(o.model, &err); rc != ST_OK) {
    fprintf(stderr, "segment-still: %s: %s (%d)\n", o.model.c_str(), err.c_str(), rc);
    return 1;
  }
  cv::Mat mask;
  for (int i = 0; i < o.frames; ++i) {
    if (!segmenter.Segment(frame, &mask, &err)) {
      fprintf(stderr, "segment-still: %s\n", err.c_str());
      return 1;
    }
  }
  if (o.bench) {
    stilltool::Timing seg;
    for (int i = 0; i < o.bench; ++i)
      seg.Measure([&] { return segmenter.Segment(frame, &mask, &err); });
    const stilltool::Timing reference = stilltool::BilateralReference(bgr, o.bench);
    printf(
        "frame %dx%d, %d runs, %s network %dx%d\n", w, h, o.bench,
        segmenter.NetworkFor(w, h) == effects::SegmentationNet::kLandscape ? "landscape" : "square",
        mask.cols, mask.rows);
    seg.Print("segmentation:");
    reference.Print("cpu reference bilateralFilter d=9:");
    stilltool::PrintRatio("segmentation ratio vs bilateralFilter", seg, reference);
  }
  if (!o.mask_out.empty() && !cv::imwrite(o.mask_out, effects::MaskAtSize(mask, w, h))) {
    fprintf(stderr, "segment-still: cannot write %s\n", o.mask_out.c_str());
    return 1;
  }
  return 0;
}
