// The segmentation and face detection networks run by kernels of our own on NHWC activations.
// TfliteNet's and OnnxNet's builders fill a plan beside the OpenCV net, operator by operator;
// Forward runs the plan and OpenCV's net stays as the reference the tests hold the plan to.
//
// Why not OpenCV's layers: on these small activations (256 x 144 and smaller, 3 to 128 channels)
// they spend more on the layout (NCHW), the Padding layers in front of every strided convolution
// and on handing each layer to threads than on the arithmetic: ~7.9 ms on one core for the
// landscape network, ~5.5 ms on two.
//
// Every activation keeps its channels rounded up to kLanes; the extra channels hold finite values
// that no step carries into a real channel (their weights are zero, or they are not read).
#ifndef QORU_EFFECTS_NN_NET_PLAN_H_
#define QORU_EFFECTS_NN_NET_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace effects {
namespace kernels {
struct View;
struct ConvArgs;
struct Table;
}

class NetPlan {
 public:
  static constexpr int kLanes = 8;
  enum class Act { kNone, kRelu, kRelu6, kHardSwish };  // kHardSwish: only by Finish's folding
  enum class Unary { kRelu, kLogistic, kHardSwish };
  enum class Binary { kAdd, kMul, kMulByChannel };  // kMulByChannel: b is 1 x 1 x C
  // A window: size, stride and the padding before the first pixel (TFLite's "same" puts the odd
  // pixel after, which needs no number: what lies outside the input is zero or left out).
  struct Window {
    int kh = 1, kw = 1, sh = 1, sw = 1, pad_top = 0, pad_left = 0;
  };

  // An activation of h x w x c; its id.
  int AddTensor(int h, int w, int c);
  void SetInput(int id) { input_ = id; }
  void SetOutput(int id) { outputs_ = {id}; }
  // A further output (Run gives the first; Output reads any after a run).
  void AddOutput(int id) { outputs_.push_back(id); }

  // Weights in TFLite's layouts: convolutions O x KH x KW x I; depthwise 1 x KH x KW x (I * M);
  // transposed O x KH x KW x I. A null bias is zero.
  void AddConv(int in, int out, const float* weights, const float* bias, const Window& w, Act act);
  void AddDepthwise(int in, int out, const float* weights, const float* bias, const Window& w,
                    int multiplier, Act act);
  // Each input pixel spreads its kernel over the output from (iy * sh - pad_top, ...).
  void AddTransposeConv(int in, int out, const float* weights, const float* bias,
                        const Window& w);
  // Averages over the part of each window inside the input.
  void AddAveragePool(int in, int out, const Window& w, Act act);
  // The largest value of each window (the part inside the input).
  void AddMaxPool(int in, int out, const Window& w);
  // `out` (same height and width, more channels) holds `in`'s channels and zeros after them.
  void AddPadChannels(int in, int out);
  void AddBinary(Binary op, int a, int b, int out, Act act);
  void AddUnary(Unary op, int in, int out);
  void AddResize(int in, int out, bool align_corners, bool half_pixel_centers);

  // After the last step: folds a RELU or HARD_SWISH into the step before it when that step makes
  // its input for it alone (one pass over the activation fewer), and gives the activations their
  // memory, tensors that are not alive at the same time sharing a block. False when the plan has no input or output, or its blocks
  // would take more than kMaxFloats (the plan is then not run: the OpenCV net runs the model).
  bool Finish();
  bool usable() const { return ready_; }
  // The multiply-adds (and, for the other steps, the element operations) one run costs, counted
  // as the kernels do them (output channels rounded up to kLanes). Known as soon as the steps
  // are added, before Finish and before any run.
  uint64_t MultiplyAdds() const;
  static constexpr size_t kMaxFloats = size_t(32) << 20;
  void Clear();

  // Runs the plan on the input in NCHW (1 x C x H x W) and writes the first output the same way.
  void Run(const float* input, float* output);
  // Runs the plan on the input in NHWC (H x W x C, no padding); Output then reads the outputs.
  void RunNhwc(const float* input);
  // Output `id` of the last run in NHWC (H x W x C floats, no padding).
  void Output(int id, float* nhwc) const;

 private:
  struct Tensor {
    int h = 0, w = 0, c = 0, cp = 0;  // cp: c rounded up to kLanes
    int block = -1;                   // in storage_, after Finish
    float* ptr = nullptr;
    size_t pixels() const { return size_t(h) * w; }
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
    kUnary,
    kResize
  };
  struct Step {
    Kind kind;
    int in = -1, in2 = -1, out = -1;
    Window win;
    int multiplier = 1;
    Act act = Act::kNone;
    Binary binary = Binary::kAdd;
    Unary unary = Unary::kRelu;
    bool align = false, half = false;
    // Convolutions: [ky][kx][ic][oc rounded up]; depthwise: [ky][kx][oc rounded up].
    std::vector<float> weights, bias;
    std::vector<float> weights_t;  // small transposed convolutions: see kernels::ConvArgs
  };
  Step& NewStep(Kind kind, int in, int out, Act act);
  kernels::ConvArgs ArgsFor(const Step& s) const;  // convolutions and pooling
  void BinaryOp(const Step& s, const kernels::Table& k);
  void UnaryOp(const Step& s, const kernels::Table& k);
  std::vector<float> PaddedBias(const float* bias, int c) const;
  void FoldActivations();
  bool IsOutput(int id) const;
  void Steps();
  static kernels::View ViewOf(const Tensor& t);

  std::vector<Tensor> tensors_;
  std::vector<Step> steps_;
  std::vector<std::vector<float>> storage_;
  int input_ = -1;
  std::vector<int> outputs_;
  bool ready_ = false;
};

}  // namespace effects

#endif  // QORU_EFFECTS_NN_NET_PLAN_H_
