/*
 * Builds an OpenCV dnn network from a parsed TFLite model, so the tests have a second set of
 * values to hold our kernels against. Builder first makes every tensor that has data a constant
 * slot and points the model's first input at the net's input layer. It then walks the operators in
 * file order: each reads its inputs' slots, adds one or more layers, and records the resulting
 * layer in its output's slot. TFLite weights and activations are NHWC while OpenCV's layers take
 * NCHW, so weights are reordered while building and Run transposes the input in and the result
 * back out. Load fills what Run and output_shape read, so it comes first.
 */
#include "effects/nn/testing/tflite_reference.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <opencv2/dnn.hpp>
#include <utility>

#include "effects/nn/tflite_model.h"

namespace effects {
namespace {

using tflite::Model;
using tflite::Operator;

// Values of TFLite's schema enums: padding SAME is 0, fused activation NONE is 0 and RELU is 1.
constexpr int kPaddingSame = 0;
constexpr int kActNone = 0, kActRelu = 1;

// What one model tensor is while the network is built: a constant read from the file, or output 0
// of an OpenCV layer. Slots are indexed like the model's tensors and stay kUnknown until a
// constant is loaded or an operator writes them.
struct Slot {
  enum Kind { kUnknown, kConstant, kActivation } kind = kUnknown;
  cv::Mat floats;             // kConstant, float32 or float16 made float32
  std::vector<int32_t> ints;  // kConstant, int32
  int layer = -1;             // kActivation
  TensorShape shape;          // kActivation: as the file declares it
};

// Gives H x W x C from an N x H x W x C tensor; any other rank gives the default TensorShape, so
// only 4-D tensors carry a shape.
TensorShape Declared(const tflite::Tensor& t) {
  return t.shape.size() == 4 ? TensorShape{t.shape[1], t.shape[2], t.shape[3]} : TensorShape{};
}

class Builder {
 public:
  // One Slot per model tensor, all unknown until Build fills them.
  Builder(const Model& m, cv::dnn::Net* net, std::string* err)
      : m_(m), net_(net), err_(err), slots_(m.tensors.size()) {}
  bool Build(TensorShape* out, std::string* out_layer);

 private:
  bool Fail(const std::string& why) {
    *err_ = why;
    return false;
  }
  // Layers are named l0_, l1_, ... plus the type, so each name is unique. names_ maps id to name
  // because forward is asked for the output by name. Output 0 of each input slot's layer feeds
  // input k of the new layer.
  int Add(const std::string& type, cv::dnn::LayerParams& p, const std::vector<const Slot*>& in) {
    p.name = "l" + std::to_string(layers_++) + "_" + type;
    p.type = type;
    int id = net_->addLayer(p.name, type, p);
    names_[id] = p.name;
    for (size_t k = 0; k < in.size(); ++k) net_->connect(in[k]->layer, 0, id, int(k));
    return id;
  }
  // Adds the layer (and its fused activation) for the operator's output.
  void Emit(const Operator& op, const std::string& type, cv::dnn::LayerParams& p,
            const std::vector<const Slot*>& in, int act = kActNone) {
    // With a fused activation, a second layer follows and the output slot points at it. The slot's
    // shape is the one the file declares, not one that OpenCV computes.
    int id = Add(type, p, in);
    if (act != kActNone) {
      cv::dnn::LayerParams a;
      Slot prev;
      prev.layer = id;
      id = Add(act == kActRelu ? "ReLU" : "ReLU6", a, {&prev});
    }
    Slot& s = slots_[op.outputs[0]];
    s.kind = Slot::kActivation;
    s.layer = id;
    s.shape = Declared(m_.tensors[op.outputs[0]]);
  }
  const Slot& In(const Operator& op, size_t i) const { return slots_[op.inputs[i]]; }
  // TFLite's "same" padding: the odd pixel after.
  static void Same(int in, int k, int stride, int* before, int* after) {
    int out = (in + stride - 1) / stride;
    int total = std::max((out - 1) * stride + k - in, 0);
    *before = total / 2;
    *after = total - *before;
  }
  bool Op(const Operator& op);

