#include "effects/nn/net_plan.h"

#include <algorithm>
#include <cmath>

#include "effects/nn/net_kernels.h"

namespace effects {

static_assert(NetPlan::kLanes == kernels::kLanes);

namespace {

int RoundUp(int c) { return (c + NetPlan::kLanes - 1) / NetPlan::kLanes * NetPlan::kLanes; }

int KernelAct(NetPlan::Act act) {
  switch (act) {
    case NetPlan::Act::kRelu:
      return kernels::kActRelu;
    case NetPlan::Act::kRelu6:
      return kernels::kActRelu6;
    case NetPlan::Act::kHardSwish:
      return kernels::kActHardSwish;
    default:
      return kernels::kActNone;
  }
}

}  // namespace

int NetPlan::AddTensor(int h, int w, int c) {
  Tensor t;
  t.h = h;
  t.w = w;
  t.c = c;
  t.cp = RoundUp(c);
  tensors_.push_back(std::move(t));
  return int(tensors_.size()) - 1;
}

std::vector<float> NetPlan::PaddedBias(const float* bias, int c) const {
  std::vector<float> b(RoundUp(c), 0.0f);
  if (bias) std::copy(bias, bias + c, b.begin());
  return b;
}

NetPlan::Step& NetPlan::NewStep(Kind kind, int in, int out, Act act) {
  Step& s = steps_.emplace_back();
  s.kind = kind;
  s.in = in;
  s.out = out;
  s.act = act;
  return s;
}

void NetPlan::AddConv(int in, int out, const float* weights, const float* bias, const Window& w,
                      Act act) {
  Step& s = NewStep(Kind::kConv, in, out, act);
  s.win = w;
  const int ic = tensors_[in].c, oc = tensors_[out].c, ocp = tensors_[out].cp;
  s.weights.assign(size_t(w.kh) * w.kw * ic * ocp, 0.0f);
  for (int o = 0; o < oc; ++o)
    for (int y = 0; y < w.kh; ++y)
      for (int x = 0; x < w.kw; ++x)
        for (int i = 0; i < ic; ++i)
          s.weights[((size_t(y) * w.kw + x) * ic + i) * ocp + o] =
              weights[((size_t(o) * w.kh + y) * w.kw + x) * ic + i];
  s.bias = PaddedBias(bias, oc);
}

void NetPlan::AddDepthwise(int in, int out, const float* weights, const float* bias,
                           const Window& w, int multiplier, Act act) {
  Step& s = NewStep(Kind::kDepthwise, in, out, act);
  s.win = w;
  s.multiplier = multiplier;
  const int oc = tensors_[out].c, ocp = tensors_[out].cp;
  s.weights.assign(size_t(w.kh) * w.kw * ocp, 0.0f);
  for (int y = 0; y < w.kh; ++y)
    for (int x = 0; x < w.kw; ++x)
      for (int o = 0; o < oc; ++o)
        s.weights[(size_t(y) * w.kw + x) * ocp + o] = weights[(size_t(y) * w.kw + x) * oc + o];
  s.bias = PaddedBias(bias, oc);
}

void NetPlan::AddTransposeConv(int in, int out, const float* weights, const float* bias,
                               const Window& w) {
  AddConv(in, out, weights, bias, w, Act::kNone);  // the same weight layout
  Step& s = steps_.back();
  s.kind = Kind::kTransposeConv;
  // A small kernel to few channels: all the taps of an input channel in one vector.
  const int ic = tensors_[in].c, oc = tensors_[out].c;
  if (w.kh * w.kw * oc > kLanes) return;
  s.weights_t.assign(size_t(ic) * kLanes, 0.0f);
  for (int o = 0; o < oc; ++o)
    for (int y = 0; y < w.kh; ++y)
      for (int x = 0; x < w.kw; ++x)
        for (int i = 0; i < ic; ++i)
          s.weights_t[size_t(i) * kLanes + (y * w.kw + x) * oc + o] =
              weights[((size_t(o) * w.kh + y) * w.kw + x) * ic + i];
}

void NetPlan::AddAveragePool(int in, int out, const Window& w, Act act) {
  NewStep(Kind::kPool, in, out, act).win = w;
}

void NetPlan::AddMaxPool(int in, int out, const Window& w) {
  NewStep(Kind::kMaxPool, in, out, Act::kNone).win = w;
}

void NetPlan::AddPadChannels(int in, int out) { NewStep(Kind::kPadChannels, in, out, Act::kNone); }

void NetPlan::AddBinary(Binary op, int a, int b, int out, Act act) {
  Step& s = NewStep(Kind::kBinary, a, out, act);
  s.binary = op;
  s.in2 = b;
}

void NetPlan::AddUnary(Unary op, int in, int out) {
  NewStep(Kind::kUnary, in, out, Act::kNone).unary = op;
}

void NetPlan::AddResize(int in, int out, bool align_corners, bool half_pixel_centers) {
  Step& s = NewStep(Kind::kResize, in, out, Act::kNone);
  s.align = align_corners;
  s.half = half_pixel_centers;
}

void NetPlan::Clear() {
  tensors_.clear();
  steps_.clear();
  storage_.clear();
  input_ = -1;
  outputs_.clear();
  ready_ = false;
}

void NetPlan::FoldActivations() {
  std::vector<int> uses(tensors_.size(), 0), made_by(tensors_.size(), -1);
  for (size_t i = 0; i < steps_.size(); ++i) {
    ++uses[steps_[i].in];
    if (steps_[i].in2 >= 0) ++uses[steps_[i].in2];
    made_by[steps_[i].out] = int(i);
  }
  std::vector<Step> kept;
  std::vector<int> now_at(steps_.size(), -1);  // a step's place in `kept`
  for (size_t i = 0; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    const int from = made_by[s.in];
    if (s.kind == Kind::kUnary && s.unary != Unary::kLogistic && from >= 0 &&
        now_at[from] >= 0 && uses[s.in] == 1 && !IsOutput(s.in)) {
      Step& before = kept[now_at[from]];
      if ((before.kind == Kind::kConv || before.kind == Kind::kDepthwise ||
           before.kind == Kind::kPool || before.kind == Kind::kMaxPool ||
           before.kind == Kind::kBinary) &&
          before.act == Act::kNone) {
        before.act = s.unary == Unary::kRelu ? Act::kRelu : Act::kHardSwish;
        before.out = s.out;  // the tensor between is left without a step
        continue;
      }
    }
    now_at[i] = int(kept.size());
    kept.push_back(std::move(s));
  }
  steps_ = std::move(kept);
}

uint64_t NetPlan::MultiplyAdds() const {
  uint64_t total = 0;
  for (const Step& s : steps_) {
    const Tensor &in = tensors_[s.in], &out = tensors_[s.out];
    const uint64_t window = uint64_t(s.win.kh) * s.win.kw;
    switch (s.kind) {
      case Kind::kConv:
        total += out.pixels() * out.cp * window * in.c;
        break;
      case Kind::kTransposeConv:  // each input pixel spreads over a window of the output
        total += in.pixels() * in.c * window * out.cp;
        break;
      case Kind::kDepthwise:
      case Kind::kPool:
      case Kind::kMaxPool:
        total += out.size() * window;
        break;
      default:
        total += out.size();
        break;
    }
  }
  return total;
}

bool NetPlan::IsOutput(int id) const {
  return std::find(outputs_.begin(), outputs_.end(), id) != outputs_.end();
}

bool NetPlan::Finish() {
  storage_.clear();
  ready_ = false;
  if (input_ < 0 || outputs_.empty()) return false;
  FoldActivations();
  // The step after which each tensor is read no more (the output: never).
  std::vector<int> last(tensors_.size(), -1);
  for (size_t i = 0; i < steps_.size(); ++i) {
    last[steps_[i].in] = int(i);
    if (steps_[i].in2 >= 0) last[steps_[i].in2] = int(i);
  }
  for (int o : outputs_) last[o] = int(steps_.size());
  // Each tensor takes the smallest free block that holds it, else grows the largest free one,
  // else a new block; a block is free again after the last step that reads its tensor.
  std::vector<size_t> sizes;
  std::vector<int> free;
  const auto place = [&](int t) {
    const size_t n = tensors_[t].size();
    int best = -1;
    for (int b : free)
      if (sizes[b] >= n && (best < 0 || sizes[b] < sizes[best])) best = b;
    if (best < 0)
      for (int b : free)
        if (best < 0 || sizes[b] > sizes[best]) best = b;
    if (best < 0) {
      best = int(sizes.size());
      sizes.push_back(0);
    } else {
      free.erase(std::find(free.begin(), free.end(), best));
    }
    sizes[best] = std::max(sizes[best], n);
    tensors_[t].block = best;
  };
  place(input_);
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    place(s.out);
    for (int t : {s.in, s.in2, s.out})
      if (t >= 0 && last[t] <= int(i) &&
          std::find(free.begin(), free.end(), tensors_[t].block) == free.end())
        free.push_back(tensors_[t].block);
  }
  size_t total = 0;
  for (size_t n : sizes) {
    if (n > kMaxFloats - total) return false;
    total += n;
  }
  storage_.resize(sizes.size());
  for (size_t b = 0; b < sizes.size(); ++b) storage_[b].assign(sizes[b], 0.0f);
  for (Tensor& t : tensors_)
    if (t.block >= 0) t.ptr = storage_[t.block].data();
  ready_ = true;
  return true;
}

