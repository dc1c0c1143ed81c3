/*
 * Builds a batch-1 NHWC network plan one call at a time, checking each operator and recording the
 * tensor it makes. Finish then folds lone activation steps into the steps that produce their
 * inputs. It also packs the tensors into shared storage blocks according to their lifetimes. Run
 * copies the unpadded input into the channel-padded input tensor, and Steps sends each step to the
 * kernel table chosen by kernels::Best. Output(i) strips the padding off into a buffer for each
 * output. Adding a step or an output marks the plan unready, so Finish must run again before Run
 * does anything.
 */
#include "effects/nn/net_plan.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

// Rounds a channel count up to whole vectors: 3 gives 8, 8 stays 8 and 9 gives 16.
int RoundUp(int c) { return (c + NetPlan::kLanes - 1) / NetPlan::kLanes * NetPlan::kLanes; }

std::string N(int64_t v) { return std::to_string(v); }

}  // namespace

std::string ShapeText(const TensorShape& s) {
  return "1x" + N(s.height) + "x" + N(s.width) + "x" + N(s.channels);
}

// Returns false so that bool callers can write return Fail(...); callers that return -1 call it
// and then return on their own.
bool NetPlan::Fail(std::string* err, const std::string& why) {
  *err = why;
  return false;
}

// Ids are indices into tensors_, and tensors are only ever appended, so any id below the size was
// made by an earlier call.
bool NetPlan::Known(int id, std::string* err) const {
  if (id >= 0 && id < int(tensors_.size())) return true;
  *err = "tensor " + N(id) + " is not made by any step before";
  return false;
}

int NetPlan::AddTensor(const TensorShape& s, std::string* err) {
  // The element product is formed in 64 bits so that 4096 x 4096 x 4096 cannot overflow an int
  // before the kMaxElements check.
  if (s.height < 1 || s.width < 1 || s.channels < 1 || s.height > kMaxSide || s.width > kMaxSide ||
      s.channels > kMaxChannels || int64_t(s.height) * s.width * s.channels > kMaxElements) {
    Fail(err, "an activation of " + ShapeText(s) + " is out of range");
    return -1;
  }
  Tensor t;
  t.shape = s;
  // The padded stride is fixed here, and every later size and offset for this tensor uses cp
  // rather than channels.
  t.cp = RoundUp(s.channels);
  tensors_.push_back(t);
  return int(tensors_.size()) - 1;
}

bool NetPlan::CheckWindow(const Window& w, int max_window, std::string* err) const {
  // Strides have the same cap as the window size. Pooling passes kMaxSide here, so its window may
  // cover the whole input.
  if (w.kh < 1 || w.kw < 1 || w.kh > max_window || w.kw > max_window || w.sh < 1 || w.sw < 1 ||
      w.sh > max_window || w.sw > max_window)
    return Fail(err, "window " + N(w.kh) + "x" + N(w.kw) + " with stride " + N(w.sh) + "x" +
                         N(w.sw) + " is out of range");
  // Each pad must be strictly below its window dimension, so no window can lie entirely in
  // padding.
  if (w.pad_top < 0 || w.pad_left < 0 || w.pad_bottom < 0 || w.pad_right < 0 || w.pad_top >= w.kh ||
      w.pad_bottom >= w.kh || w.pad_left >= w.kw || w.pad_right >= w.kw)
    return Fail(err, "padding as wide as the window");
  return true;
}

bool NetPlan::WindowOutput(const TensorShape& in, const Window& w, TensorShape* out,
                           std::string* err) const {
  // Counts positions past the first window. For example, height 7, kh 3, pads 1 and 1, stride 2
  // gives 7+2-3 = 6, so 6/2+1 = 4 rows. Integer division drops a trailing partial window.
  const int rows = in.height + w.pad_top + w.pad_bottom - w.kh;
  const int cols = in.width + w.pad_left + w.pad_right - w.kw;
  if (rows < 0 || cols < 0)
    return Fail(err, "a window of " + N(w.kh) + "x" + N(w.kw) + " is larger than its input " +
                         ShapeText(in));
  *out = {rows / w.sh + 1, cols / w.sw + 1, out->channels};
  return true;
}

bool NetPlan::CheckFused(Act act, std::string* err) const {
  // kLogistic and kTanh have no fused path in the kernels, so they must be added as separate
  // Activation steps.
  if (!Fusable(act)) return Fail(err, "activation " + N(int(act)) + " cannot be fused into a step");
  return true;
}

