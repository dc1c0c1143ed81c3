// Test helper: a valid TFLite network of any weight, in a file of a few kilobytes, as a hostile
// model could be: input 1 x side x side x 3, `convs` 3 x 3 convolutions (ReLU) of `channels`
// channels that all share one weight tensor, then a 1 x 1 convolution to one channel and a
// logistic, output 1 x side x side x 1 (what a segmentation network maps).
#ifndef QORU_EFFECTS_NN_TESTING_CONV_CHAIN_H_
#define QORU_EFFECTS_NN_TESTING_CONV_CHAIN_H_

#include <string>
#include <vector>

#include "effects/nn/testing/tflite_writer.h"

namespace tflitetest {

inline std::string ConvChain(int side, int channels, int convs) {
  using W = FbWriter;
  const int c = channels;
  std::vector<TensorSpec> t = {
      {{1, side, side, 3}},                                                 // 0 input
      {{c, 3, 3, 3}, kF32, Floats(PseudoRandom(size_t(c) * 27, 0.3f))},     // 1 first weights
      {{c}, kF32, Floats(std::vector<float>(c, 0.01f))},                    // 2 biases
      {{c, 3, 3, c}, kF32, Floats(PseudoRandom(size_t(c) * 9 * c, 0.1f))},  // 3 shared weights
      {{1, 1, 1, c}, kF32, Floats(PseudoRandom(size_t(c), 0.5f))},          // 4 last weights
      {{1}, kF32, Floats({0.0f})},                                          // 5 last bias
      {{1, side, side, 1}},                                                 // 6 last convolution
      {{1, side, side, 1}},                                                 // 7 output
  };
  const std::vector<W::Field> same = {W::I32(1, 1), W::I32(2, 1), W::I8(3, 1)};  // stride 1, ReLU
  std::vector<OpSpec> ops;
  int from = 0;
  for (int i = 0; i < convs; ++i) {
    const int out = int(t.size());
    t.push_back({{1, side, side, c}});
    ops.push_back({3, {from, i == 0 ? 1 : 3, 2}, {out}, 1, same});
    from = out;
  }
  ops.push_back({3, {from, 4, 5}, {6}, 1, {W::I32(1, 1), W::I32(2, 1)}});
  ops.push_back({14, {6}, {7}});
  return ModelBytes(t, ops, {0}, {7});
}

}  // namespace tflitetest

#endif  // QORU_EFFECTS_NN_TESTING_CONV_CHAIN_H_
