// The one runtime of the effects' networks: a plan of steps over NHWC activations, run by kernels
// of our own (net_kernels.h). Both model readers build it through the calls below (tflite_net.h
// for the segmentation networks, onnx_net.h for the face network), and these calls state every
// operator's rules once: the shapes each takes and makes, the limits, and the reason it gives
// when it refuses. What the plan cannot run is refused; there is no second way to run a network.
//
// Why our own kernels: on these small activations (256 x 144 and smaller, 3 to 128 channels)
// OpenCV's layers spent more on the layout (NCHW), the Padding layers in front of every strided
// convolution and on handing each layer to threads than on the arithmetic: ~7.9 ms on one core
// for the landscape network, ~5.5 ms on two, against ~1.4 ms on one core here.
//
// Every activation keeps its channels rounded up to kLanes; the extra channels hold finite values
// that no step carries into a real channel (their weights are zero, or they are not read).
#ifndef QORU_EFFECTS_NN_NET_PLAN_H_
#define QORU_EFFECTS_NN_NET_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/nn/net_kernels.h"

namespace effects {

// Height, width and channels of a batch-1 NHWC activation.
struct TensorShape {
  int height = 0, width = 0, channels = 0;
  bool operator==(const TensorShape&) const = default;
};

// "1xHxWxC", for messages.
std::string ShapeText(const TensorShape& s);

class NetPlan {
 public:
  static constexpr int kLanes = kernels::kLanes;
  // What any network may ask: activations up to kMaxSide a side, kMaxChannels channels and
  // kMaxElements values; convolution windows and strides up to kMaxWindow (a pooling window may
  // span the whole picture); all activations together, after sharing, up to kMaxFloats.
  static constexpr int kMaxSide = 4096;
  static constexpr int kMaxChannels = 4096;
  static constexpr int64_t kMaxElements = int64_t(16) << 20;
  static constexpr int kMaxWindow = 64;
  static constexpr size_t kMaxFloats = size_t(32) << 20;

  // A window: size, stride and the padding on each side (what lies outside the input is zero
  // for convolutions and left out of pooling). Output = (in + pads - size) / stride + 1.
  struct Window {
    int kh = 1, kw = 1, sh = 1, sw = 1;
    int pad_top = 0, pad_left = 0, pad_bottom = 0, pad_right = 0;
  };
  enum class Binary { kAdd, kMul };
  // Convolution weights, O x KH x KW x I, and an optional bias of `bias_count` values.
  struct Weights {
    const float* data = nullptr;
    int o = 0, kh = 0, kw = 0, i = 0;
    const float* bias = nullptr;
    int bias_count = 0;
  };

  // --- Building. Each call adds a step on tensors made before it and gives the id of the
  // tensor it makes, or -1 with the reason in *err when its rules refuse it.

  // The network's input; one per plan.
  int Input(const TensorShape& shape, std::string* err);
  // Convolutions take their window's size from the weights (w.kh and w.kw are not read). A
  // convolution: weights O x KH x KW x I.
  int Conv(int in, const Weights& weights, const Window& w, Act act, std::string* err);
  // Depthwise: weights 1 x KH x KW x (I * multiplier).
  int Depthwise(int in, const Weights& weights, int multiplier, const Window& w, Act act,
                std::string* err);
  // Transposed: weights O x KH x KW x I. Each input pixel spreads its kernel over the output
  // from (iy * sh - pad_top, ix * sw - pad_left); the output is out_h x out_w (what no pixel
  // reaches holds the bias); the pads bottom and right are not read.
  int TransposeConv(int in, const Weights& weights, const Window& w, int out_h, int out_w,
                    std::string* err);
  // The mean, or the largest value, of each window's part inside the input.
  int AveragePool(int in, const Window& w, Act act, std::string* err);
  int MaxPool(int in, const Window& w, std::string* err);
  // `in`'s channels followed by zeros, `channels` in all.
  int PadChannels(int in, int channels, std::string* err);
  // a + b or a * b of one shape, or a * b where one of them is 1 x 1 x C (one value per channel).
  int Apply(Binary op, int a, int b, Act act, std::string* err);
  // An activation as a step of its own.
  int Activation(Act act, int in, std::string* err);
  // Bilinear, TFLite's sampling.
  int Resize(int in, int height, int width, bool align_corners, bool half_pixel_centers,
             std::string* err);
  // Marks tensor `id` as the next output.
  bool Output(int id, std::string* err);