bool NetPlan::CheckWeights(const Weights& w, int in_channels, std::string* err) const {
  // The output channel count is bounded here, before RoundUp and the packed weight layout use it.
  if (!w.data || w.o < 1 || w.o > kMaxChannels || w.kh < 1 || w.kw < 1 || w.i < 1)
    return Fail(err, "weights of " + N(w.o) + "x" + N(w.kh) + "x" + N(w.kw) + "x" + N(w.i) +
                         " are out of range");
  if (w.i != in_channels)
    return Fail(err, "weights for " + N(w.i) + " channels on " + N(in_channels));
  return true;
}

// The bias is zero-filled to the padded width, so padding channels get a bias of 0; a null bias
// gives all zeros.
std::vector<float> NetPlan::PaddedBias(const float* bias, int c) const {
  std::vector<float> b(RoundUp(c), 0.0f);
  if (bias) std::copy(bias, bias + c, b.begin());
  return b;
}

// The returned reference points into steps_ and stays valid only until the next step is added.
NetPlan::Step& NetPlan::NewStep(Kind kind, int in, int out, Act act) {
  Step& s = steps_.emplace_back();
  s.kind = kind;
  s.in = in;
  s.out = out;
  s.act = act;
  // Any new step invalidates the storage layout made by an earlier Finish.
  ready_ = false;
  return s;
}

int NetPlan::Input(const TensorShape& shape, std::string* err) {
  // input_ starts at -1 and Clear resets it, so only the first call succeeds. If the shape is
  // refused, input_ stays -1 and the call can be retried.
  if (input_ >= 0) {
    Fail(err, "a second input");
    return -1;
  }
  input_ = AddTensor(shape, err);
  return input_;
}

// O x KH x KW x I to [ky][kx][ic][oc rounded up], and the bias padded.
void NetPlan::ConvWeights(Step* s, const Weights& w) {
  const int ocp = RoundUp(w.o);
  // The output channel varies fastest and is padded to ocp, so each (ky, kx, ic) holds one
  // contiguous run of output channels. The padded slots stay zero, so padding outputs receive only
  // the bias.
  s->weights.assign(size_t(w.kh) * w.kw * w.i * ocp, 0.0f);
  for (int o = 0; o < w.o; ++o)
    for (int y = 0; y < w.kh; ++y)
      for (int x = 0; x < w.kw; ++x)
        for (int i = 0; i < w.i; ++i)
          s->weights[((size_t(y) * w.kw + x) * w.i + i) * ocp + o] =
              w.data[((size_t(o) * w.kh + y) * w.kw + x) * w.i + i];
  s->bias = PaddedBias(w.bias, w.o);
}

int NetPlan::ConvOutput(int in, const Weights& weights, int channels, const Window& window,
                        Window* w, std::string* err) {
  // The bias length is checked against the channels made, not against the weights' o. They differ
  // for depthwise convolutions, where o is 1.
  if (weights.bias && weights.bias_count != channels) {
    Fail(err, "bias of " + N(weights.bias_count) + " values");
    return -1;
  }
  *w = window;
  w->kh = weights.kh;
  w->kw = weights.kw;
  TensorShape shape{0, 0, channels};
  // The window's size was just copied from the weights, so the caller's kh and kw never reach
  // these checks.
  if (!CheckWindow(*w, kMaxWindow, err) || !WindowOutput(tensors_[in].shape, *w, &shape, err))
    return -1;
  return AddTensor(shape, err);
}

int NetPlan::Conv(int in, const Weights& weights, const Window& window, Act act, std::string* err) {
  if (!Known(in, err) || !CheckFused(act, err)) return -1;
  const TensorShape x = tensors_[in].shape;
  Window w;
  const int out = CheckWeights(weights, x.channels, err)
                      ? ConvOutput(in, weights, weights.o, window, &w, err)
                      : -1;
  if (out < 0) return -1;
  const TensorShape& shape = tensors_[out].shape;
  Step& s = NewStep(Kind::kConv, in, out, act);
  s.win = w;
  ConvWeights(&s, weights);
  // Counts one multiply-add per output value, per tap, per input channel.
  macs_ += uint64_t(shape.height) * shape.width * shape.channels * w.kh * w.kw * x.channels;
  return out;
}

