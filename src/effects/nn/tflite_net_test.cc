// The TFLite reader and the plan it builds, one operator at a time: each test writes a tiny model
// file holding one operator, runs it by our kernels and (where OpenCV has the layer) by OpenCV's
// DNN module, the reference, and compares both results with the operator computed here directly,
// in TFLite's own NHWC layout. Then the real networks: our kernels against OpenCV.
#include "effects/nn/tflite_net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/nn/net_kernels.h"
#include "effects/nn/testing/kernel_tables.h"
#include "effects/nn/testing/tflite_reference.h"
#include "effects/nn/testing/tflite_writer.h"
#include "effects/nn/tflite_model.h"

namespace effects {
namespace {

using namespace tflitetest;
using W = FbWriter;

// A 1 x H x W x C tensor in NHWC order.
struct Nhwc {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;
  Nhwc() = default;
  Nhwc(int h, int w, int c) : h(h), w(w), c(c), v(size_t(h) * w * c, 0.0f) {}
  float& at(int y, int x, int ch) { return v[(size_t(y) * w + x) * c + ch]; }
  float at(int y, int x, int ch) const { return v[(size_t(y) * w + x) * c + ch]; }
};

std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

Nhwc RandomTensor(int h, int w, int c, unsigned seed) {
  Nhwc t(h, w, c);
  t.v = Random(t.v.size(), seed);
  return t;
}

std::vector<int32_t> Shape(const Nhwc& t) { return {1, t.h, t.w, t.c}; }

// Loads the model and runs it on `in` by our kernels or by OpenCV; the result in NHWC.
Nhwc RunModel(const std::string& model, const Nhwc& in, bool reference) {
  std::string err;
  std::vector<float> values;
  TensorShape shape;
  if (reference) {
    TfliteReference net;
    EXPECT_TRUE(net.Load(model, &err)) << err;
    if (!net.Run(in.v.data(), &values, &err)) {
      ADD_FAILURE() << err;
      return {};
    }
    shape = net.output_shape();
  } else {
    NetPlan net;
    EXPECT_TRUE(ReadTfliteNet(model, &net, &err)) << err;
    if (!net.usable()) return {};
    net.Run(in.v.data());
    shape = net.output_shape(0);
    const float* out = net.Output(0);
    values.assign(out, out + size_t(shape.height) * shape.width * shape.channels);
  }
  Nhwc out(shape.height, shape.width, shape.channels);
  out.v = values;
  return out;
}

void ExpectNear(const Nhwc& got, const Nhwc& want) {
  ASSERT_EQ(got.h, want.h);
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.c, want.c);
  float worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < want.v.size(); ++i) {
    float d = std::fabs(got.v[i] - want.v[i]);
    if (!(d <= worst)) {
      worst = d;
      where = i;
    }
  }
  EXPECT_LT(worst, 1e-4f) << "at element " << where << ": " << got.v[where] << " instead of "
                          << want.v[where];
}

// Every way of running the model gives `want`: each kernel table, and OpenCV when `opencv` (it
// has no layer for some of what the plan runs: uneven padding on pools and transposed
// convolutions).
void ExpectModelGives(const std::string& model, const Nhwc& in, const Nhwc& want,
                      bool opencv = true) {
  EachKernelTable().Run([&] { ExpectNear(RunModel(model, in, false), want); });
  if (!opencv) return;
  SCOPED_TRACE("OpenCV");
  ExpectNear(RunModel(model, in, true), want);
}

// Where a window of `k` starts for output `o`: TFLite's "same" padding puts the odd pixel after.
int WindowStart(int o, int in, int out, int k, int stride, bool same) {
  if (!same) return o * stride;
  int total = std::max((out - 1) * stride + k - in, 0);
  return o * stride - total / 2;
}

int OutSize(int in, int k, int stride, bool same) {
  return same ? (in + stride - 1) / stride : (in - k) / stride + 1;
}

// --- Convolutions ---------------------------------------------------------------------------

struct ConvCase {
  const char* name;
  bool depthwise;
  int h, w, c, k, stride, out_c;  // out_c: filters, or channels x multiplier for depthwise
  bool same, relu, half;          // half: weights stored as float16 behind DEQUANTIZE
};