  // After the last step: folds an activation step into the step before it when that step makes
  // its input for it alone (one pass over the activation fewer), and gives the activations their
  // memory, tensors that are not alive at the same time sharing a block. False with the reason
  // when the plan has no input or output, or would take more than kMaxFloats.
  bool Finish(std::string* err);
  bool usable() const { return ready_; }
  void Clear();

  // What running the plan costs: multiply-adds (or comparisons) over all steps, as built.
  uint64_t MultiplyAdds() const;

  const TensorShape& shape(int id) const { return tensors_[id].shape; }
  const TensorShape& input_shape() const { return tensors_[input_].shape; }
  int output_count() const { return int(outputs_.size()); }
  const TensorShape& output_shape(int i) const { return tensors_[outputs_[i]].shape; }

  // Runs the plan on its input in NHWC (H x W x C floats, no padding).
  void Run(const float* input);
  // Output i of the last run in NHWC (H x W x C floats, no padding), valid until the next Run.
  const float* Output(int i);

 private:
  struct Tensor {
    TensorShape shape;
    int cp = 0;      // channels rounded up to kLanes
    int block = -1;  // in storage_, after Finish
    float* ptr = nullptr;
    size_t pixels() const { return size_t(shape.height) * shape.width; }
    size_t size() const { return pixels() * cp; }
  };
  enum class Kind {
    kConv,
    kDepthwise,
    kTransposeConv,
    kPool,
    kMaxPool,
    kPadChannels,
    kBinary,
    kActivation,
    kResize
  };
  struct Step {
    Kind kind;
    int in = -1, in2 = -1, out = -1;
    Window win;
    int multiplier = 1;
    Act act = Act::kNone;
    Binary binary = Binary::kAdd;
    bool by_channel = false;  // kBinary: in2 is 1 x 1 x C
    bool align = false, half = false;
    // Convolutions: [ky][kx][ic][oc rounded up]; depthwise: [ky][kx][oc rounded up].
    std::vector<float> weights, bias;
    std::vector<float> weights_t;  // small transposed convolutions: see kernels::ConvArgs
  };
  static bool Fail(std::string* err, const std::string& why);
  bool Known(int id, std::string* err) const;
  int AddTensor(const TensorShape& s, std::string* err);
  bool CheckWindow(const Window& w, int max_window, std::string* err) const;
  bool CheckWeights(const Weights& w, int in_channels, std::string* err) const;
  // The output of a convolution of `weights` making `channels` channels, its window (of the
  // weights' size) in *w: the bias, the window and the shape checked. -1 with the reason.
  int ConvOutput(int in, const Weights& weights, int channels, const Window& window, Window* w,
                 std::string* err);
  bool WindowOutput(const TensorShape& in, const Window& w, TensorShape* out,
                    std::string* err) const;
  bool CheckFused(Act act, std::string* err) const;
  Step& NewStep(Kind kind, int in, int out, Act act);
  void ConvWeights(Step* s, const Weights& w);
  kernels::ConvArgs ArgsFor(const Step& s) const;
  void BinaryOp(const Step& s, const kernels::Table& k);
  void ActivationOp(const Step& s, const kernels::Table& k);
  std::vector<float> PaddedBias(const float* bias, int c) const;
  void FoldActivations();
  bool IsOutput(int id) const;
  void Steps();
  static kernels::View ViewOf(const Tensor& t);

  std::vector<Tensor> tensors_;
  std::vector<Step> steps_;
  std::vector<std::vector<float>> storage_;
  std::vector<std::vector<float>> results_;  // the outputs without the channel padding
  int input_ = -1;
  std::vector<int> outputs_;
  uint64_t macs_ = 0;
  bool ready_ = false;
};

}  // namespace effects

#endif  // QORU_EFFECTS_NN_NET_PLAN_H_
