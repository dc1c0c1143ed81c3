/*
 * Turns a parsed ONNX graph into a NetPlan by walking its nodes in file order and calling the
 * matching NetPlan step for each. Builder keeps a map from graph names to Values, which record the
 * plan tensor and the layout the graph sees it in. Each node may only read names that the graph
 * input or an earlier node defined, and each node must define exactly one new name. Transposes and
 * Reshapes only relabel an existing tensor and create no plan step, while Conv, MaxPool, Relu,
 * Tanh, Add and a zero-padding Concat each add one. ReadOnnxNet clears the plan before parsing and
 * again when building fails.
 */
#include "effects/nn/onnx_net.h"

#include <algorithm>
#include <map>

#include "effects/nn/onnx_model.h"

namespace effects {
namespace {

// These are NetPlan's own limits, used to refuse weights, windows and shapes before the plan sees
// them.
constexpr int kMaxSide = NetPlan::kMaxSide;
constexpr int kMaxChannels = NetPlan::kMaxChannels;
constexpr int kMaxWindow = NetPlan::kMaxWindow;

// What a name in the graph stands for while the plan is built. Our activations are NHWC; the
// graph's are NCHW after its first Transpose, so kNchw and kNhwc are one tensor seen in the
// graph's two layouts. kZeros is a ConstantOfShape's output, only used to pad channels; kFlat a
// Reshape of an NHWC tensor (the same values, another shape: the plan's output is the tensor).
struct Value {
  enum Kind { kNchw, kNhwc, kZeros, kFlat } kind = kNchw;
  // This is the plan's tensor index. It stays -1 for kZeros, which never becomes a plan tensor.
  int tensor = -1;
  TensorShape shape;
};

class Builder {
 public:
  // g_ is held by reference, so the graph must outlive the Builder. One Builder serves a single
  // Build call.
  Builder(const onnx::Graph& g, NetPlan* plan, std::string* err) : g_(g), plan_(plan), err_(err) {}
  bool Build(const TensorShape& input);

 private:
  // where_ names the current node, so a message reads like "node 3 (Conv): its bias is not a
  // constant of floats".
  bool Fail(const std::string& why) {
    *err_ = where_ + why;
    return false;
  }
  bool Node(const onnx::Node& n);
  bool Conv(const onnx::Node& n);
  bool MaxPool(const onnx::Node& n);
  bool Concat(const onnx::Node& n);
  bool Reshape(const onnx::Node& n);
  // The node's input `i` as a value of the given kind.
  bool In(const onnx::Node& n, size_t i, Value::Kind kind, const Value** v);
  bool Define(const onnx::Node& n, const Value& v);
  // Integer attributes: `count` values (or absent: `def`); each within [low, high].
  bool Ints(const onnx::Node& n, const char* name, size_t count, int def, int low, int high,
            std::vector<int>* out);
  bool NoAttributesBut(const onnx::Node& n, std::initializer_list<const char*> known);
  // The node has `low` to `high` inputs.
  bool Arity(const onnx::Node& n, size_t low, size_t high);
  // The plan's step made tensor `made` (-1: refused, the reason in plan_err_) for the node's
  // output, with this shape and layout.
  bool Made(const onnx::Node& n, int made, Value::Kind kind = Value::kNchw);

