// An ONNX network run by kernels of our own (net_plan.h), with OpenCV's importer as the reference
// the tests hold them to and the fallback for a graph the kernels cannot run.
//
// Only what BlazeFace's graph (converted from TensorFlow) holds is built: convolutions (dense and
// depthwise), Relu, Add, MaxPool, channels padded with zeros (ConstantOfShape + Concat), and the
// layout changes around the input (NHWC to NCHW) and the outputs (back to NHWC, then flattened
// by Reshape). Any other operator or option is refused with its name. Our activations are NHWC
// throughout, so those transposes cost nothing.
#ifndef QORU_EFFECTS_NN_ONNX_NET_H_
#define QORU_EFFECTS_NN_ONNX_NET_H_

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effects/nn/tflite_net.h"  // TensorShape

namespace effects {

// Not thread-safe: one thread at a time.
class OnnxNet {
 public:
  OnnxNet();
  ~OnnxNet();
  OnnxNet(const OnnxNet&) = delete;
  OnnxNet& operator=(const OnnxNet&) = delete;

  // Builds the plan for our kernels from the model file's bytes, for an input of the given NHWC
  // shape (the graph's one input, transposed to NCHW as its first node). False with *err when the
  // file is damaged, over a limit, or holds an operator, option or shape that is not supported.
  bool Load(const std::string& bytes, const TensorShape& input, std::string* err);
  // Loads OpenCV's net from the same bytes: the reference, and what Forward runs when Load
  // failed. OpenCV's importer is not safe on damaged files: only bytes already known to be a
  // good model may come here. False with *err when OpenCV refuses them.
  bool LoadReference(const std::string& bytes, std::string* err);
  bool runs_own_kernels() const;
  void Unload();

  // Runs the network on an NHWC input (the Load shape; H x W x C floats) and points *outputs at
  // the graph's outputs in its order, each a float Mat of the shape its Reshape gives (valid
  // until the next call). Our kernels when Load succeeded, else OpenCV's net.
  bool Forward(const float* input, std::vector<cv::Mat>* outputs, std::string* err);
  // The same by OpenCV's net (outputs in the graph's order).
  bool ForwardReference(const float* input, std::vector<cv::Mat>* outputs, std::string* err);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_NN_ONNX_NET_H_