Nhwc ConvReference(const ConvCase& cc, const Nhwc& in, const std::vector<float>& weights,
                   const std::vector<float>& bias) {
  int oh = OutSize(in.h, cc.k, cc.stride, cc.same), ow = OutSize(in.w, cc.k, cc.stride, cc.same);
  Nhwc out(oh, ow, cc.out_c);
  int mult = cc.out_c / in.c;
  for (int oy = 0; oy < oh; ++oy)
    for (int ox = 0; ox < ow; ++ox)
      for (int oc = 0; oc < cc.out_c; ++oc) {
        float sum = bias[oc];
        int y0 = WindowStart(oy, in.h, oh, cc.k, cc.stride, cc.same);
        int x0 = WindowStart(ox, in.w, ow, cc.k, cc.stride, cc.same);
        for (int ky = 0; ky < cc.k; ++ky)
          for (int kx = 0; kx < cc.k; ++kx) {
            int y = y0 + ky, x = x0 + kx;
            if (y < 0 || x < 0 || y >= in.h || x >= in.w) continue;
            if (cc.depthwise) {
              sum += in.at(y, x, oc / mult) * weights[(size_t(ky) * cc.k + kx) * cc.out_c + oc];
            } else {
              for (int ic = 0; ic < in.c; ++ic)
                sum +=
                    in.at(y, x, ic) * weights[((size_t(oc) * cc.k + ky) * cc.k + kx) * in.c + ic];
            }
          }
        out.at(oy, ox, oc) = cc.relu ? std::max(sum, 0.0f) : sum;
      }
  return out;
}

TEST(TfliteNetTest, ConvolutionsMatchTheDirectComputation) {
  const ConvCase cases[] = {
      // Stride 2 on an even side: "same" pads only after, the case OpenCV cannot pad itself.
      {"conv 3x3 stride 2 same", false, 8, 6, 3, 3, 2, 5, true, false, false},
      {"conv 3x3 stride 2 same, odd sides", false, 7, 5, 2, 3, 2, 4, true, false, false},
      {"conv 1x1 valid, float16 weights", false, 4, 5, 6, 1, 1, 3, false, false, true},
      {"conv 3x3 stride 1 same, fused relu", false, 5, 5, 2, 3, 1, 2, true, true, false},
      {"conv 2x2 stride 2 valid", false, 6, 4, 2, 2, 2, 3, false, false, false},
      {"depthwise 3x3 stride 1 same", true, 6, 7, 4, 3, 1, 4, true, false, true},
      {"depthwise 5x5 stride 2 same", true, 9, 8, 3, 5, 2, 3, true, false, false},
      {"depthwise 3x3 multiplier 2", true, 5, 6, 2, 3, 1, 4, true, true, false},
      // Wide enough for the kernels' runs of four pixels, with channels past a vector's eight.
      {"conv 3x3 stride 2 same, wide", false, 5, 21, 3, 3, 2, 20, true, false, false},
      {"conv 1x1, 20 outputs", false, 3, 7, 5, 1, 1, 20, false, true, false},
      {"depthwise 3x3 stride 1 same, wide", true, 4, 19, 20, 3, 1, 20, true, false, false},
      {"depthwise 5x5 stride 2 same, wide", true, 6, 23, 9, 5, 2, 9, true, true, false},
  };
  unsigned seed = 1;
  for (const ConvCase& cc : cases) {
    SCOPED_TRACE(cc.name);
    Nhwc in = RandomTensor(cc.h, cc.w, cc.c, seed++);
    std::vector<int32_t> wshape = cc.depthwise ? std::vector<int32_t>{1, cc.k, cc.k, cc.out_c}
                                               : std::vector<int32_t>{cc.out_c, cc.k, cc.k, cc.c};
    size_t wn = size_t(cc.k) * cc.k * cc.out_c * (cc.depthwise ? 1 : cc.c);
    std::vector<float> weights = Random(wn, seed++), bias = Random(size_t(cc.out_c), seed++);
    if (cc.half)  // the reference sees what float16 keeps
      for (float& x : weights) x = float(cv::float16_t(x));
    int oh = OutSize(cc.h, cc.k, cc.stride, cc.same), ow = OutSize(cc.w, cc.k, cc.stride, cc.same);
    std::vector<TensorSpec> tensors = {
        {Shape(in)},
        {{1, oh, ow, cc.out_c}},
        {wshape, cc.half ? kF16 : kF32, cc.half ? Halves(weights) : Floats(weights)},
        {{cc.out_c}, kF32, Floats(bias)},
    };
    std::vector<OpSpec> ops;
    int32_t wt = 2;
    if (cc.half) {
      tensors.push_back({wshape});
      ops.push_back({6, {2}, {4}});
      wt = 4;
    }
    OpSpec conv;
    conv.code = cc.depthwise ? 4 : 3;
    conv.inputs = {0, wt, 3};
    conv.outputs = {1};
    conv.options_type = cc.depthwise ? 2 : 1;
    conv.options = {W::I8(0, cc.same ? 0 : 1), W::I32(1, cc.stride), W::I32(2, cc.stride)};
    if (cc.depthwise) conv.options.push_back(W::I32(3, cc.out_c / cc.c));
    if (cc.relu) conv.options.push_back(W::I8(cc.depthwise ? 4 : 3, 1));
    ops.push_back(conv);
    std::string model = ModelBytes(tensors, ops, {0}, {1});
    ExpectModelGives(model, in, ConvReference(cc, in, weights, bias));
  }
}