int NetPlan::Depthwise(int in, const Weights& weights, int multiplier, const Window& window,
                       Act act, std::string* err) {
  if (!Known(in, err) || !CheckFused(act, err)) return -1;
  const TensorShape x = tensors_[in].shape;
  if (weights.o != 1 || multiplier < 1 || int64_t(x.channels) * multiplier != weights.i ||
      !weights.data) {
    Fail(err, "depthwise weights 1x" + N(weights.kh) + "x" + N(weights.kw) + "x" + N(weights.i) +
                  " do not fit " + N(x.channels) + " channels");
    return -1;
  }
  Window w;
  const int out = ConvOutput(in, weights, weights.i, window, &w, err);
  if (out < 0) return -1;
  const TensorShape& shape = tensors_[out].shape;
  Step& s = NewStep(Kind::kDepthwise, in, out, act);
  s.win = w;
  s.multiplier = multiplier;
  const int oc = shape.channels, ocp = tensors_[out].cp;
  // The source is already laid out [ky][kx][oc], so only the channel stride widens to ocp, with
  // zeros in the padding.
  s.weights.assign(size_t(w.kh) * w.kw * ocp, 0.0f);
  for (int y = 0; y < w.kh; ++y)
    for (int xx = 0; xx < w.kw; ++xx)
      for (int o = 0; o < oc; ++o)
        s.weights[(size_t(y) * w.kw + xx) * ocp + o] =
            weights.data[(size_t(y) * w.kw + xx) * oc + o];
  s.bias = PaddedBias(weights.bias, oc);
  macs_ += uint64_t(shape.height) * shape.width * oc * w.kh * w.kw;
  return out;
}

int NetPlan::TransposeConv(int in, const Weights& weights, const Window& window, int out_h,
                           int out_w, std::string* err) {
  if (!Known(in, err)) return -1;
  const TensorShape x = tensors_[in].shape;
  if (!CheckWeights(weights, x.channels, err)) return -1;
  // The bias is checked here instead of through ConvOutput, because this output's shape comes from
  // out_h and out_w rather than from the window.
  if (weights.bias && weights.bias_count != weights.o) {
    Fail(err, "bias of " + N(weights.bias_count) + " values");
    return -1;
  }
  Window w = window;
  w.kh = weights.kh;
  w.kw = weights.kw;
  // Bottom and right pads are zeroed so that CheckWindow does not refuse values this step never
  // reads.
  w.pad_bottom = w.pad_right = 0;
  if (!CheckWindow(w, kMaxWindow, err)) return -1;
  // The output size comes from the caller and is only range-checked by AddTensor.
  const int out = AddTensor({out_h, out_w, weights.o}, err);
  if (out < 0) return -1;
  Step& s = NewStep(Kind::kTransposeConv, in, out, Act::kNone);
  s.win = w;
  ConvWeights(&s, weights);  // the same weight layout
  // Cost is counted per input value, since each input pixel spreads over kh x kw positions of
  // every output channel.
  macs_ += uint64_t(x.height) * x.width * x.channels * weights.o * w.kh * w.kw;
  // A small kernel to few channels: all the taps of an input channel in one vector.
  const int ic = x.channels, oc = weights.o;
  // weights_t is built only when every tap of every output channel fits in one vector. A 2x2
  // kernel with 2 outputs fills 8 lanes and is built; a 3x3 kernel with 1 output needs 9 and is
  // not.
  if (w.kh * w.kw * oc > kLanes) return out;
  s.weights_t.assign(size_t(ic) * kLanes, 0.0f);
  for (int o = 0; o < oc; ++o)
    for (int y = 0; y < w.kh; ++y)
      for (int xx = 0; xx < w.kw; ++xx)
        for (int i = 0; i < ic; ++i)
          s.weights_t[size_t(i) * kLanes + (y * w.kw + xx) * oc + o] =
              weights.data[((size_t(o) * w.kh + y) * w.kw + xx) * ic + i];
  return out;
}

int NetPlan::AveragePool(int in, const Window& w, Act act, std::string* err) {
  if (!Known(in, err) || !CheckFused(act, err)) return -1;
  TensorShape shape{0, 0, tensors_[in].shape.channels};
  // Passing kMaxSide lets a pooling window and stride reach the whole picture, unlike a
  // convolution's.
  if (!CheckWindow(w, kMaxSide, err) || !WindowOutput(tensors_[in].shape, w, &shape, err))
    return -1;
  const int out = AddTensor(shape, err);
  if (out < 0) return -1;
  NewStep(Kind::kPool, in, out, act).win = w;
  macs_ += uint64_t(shape.height) * shape.width * shape.channels * w.kh * w.kw;
  return out;
}

