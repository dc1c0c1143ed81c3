#include "effects/nn/tflite_net.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <opencv2/dnn.hpp>
#include <utility>
#include <vector>

#include "effects/nn/net_plan.h"
#include "effects/nn/tflite_model.h"

namespace effects {
namespace {

using tflite::Model;
using tflite::Operator;

// Bounds on what a model may ask of OpenCV: no activation larger than 4096 a side, 4096 channels
// or 16 Mi elements, no convolution window larger than 64 or stride longer than 64 (a pooling
// window may span the whole picture).
constexpr int kMaxSide = 4096;
constexpr int kMaxChannels = 4096;
constexpr int64_t kMaxElements = 16 << 20;
constexpr int kMaxWindow = 64;

// The schema's BuiltinOptions union types of the operators we build.
enum OptionsType : uint8_t {
  kConv2dOptions = 1,
  kDepthwiseOptions = 2,
  kPool2dOptions = 5,
  kAddOptions = 11,
  kResizeBilinearOptions = 15,
  kMulOptions = 21,
  kReducerOptions = 27,
};

// Padding (the schema's enum) and fused activations.
constexpr int kPaddingSame = 0, kPaddingValid = 1;
constexpr int kActNone = 0, kActRelu = 1, kActRelu6 = 3;

// Convolution2DTransposeBias keeps TFLite's C enum in its custom options: 1 same, 2 valid.
constexpr char kTransposeConvBias[] = "Convolution2DTransposeBias";
constexpr int kCustomPaddingSame = 1, kCustomPaddingValid = 2;

// What a tensor is while the net is built: a constant (its data as floats, or as ints for sizes
// and axes), or an activation computed by a layer's output.
struct Slot {
  enum Kind { kUnknown, kConstant, kActivation } kind = kUnknown;
  cv::Mat floats;              // kConstant, float32 or dequantized float16
  std::vector<int32_t> ints;   // kConstant, int32
  bool half = false;           // kConstant, float16 not yet dequantized
  int layer = -1, output = 0;  // kActivation
  TensorShape shape;           // kActivation
  int plan = -1;               // kActivation: the plan's tensor
};

// One window dimension: TFLite's output size and the padding before and after.
struct Window {
  int out = 0, pad_begin = 0, pad_end = 0;
};

class Builder {
 public:
  Builder(const Model& model, cv::dnn::Net* net, NetPlan* plan, std::string* err)
      : m_(model), net_(net), plan_(plan), err_(err), slots_(model.tensors.size()) {}

  // Builds the net; *out_layer is the name of the layer that computes the model's output.
  bool Build(TensorShape* in, TensorShape* out, std::string* out_layer);

 private:
  bool Fail(const std::string& why) {
    *err_ = where_ + why;
    return false;
  }
  bool Constants();
  bool Op(size_t index, const Operator& op);
  // The operator's input `i` as an activation, or as a constant of the given rank.
  bool Activation(const Operator& op, size_t i, Slot** s);
  bool FloatConstant(const Operator& op, size_t i, size_t rank, cv::Mat* data,
                     std::vector<int>* dims);
  bool IntConstant(const Operator& op, size_t i, std::vector<int32_t>* values);
  bool Arity(const Operator& op, size_t min_in, size_t max_in);
  bool Options(const Operator& op, uint8_t type);
  bool WindowFor(int in, int k, int stride, int padding, Window* w, int max = kMaxWindow);
  // Adds a layer fed by the given activations; its output becomes tensor op.outputs[0], which
  // must have `shape`, with a tensor of the plan. `act` is a fused activation to append. The
  // caller then adds the plan's step.
  bool Emit(const Operator& op, const std::string& type, cv::dnn::LayerParams& params,
            std::vector<Slot*> inputs, const TensorShape& shape, int act = kActNone);
  int Add(const std::string& type, cv::dnn::LayerParams& params, const std::vector<Slot*>& in,
          int first_layer = -1);

  bool Conv(const Operator& op, bool depthwise);
  bool TransposeConv(const Operator& op);
  bool Pool(const Operator& op);
  bool Mean(const Operator& op);
  bool Binary(const Operator& op);
  bool Resize(const Operator& op);
  bool Dequantize(const Operator& op);