// A RELU or HARD_SWISH right after a convolution is folded into it when nothing else reads the
// convolution's output; when something does (here an ADD of both), both stay.
TEST(TfliteNetTest, ActivationsAfterAConvolutionGiveTheSameResultFoldedOrNot) {
  const auto hard_swish = [](float x) { return x * std::clamp(x + 3, 0.0f, 6.0f) / 6; };
  const auto relu = [](float x) { return std::max(x, 0.0f); };
  struct Case {
    const char* name;
    bool depthwise;
    int code;  // 117 HARD_SWISH, 19 RELU
    bool also_added;
  } cases[] = {{"conv, then HARD_SWISH", false, 117, false},
               {"depthwise, then RELU", true, 19, false},
               {"conv, then HARD_SWISH, both added", false, 117, true}};
  unsigned seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvCase cc{"", c.depthwise, 5, 11, 4, 3, 1, c.depthwise ? 4 : 12, true, false, false};
    Nhwc in = RandomTensor(cc.h, cc.w, cc.c, seed++);
    for (float& x : in.v) x *= 3;  // reach past the activations' bends
    std::vector<int32_t> wshape = c.depthwise ? std::vector<int32_t>{1, 3, 3, cc.out_c}
                                              : std::vector<int32_t>{cc.out_c, 3, 3, cc.c};
    std::vector<float> weights = Random(size_t(9) * cc.out_c * (c.depthwise ? 1 : cc.c), seed++);
    std::vector<float> bias = Random(size_t(cc.out_c), seed++);
    Nhwc conv = ConvReference(cc, in, weights, bias), want = conv;
    for (size_t i = 0; i < want.v.size(); ++i) {
      float act = c.code == 117 ? hard_swish(conv.v[i]) : relu(conv.v[i]);
      want.v[i] = c.also_added ? conv.v[i] + act : act;
    }
    // Tensors: 0 input, 1 output, 2 weights, 3 bias, 4 the convolution, 5 the activation.
    Nhwc shape_of(cc.h, cc.w, cc.out_c);
    OpSpec op{c.depthwise ? 4 : 3, {0, 2, 3}, {4}, uint8_t(c.depthwise ? 2 : 1),
              {W::I8(0, 0), W::I32(1, 1), W::I32(2, 1)}};
    if (c.depthwise) op.options.push_back(W::I32(3, 1));
    std::vector<OpSpec> ops = {op, OpSpec{c.code, {4}, {c.also_added ? 5 : 1}}};
    if (c.also_added) ops.push_back(OpSpec{0, {4, 5}, {1}, 11});
    std::string model = ModelBytes({{Shape(in)},
                                    {Shape(shape_of)},
                                    {wshape, kF32, Floats(weights)},
                                    {{cc.out_c}, kF32, Floats(bias)},
                                    {Shape(shape_of)},
                                    {Shape(shape_of)}},
                                   ops, {0}, {1});
    ExpectModelGives(model, in, want);
  }
}