kernels::View NetPlan::ViewOf(const Tensor& t) { return {t.ptr, t.h, t.w, t.c, t.cp}; }

kernels::ConvArgs NetPlan::ArgsFor(const Step& s) const {
  kernels::ConvArgs a;
  a.in = ViewOf(tensors_[s.in]);
  a.out = ViewOf(tensors_[s.out]);
  a.weights = s.weights.empty() ? nullptr : s.weights.data();
  a.weights_t = s.weights_t.empty() ? nullptr : s.weights_t.data();
  a.bias = s.bias.empty() ? nullptr : s.bias.data();
  a.kh = s.win.kh;
  a.kw = s.win.kw;
  a.sh = s.win.sh;
  a.sw = s.win.sw;
  a.pad_top = s.win.pad_top;
  a.pad_left = s.win.pad_left;
  a.multiplier = s.multiplier;
  a.act = KernelAct(s.act);
  a.row_begin = 0;
  a.row_end = a.out.h;
  return a;
}

void NetPlan::Run(const float* input, float* output) {
  if (!usable()) return;
  Tensor& in = tensors_[input_];
  const size_t n = in.pixels();
  for (int c = 0; c < in.c; ++c)
    for (size_t p = 0; p < n; ++p) in.ptr[p * in.cp + c] = input[c * n + p];
  Steps();
  Tensor& out = tensors_[outputs_[0]];
  const size_t m = out.pixels();
  for (int c = 0; c < out.c; ++c)
    for (size_t p = 0; p < m; ++p) output[c * m + p] = out.ptr[p * out.cp + c];
}

