// The arithmetic of NetPlan's steps, built twice: for any x86-64 (or other) processor, and with
// AVX2 and FMA for those that have them (net_kernels_avx2.cc); NetKernelsFor picks one when the
// program starts. Activations are NHWC with channels rounded up to 8 (one vector).
#ifndef QORU_EFFECTS_NN_NET_KERNELS_H_
#define QORU_EFFECTS_NN_NET_KERNELS_H_

#include <cstddef>
#include <vector>

namespace effects {
namespace kernels {

constexpr int kLanes = 8;

struct View {
  float* data = nullptr;
  int h = 0, w = 0, c = 0, cp = 0;  // cp: c rounded up to kLanes, the pixel stride
};

enum Act { kActNone = 0, kActRelu = 1, kActRelu6 = 2, kActHardSwish = 3 };

struct ConvArgs {
  View in, out;
  const float* weights = nullptr;  // conv, transposed: [ky][kx][ic][out.cp]; depthwise: [ky][kx][out.cp]
  // Transposed, when kh * kw * out.c <= kLanes: [ic][ky][kx][oc], kLanes per ic (all rows at once).
  const float* weights_t = nullptr;
  const float* bias = nullptr;     // out.cp values
  int kh = 1, kw = 1, sh = 1, sw = 1, pad_top = 0, pad_left = 0;
  int multiplier = 1;  // depthwise
  int act = kActNone;
  int row_begin = 0, row_end = 0;  // the output rows to compute
};

struct Table {
  void (*conv)(const ConvArgs&);
  void (*depthwise)(const ConvArgs&);
  void (*transpose_conv)(const ConvArgs&);
  void (*average_pool)(const ConvArgs&);  // weights and bias unused
  void (*max_pool)(const ConvArgs&);      // weights and bias unused
  // out = a + b or a * b over n floats; then the activation.
  void (*add)(const float* a, const float* b, float* out, size_t n, int act);
  void (*mul)(const float* a, const float* b, float* out, size_t n, int act);
  // out[p][c] = a[p][c] * b[c] for `pixels` pixels of cp channels.
  void (*mul_by_channel)(const float* a, const float* b, float* out, size_t pixels, int cp, int act);
  // out = the activation (Act) of in, over n floats.
  void (*activate)(const float* in, float* out, size_t n, int act);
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

// The fastest table this processor runs, or the one forced.
const Table& Best();
// For tests: Best gives `table` from now on (null: the fastest again). Not while a net runs.
void Force(const Table* table);
// The tables this processor runs, the fastest first.
std::vector<const Table*> Runnable();

}  // namespace kernels
}  // namespace effects

#endif  // QORU_EFFECTS_NN_NET_KERNELS_H_