// MediaPipe's Convolution2DTransposeBias: every input pixel spreads its kernel over a
// stride-spaced grid of the output.
TEST(TfliteNetTest, TransposedConvolutionMatchesTheDirectComputation) {
  struct Case {
    const char* name;
    int k, stride, padding;  // padding: 1 same, 2 valid
    bool opencv;             // OpenCV has a layer for it
  } cases[] = {{"2x2 stride 2 same (the networks')", 2, 2, 1, true},
               {"3x3 stride 2 valid", 3, 2, 2, true},
               {"4x4 stride 2 same", 4, 2, 1, true},
               // One row and column of padding, after: the odd one, as TFLite puts it.
               {"3x3 stride 2 same, padding uneven", 3, 2, 1, false}};
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Nhwc in = RandomTensor(3, 4, 5, seed++);
    int out_c = 2;
    std::vector<float> weights = Random(size_t(out_c) * c.k * c.k * in.c, seed++);
    std::vector<float> bias = Random(size_t(out_c), seed++);
    int pad = c.padding == 1 ? (c.k - c.stride) / 2 : 0;
    int oh = c.padding == 1 ? in.h * c.stride : (in.h - 1) * c.stride + c.k;
    int ow = c.padding == 1 ? in.w * c.stride : (in.w - 1) * c.stride + c.k;
    Nhwc want(oh, ow, out_c);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x)
        for (int oc = 0; oc < out_c; ++oc) want.at(y, x, oc) = bias[oc];
    for (int iy = 0; iy < in.h; ++iy)
      for (int ix = 0; ix < in.w; ++ix)
        for (int ky = 0; ky < c.k; ++ky)
          for (int kx = 0; kx < c.k; ++kx) {
            int y = iy * c.stride + ky - pad, x = ix * c.stride + kx - pad;
            if (y < 0 || x < 0 || y >= oh || x >= ow) continue;
            for (int oc = 0; oc < out_c; ++oc)
              for (int ic = 0; ic < in.c; ++ic)
                want.at(y, x, oc) +=
                    in.at(iy, ix, ic) * weights[((size_t(oc) * c.k + ky) * c.k + kx) * in.c + ic];
          }
    OpSpec op;
    op.code = 32;
    op.custom_code = "Convolution2DTransposeBias";
    op.inputs = {0, 2, 3};
    op.outputs = {1};
    op.custom_options = Int32s({c.padding, c.stride, c.stride});
    std::string model = ModelBytes({{Shape(in)},
                                    {{1, oh, ow, out_c}},
                                    {{out_c, c.k, c.k, in.c}, kF32, Floats(weights)},
                                    {{out_c}, kF32, Floats(bias)}},
                                   {op}, {0}, {1});
    ExpectModelGives(model, in, want, c.opencv);
  }
}

// --- Pooling and mean -------------------------------------------------------------------------

TEST(TfliteNetTest, AveragesCountOnlyPixelsInsideTheInput) {
  Nhwc in = RandomTensor(5, 6, 3, 7);
  struct Case {
    const char* name;
    int k, stride;
    bool same, opencv;  // opencv: OpenCV has a layer for it
  } cases[] = {{"whole picture, valid (the square network's)", 0, 0, false, true},
               {"3x3 stride 1 same", 3, 1, true, true},
               {"2x2 stride 2 valid", 2, 2, false, true},
               // Width 6: one column of padding, after.
               {"3x3 stride 2 same, padding uneven", 3, 2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int kh = c.k ? c.k : in.h, kw = c.k ? c.k : in.w;
    int sh = c.stride ? c.stride : in.h, sw = c.stride ? c.stride : in.w;
    int oh = OutSize(in.h, kh, sh, c.same), ow = OutSize(in.w, kw, sw, c.same);
    Nhwc want(oh, ow, in.c);
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int ch = 0; ch < in.c; ++ch) {
          int y0 = WindowStart(oy, in.h, oh, kh, sh, c.same);
          int x0 = WindowStart(ox, in.w, ow, kw, sw, c.same);
          float sum = 0;
          int n = 0;
          for (int y = std::max(y0, 0); y < std::min(y0 + kh, in.h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x0 + kw, in.w); ++x, ++n)
              sum += in.at(y, x, ch);
          want.at(oy, ox, ch) = sum / n;
        }
    OpSpec op{
        1,
        {0},
        {1},
        5,
        {W::I8(0, c.same ? 0 : 1), W::I32(1, sw), W::I32(2, sh), W::I32(3, kw), W::I32(4, kh)}};
    ExpectModelGives(ModelBytes({{Shape(in)}, {{1, oh, ow, in.c}}}, {op}, {0}, {1}), in, want,
                     c.opencv);
  }
}

