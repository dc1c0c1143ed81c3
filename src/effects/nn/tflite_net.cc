/*
 * Turns a TFLite model file into a finished NetPlan, or refuses it with a reason. ReadTfliteNet
 * parses the bytes with ParseModel and hands the model to a Builder. Constants first loads every
 * tensor that has data into its slot. The model's input then becomes the plan's input. Op then
 * takes each operator in file order and sends it to a handler. A handler checks the operator's
 * inputs and options, asks the plan for a step, and Made records the plan tensor in the output's
 * slot. Because operators run in file order, an operator may read only tensors already loaded or
 * computed. On any failure the plan is cleared.
 */
#include "effects/nn/tflite_net.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "effects/nn/tflite_model.h"

namespace effects {
namespace {

using tflite::Model;
using tflite::Operator;

// The schema's BuiltinOptions union types of the operators we build.
enum OptionsType : uint8_t {
  // Options compares these against the operator's options_type, and a mismatch refuses the
  // operator.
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
// These are the first int32 of the custom options, which are not the schema's padding values
// above.
constexpr int kCustomPaddingSame = 1, kCustomPaddingValid = 2;

// IEEE 754 half precision to single.
float HalfToFloat(uint16_t h) {
  // The sign moves from bit 15 to bit 31, and the 10 mantissa bits move up by 13 into the float's
  // 23.
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  int exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ff;
  uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000 | (mant << 13);  // infinity or NaN
  } else if (exp != 0) {
    // The exponent bias goes from 15 to 127, hence the +112: half 0x3c00 has exp 15 and mant 0,
    // giving float exponent 127, which is 1.0f.
    bits = sign | (uint32_t(exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    bits = sign;
  } else {  // subnormal: normalise
    // A subnormal is mant x 2^-24; shifting until bit 10 is set lowers the exponent once per
    // shift: mant 1 takes 10 shifts to exponent 103, which is 2^(103-127) = 2^-24.
    exp = 113;
    while (!(mant & 0x400)) {
      mant <<= 1;
      --exp;
    }
    bits = sign | (uint32_t(exp) << 23) | ((mant & 0x3ff) << 13);
  }
  float f;
  // The bits are copied with memcpy so the float is read without breaking aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

// What a tensor is while the plan is built: a constant (its data as floats, or as ints for sizes
// and axes), or an activation: a tensor of the plan.
struct Slot {
  // A slot stays kUnknown until a constant or an operator's output fills it; Arity refuses writing
  // one that is not kUnknown, so each tensor is written once.
  enum Kind { kUnknown, kConstant, kActivation } kind = kUnknown;
  std::vector<float> floats;  // kConstant, float32 or dequantized float16
  std::vector<int32_t> ints;  // kConstant, int32
  bool is_float = false;      // kConstant: floats holds the data
  // The floats are already converted, but FloatConstant refuses a half slot, so float16 weights
  // reach an operator only through DEQUANTIZE.
  bool half = false;          // kConstant, float16 not yet dequantized
  int plan = -1;              // kActivation
};

// TFLite's "same" padding: the output covers ceil(in / stride), the odd pixel of padding after.
struct Padding {
  int before = 0, after = 0;
};

// Builds one model into one plan. It keeps a reference to the model, so the model must outlive it,
// and it writes refusals to *err_.
class Builder {
 public:
  Builder(const Model& model, NetPlan* plan, std::string* err)
      : m_(model), plan_(plan), err_(err), slots_(model.tensors.size()) {}

  bool Build();

 private:
  // The reason is prefixed by where_, the operator context that Op sets.
  bool Fail(const std::string& why) {
    *err_ = where_ + why;
    return false;
  }
  bool Constants();
  bool Op(size_t index, const Operator& op);
  // The operator's input `i` as an activation, or as a constant of the given rank.
  bool Activation(const Operator& op, size_t i, int* plan_tensor);
  bool FloatConstant(const Operator& op, size_t i, size_t rank, const float** data,
                     std::vector<int>* dims);
  bool IntConstant(const Operator& op, size_t i, std::vector<int32_t>* values);
  bool Arity(const Operator& op, size_t min_in, size_t max_in);
  bool Options(const Operator& op, uint8_t type);
  bool Pads(int in, int k, int stride, int padding, Padding* p);
  bool FusedAct(int code, Act* act);
  // The plan's step made tensor `made` (-1: refused, the plan's reason in plan_err_) for the
  // operator's output, whose declared shape must be the one the plan computed.
  bool Made(const Operator& op, int made);

  bool Conv(const Operator& op, bool depthwise);
  bool TransposeConv(const Operator& op);
  bool Pool(const Operator& op);
  bool Mean(const Operator& op);
  bool Binary(const Operator& op);
  bool Resize(const Operator& op);
  bool Dequantize(const Operator& op);

  const Model& m_;
  NetPlan* plan_;
  std::string* err_;
  // The plan's calls write their refusal here; Made copies it into *err_ with the operator prefix.
  std::string plan_err_;
  std::vector<Slot> slots_;
  std::string where_;
};

// Accepts only 1xHxWxC with positive sides within the plan's limits. The element count is
// multiplied in 64 bits, so three large sides cannot wrap around.
bool ValidShape(const std::vector<int32_t>& dims, TensorShape* s) {
  if (dims.size() != 4 || dims[0] != 1) return false;
  for (size_t i = 1; i < 4; ++i)
    if (dims[i] < 1) return false;
  if (dims[1] > NetPlan::kMaxSide || dims[2] > NetPlan::kMaxSide || dims[3] > NetPlan::kMaxChannels)
    return false;
  if (int64_t(dims[1]) * dims[2] * dims[3] > NetPlan::kMaxElements) return false;
  *s = {dims[1], dims[2], dims[3]};
  return true;
}

bool Builder::Constants() {
  for (size_t i = 0; i < m_.tensors.size(); ++i) {
    const tflite::Tensor& t = m_.tensors[i];
    if (t.data.empty()) continue;
    Slot& s = slots_[i];
    s.kind = Slot::kConstant;
    size_t n = 1;
    // The reader has checked n against the data's size, so the copies of n*4 or n*2 bytes stay
    // inside the data.
    for (int32_t d : t.shape) n *= size_t(d);  // checked by the reader against the data size
    if (t.type == tflite::kInt32) {
      s.ints.resize(n);
      std::memcpy(s.ints.data(), t.data.data(), n * 4);
      continue;
    }
    s.is_float = true;
    s.floats.resize(n);
    if (t.type == tflite::kFloat32) {
      std::memcpy(s.floats.data(), t.data.data(), n * 4);
    } else {
      s.half = true;
      for (size_t k = 0; k < n; ++k) {
        uint16_t bits;
        std::memcpy(&bits, t.data.data() + 2 * k, 2);
        s.floats[k] = HalfToFloat(bits);
      }
    }
    // Non-finite values are refused, including float16 infinities and NaNs after conversion.
    for (float f : s.floats)
      if (!std::isfinite(f))
        return Fail("tensor " + std::to_string(i) + " holds numbers that are not finite");
  }
  return true;
}

bool Builder::Arity(const Operator& op, size_t min_in, size_t max_in) {
  if (op.inputs.size() < min_in || op.inputs.size() > max_in)
    return Fail(std::to_string(op.inputs.size()) + " inputs");
  if (op.outputs.size() != 1)
    return Fail(std::to_string(op.outputs.size()) + " outputs, 1 expected");
  // Only the required inputs are checked for -1; optional inputs past min_in may be -1, and
  // handlers check them.
  for (size_t i = 0; i < min_in; ++i)
    if (op.inputs[i] < 0) return Fail("input " + std::to_string(i) + " is missing");
  int32_t out = op.outputs[0];
  if (slots_[out].kind != Slot::kUnknown)
    return Fail("output tensor " + std::to_string(out) + " is computed twice or is a constant");
  return true;
}

bool Builder::Options(const Operator& op, uint8_t type) {
  // Absent options are accepted: an invalid Table reads every field as absent, so each Int call
  // returns its default.
  if (op.options.valid() && op.options_type != type)
    return Fail("options of type " + std::to_string(op.options_type) + ", " + std::to_string(type) +
                " expected");
  return true;
}

bool Builder::Activation(const Operator& op, size_t i, int* plan_tensor) {
  int32_t t = op.inputs[i];
  // t < 0 covers an omitted input. A slot becomes kActivation only through Build's input or Made,
  // so a tensor produced by a later operator is refused here.
  if (t < 0 || slots_[t].kind != Slot::kActivation)
    return Fail("input tensor " + std::to_string(t) + " is used before it is computed");
  *plan_tensor = slots_[t].plan;
  return true;
}

bool Builder::FloatConstant(const Operator& op, size_t i, size_t rank, const float** data,
                            std::vector<int>* dims) {
  // An index past the inputs counts as missing, the same as -1.
  int32_t t = i < op.inputs.size() ? op.inputs[i] : -1;
  if (t < 0) return Fail("constant input " + std::to_string(i) + " is missing");
  const Slot& s = slots_[t];
  if (s.kind != Slot::kConstant || !s.is_float || s.half)
    return Fail("input " + std::to_string(i) + " is not a float32 constant");
  if (m_.tensors[t].shape.size() != rank)
    return Fail("constant input " + std::to_string(i) + " has rank " +
                std::to_string(m_.tensors[t].shape.size()));
  *data = s.floats.data();
  dims->assign(m_.tensors[t].shape.begin(), m_.tensors[t].shape.end());
  return true;
}

bool Builder::IntConstant(const Operator& op, size_t i, std::vector<int32_t>* values) {
  // Callers pass only indices covered by the minimum count that Arity has already checked.
  int32_t t = op.inputs[i];
  if (t < 0 || slots_[t].kind != Slot::kConstant || m_.tensors[t].type != tflite::kInt32)
    return Fail("input " + std::to_string(i) + " is not an int32 constant");
  *values = slots_[t].ints;
  return true;
}

// Worked example: in 8, k 3, stride 2 gives out 4 and total 3*2+3-8 = 1, so before 0 and after 1.
// With in 7, the total is 2, split 1 and 1.
bool Builder::Pads(int in, int k, int stride, int padding, Padding* p) {
  *p = {};
  if (padding == kPaddingSame) {
    if (stride < 1) return Fail("stride " + std::to_string(stride));
    const int out = (in + stride - 1) / stride;
    const int total = std::max((out - 1) * stride + k - in, 0);
    p->before = total / 2;
    p->after = total - p->before;
    return true;
  }
  // Valid padding adds nothing; the plan derives the output size from the window.
  if (padding == kPaddingValid) return true;
  return Fail("padding " + std::to_string(padding));
}

bool Builder::FusedAct(int code, Act* act) {
  if (code == kActNone)
    *act = Act::kNone;
  else if (code == kActRelu)
    *act = Act::kRelu;
  else if (code == kActRelu6)
    *act = Act::kRelu6;
  else
    return Fail("fused activation " + std::to_string(code) + " is not supported");
  return true;
}

bool Builder::Made(const Operator& op, int made) {
  // The plan refused the step; its own reason becomes the message.
  if (made < 0) return Fail(plan_err_);
  const int32_t out = op.outputs[0];
  TensorShape declared;
  // The file's declared shape must equal what the plan computed. For example, a declared 1x3x4x2
  // where the plan makes 1x4x4x2 is refused.
  if (!ValidShape(m_.tensors[out].shape, &declared) || !(declared == plan_->shape(made)))
    return Fail("output should be " + ShapeText(plan_->shape(made)));
  // The slot is marked only after the check, so later operators can read it only if it passed.
  slots_[out].kind = Slot::kActivation;
  slots_[out].plan = made;
  return true;
}

// CONV_2D (weights O x KH x KW x I) and DEPTHWISE_CONV_2D (1 x KH x KW x C*M), each with an
// optional bias.
bool Builder::Conv(const Operator& op, bool depthwise) {
  if (!Arity(op, 2, 3) || !Options(op, depthwise ? kDepthwiseOptions : kConv2dOptions))
    return false;
  int x;
  NetPlan::Weights w;
  std::vector<int> wd, bd;
  if (!Activation(op, 0, &x) || !FloatConstant(op, 1, 4, &w.data, &wd)) return false;
  const tflite::Table& o = op.options;
  // In the options fields, padding is byte 0 and strides are 1 and 2. Depthwise puts its
  // multiplier at 3, which moves the fused activation and the dilations one field later than in
  // CONV_2D.
  int padding = o.Int(0, 1, kPaddingSame), stride_w = o.Int(1, 4, 1), stride_h = o.Int(2, 4, 1);
  int multiplier = depthwise ? o.Int(3, 4, 1) : 1;
  int dil_w = o.Int(depthwise ? 5 : 4, 4, 1), dil_h = o.Int(depthwise ? 6 : 5, 4, 1);
  Act act;
  if (!FusedAct(o.Int(depthwise ? 4 : 3, 1, kActNone), &act)) return false;
  if (dil_w != 1 || dil_h != 1) return Fail("dilation is not supported");
  w.o = wd[0];
  w.kh = wd[1];
  w.kw = wd[2];
  w.i = wd[3];
  // The bias is optional: a third input that is absent or -1 leaves the weights without one.
  if (op.inputs.size() == 3 && op.inputs[2] >= 0) {
    if (!FloatConstant(op, 2, 1, &w.bias, &bd)) return false;
    w.bias_count = bd[0];
  }
  const TensorShape& in = plan_->shape(x);
  Padding py, px;
  if (!Pads(in.height, w.kh, stride_h, padding, &py) ||
      !Pads(in.width, w.kw, stride_w, padding, &px))
    return false;
  NetPlan::Window win;
  win.sh = stride_h;
  win.sw = stride_w;
  win.pad_top = py.before;
  win.pad_bottom = py.after;
  win.pad_left = px.before;
  win.pad_right = px.after;
  // The multiplier goes to the plan unchecked. The plan refuses one that does not fit the
  // channels, and that reason arrives through plan_err_.
  return Made(op, depthwise ? plan_->Depthwise(x, w, multiplier, win, act, &plan_err_)
                            : plan_->Conv(x, w, win, act, &plan_err_));
}

// MediaPipe's custom transposed convolution: data, weights O x KH x KW x I, bias O; the custom
// options are three little-endian int32: padding (1 same, 2 valid), stride w, stride h. "Same"
// makes in * stride, the padding that takes split as TFLite does (the odd row after).
bool Builder::TransposeConv(const Operator& op) {
  if (!Arity(op, 3, 3)) return false;
  int x;
  NetPlan::Weights w;
  std::vector<int> wd, bd;
  if (!Activation(op, 0, &x) || !FloatConstant(op, 1, 4, &w.data, &wd) ||
      !FloatConstant(op, 2, 1, &w.bias, &bd))
    return false;
  w.o = wd[0];
  w.kh = wd[1];
  w.kw = wd[2];
  w.i = wd[3];
  w.bias_count = bd[0];
  // The custom options must be exactly three int32; they are copied with memcpy because the view
  // may be unaligned.
  if (op.custom_options.size() != 12)
    return Fail("custom options of " + std::to_string(op.custom_options.size()) +
                " bytes, 12 expected");
  int32_t opt[3];
  std::memcpy(opt, op.custom_options.data(), 12);
  const int padding = opt[0], stride_w = opt[1], stride_h = opt[2];
  // The strides are bounded before they multiply the input's sides.
  if (stride_h < 1 || stride_w < 1 || stride_h > NetPlan::kMaxWindow ||
      stride_w > NetPlan::kMaxWindow)
    return Fail("window or stride out of range");
  const TensorShape& in = plan_->shape(x);
  NetPlan::Window win;
  win.sh = stride_h;
  win.sw = stride_w;
  int64_t out_h, out_w;
  if (padding == kCustomPaddingSame) {
    // Example: a 3x4 input at stride 2 gives 6x8. With k 2 the padding is 0. With k 3 it is
    // (3-2)/2 = 0 before, so the odd row falls after. With k 4 it is 1.
    out_h = int64_t(in.height) * stride_h;
    out_w = int64_t(in.width) * stride_w;
    win.pad_top = std::max(w.kh - stride_h, 0) / 2;
    win.pad_left = std::max(w.kw - stride_w, 0) / 2;
  } else if (padding == kCustomPaddingValid) {
    // Example: height 3, k 3, stride 2 gives (3-1)*2+3 = 7.
    out_h = int64_t(in.height - 1) * stride_h + w.kh;
    out_w = int64_t(in.width - 1) * stride_w + w.kw;
  } else {
    return Fail("padding " + std::to_string(padding));
  }
  // The sides are computed in 64 bits and checked against kMaxSide before they are narrowed to
  // int.
  if (out_h > NetPlan::kMaxSide || out_w > NetPlan::kMaxSide) return Fail("output too large");
  return Made(op, plan_->TransposeConv(x, w, win, int(out_h), int(out_w), &plan_err_));
}

// AVERAGE_POOL_2D: the mean over the window's part inside the input, as TFLite's.
bool Builder::Pool(const Operator& op) {
  if (!Arity(op, 1, 1) || !Options(op, kPool2dOptions)) return false;
  int x;
  if (!Activation(op, 0, &x)) return false;
  const tflite::Table& o = op.options;
  // Stride and window default to 0. A stride of 0 with same padding is refused by Pads; anything
  // else is left to the plan.
  int padding = o.Int(0, 1, kPaddingSame), stride_w = o.Int(1, 4, 0), stride_h = o.Int(2, 4, 0);
  int kw = o.Int(3, 4, 0), kh = o.Int(4, 4, 0);
  Act act;
  if (!FusedAct(o.Int(5, 1, kActNone), &act)) return false;
  const TensorShape& in = plan_->shape(x);
  Padding py, px;
  if (!Pads(in.height, kh, stride_h, padding, &py) || !Pads(in.width, kw, stride_w, padding, &px))
    return false;
  NetPlan::Window win{kh, kw, stride_h, stride_w, py.before, px.before, py.after, px.after};
  return Made(op, plan_->AveragePool(x, win, act, &plan_err_));
}

// MEAN over height and width, dimensions kept: global average pooling.
bool Builder::Mean(const Operator& op) {
  if (!Arity(op, 2, 2) || !Options(op, kReducerOptions)) return false;
  int x;
  std::vector<int32_t> axes;
  if (!Activation(op, 0, &x) || !IntConstant(op, 1, &axes)) return false;
  // Negative axes count from the end of rank 4: -2 becomes 2 and -3 becomes 1. After sorting, {2,
  // 1} is accepted, while a duplicate such as {1, 1} is not.
  for (int32_t& a : axes)
    if (a < 0) a += 4;
  std::sort(axes.begin(), axes.end());
  // Options field 0 must be nonzero. It defaults to 0, so a MEAN without options is refused.
  if (axes != std::vector<int32_t>{1, 2} || !op.options.Int(0, 1, 0))
    return Fail("only the mean over height and width with kept dimensions is supported");
  const TensorShape& in = plan_->shape(x);
  NetPlan::Window win;
  // The window spans the whole input, so each channel is averaged over every pixel, and Made then
  // requires the file to declare 1x1x1xC.
  win.kh = in.height;
  win.kw = in.width;
  return Made(op, plan_->AveragePool(x, win, Act::kNone, &plan_err_));
}

// ADD and MUL: of two tensors of one shape, or MUL by one value per channel (1x1x1xC, the
// squeeze-and-excite blocks).
bool Builder::Binary(const Operator& op) {
  bool add = op.code == tflite::kAdd;
  if (!Arity(op, 2, 2) || !Options(op, add ? kAddOptions : kMulOptions)) return false;
  int a, b;
  Act act;
  if (!Activation(op, 0, &a) || !Activation(op, 1, &b) ||
      !FusedAct(op.options.Int(0, 1, kActNone), &act))
    return false;
  // Apply decides whether the two operands' shapes can be combined; a refusal arrives through
  // plan_err_.
  return Made(
      op, plan_->Apply(add ? NetPlan::Binary::kAdd : NetPlan::Binary::kMul, a, b, act, &plan_err_));
}

bool Builder::Resize(const Operator& op) {
  if (!Arity(op, 2, 2) || !Options(op, kResizeBilinearOptions)) return false;
  int x;
  std::vector<int32_t> size;
  if (!Activation(op, 0, &x) || !IntConstant(op, 1, &size)) return false;
  if (size.size() != 2) return Fail("the size must be two values");
  // Options fields 2 and 3, each read as a byte, set corner alignment and half-pixel centres; both
  // default to off.
  bool align = op.options.Int(2, 1, 0) != 0, half = op.options.Int(3, 1, 0) != 0;
  // The size constant is read as height, then width.
  return Made(op, plan_->Resize(x, size[0], size[1], align, half, &plan_err_));
}

// DEQUANTIZE of float16 weights: folded into a float32 constant while building.
bool Builder::Dequantize(const Operator& op) {
  if (!Arity(op, 1, 1)) return false;
  // No plan step is made: the output slot becomes a float32 constant holding a copy of the
  // converted values. Arity has ensured that slot was still unknown.
  int32_t in = op.inputs[0], out = op.outputs[0];
  const Slot& s = slots_[in];
  if (s.kind != Slot::kConstant || !s.half) return Fail("only float16 constants are dequantized");
  if (m_.tensors[out].shape != m_.tensors[in].shape || m_.tensors[out].type != tflite::kFloat32)
    return Fail("the output is not a float32 tensor of the input's shape");
  Slot& o = slots_[out];
  o.kind = Slot::kConstant;
  o.is_float = true;
  o.floats = s.floats;
  return true;
}

bool Builder::Op(size_t index, const Operator& op) {
  // The name is used only in refusal messages: the custom code for custom operators, the schema
  // name otherwise.
  std::string name = op.code == tflite::kCustom ? op.custom_code : tflite::BuiltinName(op.code);
  where_ = "operator " + std::to_string(index) + " (" + name + "): ";
  // RELU, LOGISTIC, HARD_SWISH and TANH share this: one activation input and one plan step.
  auto activation = [&](Act act) {
    int x;
    return Arity(op, 1, 1) && Activation(op, 0, &x) &&
           Made(op, plan_->Activation(act, x, &plan_err_));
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
      return activation(Act::kRelu);
    case tflite::kLogistic:
      return activation(Act::kLogistic);
    case tflite::kHardSwish:
      return activation(Act::kHardSwish);
    case tflite::kTanh:
      return activation(Act::kTanh);
    case tflite::kCustom:
      if (op.custom_code == kTransposeConvBias) return TransposeConv(op);
      break;
    default:
      break;
  }
  // The prefix is cleared because the message already names the operator.
  where_.clear();
  return Fail("the operator " + name + " is not supported");
}

bool Builder::Build() {
  // Exactly one input and one output are accepted.
  if (m_.inputs.size() != 1 || m_.outputs.size() != 1)
    return Fail("the model must have one input and one output");
  int32_t input = m_.inputs[0], output = m_.outputs[0];
  const tflite::Tensor& ti = m_.tensors[input];
  TensorShape in, out;
  // The input must be computed at run time, not a constant, so it has no data.
  if (!ti.data.empty() || ti.type != tflite::kFloat32 || !ValidShape(ti.shape, &in))
    return Fail("the input must be a float32 tensor of 1xHxWxC");
  if (m_.tensors[output].type != tflite::kFloat32 || !ValidShape(m_.tensors[output].shape, &out))
    return Fail("the output must be a float32 tensor of 1xHxWxC");
  // Constants are loaded before any operator, so weights are ready when the operators reach them.
  if (!Constants()) return false;
  Slot& s = slots_[input];
  s.kind = Slot::kActivation;
  // The plan writes its refusal straight to *err_, with no operator prefix.
  s.plan = plan_->Input(in, err_);
  if (s.plan < 0) return false;
  // Operators are taken in file order; the first refusal stops the build.
  for (size_t i = 0; i < m_.operators.size(); ++i)
    if (!Op(i, m_.operators[i])) return false;
  where_.clear();
  // An output that equals the input is refused, since no operator produced it.
  if (slots_[output].kind != Slot::kActivation || output == input)
    return Fail("the output is never computed");
  // The output is bound before Finish.
  return plan_->Output(slots_[output].plan, err_) && plan_->Finish(err_);
}

// What one run may cost: a network that needs more is refused while it is built, before it is
// ever run (a heavier one would hold up every frame). About seven times what the square selfie network needs (72 million; the landscape one 41
// million).
constexpr uint64_t kMaxMultiplyAdds = 500'000'000;

// Checked on the finished plan. Example: a cost of 720 million multiply-adds gives "needs 720
// million ... more than the 500 million allowed".
bool WithinBudget(const NetPlan& plan, std::string* err) {
  const uint64_t cost = plan.MultiplyAdds();
  if (cost <= kMaxMultiplyAdds) return true;
  *err = "the network needs " + std::to_string(cost / 1000000) +
         " million multiply-adds a run, more than the " +
         std::to_string(kMaxMultiplyAdds / 1000000) + " million allowed";
  return false;
}

}  // namespace

bool ReadTfliteNet(std::string bytes, NetPlan* plan, std::string* err) {
  // The plan is cleared first, so a parse failure also leaves it empty.
  plan->Clear();
  tflite::Model model;
  if (!tflite::ParseModel(std::move(bytes), &model, err)) return false;
  Builder builder(model, plan, err);
  // A failed build or budget check clears the plan again, leaving it empty as the header promises.
  if (!builder.Build() || !WithinBudget(*plan, err)) {
    plan->Clear();
    return false;
  }
  return true;
}

}  // namespace effects