void NetPlan::RunNhwc(const float* input) {
  if (!usable()) return;
  Tensor& in = tensors_[input_];
  const size_t n = in.pixels();
  for (size_t p = 0; p < n; ++p)
    std::copy(input + p * in.c, input + (p + 1) * in.c, in.ptr + p * in.cp);
  Steps();
}

void NetPlan::Output(int id, float* nhwc) const {
  const Tensor& t = tensors_[id];
  const size_t n = t.pixels();
  for (size_t p = 0; p < n; ++p) std::copy(t.ptr + p * t.cp, t.ptr + p * t.cp + t.c, nhwc + p * t.c);
}

void NetPlan::Steps() {
  const kernels::Table& k = kernels::Best();
  for (const Step& s : steps_) {
    switch (s.kind) {
      case Kind::kConv:
        k.conv(ArgsFor(s));
        break;
      case Kind::kDepthwise:
        k.depthwise(ArgsFor(s));
        break;
      case Kind::kTransposeConv:
        k.transpose_conv(ArgsFor(s));
        break;
      case Kind::kPool:
        k.average_pool(ArgsFor(s));
        break;
      case Kind::kMaxPool:
        k.max_pool(ArgsFor(s));
        break;
      case Kind::kPadChannels: {
        const Tensor &in = tensors_[s.in], &out = tensors_[s.out];
        const size_t n = in.pixels();
        for (size_t p = 0; p < n; ++p) {
          float* o = out.ptr + p * out.cp;
          std::copy(in.ptr + p * in.cp, in.ptr + p * in.cp + in.c, o);
          std::fill(o + in.c, o + out.cp, 0.0f);
        }
        break;
      }
      case Kind::kBinary:
        BinaryOp(s, k);
        break;
      case Kind::kUnary:
        UnaryOp(s, k);
        break;
      case Kind::kResize:
        k.resize(ViewOf(tensors_[s.in]), ViewOf(tensors_[s.out]), s.align, s.half, 0,
                 tensors_[s.out].h);
        break;
    }
  }
}

void NetPlan::BinaryOp(const Step& s, const kernels::Table& k) {
  Tensor &a = tensors_[s.in], &b = tensors_[s.in2], &out = tensors_[s.out];
  const int act = KernelAct(s.act);
  if (s.binary == Binary::kMulByChannel)
    k.mul_by_channel(a.ptr, b.ptr, out.ptr, a.pixels(), a.cp, act);
  else if (s.binary == Binary::kMul)
    k.mul(a.ptr, b.ptr, out.ptr, a.size(), act);
  else
    k.add(a.ptr, b.ptr, out.ptr, a.size(), act);
}

void NetPlan::UnaryOp(const Step& s, const kernels::Table& k) {
  Tensor &in = tensors_[s.in], &out = tensors_[s.out];
  if (s.unary == Unary::kLogistic)  // on the real channels only: the networks end in one of 8
    k.logistic(in.ptr, out.ptr, in.pixels(), in.c, in.cp);
  else
    k.activate(in.ptr, out.ptr, in.size(),
               s.unary == Unary::kRelu ? kernels::kActRelu : kernels::kActHardSwish);
}

}  // namespace effects