TEST(TfliteNetTest, MeanOverHeightAndWidth) {
  Nhwc in = RandomTensor(4, 7, 5, 8);
  Nhwc want(1, 1, in.c);
  for (int ch = 0; ch < in.c; ++ch) {
    double sum = 0;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) sum += in.at(y, x, ch);
    want.at(0, 0, ch) = float(sum / (in.h * in.w));
  }
  // Axes as the landscape network writes them, and negative.
  for (std::vector<int32_t> axes : {std::vector<int32_t>{1, 2}, std::vector<int32_t>{-2, -3}}) {
    OpSpec op{40, {0, 2}, {1}, 27, {W::I8(0, 1)}};
    std::string model =
        ModelBytes({{Shape(in)}, {{1, 1, 1, in.c}}, {{2}, kI32, Int32s(axes)}}, {op}, {0}, {1});
    ExpectModelGives(model, in, want);
  }
}

// --- Element-wise -----------------------------------------------------------------------------

// Unary operators and ADD/MUL: a single-tensor model, or a two-branch model whose second operand
// comes from a MEAN (MUL by one value per channel, the squeeze-and-excite form).
TEST(TfliteNetTest, ElementwiseOperatorsMatch) {
  Nhwc in = RandomTensor(3, 4, 6, 9);
  for (float& x : in.v) x *= 4;  // reach past hard-swish's and sigmoid's bends
  struct Case {
    const char* name;
    int code;
    float (*f)(float);
  } unary[] = {
      {"RELU", 19, [](float x) { return std::max(x, 0.0f); }},
      {"LOGISTIC", 14, [](float x) { return 1 / (1 + std::exp(-x)); }},
      {"HARD_SWISH", 117, [](float x) { return x * std::clamp(x + 3, 0.0f, 6.0f) / 6; }},
      {"TANH", 28, [](float x) { return std::tanh(x); }},
  };
  for (const Case& c : unary) {
    SCOPED_TRACE(c.name);
    Nhwc want = in;
    for (float& x : want.v) x = c.f(x);
    OpSpec op{c.code, {0}, {1}};
    ExpectModelGives(ModelBytes({{Shape(in)}, {Shape(in)}}, {op}, {0}, {1}), in, want);
  }

  // ADD and MUL of a tensor with its own RELU, and MUL by the channel means (either order).
  Nhwc relu = in, mean(1, 1, in.c);
  for (float& x : relu.v) x = std::max(x, 0.0f);
  for (int ch = 0; ch < in.c; ++ch) {
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) mean.at(0, 0, ch) += in.at(y, x, ch) / (in.h * in.w);
  }
  struct Binary {
    const char* name;
    int code, options_type;
    bool by_mean, mean_first;
  } binary[] = {{"ADD", 0, 11, false, false},
                {"MUL", 18, 21, false, false},
                {"MUL by channel", 18, 21, true, false},
                {"MUL by channel, operands swapped", 18, 21, true, true}};
  for (const Binary& b : binary) {
    SCOPED_TRACE(b.name);
    Nhwc want = in;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x)
        for (int ch = 0; ch < in.c; ++ch) {
          float other = b.by_mean ? mean.at(0, 0, ch) : relu.at(y, x, ch);
          want.at(y, x, ch) = b.code == 0 ? in.at(y, x, ch) + other : in.at(y, x, ch) * other;
        }
    // Tensors: 0 input, 1 output, 2 the second operand, 3 the MEAN's axes.
    OpSpec second = b.by_mean ? OpSpec{40, {0, 3}, {2}, 27, {W::I8(0, 1)}} : OpSpec{19, {0}, {2}};
    OpSpec op{b.code, {0, 2}, {1}, uint8_t(b.options_type)};
    if (b.mean_first) op.inputs = {2, 0};
    std::vector<int32_t> second_shape = b.by_mean ? std::vector<int32_t>{1, 1, 1, in.c} : Shape(in);
    std::string model =
        ModelBytes({{Shape(in)}, {Shape(in)}, {second_shape}, {{2}, kI32, Int32s({1, 2})}},
                   {second, op}, {0}, {1});
    ExpectModelGives(model, in, want);
  }
}