int NetPlan::MaxPool(int in, const Window& w, std::string* err) {
  if (!Known(in, err)) return -1;
  TensorShape shape{0, 0, tensors_[in].shape.channels};
  if (!CheckWindow(w, kMaxSide, err) || !WindowOutput(tensors_[in].shape, w, &shape, err))
    return -1;
  const int out = AddTensor(shape, err);
  if (out < 0) return -1;
  // No activation is taken at build time, but FoldActivations may still fold one into this step
  // later.
  NewStep(Kind::kMaxPool, in, out, Act::kNone).win = w;
  macs_ += uint64_t(shape.height) * shape.width * shape.channels * w.kh * w.kw;
  return out;
}

int NetPlan::PadChannels(int in, int channels, std::string* err) {
  if (!Known(in, err)) return -1;
  TensorShape shape = tensors_[in].shape;
  // An equal count is allowed and makes a plain copy step.
  if (channels < shape.channels) {
    Fail(err, N(channels) + " channels are fewer than the input's " + N(shape.channels));
    return -1;
  }
  shape.channels = channels;
  const int out = AddTensor(shape, err);
  if (out < 0) return -1;
  NewStep(Kind::kPadChannels, in, out, Act::kNone);
  // Counts one operation per output value, including the zeros written.
  macs_ += tensors_[out].pixels() * channels;
  return out;
}

int NetPlan::Apply(Binary op, int a, int b, Act act, std::string* err) {
  if (!Known(a, err) || !Known(b, err) || !CheckFused(act, err)) return -1;
  TensorShape sa = tensors_[a].shape, sb = tensors_[b].shape;
  bool by_channel = false;
  // Equal shapes use the elementwise kernels. Any other pair is accepted only for a multiply by a
  // 1 x 1 x C tensor.
  if (!(sa == sb)) {
    const auto per_channel = [](const TensorShape& c, const TensorShape& of) {
      return c.height == 1 && c.width == 1 && c.channels == of.channels;
    };
    // Multiplication commutes, so a per-channel first operand is swapped into second place. The
    // step then always holds the full tensor in `in` and the per-channel one in in2.
    if (op == Binary::kMul && per_channel(sa, sb)) {
      std::swap(a, b);
      std::swap(sa, sb);
    }
    if (op != Binary::kMul || !per_channel(sb, sa)) {
      Fail(err, "shapes " + ShapeText(sa) + " and " + ShapeText(sb) +
                    " do not broadcast the supported way");
      return -1;
    }
    by_channel = true;
  }
  // The output takes the full operand's shape, after any swap.
  const int out = AddTensor(sa, err);
  if (out < 0) return -1;
  Step& s = NewStep(Kind::kBinary, a, out, act);
  s.in2 = b;
  s.binary = op;
  s.by_channel = by_channel;
  macs_ += tensors_[out].pixels() * sa.channels;
  return out;
}

int NetPlan::Activation(Act act, int in, std::string* err) {
  if (!Known(in, err)) return -1;
  // kNone is refused here, while kLogistic and kTanh are accepted, unlike in fused activations.
  if (act == Act::kNone) {
    Fail(err, "an activation step of none");
    return -1;
  }
  const int out = AddTensor(tensors_[in].shape, err);
  if (out < 0) return -1;
  NewStep(Kind::kActivation, in, out, act);
  macs_ += tensors_[out].pixels() * tensors_[out].shape.channels;
  return out;
}

int NetPlan::Resize(int in, int height, int width, bool align_corners, bool half_pixel_centers,
                    std::string* err) {
  if (!Known(in, err)) return -1;
  // The two sampling modes exclude each other; both false is allowed.
  if (align_corners && half_pixel_centers) {
    Fail(err, "align_corners and half_pixel_centers together");
    return -1;
  }
  const int out = AddTensor({height, width, tensors_[in].shape.channels}, err);
  if (out < 0) return -1;
  Step& s = NewStep(Kind::kResize, in, out, Act::kNone);
  s.align = align_corners;
  s.half = half_pixel_centers;
  // Counts four bilinear taps per output value.
  macs_ += 4 * tensors_[out].pixels() * tensors_[out].shape.channels;
  return out;
}