  const onnx::Graph& g_;
  NetPlan* plan_;
  std::string* err_;
  std::string where_;
  // This receives the reason from a plan step that refused, and Made forwards it through Fail.
  std::string plan_err_;
  // Keyed by graph name. It holds the graph input and every node output defined so far.
  std::map<std::string, Value> values_;
};

bool Builder::Build(const TensorShape& input) {
  std::vector<std::string> inputs;
  // Graph inputs that are also constants are weights, not data, so exactly one real input must
  // remain.
  for (const std::string& name : g_.inputs)
    if (!g_.Initializer(name)) inputs.push_back(name);
  if (inputs.size() != 1)
    return Fail("the graph has " + std::to_string(inputs.size()) + " inputs, 1 expected");
  Value in;
  // The plan's input is NHWC, so the graph's first Transpose (perm 0,3,1,2) is what turns it into
  // the kNchw the operators take.
  in.kind = Value::kNhwc;
  in.shape = input;
  in.tensor = plan_->Input(input, err_);
  if (in.tensor < 0) return false;
  values_[inputs[0]] = in;
  for (size_t i = 0; i < g_.nodes.size(); ++i) {
    const onnx::Node& n = g_.nodes[i];
    where_ = "node " + std::to_string(i) + " (" + n.op + "): ";
    if (!Node(n)) return false;
  }
  // Output errors are not about any single node, so the prefix is dropped.
  where_.clear();
  if (g_.outputs.empty()) return Fail("the graph has no outputs");
  for (const std::string& name : g_.outputs) {
    auto it = values_.find(name);
    if (it == values_.end()) return Fail("no node makes the output \"" + name + "\"");
    const Value& v = it->second;
    // The plan's tensors are NHWC, so an output still seen as NCHW would be read in the wrong
    // order.
    if (v.kind != Value::kFlat && v.kind != Value::kNhwc)
      return Fail("the output \"" + name + "\" is not laid out as NHWC");
    if (!plan_->Output(v.tensor, err_)) return false;
  }
  return plan_->Finish(err_);
}

bool Builder::Made(const onnx::Node& n, int made, Value::Kind kind) {
  // A negative index means the plan step refused, and plan_err_ holds its reason.
  if (made < 0) return Fail(plan_err_);
  Value v;
  v.kind = kind;
  v.tensor = made;
  v.shape = plan_->shape(made);
  return Define(n, v);
}

bool Builder::In(const onnx::Node& n, size_t i, Value::Kind kind, const Value** v) {
  if (i >= n.inputs.size()) return Fail("input " + std::to_string(i) + " is missing");
  auto it = values_.find(n.inputs[i]);
  if (it == values_.end())
    return Fail("it reads \"" + n.inputs[i] + "\", which no node before it makes");
  if (it->second.kind != kind)
    return Fail("its input \"" + n.inputs[i] + "\" is not in the layout this operator takes");
  *v = &it->second;
  return true;
}

bool Builder::Define(const onnx::Node& n, const Value& v) {
  if (n.outputs.size() != 1)
    return Fail("it has " + std::to_string(n.outputs.size()) + " outputs, 1 expected");
  // A name is refused if the graph input, an earlier node or a constant already uses it, so every
  // name refers to a single value.
  if (values_.count(n.outputs[0]) || g_.Initializer(n.outputs[0]))
    return Fail("its output \"" + n.outputs[0] + "\" is defined twice");
  values_[n.outputs[0]] = v;
  return true;
}

bool Builder::Ints(const onnx::Node& n, const char* name, size_t count, int def, int low, int high,
                   std::vector<int>* out) {
  // `out` is filled with `def` first, so an absent attribute yields count copies. For example,
  // absent strides give {1,1}. Only list values are read: an attribute given as a single int has
  // zero list values and fails the count check.
  out->assign(count, def);
  const onnx::Attribute* a = n.Find(name);
  if (!a) return true;
  if (a->ints.size() != count)
    return Fail(std::string("its ") + name + " has " + std::to_string(a->ints.size()) +
                " values, " + std::to_string(count) + " expected");
  for (size_t i = 0; i < count; ++i) {
    if (a->ints[i] < low || a->ints[i] > high)
      return Fail(std::string("its ") + name + " " + std::to_string(a->ints[i]) +
                  " is not supported");
    (*out)[i] = int(a->ints[i]);
  }
  return true;
}

bool Builder::NoAttributesBut(const onnx::Node& n, std::initializer_list<const char*> known) {
  for (const onnx::Attribute& a : n.attributes) {
    bool ok = false;
    for (const char* k : known) ok = ok || a.name == k;
    // An explicit auto_pad of NOTSET is the default.
    if (a.name == "auto_pad" && a.s == "NOTSET") ok = true;
    if (!ok) return Fail("the attribute " + a.name + " is not supported");
  }
  return true;
}

bool Builder::Arity(const onnx::Node& n, size_t low, size_t high) {
  if (n.inputs.size() >= low && n.inputs.size() <= high) return true;
  // For a Conv with one input the message reads "it has 1 inputs, 2 to 3 expected".
  return Fail("it has " + std::to_string(n.inputs.size()) + " inputs, " + std::to_string(low) +
              (high > low ? " to " + std::to_string(high) : std::string()) + " expected");
}

bool Builder::Node(const onnx::Node& n) {
  const Value* x;
  if (n.op == "Transpose") {
    std::vector<int> perm;
    if (!NoAttributesBut(n, {"perm"}) || !Arity(n, 1, 1) || !Ints(n, "perm", 4, -1, 0, 3, &perm))
      return false;
    // The input layout depends on the perm: {0,3,1,2} needs an NHWC input, and any other perm
    // needs NCHW. No data moves. The same tensor and shape are only relabelled with the other
    // kind. An absent perm is {-1,-1,-1,-1} and fails below.
    if (!In(n, 0, perm == std::vector<int>{0, 3, 1, 2} ? Value::kNhwc : Value::kNchw, &x))
      return false;
    Value v = *x;
    if (perm == std::vector<int>{0, 3, 1, 2})
      v.kind = Value::kNchw;
    else if (perm == std::vector<int>{0, 2, 3, 1})
      v.kind = Value::kNhwc;
    else
      return Fail("only the transposes between NHWC and NCHW are supported");
    return Define(n, v);
  }
  if (n.op == "Conv") return Conv(n);
  if (n.op == "MaxPool") return MaxPool(n);
  if (n.op == "Concat") return Concat(n);
  if (n.op == "Reshape") return Reshape(n);
  if (n.op == "Relu" || n.op == "Tanh") {
    if (!NoAttributesBut(n, {}) || !Arity(n, 1, 1) || !In(n, 0, Value::kNchw, &x)) return false;
    return Made(n,
                plan_->Activation(n.op == "Relu" ? Act::kRelu : Act::kTanh, x->tensor, &plan_err_));
  }
  if (n.op == "Add") {
    const Value* y;
    if (!NoAttributesBut(n, {}) || !Arity(n, 2, 2) || !In(n, 0, Value::kNchw, &x) ||
        !In(n, 1, Value::kNchw, &y))
      return false;
    return Made(n,
                plan_->Apply(NetPlan::Binary::kAdd, x->tensor, y->tensor, Act::kNone, &plan_err_));
  }
  if (n.op == "ConstantOfShape") {
    // Zeros (no value attribute), as many as a 1 x C x H x W constant shape says.
    if (!NoAttributesBut(n, {}) || !Arity(n, 1, 1)) return false;
    // The shape must be a constant, because the size of the zeros has to be known while the plan
    // is built.
    const onnx::Tensor* shape = g_.Initializer(n.inputs[0]);
    if (!shape || shape->data_type != onnx::kInt64 || shape->ints.size() != 4 ||
        shape->ints[0] != 1)
      return Fail("its shape is not a constant 1 x C x H x W");
    for (int k = 1; k < 4; ++k)
      if (shape->ints[k] < 1 || shape->ints[k] > (k == 1 ? kMaxChannels : kMaxSide))
        return Fail("its shape is out of range");
    Value v;
    v.kind = Value::kZeros;
    // These are H, W and C from the NCHW shape, in that order. For example, {1,16,64,64} becomes
    // {64,64,16}.
    v.shape = {int(shape->ints[2]), int(shape->ints[3]), int(shape->ints[1])};
    return Define(n, v);
  }
  return Fail("the operator " + n.op + " is not supported");
}

bool Builder::Conv(const onnx::Node& n) {
  const Value* x;
  if (!NoAttributesBut(n, {"group", "strides", "pads", "dilations", "kernel_shape"}) ||
      !Arity(n, 2, 3) || !In(n, 0, Value::kNchw, &x))
    return false;
  // Weights must be a constant. ParseTensor has already ensured that floats.size() equals
  // O*I*KH*KW.
  const onnx::Tensor* w = g_.Initializer(n.inputs[1]);
  if (!w || w->data_type != onnx::kFloat || w->dims.size() != 4)
    return Fail("its weights are not a constant O x I x KH x KW of floats");
  const onnx::Tensor* b = n.inputs.size() == 3 ? g_.Initializer(n.inputs[2]) : nullptr;
  if (n.inputs.size() == 3 && (!b || b->data_type != onnx::kFloat))
    return Fail("its bias is not a constant of floats");
  if (w->dims[0] < 1 || w->dims[0] > kMaxChannels || w->dims[1] < 1 || w->dims[1] > kMaxChannels ||
      w->dims[2] < 1 || w->dims[2] > kMaxWindow || w->dims[3] < 1 || w->dims[3] > kMaxWindow)
    return Fail("its weights' shape is out of range");
  const int oc = int(w->dims[0]), kh = int(w->dims[2]), kw = int(w->dims[3]);
  std::vector<int> strides, pads, dilations, kernel;
  // Only dilation 1 is accepted. kernel_shape defaults to 0 with a low bound of 0, and is compared
  // with the weights only when it is present.
  if (!Ints(n, "strides", 2, 1, 1, kMaxWindow, &strides) ||
      !Ints(n, "pads", 4, 0, 0, kMaxWindow - 1, &pads) ||
      !Ints(n, "dilations", 2, 1, 1, 1, &dilations) ||
      !Ints(n, "kernel_shape", 2, 0, 0, kMaxWindow, &kernel))
    return false;
  if (n.Find("kernel_shape") && (kernel[0] != kh || kernel[1] != kw))
    return Fail("its kernel_shape differs from its weights");
  const onnx::Attribute* g = n.Find("group");
  // group is read from the attribute's single int. When it is absent, the convolution is an
  // ordinary one.
  const int64_t groups = g ? g->i : 1;
  // pads: top, left, bottom, right. What lies outside the input counts as zero.
  NetPlan::Window win;
  win.sh = strides[0];
  win.sw = strides[1];
  win.pad_top = pads[0];
  win.pad_left = pads[1];
  win.pad_bottom = pads[2];
  win.pad_right = pads[3];
  const int ic = x->shape.channels;
  NetPlan::Weights weights;
  // The bias points into the graph's own tensor and is not copied here.
  weights.bias = b ? b->floats.data() : nullptr;
  weights.bias_count = b ? int(b->count()) : 0;
  weights.kh = kh;
  weights.kw = kw;
  // The scratch buffer is local to this call. The plan step below is given its data pointer.
  std::vector<float> reordered(w->floats.size());
  weights.data = reordered.data();
  if (groups == 1 && w->dims[1] == ic) {
    // O x I x KH x KW to the plan's O x KH x KW x I.
    for (int o = 0; o < oc; ++o)
      for (int i = 0; i < ic; ++i)
        for (int y = 0; y < kh; ++y)
          for (int xx = 0; xx < kw; ++xx)
            reordered[((size_t(o) * kh + y) * kw + xx) * ic + i] =
                w->floats[((size_t(o) * ic + i) * kh + y) * kw + xx];
    weights.o = oc;
    weights.i = ic;
    return Made(n, plan_->Conv(x->tensor, weights, win, Act::kNone, &plan_err_));
  }
  // Depthwise is one filter per channel with a channel multiplier of 1. For example, 32 channels
  // with group 32 and weights 32 x 1 x 3 x 3.
  if (groups == ic && oc == ic && w->dims[1] == 1) {
    // C x 1 x KH x KW to the plan's 1 x KH x KW x C.
    for (int c = 0; c < oc; ++c)
      for (int y = 0; y < kh; ++y)
        for (int xx = 0; xx < kw; ++xx)
          reordered[(size_t(y) * kw + xx) * oc + c] = w->floats[(size_t(c) * kh + y) * kw + xx];
    weights.o = 1;
    weights.i = oc;
    return Made(n, plan_->Depthwise(x->tensor, weights, 1, win, Act::kNone, &plan_err_));
  }
  return Fail("a convolution of group " + std::to_string(groups) + " with weights of " +
              std::to_string(w->dims[1]) + " input channels on " + std::to_string(ic) +
              " channels is not supported");
}

bool Builder::MaxPool(const onnx::Node& n) {
  const Value* x;
  if (!NoAttributesBut(n, {"kernel_shape", "strides", "pads"}) || !Arity(n, 1, 1) ||
      !In(n, 0, Value::kNchw, &x))
    return false;
  std::vector<int> kernel, strides, pads;
  // kernel_shape is required because the pooling window has no weights to take its size from.
  if (!n.Find("kernel_shape")) return Fail("it has no kernel_shape");
  if (!Ints(n, "kernel_shape", 2, 1, 1, kMaxWindow, &kernel) ||
      !Ints(n, "strides", 2, 1, 1, kMaxWindow, &strides) ||
      !Ints(n, "pads", 4, 0, 0, kMaxWindow - 1, &pads))
    return false;
  NetPlan::Window win{kernel[0], kernel[1], strides[0], strides[1],
                      pads[0],   pads[1],   pads[2],    pads[3]};
  return Made(n, plan_->MaxPool(x->tensor, win, &plan_err_));
}

bool Builder::Concat(const onnx::Node& n) {
  // Only channels padded with zeros: Concat(x, zeros) along the channels.
  const Value *x, *zeros;
  if (!NoAttributesBut(n, {"axis"})) return false;
  const onnx::Attribute* axis = n.Find("axis");
  // Axes 1 and -3 are both the channel axis of a rank-4 NCHW tensor.
  if (!axis || !(axis->i == 1 || axis->i == -3) || n.inputs.size() != 2)
    return Fail("only channels padded with zeros are supported");
  if (!In(n, 0, Value::kNchw, &x) || !In(n, 1, Value::kZeros, &zeros)) return false;
  if (zeros->shape.height != x->shape.height || zeros->shape.width != x->shape.width)
    return Fail("its inputs differ in height or width");
  // The zeros become extra channels, so 24 channels padded with 8 zeros give 32.
  return Made(n,
              plan_->PadChannels(x->tensor, x->shape.channels + zeros->shape.channels, &plan_err_));
}

bool Builder::Reshape(const onnx::Node& n) {
  // An NHWC tensor given another shape over the same values (no copy).
  const Value* x;
  // The input must be NHWC, so a reshape applies to the plan's own element order.
  if (!NoAttributesBut(n, {}) || !Arity(n, 2, 2) || !In(n, 0, Value::kNhwc, &x)) return false;
  const onnx::Tensor* shape = g_.Initializer(n.inputs[1]);
  if (!shape || shape->data_type != onnx::kInt64 || shape->ints.empty() ||
      shape->ints.size() > onnx::kMaxRank)
    return Fail("its shape is not a constant");
  // For an 8 x 8 x 6 input, total is 384. A shape of {1,-1,16} leaves 384/16 for the open dim and
  // passes, while {1,-1,5} fails because 384 % 5 is not 0.
  const int64_t total = int64_t(x->shape.height) * x->shape.width * x->shape.channels;
  int64_t known = 1;
  int open = -1;
  Value v = *x;
  v.kind = Value::kFlat;
  for (size_t i = 0; i < shape->ints.size(); ++i) {
    const int64_t d = shape->ints[i];
    // Only one -1 may appear. A second one falls to the next branch and fails as d < 1, as does 0.
    if (d == -1 && open < 0) {
      open = int(i);
    } else if (d < 1 || d > total || d > kMaxSide * kMaxSide) {
      return Fail("its shape has " + std::to_string(d) + ", which is not supported");
    } else {
      known *= d;
      if (known > total) return Fail("its shape does not hold its input");
    }
  }
  if (open >= 0) {
    if (total % known) return Fail("its shape does not hold its input");
    known = total;
  }
  if (known != total) return Fail("its shape does not hold its input");
  // The result keeps the input's tensor and shape. No operator here takes a kFlat input, so it can
  // only be a graph output.
  return Define(n, v);
}

}  // namespace

bool ReadOnnxNet(const std::string& bytes, const TensorShape& input, NetPlan* plan,
                 std::string* err) {
  // The plan is cleared on entry and again on failure, so a failed call leaves it empty.
  plan->Clear();
  onnx::Graph graph;
  if (!onnx::ParseModel(bytes, &graph, err)) return false;
  Builder builder(graph, plan, err);
  if (!builder.Build(input)) {
    plan->Clear();
    return false;
  }
  return true;
}

}  // namespace effects
