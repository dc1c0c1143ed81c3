// ONNX model files are outside input in form (the face detector takes only the one file it
// knows by its digest, but the reader must not depend on that). Two ways in: the bytes as a whole
// file, or (first byte odd) the rest as byte patches on a small valid network with every
// supported operator, so that the network builder is reached without first guessing a protocol
// buffer. Whatever the bytes: no crash, no read out of bounds, no unbounded allocation, and a
// network that loads runs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/nn/onnx_net.h"
#include "effects/nn/testing/fuzz_bytes.h"
#include "effects/nn/testing/onnx_writer.h"

namespace {

// Input 6 x 6 x 3: a strided convolution, a depthwise one, a max pool beside it with channels
// padded with zeros, an addition, and an output flattened from NHWC.
std::string Sample() {
  using namespace onnxtest;
  std::vector<float> w1(4 * 3 * 3 * 3, 0.1f), b1(4, 0.5f), w2(4 * 1 * 3 * 3, -0.2f);
  std::vector<float> w3(6 * 4, 0.3f);
  return Model(
      {Node("Transpose", {"input"}, {"x"}, {Ints("perm", {0, 3, 1, 2})}),
       Node("Conv", {"x", "w1", "b1"}, {"c1"},
            {Ints("strides", {1, 1}), Ints("pads", {1, 1, 1, 1})}),
       Node("Relu", {"c1"}, {"r1"}),
       Node("MaxPool", {"r1"}, {"m"}, {Ints("kernel_shape", {2, 2}), Ints("strides", {2, 2})}),
       Node("ConstantOfShape", {"s"}, {"z"}), Node("Concat", {"m", "z"}, {"p"}, {One("axis", 1)}),
       Node("Conv", {"r1", "w2"}, {"d"},
            {Ints("strides", {2, 2}), Ints("pads", {0, 0, 1, 1}), One("group", 4)}),
       Node("Conv", {"d", "w3"}, {"c2"}), Node("Add", {"c2", "p"}, {"a"}),
       Node("Transpose", {"a"}, {"t"}, {Ints("perm", {0, 2, 3, 1})}),
       Node("Reshape", {"t", "shape"}, {"out"})},
      {FloatTensor("w1", {4, 3, 3, 3}, w1), FloatTensor("b1", {4}, b1),
       FloatTensor("w2", {4, 1, 3, 3}, w2), FloatTensor("w3", {6, 4, 1, 1}, w3),
       IntTensor("s", {4}, {1, 2, 3, 3}), IntTensor("shape", {3}, {1, 9, 6})},
      "input", {1, 6, 6, 3}, {"out"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kSample = Sample();
  const std::string bytes = fuzzing::WholeOrPatched(data, size, kSample);
  effects::NetPlan net;
  std::string err;
  if (!effects::ReadOnnxNet(bytes, effects::TensorShape{6, 6, 3}, &net, &err)) {
    if (err.empty() || net.usable()) abort();
    return 0;
  }
  std::vector<float> input(6 * 6 * 3, 0.5f);
  net.Run(input.data());
  if (net.output_count() < 1 || !net.Output(0)) abort();
  return 0;
}
