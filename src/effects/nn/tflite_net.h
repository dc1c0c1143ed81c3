// A TensorFlow Lite network run by OpenCV's DNN module. OpenCV 4.6 reads ONNX, Caffe and
// TensorFlow graphs but not TFLite, so the model's operators are turned into OpenCV layers here
// (Net::addLayer, Net::connect). Only the operators of MediaPipe's selfie segmentation networks
// are known; a model with any other operator is refused with the operator's name.
//
// TFLite lays activations out as NHWC, OpenCV as NCHW: weights are reordered while the net is
// built, and Forward takes and gives NCHW blobs. Beside the OpenCV net the builder makes a plan
// for kernels of our own (net_plan.h), which Forward runs: OpenCV took three times as long.
#ifndef QORU_EFFECTS_NN_TFLITE_NET_H_
#define QORU_EFFECTS_NN_TFLITE_NET_H_

#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace effects {

// Height, width and channels of a 1 x H x W x C tensor.
struct TensorShape {
  int height = 0, width = 0, channels = 0;
  bool operator==(const TensorShape&) const = default;
};

// Not thread-safe: one thread at a time.
class TfliteNet {
 public:
  TfliteNet();
  ~TfliteNet();
  TfliteNet(const TfliteNet&) = delete;
  TfliteNet& operator=(const TfliteNet&) = delete;

  // Reads the model file's bytes, builds the network and checks it with one run on zeros. The
  // model must have one float32 input and one float32 output of rank 4 and batch 1. False with
  // *err when the file is damaged, over a limit, or uses an operator, option or shape that is
  // not supported; the net is then empty.
  bool Load(std::string bytes, std::string* err);
  bool loaded() const;
  // Whether Forward runs our own kernels (else OpenCV's net).
  bool runs_own_kernels() const;
  // Drops the network.
  void Unload();

  const TensorShape& input_shape() const;
  const TensorShape& output_shape() const;

  // Runs the network on a float blob of 1 x C x H x W (the input shape) and points *output at
  // the 1 x C x H x W result, valid until the next call. Our own kernels run it (net_plan.h),
  // or OpenCV's net for a model too large for them to keep in memory. False with *err when
  // the input does not fit or OpenCV fails.
  bool Forward(const cv::Mat& input, cv::Mat* output, std::string* err);
  // The same by OpenCV's net: the reference the kernels are held to.
  bool ForwardReference(const cv::Mat& input, cv::Mat* output, std::string* err);

 private:
  bool CheckInput(const cv::Mat& input, std::string* err) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_NN_TFLITE_NET_H_