  const Model& m_;
  cv::dnn::Net* net_;
  NetPlan* plan_;
  std::string* err_;
  std::vector<Slot> slots_;
  std::string where_;
  int layers_ = 0;
  std::map<int, std::string> names_;  // layer id -> name
};

bool ValidShape(const std::vector<int32_t>& dims, TensorShape* s) {
  if (dims.size() != 4 || dims[0] != 1) return false;
  for (size_t i = 1; i < 4; ++i)
    if (dims[i] < 1) return false;
  if (dims[1] > kMaxSide || dims[2] > kMaxSide || dims[3] > kMaxChannels) return false;
  if (int64_t(dims[1]) * dims[2] * dims[3] > kMaxElements) return false;
  *s = {dims[1], dims[2], dims[3]};
  return true;
}

std::string ShapeText(const TensorShape& s) {
  return "1x" + std::to_string(s.height) + "x" + std::to_string(s.width) + "x" +
         std::to_string(s.channels);
}

bool Builder::Constants() {
  for (size_t i = 0; i < m_.tensors.size(); ++i) {
    const tflite::Tensor& t = m_.tensors[i];
    if (t.data.empty()) continue;
    Slot& s = slots_[i];
    s.kind = Slot::kConstant;
    size_t n = 1;
    for (int32_t d : t.shape) n *= size_t(d);  // checked by the reader against the data size
    if (t.type == tflite::kInt32) {
      s.ints.resize(n);
      std::memcpy(s.ints.data(), t.data.data(), n * 4);
    } else if (t.type == tflite::kFloat32) {
      s.floats.create(1, int(n), CV_32F);
      std::memcpy(s.floats.data, t.data.data(), n * 4);
      if (!cv::checkRange(s.floats))
        return Fail("tensor " + std::to_string(i) + " holds numbers that are not finite");
    } else {
      s.half = true;
      s.floats.create(1, int(n), CV_32F);
      float* f = s.floats.ptr<float>();
      for (size_t k = 0; k < n; ++k) {
        uint16_t bits;
        std::memcpy(&bits, t.data.data() + 2 * k, 2);
        f[k] = float(cv::float16_t::fromBits(bits));
      }
      if (!cv::checkRange(s.floats))
        return Fail("tensor " + std::to_string(i) + " holds numbers that are not finite");
    }
  }
  return true;
}

bool Builder::Arity(const Operator& op, size_t min_in, size_t max_in) {
  if (op.inputs.size() < min_in || op.inputs.size() > max_in)
    return Fail(std::to_string(op.inputs.size()) + " inputs");
  if (op.outputs.size() != 1)
    return Fail(std::to_string(op.outputs.size()) + " outputs, 1 expected");
  for (size_t i = 0; i < min_in; ++i)
    if (op.inputs[i] < 0) return Fail("input " + std::to_string(i) + " is missing");
  int32_t out = op.outputs[0];
  if (slots_[out].kind != Slot::kUnknown)
    return Fail("output tensor " + std::to_string(out) + " is computed twice or is a constant");
  return true;
}

bool Builder::Options(const Operator& op, uint8_t type) {
  if (op.options.valid() && op.options_type != type)
    return Fail("options of type " + std::to_string(op.options_type) + ", " + std::to_string(type) +
                " expected");
  return true;
}

bool Builder::Activation(const Operator& op, size_t i, Slot** s) {
  int32_t t = op.inputs[i];
  if (t < 0 || slots_[t].kind != Slot::kActivation)
    return Fail("input tensor " + std::to_string(t) + " is used before it is computed");
  *s = &slots_[t];
  return true;
}

bool Builder::FloatConstant(const Operator& op, size_t i, size_t rank, cv::Mat* data,
                            std::vector<int>* dims) {
  int32_t t = i < op.inputs.size() ? op.inputs[i] : -1;
  if (t < 0) return Fail("constant input " + std::to_string(i) + " is missing");
  const Slot& s = slots_[t];
  if (s.kind != Slot::kConstant || s.floats.empty() || s.half)
    return Fail("input " + std::to_string(i) + " is not a float32 constant");
  if (m_.tensors[t].shape.size() != rank)
    return Fail("constant input " + std::to_string(i) + " has rank " +
                std::to_string(m_.tensors[t].shape.size()));
  *data = s.floats;
  dims->assign(m_.tensors[t].shape.begin(), m_.tensors[t].shape.end());
  return true;
}

bool Builder::IntConstant(const Operator& op, size_t i, std::vector<int32_t>* values) {
  int32_t t = op.inputs[i];
  if (t < 0 || slots_[t].kind != Slot::kConstant || m_.tensors[t].type != tflite::kInt32)
    return Fail("input " + std::to_string(i) + " is not an int32 constant");
  *values = slots_[t].ints;
  return true;
}

bool Builder::WindowFor(int in, int k, int stride, int padding, Window* w, int max) {
  if (k < 1 || k > max || stride < 1 || stride > max)
    return Fail("window " + std::to_string(k) + " with stride " + std::to_string(stride));
  if (padding == kPaddingSame) {
    w->out = (in + stride - 1) / stride;
    int total = std::max((w->out - 1) * stride + k - in, 0);
    w->pad_begin = total / 2;
    w->pad_end = total - w->pad_begin;
  } else if (padding == kPaddingValid) {
    if (in < k) return Fail("a window of " + std::to_string(k) + " on " + std::to_string(in));
    w->out = (in - k) / stride + 1;
  } else {
    return Fail("padding " + std::to_string(padding));
  }
  return true;
}

int Builder::Add(const std::string& type, cv::dnn::LayerParams& params,
                 const std::vector<Slot*>& in, int first_layer) {
  params.name = "l" + std::to_string(layers_++) + "_" + type;
  params.type = type;
  int id = net_->addLayer(params.name, type, params);
  names_[id] = params.name;
  for (size_t k = 0; k < in.size(); ++k) {
    if (k == 0 && first_layer >= 0)
      net_->connect(first_layer, 0, id, 0);
    else
      net_->connect(in[k]->layer, in[k]->output, id, int(k));
  }
  return id;
}

bool Builder::Emit(const Operator& op, const std::string& type, cv::dnn::LayerParams& params,
                   std::vector<Slot*> inputs, const TensorShape& shape, int act) {
  int32_t out = op.outputs[0];
  TensorShape declared;
  if (!ValidShape(m_.tensors[out].shape, &declared) || !(declared == shape))
    return Fail("output should be " + ShapeText(shape));
  if (act != kActNone && act != kActRelu && act != kActRelu6)
    return Fail("fused activation " + std::to_string(act) + " is not supported");
  int id = Add(type, params, inputs);
  if (act != kActNone) {
    cv::dnn::LayerParams p;
    Slot prev;
    prev.layer = id;
    id = Add(act == kActRelu ? "ReLU" : "ReLU6", p, {&prev});
  }
  Slot& s = slots_[out];
  s.kind = Slot::kActivation;
  s.layer = id;
  s.output = 0;
  s.shape = shape;
  s.plan = plan_->AddTensor(shape.height, shape.width, shape.channels);
  return true;
}

NetPlan::Act PlanAct(int act) {
  return act == kActRelu ? NetPlan::Act::kRelu
                         : act == kActRelu6 ? NetPlan::Act::kRelu6 : NetPlan::Act::kNone;
}

// CONV_2D (weights O x KH x KW x I) and DEPTHWISE_CONV_2D (1 x KH x KW x C*M), each with an
// optional bias. OpenCV pads evenly only, so TFLite's uneven "same" padding (more after than
// before) becomes a Padding layer in front.
bool Builder::Conv(const Operator& op, bool depthwise) {
  if (!Arity(op, 2, 3) || !Options(op, depthwise ? kDepthwiseOptions : kConv2dOptions))
    return false;
  Slot* x;
  cv::Mat w, bias;
  std::vector<int> wd, bd;
  if (!Activation(op, 0, &x) || !FloatConstant(op, 1, 4, &w, &wd)) return false;
  const tflite::Table& o = op.options;
  int padding = o.Int(0, 1, kPaddingSame), stride_w = o.Int(1, 4, 1), stride_h = o.Int(2, 4, 1);
  int multiplier = depthwise ? o.Int(3, 4, 1) : 1;
  int act = o.Int(depthwise ? 4 : 3, 1, kActNone);
  int dil_w = o.Int(depthwise ? 5 : 4, 4, 1), dil_h = o.Int(depthwise ? 6 : 5, 4, 1);
  if (dil_w != 1 || dil_h != 1) return Fail("dilation is not supported");
  int in_c = x->shape.channels;
  int out_c = depthwise ? wd[3] : wd[0], kh = wd[1], kw = wd[2];
  if (depthwise) {
    if (wd[0] != 1 || multiplier < 1 || multiplier > kMaxChannels || out_c != in_c * multiplier)
      return Fail("depthwise weights 1x" + std::to_string(kh) + "x" + std::to_string(kw) + "x" +
                  std::to_string(out_c) + " do not fit " + std::to_string(in_c) + " channels");
  } else if (wd[3] != in_c) {
    return Fail("weights for " + std::to_string(wd[3]) + " channels on " + std::to_string(in_c));
  }
  if (out_c > kMaxChannels) return Fail("too many output channels");
  if (op.inputs.size() == 3 && op.inputs[2] >= 0) {
    if (!FloatConstant(op, 2, 1, &bias, &bd)) return false;
    if (bd[0] != out_c) return Fail("bias of " + std::to_string(bd[0]) + " values");
  }
  Window wy, wx;
  if (!WindowFor(x->shape.height, kh, stride_h, padding, &wy) ||
      !WindowFor(x->shape.width, kw, stride_w, padding, &wx))
    return false;

  // OpenCV's weights: O x I/groups x KH x KW.
  int per_group = depthwise ? 1 : in_c;
  int wshape[] = {out_c, per_group, kh, kw};
  cv::Mat weights(4, wshape, CV_32F);
  const float* src = w.ptr<float>();
  float* dst = weights.ptr<float>();
  for (int oc = 0; oc < out_c; ++oc)
    for (int ic = 0; ic < per_group; ++ic)
      for (int y = 0; y < kh; ++y)
        for (int xx = 0; xx < kw; ++xx) {
          size_t from = depthwise ? (size_t(y) * kw + xx) * out_c + oc
                                  : ((size_t(oc) * kh + y) * kw + xx) * in_c + ic;
          dst[((size_t(oc) * per_group + ic) * kh + y) * kw + xx] = src[from];
        }

  // The plan pads unevenly itself: what lies outside the input is left out of the sum.
  const NetPlan::Window plan_window{kh, kw, stride_h, stride_w, wy.pad_begin, wx.pad_begin};
  Slot padded;
  Slot* input = x;
  if (wy.pad_begin != wy.pad_end || wx.pad_begin != wx.pad_end) {
    cv::dnn::LayerParams p;
    int pads[] = {0, 0, 0, 0, wy.pad_begin, wy.pad_end, wx.pad_begin, wx.pad_end};
    p.set("paddings", cv::dnn::DictValue::arrayInt(pads, 8));
    p.set("value", 0.0);
    padded.layer = Add("Padding", p, {x});
    input = &padded;
    wy.pad_begin = wy.pad_end = wx.pad_begin = wx.pad_end = 0;
  }
  cv::dnn::LayerParams p;
  p.set("kernel_h", kh);
  p.set("kernel_w", kw);
  p.set("stride_h", stride_h);
  p.set("stride_w", stride_w);
  p.set("pad_h", wy.pad_begin);
  p.set("pad_w", wx.pad_begin);
  p.set("num_output", out_c);
  p.set("group", depthwise ? in_c : 1);
  p.set("bias_term", !bias.empty());
  p.blobs.push_back(weights);
  if (!bias.empty()) p.blobs.push_back(bias.reshape(1, 1));
  if (!Emit(op, "Convolution", p, {input}, {wy.out, wx.out, out_c}, act)) return false;
  int out = slots_[op.outputs[0]].plan;
  const float* b = bias.empty() ? nullptr : bias.ptr<float>();
  if (depthwise)
    plan_->AddDepthwise(x->plan, out, w.ptr<float>(), b, plan_window, multiplier, PlanAct(act));
  else
    plan_->AddConv(x->plan, out, w.ptr<float>(), b, plan_window, PlanAct(act));
  return true;
}

// MediaPipe's custom transposed convolution: data, weights O x KH x KW x I, bias O; the custom
// options are three little-endian int32: padding (1 same, 2 valid), stride w, stride h.
bool Builder::TransposeConv(const Operator& op) {
  if (!Arity(op, 3, 3)) return false;
  Slot* x;
  cv::Mat w, bias;
  std::vector<int> wd, bd;
  if (!Activation(op, 0, &x) || !FloatConstant(op, 1, 4, &w, &wd) ||
      !FloatConstant(op, 2, 1, &bias, &bd))
    return false;
  if (op.custom_options.size() != 12)
    return Fail("custom options of " + std::to_string(op.custom_options.size()) +
                " bytes, 12 expected");
  int32_t opt[3];
  std::memcpy(opt, op.custom_options.data(), 12);
  int padding = opt[0], stride_w = opt[1], stride_h = opt[2];
  int out_c = wd[0], kh = wd[1], kw = wd[2], in_c = x->shape.channels;
  if (wd[3] != in_c)
    return Fail("weights for " + std::to_string(wd[3]) + " channels on " + std::to_string(in_c));
  if (bd[0] != out_c) return Fail("bias of " + std::to_string(bd[0]) + " values");
  if (out_c > kMaxChannels || kh > kMaxWindow || kw > kMaxWindow || stride_h < 1 || stride_w < 1 ||
      stride_h > kMaxWindow || stride_w > kMaxWindow)
    return Fail("window or stride out of range");
  // OpenCV: out = (in - 1) * stride + k - 2 * pad + adj. "Same" gives in * stride: even padding
  // of k - stride in all, or, for a window shorter than the stride, the missing rows as adj.
  int pad_h = 0, pad_w = 0, adj_h = 0, adj_w = 0, out_h, out_w;
  if (padding == kCustomPaddingSame) {
    int th = kh - stride_h, tw = kw - stride_w;
    if ((th > 0 && th % 2) || (tw > 0 && tw % 2)) return Fail("uneven padding is not supported");
    pad_h = std::max(th, 0) / 2;
    pad_w = std::max(tw, 0) / 2;
    adj_h = std::max(-th, 0);
    adj_w = std::max(-tw, 0);
    out_h = x->shape.height * stride_h;
    out_w = x->shape.width * stride_w;
  } else if (padding == kCustomPaddingValid) {
    out_h = (x->shape.height - 1) * stride_h + kh;
    out_w = (x->shape.width - 1) * stride_w + kw;
  } else {
    return Fail("padding " + std::to_string(padding));
  }
  // OpenCV's deconvolution weights: I x O x KH x KW.
  int wshape[] = {in_c, out_c, kh, kw};
  cv::Mat weights(4, wshape, CV_32F);
  const float* src = w.ptr<float>();
  float* dst = weights.ptr<float>();
  for (int ic = 0; ic < in_c; ++ic)
    for (int oc = 0; oc < out_c; ++oc)
      for (int y = 0; y < kh; ++y)
        for (int xx = 0; xx < kw; ++xx)
          dst[((size_t(ic) * out_c + oc) * kh + y) * kw + xx] =
              src[((size_t(oc) * kh + y) * kw + xx) * in_c + ic];
  cv::dnn::LayerParams p;
  p.set("kernel_h", kh);
  p.set("kernel_w", kw);
  p.set("stride_h", stride_h);
  p.set("stride_w", stride_w);
  p.set("pad_h", pad_h);
  p.set("pad_w", pad_w);
  p.set("adj_h", adj_h);
  p.set("adj_w", adj_w);
  p.set("num_output", out_c);
  p.set("bias_term", true);
  p.blobs.push_back(weights);
  p.blobs.push_back(bias.reshape(1, 1));
  if (out_h > kMaxSide || out_w > kMaxSide) return Fail("output too large");
  if (!Emit(op, "Deconvolution", p, {x}, {out_h, out_w, out_c})) return false;
  plan_->AddTransposeConv(x->plan, slots_[op.outputs[0]].plan, w.ptr<float>(), bias.ptr<float>(),
                          {kh, kw, stride_h, stride_w, pad_h, pad_w});
  return true;
}

// AVERAGE_POOL_2D. TFLite averages over the window's part inside the input; OpenCV does too when
// told (ave_pool_padded_area false), but only with even padding.
bool Builder::Pool(const Operator& op) {
  if (!Arity(op, 1, 1) || !Options(op, kPool2dOptions)) return false;
  Slot* x;
  if (!Activation(op, 0, &x)) return false;
  const tflite::Table& o = op.options;
  int padding = o.Int(0, 1, kPaddingSame), stride_w = o.Int(1, 4, 0), stride_h = o.Int(2, 4, 0);
  int kw = o.Int(3, 4, 0), kh = o.Int(4, 4, 0), act = o.Int(5, 1, kActNone);
  Window wy, wx;
  if (!WindowFor(x->shape.height, kh, stride_h, padding, &wy, kMaxSide) ||
      !WindowFor(x->shape.width, kw, stride_w, padding, &wx, kMaxSide))
    return false;
  if (wy.pad_begin != wy.pad_end || wx.pad_begin != wx.pad_end)
    return Fail("uneven padding is not supported");
  cv::dnn::LayerParams p;
  p.set("pool", "ave");
  p.set("kernel_h", kh);
  p.set("kernel_w", kw);
  p.set("stride_h", stride_h);
  p.set("stride_w", stride_w);
  p.set("pad_h", wy.pad_begin);
  p.set("pad_w", wx.pad_begin);
  p.set("ave_pool_padded_area", false);
  p.set("ceil_mode", false);
  if (!Emit(op, "Pooling", p, {x}, {wy.out, wx.out, x->shape.channels}, act)) return false;
  plan_->AddAveragePool(x->plan, slots_[op.outputs[0]].plan,
                        {kh, kw, stride_h, stride_w, wy.pad_begin, wx.pad_begin}, PlanAct(act));
  return true;
}

// MEAN over height and width, dimensions kept: global average pooling.
bool Builder::Mean(const Operator& op) {
  if (!Arity(op, 2, 2) || !Options(op, kReducerOptions)) return false;
  Slot* x;
  std::vector<int32_t> axes;
  if (!Activation(op, 0, &x) || !IntConstant(op, 1, &axes)) return false;
  for (int32_t& a : axes)
    if (a < 0) a += 4;
  std::sort(axes.begin(), axes.end());
  if (axes != std::vector<int32_t>{1, 2} || !op.options.Int(0, 1, 0))
    return Fail("only the mean over height and width with kept dimensions is supported");
  cv::dnn::LayerParams p;
  p.set("pool", "ave");
  p.set("global_pooling", true);
  if (!Emit(op, "Pooling", p, {x}, {1, 1, x->shape.channels})) return false;
  plan_->AddAveragePool(x->plan, slots_[op.outputs[0]].plan,
                        {x->shape.height, x->shape.width, 1, 1, 0, 0}, NetPlan::Act::kNone);
  return true;
}

// ADD of two tensors of one shape; MUL of two tensors of one shape, or of a tensor by one value
// per channel (1x1x1xC, the squeeze-and-excite blocks).
bool Builder::Binary(const Operator& op) {
  bool add = op.code == tflite::kAdd;
  if (!Arity(op, 2, 2) || !Options(op, add ? kAddOptions : kMulOptions)) return false;
  Slot *a, *b;
  if (!Activation(op, 0, &a) || !Activation(op, 1, &b)) return false;
  int act = op.options.Int(0, 1, kActNone);
  cv::dnn::LayerParams p;
  if (a->shape == b->shape) {
    p.set("operation", add ? "sum" : "prod");
    if (!Emit(op, "Eltwise", p, {a, b}, a->shape, act)) return false;
    plan_->AddBinary(add ? NetPlan::Binary::kAdd : NetPlan::Binary::kMul, a->plan, b->plan,
                     slots_[op.outputs[0]].plan, PlanAct(act));
    return true;
  }
  if (!add) {
    if (b->shape.height == 1 && b->shape.width == 1 && b->shape.channels == a->shape.channels)
      std::swap(a, b);
    if (a->shape.height == 1 && a->shape.width == 1 && a->shape.channels == b->shape.channels) {
      p.set("axis", 1);
      p.set("bias_term", false);
      if (!Emit(op, "Scale", p, {b, a}, b->shape, act)) return false;
      plan_->AddBinary(NetPlan::Binary::kMulByChannel, b->plan, a->plan,
                       slots_[op.outputs[0]].plan, PlanAct(act));
      return true;
    }
  }
  return Fail("shapes " + ShapeText(a->shape) + " and " + ShapeText(b->shape) +
              " do not broadcast the supported way");
}

bool Builder::Resize(const Operator& op) {
  if (!Arity(op, 2, 2) || !Options(op, kResizeBilinearOptions)) return false;
  Slot* x;
  std::vector<int32_t> size;
  if (!Activation(op, 0, &x) || !IntConstant(op, 1, &size)) return false;
  if (size.size() != 2 || size[0] < 1 || size[1] < 1 || size[0] > kMaxSide || size[1] > kMaxSide)
    return Fail("the size must be two values from 1 to " + std::to_string(kMaxSide));
  bool align = op.options.Int(2, 1, 0) != 0, half = op.options.Int(3, 1, 0) != 0;
  if (align && half) return Fail("align_corners and half_pixel_centers together");
  cv::dnn::LayerParams p;
  p.set("interpolation", "bilinear");
  p.set("height", size[0]);
  p.set("width", size[1]);
  p.set("align_corners", align);
  p.set("half_pixel_centers", half);
  if (!Emit(op, "Resize", p, {x}, {size[0], size[1], x->shape.channels})) return false;
  plan_->AddResize(x->plan, slots_[op.outputs[0]].plan, align, half);
  return true;
}

// DEQUANTIZE of float16 weights: folded into a float32 constant while building.
bool Builder::Dequantize(const Operator& op) {
  if (!Arity(op, 1, 1)) return false;
  int32_t in = op.inputs[0], out = op.outputs[0];
  const Slot& s = slots_[in];
  if (s.kind != Slot::kConstant || !s.half) return Fail("only float16 constants are dequantized");
  if (m_.tensors[out].shape != m_.tensors[in].shape || m_.tensors[out].type != tflite::kFloat32)
    return Fail("the output is not a float32 tensor of the input's shape");
  Slot& o = slots_[out];
  o.kind = Slot::kConstant;
  o.floats = s.floats;
  return true;
}

bool Builder::Op(size_t index, const Operator& op) {
  std::string name = op.code == tflite::kCustom ? op.custom_code : tflite::BuiltinName(op.code);
  where_ = "operator " + std::to_string(index) + " (" + name + "): ";
  auto unary = [&](const char* type, NetPlan::Unary kind) {
    Slot* x;
    cv::dnn::LayerParams p;
    if (!Arity(op, 1, 1) || !Activation(op, 0, &x) || !Emit(op, type, p, {x}, x->shape))
      return false;
    plan_->AddUnary(kind, x->plan, slots_[op.outputs[0]].plan);
    return true;
  };
  switch (op.code) {
    case tflite::kConv2d:
      return Conv(op, false);
    case tflite::kDepthwiseConv2d:
      return Conv(op, true);
    case tflite::kAveragePool2d:
      return Pool(op);
    case tflite::kMean:
      return Mean(op);
    case tflite::kAdd:
    case tflite::kMul:
      return Binary(op);
    case tflite::kResizeBilinear:
      return Resize(op);
    case tflite::kDequantize:
      return Dequantize(op);
    case tflite::kRelu:
      return unary("ReLU", NetPlan::Unary::kRelu);
    case tflite::kLogistic:
      return unary("Sigmoid", NetPlan::Unary::kLogistic);
    case tflite::kHardSwish:
      return unary("HardSwish", NetPlan::Unary::kHardSwish);
    case tflite::kCustom:
      if (op.custom_code == kTransposeConvBias) return TransposeConv(op);
      break;
    default:
      break;
  }
  where_.clear();
  return Fail("the operator " + name + " is not supported");
}

bool Builder::Build(TensorShape* in, TensorShape* out, std::string* out_layer) {
  if (m_.inputs.size() != 1 || m_.outputs.size() != 1)
    return Fail("the model must have one input and one output");
  int32_t input = m_.inputs[0], output = m_.outputs[0];
  const tflite::Tensor& ti = m_.tensors[input];
  if (!ti.data.empty() || ti.type != tflite::kFloat32 || !ValidShape(ti.shape, in))
    return Fail("the input must be a float32 tensor of 1xHxWxC");
  if (m_.tensors[output].type != tflite::kFloat32 || !ValidShape(m_.tensors[output].shape, out))
    return Fail("the output must be a float32 tensor of 1xHxWxC");
  if (!Constants()) return false;
  net_->setInputsNames({"input"});
  Slot& s = slots_[input];
  s.kind = Slot::kActivation;
  s.layer = 0;
  s.shape = *in;
  s.plan = plan_->AddTensor(in->height, in->width, in->channels);
  plan_->SetInput(s.plan);
  for (size_t i = 0; i < m_.operators.size(); ++i)
    if (!Op(i, m_.operators[i])) return false;
  where_.clear();
  if (slots_[output].kind != Slot::kActivation || slots_[output].layer == 0)
    return Fail("the output is never computed");
  *out_layer = names_[slots_[output].layer];
  plan_->SetOutput(slots_[output].plan);
  return true;
}

// What one run may cost: a network that needs more is refused while it is built, before it is
// tried or used (a heavier one would hold up every frame, and its trial run the thread that loads
// it). About seven times what the square selfie network needs (72 million; the landscape one 41
// million).
constexpr uint64_t kMaxMultiplyAdds = 500'000'000;

bool WithinBudget(const NetPlan& plan, std::string* err) {
  const uint64_t cost = plan.MultiplyAdds();
  if (cost <= kMaxMultiplyAdds) return true;
  *err = "the network needs " + std::to_string(cost / 1000000) +
         " million multiply-adds a run, more than the " +
         std::to_string(kMaxMultiplyAdds / 1000000) + " million allowed";
  return false;
}

}  // namespace

struct TfliteNet::Impl {
  cv::dnn::Net net;
  NetPlan plan;
  bool loaded = false;
  TensorShape in, out;
  std::string out_name;
  cv::Mat result;
};

TfliteNet::TfliteNet() : impl_(new Impl) {}
TfliteNet::~TfliteNet() = default;

bool TfliteNet::loaded() const { return impl_->loaded; }
bool TfliteNet::runs_own_kernels() const { return impl_->loaded && impl_->plan.usable(); }

void TfliteNet::Unload() {
  impl_->loaded = false;
  impl_->net = cv::dnn::Net();
  impl_->plan.Clear();
}
const TensorShape& TfliteNet::input_shape() const { return impl_->in; }
const TensorShape& TfliteNet::output_shape() const { return impl_->out; }

bool TfliteNet::Load(std::string bytes, std::string* err) {
  Impl& d = *impl_;
  Unload();
  tflite::Model model;
  if (!tflite::ParseModel(std::move(bytes), &model, err)) return false;
  try {
    Builder builder(model, &d.net, &d.plan, err);
    if (!builder.Build(&d.in, &d.out, &d.out_name) || !WithinBudget(d.plan, err)) {
      Unload();
      return false;
    }
    d.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    d.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // A trial run. Where the plan cannot run the model, it shows that OpenCV accepts the net
    // and that the result has the declared shape (OpenCV keeps that run's memory: the plan's
    // models leave the OpenCV net unrun until ForwardReference).
    d.plan.Finish();
    int shape[] = {1, d.in.channels, d.in.height, d.in.width};
    cv::Mat zeros(4, shape, CV_32F, cv::Scalar(0));
    d.loaded = true;
    cv::Mat result;
    if (!Forward(zeros, &result, err)) {
      Unload();
      return false;
    }
  } catch (const cv::Exception& e) {
    Unload();
    *err = std::string("OpenCV refused the network: ") + e.what();
    return false;
  }
  return true;
}

bool TfliteNet::CheckInput(const cv::Mat& input, std::string* err) const {
  const Impl& d = *impl_;
  if (!d.loaded) {
    *err = "no network is loaded";
    return false;
  }
  if (input.type() != CV_32F || input.dims != 4 || input.size[0] != 1 ||
      input.size[1] != d.in.channels || input.size[2] != d.in.height ||
      input.size[3] != d.in.width || !input.isContinuous()) {
    *err = "the input blob is not 1x" + std::to_string(d.in.channels) + "x" +
           std::to_string(d.in.height) + "x" + std::to_string(d.in.width);
    return false;
  }
  return true;
}

bool TfliteNet::Forward(const cv::Mat& input, cv::Mat* output, std::string* err) {
  Impl& d = *impl_;
  if (!CheckInput(input, err)) return false;
  if (!d.plan.usable()) return ForwardReference(input, output, err);
  int shape[] = {1, d.out.channels, d.out.height, d.out.width};
  d.result.create(4, shape, CV_32F);
  d.plan.Run(input.ptr<float>(), d.result.ptr<float>());
  *output = d.result;
  return true;
}

bool TfliteNet::ForwardReference(const cv::Mat& input, cv::Mat* output, std::string* err) {
  Impl& d = *impl_;
  if (!CheckInput(input, err)) return false;
  try {
    d.net.setInput(input);
    d.result = d.net.forward(d.out_name);
  } catch (const cv::Exception& e) {
    *err = std::string("the network run failed: ") + e.what();
    return false;
  }
  const cv::Mat& r = d.result;
  if (r.type() != CV_32F || r.dims != 4 || r.size[0] != 1 || r.size[1] != d.out.channels ||
      r.size[2] != d.out.height || r.size[3] != d.out.width) {
    *err = "the network's result is not 1x" + std::to_string(d.out.channels) + "x" +
           std::to_string(d.out.height) + "x" + std::to_string(d.out.width);
    return false;
  }
  *output = r;
  return true;
}

}  // namespace effects