bool NetPlan::Output(int id, std::string* err) {
  if (!Known(id, err)) return false;
  // Outputs keep the order of these calls, and Output(i) at run time indexes this list. The same
  // id may be added more than once.
  outputs_.push_back(id);
  ready_ = false;
  return true;
}

uint64_t NetPlan::MultiplyAdds() const { return macs_; }

void NetPlan::Clear() {
  // Returns the plan to empty so a new network can be built; the kernel-table choice is untouched.
  tensors_.clear();
  steps_.clear();
  storage_.clear();
  results_.clear();
  input_ = -1;
  outputs_.clear();
  macs_ = 0;
  ready_ = false;
}

void NetPlan::FoldActivations() {
  // Counts the reads of each tensor and records which step made it; folds rely on both.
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
    // An activation folds only when all four hold: its input comes from a step still kept, no
    // other step reads that input, the input is not an output, and the activation is fusable. The
    // fold removes the intermediate values, so all of these are needed.
    if (s.kind == Kind::kActivation && Fusable(s.act) && from >= 0 && now_at[from] >= 0 &&
        uses[s.in] == 1 && !IsOutput(s.in)) {
      Step& before = kept[now_at[from]];
      // Only kinds whose kernels apply act, and that have no activation yet, can take one. For
      // example, Conv(kNone) followed by Activation(kRelu) becomes a single Conv with kRelu that
      // writes straight into the activation's tensor.
      if ((before.kind == Kind::kConv || before.kind == Kind::kDepthwise ||
           before.kind == Kind::kPool || before.kind == Kind::kMaxPool ||
           before.kind == Kind::kBinary) &&
          before.act == Act::kNone) {
        before.act = s.act;
        before.out = s.out;  // the tensor between is left without a step
        // The folded activation step keeps now_at at -1, so another activation reading its output
        // is not folded onto it.
        continue;
      }
    }
    now_at[i] = int(kept.size());
    kept.push_back(std::move(s));
  }
  steps_ = std::move(kept);
}

bool NetPlan::IsOutput(int id) const {
  return std::find(outputs_.begin(), outputs_.end(), id) != outputs_.end();
}

bool NetPlan::Finish(std::string* err) {
  // Old storage is dropped first, so a failed Finish leaves the plan unusable.
  storage_.clear();
  ready_ = false;
  if (input_ < 0) return Fail(err, "the network has no input");
  if (outputs_.empty()) return Fail(err, "the network has no output");
  // Folding runs before the lifetime pass, so the tensors it bypasses get no block and no memory.
  FoldActivations();
  // The step after which each tensor is read no more (the output: never).
  std::vector<int> last(tensors_.size(), -1);
  // Steps run in order, so the highest step index that reads a tensor is its last use.
  for (size_t i = 0; i < steps_.size(); ++i) {
    last[steps_[i].in] = int(i);
    if (steps_[i].in2 >= 0) last[steps_[i].in2] = int(i);
  }
  // Outputs get a last use beyond every step, so their blocks are never reused and still hold the
  // results after Run.
  for (int o : outputs_) last[o] = int(steps_.size());
  // Each tensor takes the smallest free block that holds it, else grows the largest free one,
  // else a new block; a block is free again after the last step that reads its tensor.
  std::vector<size_t> sizes;
  std::vector<int> free;
  // Best fit first; otherwise the largest free block grows, which keeps the number of blocks down.
  // With free blocks of 100 and 40 floats, a 60-float tensor takes the 100 block, and a 150-float
  // tensor grows that block to 150.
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
  // The input is placed before any step, so it holds its block from the start.
  place(input_);
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    // The output is placed before this step's inputs are freed, so a step never writes into a
    // block it is still reading.
    place(s.out);
    // The out tensor is included here, so a tensor that nothing reads is freed at once. The find
    // prevents listing a block twice when in and in2 are the same tensor.
    for (int t : {s.in, s.in2, s.out})
      if (t >= 0 && last[t] <= int(i) &&
          std::find(free.begin(), free.end(), tensors_[t].block) == free.end())
        free.push_back(tensors_[t].block);
  }
  size_t total = 0;
  for (size_t n : sizes) {
    // The test is written as n > kMaxFloats - total so that the sum cannot overflow; total never
    // passes kMaxFloats.
    if (n > kMaxFloats - total)
      return Fail(err, "the network's activations take more than " +
                           N(int64_t(kMaxFloats * sizeof(float) >> 20)) + " MiB");
    total += n;
  }
  storage_.resize(sizes.size());
  for (size_t b = 0; b < sizes.size(); ++b) storage_[b].assign(sizes[b], 0.0f);
  // Tensors with no block, the ones a fold bypassed, keep a null ptr.
  for (Tensor& t : tensors_)
    if (t.block >= 0) t.ptr = storage_[t.block].data();
  results_.clear();
  // One unpadded buffer of H x W x C floats per output, filled by Output(i).
  for (int o : outputs_) results_.emplace_back(tensors_[o].pixels() * tensors_[o].shape.channels);
  ready_ = true;
  return true;
}

