// TFLite model files are outside input (they ship in a model archive a user could replace). Two
// ways in: the bytes as a whole file, or (first byte odd) the rest as byte patches on a valid
// network with every supported operator, so that the network builder is reached without first
// guessing a flatbuffer. Whatever the bytes: no crash, no read out of bounds, no unbounded
// allocation, and a network that loads runs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/nn/testing/fuzz_bytes.h"
#include "effects/nn/testing/tflite_writer.h"
#include "effects/nn/tflite_net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kSample = tflitetest::SampleNetwork();
  const std::string bytes = fuzzing::WholeOrPatched(data, size, kSample);
  effects::NetPlan net;
  std::string err;
  if (!effects::ReadTfliteNet(bytes, &net, &err)) {
    if (err.empty() || net.usable()) abort();
    return 0;
  }
  const effects::TensorShape& in = net.input_shape();
  std::vector<float> input(size_t(in.height) * in.width * in.channels, 0.5f);
  net.Run(input.data());
  if (net.output_count() != 1 || !net.Output(0)) abort();
  return 0;
}
