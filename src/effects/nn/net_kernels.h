// The arithmetic of NetPlan's steps, built twice: for any x86-64 (or other) processor, and with
// AVX2 and FMA for those that have them (net_kernels_avx2.cc); NetKernelsFor picks one when the
// program starts. Activations are NHWC with channels rounded up to 8 (one vector).
#ifndef QORU_EFFECTS_NN_NET_KERNELS_H_
#define QORU_EFFECTS_NN_NET_KERNELS_H_

#include <cstddef>
#include <vector>

namespace effects {

// The one activation of the networks: what a step applies to each value it makes (any but
// kLogistic), or a step of its own. Readers, plan and kernels all speak it.
enum class Act { kNone, kRelu, kRelu6, kHardSwish, kLogistic, kTanh };

// Whether a step's kernel applies `act` to the values it makes (ConvArgs::act, add, mul...);
// the others run as steps of their own.
constexpr bool Fusable(Act act) { return act != Act::kLogistic && act != Act::kTanh; }

namespace kernels {

constexpr int kLanes = 8;

struct View {
  float* data = nullptr;
  int h = 0, w = 0, c = 0, cp = 0;  // cp: c rounded up to kLanes, the pixel stride
};

struct ConvArgs {
  View in, out;
  const float* weights =
      nullptr;  // conv, transposed: [ky][kx][ic][out.cp]; depthwise: [ky][kx][out.cp]
  // Transposed, when kh * kw * out.c <= kLanes: [ic][ky][kx][oc], kLanes per ic (all rows at once).
  const float* weights_t = nullptr;
  const float* bias = nullptr;  // out.cp values
  int kh = 1, kw = 1, sh = 1, sw = 1, pad_top = 0, pad_left = 0;
  int multiplier = 1;              // depthwise
  Act act = Act::kNone;            // Fusable
  int row_begin = 0, row_end = 0;  // the output rows to compute
};

struct Table {
  void (*conv)(const ConvArgs&);
  void (*depthwise)(const ConvArgs&);
  void (*transpose_conv)(const ConvArgs&);
  void (*average_pool)(const ConvArgs&);  // weights and bias unused
  void (*max_pool)(const ConvArgs&);      // weights and bias unused
  // out = a + b or a * b over n floats; then the activation.
  void (*add)(const float* a, const float* b, float* out, size_t n, Act act);
  void (*mul)(const float* a, const float* b, float* out, size_t n, Act act);
  // out[p][c] = a[p][c] * b[c] for `pixels` pixels of cp channels.
  void (*mul_by_channel)(const float* a, const float* b, float* out, size_t pixels, int cp,
                         Act act);
  // out = the activation of in, over n floats (any but kLogistic, which is `logistic`).
  void (*activate)(const float* in, float* out, size_t n, Act act);
  // On the c real channels of `pixels` pixels of cp channels.
  void (*logistic)(const float* in, float* out, size_t pixels, int c, int cp);
  // Bilinear, TFLite's sampling, output rows [row_begin, row_end).
  void (*resize)(const View& in, const View& out, bool align_corners, bool half_pixel_centers,
                 int row_begin, int row_end);
};

namespace base {
extern const Table kTable;
}
#if defined(__x86_64__)
namespace avx2 {
extern const Table kTable;
}
#endif

// The fastest table this processor runs, or the one forced; the plain one after BaselineOnly.
const Table& Best();
// From now on (for the whole process) no AVX or FMA kernels: st_mobile_set_sse_only.
void BaselineOnly(bool on);
// For tests: Best gives `table` from now on (null: the fastest again). Not while a net runs.
void Force(const Table* table);
// The tables this processor runs, the fastest first.
std::vector<const Table*> Runnable();

}  // namespace kernels
}  // namespace effects

#endif  // QORU_EFFECTS_NN_NET_KERNELS_H_