kernels::View NetPlan::ViewOf(const Tensor& t) {
  return {t.ptr, t.shape.height, t.shape.width, t.shape.channels, t.cp};
}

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
  a.act = s.act;
  // Each step covers the whole output height in one call; row_begin and row_end could split the
  // work, but Steps always passes the full range.
  a.row_begin = 0;
  a.row_end = a.out.h;
  return a;
}

void NetPlan::Run(const float* input) {
  if (!usable()) return;
  Tensor& in = tensors_[input_];
  const size_t n = in.pixels();
  const int c = in.shape.channels;
  // Copies each pixel's c real channels into its cp-wide slot; the padding lanes are not written
  // here.
  for (size_t p = 0; p < n; ++p) std::copy(input + p * c, input + (p + 1) * c, in.ptr + p * in.cp);
  Steps();
}

// Copies the real channels of each pixel out of the padded tensor into results_[i], which each
// call overwrites.
const float* NetPlan::Output(int i) {
  const Tensor& t = tensors_[outputs_[i]];
  float* nhwc = results_[i].data();
  const size_t n = t.pixels();
  const int c = t.shape.channels;
  for (size_t p = 0; p < n; ++p) std::copy(t.ptr + p * t.cp, t.ptr + p * t.cp + c, nhwc + p * c);
  return nhwc;
}

void NetPlan::Steps() {
  // The table is read once per run, so a Force made between runs takes effect at the next Run.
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
        const int c = in.shape.channels;
        for (size_t p = 0; p < n; ++p) {
          float* o = out.ptr + p * out.cp;
          std::copy(in.ptr + p * in.cp, in.ptr + p * in.cp + c, o);
          // The extra channels are zeroed explicitly because the block may still hold another
          // tensor's old values.
          std::fill(o + c, o + out.cp, 0.0f);
        }
        break;
      }
      case Kind::kBinary:
        BinaryOp(s, k);
        break;
      case Kind::kActivation:
        ActivationOp(s, k);
        break;
      case Kind::kResize:
        k.resize(ViewOf(tensors_[s.in]), ViewOf(tensors_[s.out]), s.align, s.half, 0,
                 tensors_[s.out].shape.height);
        break;
    }
  }
}

void NetPlan::BinaryOp(const Step& s, const kernels::Table& k) {
  Tensor &a = tensors_[s.in], &b = tensors_[s.in2], &out = tensors_[s.out];
  // With by_channel, b is one cp-wide vector that multiplies every pixel of a. Otherwise both
  // operands share a shape and are processed over the full padded size, padding lanes included.
  if (s.by_channel)
    k.mul_by_channel(a.ptr, b.ptr, out.ptr, a.pixels(), a.cp, s.act);
  else if (s.binary == Binary::kMul)
    k.mul(a.ptr, b.ptr, out.ptr, a.size(), s.act);
  else
    k.add(a.ptr, b.ptr, out.ptr, a.size(), s.act);
}

// Every activation other than logistic runs over all cp lanes of every pixel in one call.
void NetPlan::ActivationOp(const Step& s, const kernels::Table& k) {
  Tensor &in = tensors_[s.in], &out = tensors_[s.out];
  if (s.act == Act::kLogistic)  // on the real channels only: the networks end in one of 8
    k.logistic(in.ptr, out.ptr, in.pixels(), in.shape.channels, in.cp);
  else
    k.activate(in.ptr, out.ptr, in.size(), s.act);
}

}  // namespace effects