// --- Resize -----------------------------------------------------------------------------------

TEST(TfliteNetTest, BilinearResizeMatchesTfliteSampling) {
  Nhwc in = RandomTensor(3, 4, 2, 10);
  struct Case {
    const char* name;
    int oh, ow;
    bool align, half;
  } cases[] = {{"2x, half-pixel centres (the networks')", 6, 8, false, true},
               {"to 5x7, half-pixel centres", 5, 7, false, true},
               {"2x, corners aligned", 6, 8, true, false},
               {"2x, plain", 6, 8, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = [&](int o, int in_size, int out_size) {
      float scale =
          c.align && out_size > 1 ? float(in_size - 1) / (out_size - 1) : float(in_size) / out_size;
      float s = c.half ? (o + 0.5f) * scale - 0.5f : o * scale;
      return std::clamp(s, 0.0f, float(in_size - 1));
    };
    Nhwc want(c.oh, c.ow, in.c);
    for (int y = 0; y < c.oh; ++y)
      for (int x = 0; x < c.ow; ++x) {
        float sy = source(y, in.h, c.oh), sx = source(x, in.w, c.ow);
        int y0 = int(sy), x0 = int(sx);
        int y1 = std::min(y0 + 1, in.h - 1), x1 = std::min(x0 + 1, in.w - 1);
        float fy = sy - y0, fx = sx - x0;
        for (int ch = 0; ch < in.c; ++ch)
          want.at(y, x, ch) = (1 - fy) * ((1 - fx) * in.at(y0, x0, ch) + fx * in.at(y0, x1, ch)) +
                              fy * ((1 - fx) * in.at(y1, x0, ch) + fx * in.at(y1, x1, ch));
      }
    OpSpec op{23, {0, 2}, {1}, 15, {W::I8(2, c.align), W::I8(3, c.half)}};
    std::string model = ModelBytes(
        {{Shape(in)}, {{1, c.oh, c.ow, in.c}}, {{2}, kI32, Int32s({c.oh, c.ow})}}, {op}, {0}, {1});
    ExpectModelGives(model, in, want);
  }
}

// --- The real networks -----------------------------------------------------------------------

// Both segmentation networks, on the astronaut squeezed to their input and on noise: our
// kernels give OpenCV's probabilities, and the picture has both person and background.
TEST(TfliteNetTest, OwnKernelsMatchOpenCvOnTheSegmentationNetworks) {
  const cv::Mat astronaut = cv::imread(QORU_ASSET_CACHE "/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  for (const char* file : {"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite"}) {
    SCOPED_TRACE(file);
    std::string err;
    std::string bytes = testsupport::ReadFile(std::string(QORU_ASSET_CACHE "/selfie_segmentation/") + file);
    ASSERT_FALSE(bytes.empty());
    NetPlan net;
    ASSERT_TRUE(ReadTfliteNet(bytes, &net, &err)) << err;
    TfliteReference reference;
    ASSERT_TRUE(reference.Load(bytes, &err)) << err;
    const TensorShape in = net.input_shape();
    cv::Mat rgb;
    cv::resize(astronaut, rgb, cv::Size(in.width, in.height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    cv::Mat picture, noise(in.height, in.width, CV_32FC3);
    rgb.convertTo(picture, CV_32FC3, 1.0 / 255);
    cv::randu(noise, 0.0f, 1.0f);
    for (const cv::Mat* input : {&picture, &noise}) {
      std::vector<float> theirs;
      ASSERT_TRUE(reference.Run(input->ptr<float>(), &theirs, &err)) << err;
      EachKernelTable().Run([&] {
        net.Run(input->ptr<float>());
        const float* ours = net.Output(0);
        float worst = 0, low = 1, high = 0;
        for (size_t i = 0; i < theirs.size(); ++i) {
          worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
          low = std::min(low, ours[i]);
          high = std::max(high, ours[i]);
        }
        EXPECT_LT(worst, 1e-4);
        if (input == &picture) {
          EXPECT_LT(low, 0.1);
          EXPECT_GT(high, 0.9);
        }
      });
    }
  }
}

// --- Refused files ----------------------------------------------------------------------------

// A valid two-operator model (DEQUANTIZE + CONV_2D) that the refusal tests damage.
std::string SmallModel() {
  std::vector<float> w = Random(2 * 3 * 3 * 3, 50), b = Random(2, 51);
  OpSpec dq{6, {2}, {4}};
  OpSpec conv{3, {0, 4, 3}, {1}, 1, {W::I32(1, 1), W::I32(2, 1)}};
  return ModelBytes({{{1, 4, 4, 3}},
                     {{1, 4, 4, 2}},
                     {{2, 3, 3, 3}, kF16, Halves(w)},
                     {{2}, kF32, Floats(b)},
                     {{2, 3, 3, 3}}},
                    {dq, conv}, {0}, {1});
}

std::string LoadError(const std::string& bytes) {
  NetPlan net;
  std::string err;
  EXPECT_FALSE(ReadTfliteNet(bytes, &net, &err));
  EXPECT_FALSE(net.usable());
  return err;
}

TEST(TfliteNetTest, RefusesModelsItCannotRunWithAReason) {
  NetPlan ok;
  std::string err;
  ASSERT_TRUE(ReadTfliteNet(SmallModel(), &ok, &err)) << err;
  // What the plan costs, the measure a budget holds networks to: 4 x 4 x 2 outputs of 3 x 3 x 3.
  EXPECT_EQ(ok.MultiplyAdds(), 4u * 4 * 2 * 3 * 3 * 3);

  OpSpec softmax{25, {0}, {1}};
  OpSpec custom{32, {0}, {1}};
  custom.custom_code = "MyCustomOp";
  OpSpec tanh_conv{3, {0, 2}, {1}, 1, {W::I32(1, 1), W::I32(2, 1), W::I8(3, 4)}};
  OpSpec dilated{3, {0, 2}, {1}, 1, {W::I32(1, 1), W::I32(2, 1), W::I32(4, 2)}};
  OpSpec conv{3, {0, 2}, {1}, 1, {W::I32(1, 1), W::I32(2, 1)}};
  // A 1x1 convolution on 2048 x 2048: its activations would not fit the kernels' memory (two of
  // 2048 x 2048 x 8 floats after rounding the channels up, 128 MiB).
  std::string too_large = ModelBytes({{{1, 2048, 2048, 3}},
                                      {{1, 2048, 2048, 2}},
                                      {{2, 1, 1, 3}, kF32, Floats(Random(6, 54))}},
                                     {conv}, {0}, {1});
  OpSpec bad_mean{40, {0, 2}, {1}, 27, {W::I8(0, 1)}};
  OpSpec relu{19, {0}, {1}};
  OpSpec use_before{19, {2}, {1}};
  std::string conv_w = Floats(Random(2 * 3 * 3 * 5, 52));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "TFL3"},
      {"text", "this is not a model at all, just words", "TFL3"},
      {"another operator", ModelBytes({{{1, 4, 4, 3}}, {{1, 4, 4, 3}}}, {softmax}, {0}, {1}),
       "SOFTMAX is not supported"},
      {"another custom operator", ModelBytes({{{1, 4, 4, 3}}, {{1, 4, 4, 3}}}, {custom}, {0}, {1}),
       "MyCustomOp is not supported"},
      {"a fused tanh",
       ModelBytes({{{1, 4, 4, 5}}, {{1, 4, 4, 2}}, {{2, 3, 3, 5}, kF32, conv_w}}, {tanh_conv}, {0},
                  {1}),
       "fused activation 4"},
      {"dilation",
       ModelBytes({{{1, 4, 4, 5}}, {{1, 4, 4, 2}}, {{2, 3, 3, 5}, kF32, conv_w}}, {dilated}, {0},
                  {1}),
       "dilation"},
      {"weights for other channels",
       ModelBytes({{{1, 4, 4, 3}}, {{1, 4, 4, 2}}, {{2, 3, 3, 5}, kF32, conv_w}}, {conv}, {0},
                  {1}),
       "weights for 5 channels on 3"},
      {"activations over the kernels' memory", too_large, "take more than 128 MiB"},
      {"a declared shape that is wrong",
       ModelBytes({{{1, 4, 4, 5}}, {{1, 3, 4, 2}}, {{2, 3, 3, 5}, kF32, conv_w}},
                  {{3, {0, 2}, {1}, 1, {W::I32(1, 1), W::I32(2, 1)}}}, {0}, {1}),
       "output should be 1x4x4x2"},
      {"a depthwise multiplier that overflows",
       ModelBytes({{{1, 4, 4, 3}}, {{1, 4, 4, 3}}, {{1, 3, 3, 3}, kF32, Floats(Random(27, 53))}},
                  {{4, {0, 2}, {1}, 2, {W::I32(1, 1), W::I32(2, 1), W::I32(3, 570425345)}}}, {0},
                  {1}),
       "do not fit 3 channels"},
      {"mean over channels",
       ModelBytes({{{1, 4, 4, 3}}, {{1, 4, 4, 1}}, {{1}, kI32, Int32s({3})}}, {bad_mean}, {0}, {1}),
       "only the mean over height and width"},
      {"a huge activation",
       ModelBytes({{{1, 5000, 5000, 3}}, {{1, 5000, 5000, 3}}}, {relu}, {0}, {1}),
       "input must be a float32 tensor"},
      {"an int8 input", ModelBytes({{{1, 4, 4, 3}, kI8}, {{1, 4, 4, 3}}}, {relu}, {0}, {1}),
       "input must be a float32 tensor"},
      {"a tensor used before it is computed",
       ModelBytes({{{1, 4, 4, 3}}, {{1, 4, 4, 3}}, {{1, 4, 4, 3}}}, {use_before}, {0}, {1}),
       "used before it is computed"},
      {"constant data of the wrong size",
       ModelBytes({{{1, 4, 4, 5}}, {{1, 4, 4, 2}}, {{2, 3, 3, 4}, kF32, conv_w}}, {tanh_conv}, {0},
                  {1}),
       "bytes of data for"},
      {"over 16 MiB", std::string(8, '\0').replace(4, 4, "TFL3") + std::string(17 << 20, 'x'),
       "more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(LoadError(c.bytes).find(c.reason), std::string::npos) << LoadError(c.bytes);
  }
}

// Every prefix of a valid model, and the model with any one of its offsets or counts broken, is
// refused (or, where a damaged byte happens to leave a valid model, loaded): never read past the
// end. The sanitizer build and the fuzz target make the "never" strict.
TEST(TfliteNetTest, TruncatedAndDamagedFilesAreRefused) {
  std::string model = SmallModel();
  for (size_t n = 0; n < model.size(); ++n) {
    NetPlan net;
    std::string err;
    EXPECT_FALSE(ReadTfliteNet(model.substr(0, n), &net, &err)) << n;
    EXPECT_FALSE(err.empty());
  }
  for (size_t i = 8; i < model.size(); ++i) {
    for (unsigned char v : {0x00, 0x7f, 0xff}) {
      std::string bad = model;
      bad[i] = char(v);
      NetPlan net;
      std::string err;
      if (!ReadTfliteNet(bad, &net, &err)) {
        EXPECT_FALSE(err.empty()) << i;
      }
    }
  }
}

}  // namespace
}  // namespace effects
