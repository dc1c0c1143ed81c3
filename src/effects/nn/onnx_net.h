// ONNX networks: the graph (onnx_model.h) turned into a plan for our kernels (net_plan.h).
//
// Only what BlazeFace's graph (converted from TensorFlow) holds is built: convolutions (dense and
// depthwise), Relu, Add, MaxPool, channels padded with zeros (ConstantOfShape + Concat), and the
// layout changes around the input (NHWC to NCHW) and the outputs (back to NHWC, then flattened
// by Reshape). Any other operator or option is refused with its name. Our activations are NHWC
// throughout, so those transposes cost nothing, and a Reshape of an output is the same values:
// the plan's outputs are the NHWC tensors, in the graph's order.
#ifndef QORU_EFFECTS_NN_ONNX_NET_H_
#define QORU_EFFECTS_NN_ONNX_NET_H_

#include <string>

#include "effects/nn/net_plan.h"

namespace effects {

// Reads the model file's bytes into `plan` (cleared first) for an input of the given NHWC shape
// (the graph's one input, transposed to NCHW as its first node) and finishes it. False with *err
// when the file is damaged, over a limit, or holds an operator, option or shape that is not
// supported; the plan is then empty.
bool ReadOnnxNet(const std::string& bytes, const TensorShape& input, NetPlan* plan,
                 std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_NN_ONNX_NET_H_
