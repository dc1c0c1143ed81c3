// TFLite model files are outside input (they ship in a model archive a user could replace). Two
// ways in: the bytes as a whole file, or (first byte odd) the rest as byte patches on a valid
// network with every supported operator, so that the network builder is reached without first
// guessing a flatbuffer. Whatever the bytes: no crash, no read out of bounds, no unbounded
// allocation, and a network that loads has the shapes it declares.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "effects/nn/testing/fuzz_bytes.h"
#include "effects/nn/testing/tflite_writer.h"
#include "effects/nn/tflite_net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kSample = tflitetest::SampleNetwork();
  const std::string bytes = fuzzing::WholeOrPatched(data, size, kSample);
  effects::TfliteNet net;
  std::string err;
  if (!net.Load(bytes, &err)) {
    if (err.empty()) abort();
    return 0;
  }
  const effects::TensorShape& in = net.input_shape();
  int shape[] = {1, in.channels, in.height, in.width};
  cv::Mat blob(4, shape, CV_32F, cv::Scalar(0.5));
  cv::Mat out;
  if (!net.Forward(blob, &out, &err)) abort();
  return 0;
}
