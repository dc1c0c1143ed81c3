// For tests only: a TFLite model built for OpenCV's DNN module, the reference our kernels are held
// to (the product never runs it). OpenCV 4.6 reads no TFLite, so the model's operators become
// OpenCV layers here, trusting the shapes the file declares (the plan has checked them). Uneven
// padding on pooling and transposed convolutions is refused: OpenCV pads those evenly only.
#ifndef QORU_EFFECTS_NN_TESTING_TFLITE_REFERENCE_H_
#define QORU_EFFECTS_NN_TESTING_TFLITE_REFERENCE_H_

#include <memory>
#include <string>
#include <vector>

#include "effects/nn/net_plan.h"

namespace effects {

class TfliteReference {
 public:
  TfliteReference();
  ~TfliteReference();

  bool Load(const std::string& bytes, std::string* err);
  // Runs the model on an NHWC input; *out receives the NHWC output of output_shape().
  bool Run(const float* nhwc, std::vector<float>* out, std::string* err);
  const TensorShape& output_shape() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_NN_TESTING_TFLITE_REFERENCE_H_