  const Model& m_;
  cv::dnn::Net* net_;
  std::string* err_;
  std::vector<Slot> slots_;
  int layers_ = 0;
  std::map<int, std::string> names_;
};

// Adds the layers of one operator, reading its inputs' slots and writing its output's slot;
// returns false with *err_ for what it cannot express.
bool Builder::Op(const Operator& op) {
  const tflite::Table& o = op.options;
  cv::dnn::LayerParams p;
  switch (op.code) {
    case tflite::kConv2d:
    case tflite::kDepthwiseConv2d: {
      const bool dw = op.code == tflite::kDepthwiseConv2d;
      const Slot& x = In(op, 0);
      const tflite::Tensor& wt = m_.tensors[op.inputs[1]];
      const cv::Mat& w = slots_[op.inputs[1]].floats;
      // The options come by field of the schema's tables: padding, stride w, stride h, then the
      // fused activation. The activation is field 3 for a convolution and field 4 for a depthwise
      // one, where depth_multiplier comes before it.
      int padding = o.Int(0, 1, kPaddingSame), sw = o.Int(1, 4, 1), sh = o.Int(2, 4, 1);
      int act = o.Int(dw ? 4 : 3, 1, kActNone);
      int in_c = x.shape.channels, out_c = dw ? wt.shape[3] : wt.shape[0];
      int kh = wt.shape[1], kw = wt.shape[2], per_group = dw ? 1 : in_c;
      // OpenCV's weights: O x I/groups x KH x KW.
      int wshape[] = {out_c, per_group, kh, kw};
      cv::Mat weights(4, wshape, CV_32F);
      // Reorders each weight into OpenCV's layout. For a dense 3 x 3 kernel with 3 input channels,
      // oc 1, y 0, x 2, ic 0 is read from ((1 * 3 + 0) * 3 + 2) * 3 + 0 = 33.
      for (int oc = 0; oc < out_c; ++oc)
        for (int ic = 0; ic < per_group; ++ic)
          for (int y = 0; y < kh; ++y)
            for (int xx = 0; xx < kw; ++xx)
              weights.ptr<float>()[((size_t(oc) * per_group + ic) * kh + y) * kw + xx] =
                  w.ptr<float>()[dw ? (size_t(y) * kw + xx) * out_c + oc
                                    : ((size_t(oc) * kh + y) * kw + xx) * in_c + ic];
      // Valid padding (any value but same) leaves all four pads at 0.
      int pt = 0, pb = 0, pl = 0, pr = 0;
      if (padding == kPaddingSame) {
        Same(x.shape.height, kh, sh, &pt, &pb);
        Same(x.shape.width, kw, sw, &pl, &pr);
      }
      // OpenCV pads evenly only: uneven padding is a Padding layer in front.
      Slot padded;
      const Slot* input = &x;
      // With uneven padding, the Padding layer adds all of it (before/after pairs for N, C, H, W),
      // and the convolution itself then pads nothing.
      if (pt != pb || pl != pr) {
        cv::dnn::LayerParams pp;
        int pads[] = {0, 0, 0, 0, pt, pb, pl, pr};
        pp.set("paddings", cv::dnn::DictValue::arrayInt(pads, 8));
        pp.set("value", 0.0);
        padded.layer = Add("Padding", pp, {&x});
        input = &padded;
        pt = pl = 0;
      }
      p.set("kernel_h", kh);
      p.set("kernel_w", kw);
      p.set("stride_h", sh);
      p.set("stride_w", sw);
      p.set("pad_h", pt);
      p.set("pad_w", pl);
      p.set("num_output", out_c);
      // Group in_c, with one input channel per group, makes the convolution depthwise; group 1
      // makes it dense.
      p.set("group", dw ? in_c : 1);
      // The bias is optional: a missing third input, or one of -1 (TFLite's mark for an omitted
      // tensor), means none.
      const bool bias = op.inputs.size() == 3 && op.inputs[2] >= 0;
      p.set("bias_term", bias);
      p.blobs.push_back(weights);
      // The bias goes in as one row of out_c values.
      if (bias) p.blobs.push_back(slots_[op.inputs[2]].floats.reshape(1, 1));
      Emit(op, "Convolution", p, {input}, act);
      return true;
    }
    // Every custom operator is read as Convolution2DTransposeBias, with three int32 options in its
    // first 12 bytes.
    case tflite::kCustom: {
      // Convolution2DTransposeBias: options padding (1 same, 2 valid), stride w, stride h.
      const Slot& x = In(op, 0);
      const tflite::Tensor& wt = m_.tensors[op.inputs[1]];
      const cv::Mat& w = slots_[op.inputs[1]].floats;
      int32_t opt[3];
      std::memcpy(opt, op.custom_options.data(), 12);
      int out_c = wt.shape[0], kh = wt.shape[1], kw = wt.shape[2], in_c = x.shape.channels;
      int sh = opt[2], sw = opt[1], pad_h = 0, pad_w = 0, adj_h = 0, adj_w = 0;
      // Same padding means out = in * stride, and OpenCV's size is (in - 1) * s + k - 2 * pad +
      // adj. So pad is (k - s) / 2 when k > s, and adj is s - k when k < s. For k 4, s 2: pad 1,
      // out 2 * in; for k 1, s 2: adj 1. An odd k - s cannot be split evenly and is refused.
      if (opt[0] == 1) {
        int th = kh - sh, tw = kw - sw;
        if ((th > 0 && th % 2) || (tw > 0 && tw % 2)) return Fail("uneven padding");
        pad_h = std::max(th, 0) / 2;
        pad_w = std::max(tw, 0) / 2;
        adj_h = std::max(-th, 0);
        adj_w = std::max(-tw, 0);
      }
      // OpenCV's deconvolution weights: I x O x KH x KW.
      int wshape[] = {in_c, out_c, kh, kw};
      cv::Mat weights(4, wshape, CV_32F);
      for (int ic = 0; ic < in_c; ++ic)
        for (int oc = 0; oc < out_c; ++oc)
          for (int y = 0; y < kh; ++y)
            for (int xx = 0; xx < kw; ++xx)
              weights.ptr<float>()[((size_t(ic) * out_c + oc) * kh + y) * kw + xx] =
                  w.ptr<float>()[((size_t(oc) * kh + y) * kw + xx) * in_c + ic];
      p.set("kernel_h", kh);
      p.set("kernel_w", kw);
      p.set("stride_h", sh);
      p.set("stride_w", sw);
      p.set("pad_h", pad_h);
      p.set("pad_w", pad_w);
      p.set("adj_h", adj_h);
      p.set("adj_w", adj_w);
      p.set("num_output", out_c);
      p.set("bias_term", true);
      p.blobs.push_back(weights);
      // Input 2 is always taken as the bias.
      p.blobs.push_back(slots_[op.inputs[2]].floats.reshape(1, 1));
      Emit(op, "Deconvolution", p, {&x});
      return true;
    }
    case tflite::kAveragePool2d: {
      const Slot& x = In(op, 0);
      // Pool options: padding, stride w, stride h, filter w, filter h, then the fused activation
      // at field 5; strides and filter sizes default to 0.
      int padding = o.Int(0, 1, kPaddingSame), sw = o.Int(1, 4, 0), sh = o.Int(2, 4, 0);
      int kw = o.Int(3, 4, 0), kh = o.Int(4, 4, 0);
      int pt = 0, pb = 0, pl = 0, pr = 0;
      if (padding == kPaddingSame) {
        Same(x.shape.height, kh, sh, &pt, &pb);
        Same(x.shape.width, kw, sw, &pl, &pr);
      }
      // Uneven padding is refused here instead of being given a Padding layer.
      if (pt != pb || pl != pr) return Fail("uneven padding");
      p.set("pool", "ave");
      p.set("kernel_h", kh);
      p.set("kernel_w", kw);
      p.set("stride_h", sh);
      p.set("stride_w", sw);
      p.set("pad_h", pt);
      p.set("pad_w", pl);
      // Padding pixels are left out of each average, and the output size rounds down.
      p.set("ave_pool_padded_area", false);
      p.set("ceil_mode", false);
      Emit(op, "Pooling", p, {&x}, o.Int(5, 1, kActNone));
      return true;
    }
    // The mean over height and width of each channel, as one global average pool; the axes input
    // is not read.
    case tflite::kMean:
      p.set("pool", "ave");
      p.set("global_pooling", true);
      Emit(op, "Pooling", p, {&In(op, 0)});
      return true;
    case tflite::kAdd:
    case tflite::kMul: {
      const Slot *a = &In(op, 0), *b = &In(op, 1);
      int act = o.Int(0, 1, kActNone);
      // Equal shapes take an element-wise layer. Otherwise the operand of height 1 (one value per
      // channel) goes second to a Scale layer along the channel axis.
      if (a->shape == b->shape) {
        p.set("operation", op.code == tflite::kAdd ? "sum" : "prod");
        Emit(op, "Eltwise", p, {a, b}, act);
        return true;
      }
      if (b->shape.height != 1) std::swap(a, b);  // b: one value per channel
      p.set("axis", 1);
      p.set("bias_term", false);
      Emit(op, "Scale", p, {a, b}, act);
      return true;
    }
    case tflite::kResizeBilinear: {
      // The target size is a constant int32 input: height, then width.
      const std::vector<int32_t>& size = slots_[op.inputs[1]].ints;
      p.set("interpolation", "bilinear");
      p.set("height", size[0]);
      p.set("width", size[1]);
      p.set("align_corners", o.Int(2, 1, 0) != 0);
      p.set("half_pixel_centers", o.Int(3, 1, 0) != 0);
      Emit(op, "Resize", p, {&In(op, 0)});
      return true;
    }
    // Float16 constants are already widened in Build, so the output tensor takes the input's slot
    // as it stands.
    case tflite::kDequantize:
      slots_[op.outputs[0]] = slots_[op.inputs[0]];
      return true;
    case tflite::kRelu:
      Emit(op, "ReLU", p, {&In(op, 0)});
      return true;
    case tflite::kLogistic:
      Emit(op, "Sigmoid", p, {&In(op, 0)});
      return true;
    case tflite::kHardSwish:
      Emit(op, "HardSwish", p, {&In(op, 0)});
      return true;
    case tflite::kTanh:
      Emit(op, "TanH", p, {&In(op, 0)});
      return true;
    // Any other operator is refused with its builtin name.
    default:
      return Fail("operator " + tflite::BuiltinName(op.code));
  }
}

// Builds the whole net and gives the first model output's declared shape and its layer's name,
// which Run asks forward for.
bool Builder::Build(TensorShape* out, std::string* out_layer) {
  // Every tensor with data becomes a constant, where n is the product of its dimensions (1 for a
  // scalar). int32 is copied as it is, and float32 is copied value by value with memcpy, since the
  // file's bytes need not be aligned. Any other type is read as float16 bits and widened.
  for (size_t i = 0; i < m_.tensors.size(); ++i) {
    const tflite::Tensor& t = m_.tensors[i];
    if (t.data.empty()) continue;
    Slot& s = slots_[i];
    s.kind = Slot::kConstant;
    size_t n = 1;
    for (int32_t d : t.shape) n *= size_t(d);
    if (t.type == tflite::kInt32) {
      s.ints.resize(n);
      std::memcpy(s.ints.data(), t.data.data(), n * 4);
      continue;
    }
    s.floats.create(1, int(n), CV_32F);
    for (size_t k = 0; k < n; ++k) {
      if (t.type == tflite::kFloat32) {
        std::memcpy(s.floats.ptr<float>() + k, t.data.data() + 4 * k, 4);
      } else {
        uint16_t bits;
        std::memcpy(&bits, t.data.data() + 2 * k, 2);
        s.floats.ptr<float>()[k] = float(cv::float16_t::fromBits(bits));
      }
    }
  }
  // The net's one input is named here and is layer 0, which the model's first input slot points
  // at.
  net_->setInputsNames({"input"});
  Slot& in = slots_[m_.inputs[0]];
  in.kind = Slot::kActivation;
  in.layer = 0;
  in.shape = Declared(m_.tensors[m_.inputs[0]]);
  // Operators are added in file order, so each reads slots that constants or earlier operators
  // filled.
  for (const Operator& op : m_.operators)
    if (!Op(op)) return false;
  *out = slots_[m_.outputs[0]].shape;
  *out_layer = names_[slots_[m_.outputs[0]].layer];
  return true;
}

}  // namespace

// What Load leaves for Run: the network, the declared input and output shapes, and the output
// layer's name.
struct TfliteReference::Impl {
  cv::dnn::Net net;
  TensorShape in, out;
  std::string out_name;
};

TfliteReference::TfliteReference() : impl_(new Impl) {}
TfliteReference::~TfliteReference() = default;

const TensorShape& TfliteReference::output_shape() const { return impl_->out; }

// Parses the bytes, then builds the net; an OpenCV exception while building becomes a false return
// with the reason in *err.
bool TfliteReference::Load(const std::string& bytes, std::string* err) {
  tflite::Model model;
  if (!tflite::ParseModel(bytes, &model, err)) return false;
  impl_->in = Declared(model.tensors[model.inputs[0]]);
  try {
    Builder b(model, &impl_->net, err);
    if (!b.Build(&impl_->out, &impl_->out_name)) return false;
    impl_->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl_->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& e) {
    *err = std::string("OpenCV refused the network: ") + e.what();
    return false;
  }
  return true;
}

// OpenCV takes NCHW, so the NHWC input is transposed into a blob: value (p, c) of C channels moves
// from p * C + c to c * plane + p. A failed run comes back as false with *err.
bool TfliteReference::Run(const float* nhwc, std::vector<float>* out, std::string* err) {
  const TensorShape& in = impl_->in;
  const TensorShape& o = impl_->out;
  // OpenCV's layers take NCHW.
  int shape[] = {1, in.channels, in.height, in.width};
  cv::Mat blob(4, shape, CV_32F);
  const size_t plane = size_t(in.height) * in.width;
  for (int c = 0; c < in.channels; ++c)
    for (size_t p = 0; p < plane; ++p) blob.ptr<float>()[c * plane + p] = nhwc[p * in.channels + c];
  cv::Mat r;
  try {
    impl_->net.setInput(blob);
    r = impl_->net.forward(impl_->out_name);
  } catch (const cv::Exception& e) {
    *err = std::string("the network run failed: ") + e.what();
    return false;
  }
  const size_t oplane = size_t(o.height) * o.width;
  // The result must hold exactly the declared output's count, which the copy back to NHWC below
  // relies on.
  if (r.total() != oplane * o.channels) {
    *err = "the result is not " + ShapeText(o);
    return false;
  }
  out->resize(r.total());
  for (int c = 0; c < o.channels; ++c)
    for (size_t p = 0; p < oplane; ++p) (*out)[p * o.channels + c] = r.ptr<float>()[c * oplane + p];
  return true;
}

}  // namespace effects
