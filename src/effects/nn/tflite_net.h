// TensorFlow Lite networks: the model file (tflite_model.h) turned into a plan for our kernels
// (net_plan.h). Only the operators of MediaPipe's selfie segmentation networks are known; a model
// with any other operator, option or shape is refused with the operator's name and the reason.
//
// TFLite lays activations out as NHWC, as the plan does: weights keep their layout, and the
// plan's input and output are the model's own.
#ifndef QORU_EFFECTS_NN_TFLITE_NET_H_
#define QORU_EFFECTS_NN_TFLITE_NET_H_

#include <string>

#include "effects/nn/net_plan.h"

namespace effects {

// Reads the model file's bytes into `plan` (cleared first) and finishes it. The model must have
// one float32 input and one float32 output of rank 4 and batch 1. False with *err when the file
// is damaged, over a limit, or uses an operator, option or shape the plan does not run; the plan
// is then empty.
bool ReadTfliteNet(std::string bytes, NetPlan* plan, std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_NN_TFLITE_NET_H_
