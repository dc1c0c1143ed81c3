// The ONNX reader and the plan it builds: small models written by the test, operator by operator
// against OpenCV's importer (the reference, in the tests only) and against values worked out by
// hand; damaged and unsupported files refused with a reason; and BlazeFace itself, our kernels
// against OpenCV's.
#include "effects/nn/onnx_net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/nn/onnx_model.h"
#include "effects/nn/testing/kernel_tables.h"
#include "effects/nn/testing/onnx_writer.h"

namespace effects {
namespace {

using namespace onnxtest;

// Uniform values in [low, high) from a Mersenne Twister seeded with `seed`, so a given seed gives
// the same numbers on every run; weights, biases and inputs all come from here, which keeps the
// tests reproducible.
std::vector<float> Random(size_t n, unsigned seed, float low = -1, float high = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(low, high);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// A small network in the shape of the face detector's graph: a strided 5 x 5 convolution with
// uneven padding, a block that pads its channels with zeros and adds, a strided block with a max
// pool beside it, and two heads that leave as NHWC through Transpose and Reshape (one through a
// Tanh, the operator added last).
struct Mini {
  // The input picture's height, width and channels; the graph declares it as 1 x h x w x c, and
  // the test must pass the same shape to ReadOnnxNet.
  int h, w, c;
  // Each call to conv takes two seeds (weights, then biases), so every tensor gets its own values,
  // while the same `seed` always rebuilds the same file.
  std::string Bytes(unsigned seed = 1) const {
    std::vector<std::string> nodes, inits;
    // Adds a convolution's weights (named out + "/w", shaped O x I/group x K x K as ONNX lays them
    // out) and biases, then the node. With depthwise the group is `ic` and each filter sees one
    // channel, so callers pass oc equal to ic.
    auto conv = [&](const std::string& in, const std::string& out, int ic, int oc, int k,
                    int stride, std::vector<int64_t> pads, bool depthwise) {
      const std::string wname = out + "/w", bname = out + "/b";
      inits.push_back(FloatTensor(wname, {oc, depthwise ? 1 : ic, k, k},
                                  Random(size_t(oc) * (depthwise ? 1 : ic) * k * k, seed++)));
      inits.push_back(FloatTensor(bname, {oc}, Random(oc, seed++)));
      // Every attribute is spelled out, including the kernel size and dilation 1, the only
      // dilation the reader takes.
      std::vector<Attr> attrs = {Ints("strides", {stride, stride}), Ints("pads", pads),
                                 Ints("kernel_shape", {k, k}), Ints("dilations", {1, 1})};
      if (depthwise) attrs.push_back(One("group", ic));
      nodes.push_back(Node("Conv", {in, wname, bname}, {out}, attrs));
    };
    // The graph's single input is NHWC, and its first node turns it to NCHW, the form ReadOnnxNet
    // takes.
    nodes.push_back(Node("Transpose", {"input"}, {"x0"}, {Ints("perm", {0, 3, 1, 2})}));
    // ONNX pads run begin_h, begin_w, end_h, end_w: one row and column before, two after, a total
    // of 3 split unevenly.
    conv("x0", "c1", c, 6, 5, 2, {1, 1, 2, 2}, false);
    nodes.push_back(Node("Relu", {"c1"}, {"r1"}));
    // The output size of that convolution is (in + 3 padding - 5 kernel) / stride 2 + 1: 16 gives
    // 8, 13 gives 6, 18 gives 9, 9 gives 4 and 7 gives 3.
    const int h1 = (h + 3 - 5) / 2 + 1, w1 = (w + 3 - 5) / 2 + 1;
    // Block 1: 6 -> 8 channels, stride 1.
    inits.push_back(IntTensor("zeros2", {4}, {1, 2, h1, w1}));
    nodes.push_back(Node("ConstantOfShape", {"zeros2"}, {"z1"}));
    nodes.push_back(Node("Concat", {"r1", "z1"}, {"p1"}, {One("axis", 1)}));
    // A 3 x 3 depthwise convolution with one pixel on each side keeps h1 x w1.
    conv("r1", "d1", 6, 6, 3, 1, {1, 1, 1, 1}, true);
    conv("d1", "c2", 6, 8, 1, 1, {0, 0, 0, 0}, false);
    nodes.push_back(Node("Add", {"c2", "p1"}, {"a1"}));
    nodes.push_back(Node("Relu", {"a1"}, {"r2"}));
    // Block 2: stride 2, 8 -> 11 channels, the max pool on the shortcut.
    const int h2 = h1 / 2, w2 = w1 / 2;
    nodes.push_back(Node("MaxPool", {"r2"}, {"m2"},
                         {Ints("kernel_shape", {2, 2}), Ints("strides", {2, 2}),
                          Ints("pads", {0, 0, 0, 0})}));
    // Three zero channels raise the pooled 8 channels to c3's 11.
    inits.push_back(IntTensor("zeros3", {4}, {1, 3, h2, w2}));
    nodes.push_back(Node("ConstantOfShape", {"zeros3"}, {"z2"}));
    nodes.push_back(Node("Concat", {"m2", "z2"}, {"p2"}, {One("axis", 1)}));
    conv("r2", "d2", 8, 8, 3, 2, {0, 0, 1, 1}, true);
    conv("d2", "c3", 8, 11, 1, 1, {0, 0, 0, 0}, false);
    nodes.push_back(Node("Add", {"c3", "p2"}, {"a2"}));
    nodes.push_back(Node("Relu", {"a2"}, {"r3"}));
    // Heads: on the first block (2 values a pixel, through a Tanh) and the second (5), flattened
    // NHWC.
    conv("r2", "h1", 8, 2, 1, 1, {0, 0, 0, 0}, false);
    nodes.push_back(Node("Tanh", {"h1"}, {"h1t"}));
    nodes.push_back(Node("Transpose", {"h1t"}, {"t1"}, {Ints("perm", {0, 2, 3, 1})}));
    inits.push_back(IntTensor("shape1", {3}, {1, h1 * w1, 2}));
    nodes.push_back(Node("Reshape", {"t1", "shape1"}, {"out1"}));
    conv("r3", "h2", 11, 5, 1, 1, {0, 0, 0, 0}, false);
    nodes.push_back(Node("Transpose", {"h2"}, {"t2"}, {Ints("perm", {0, 2, 3, 1})}));
    inits.push_back(IntTensor("shape2", {3}, {1, h2 * w2, 5}));
    nodes.push_back(Node("Reshape", {"t2", "shape2"}, {"out2"}));
    // The outputs are listed out1 then out2. The plan and the reference both return them in this
    // order, which ExpectSame compares index by index.
    return Model(nodes, inits, "input", {1, h, w, c}, {"out1", "out2"});
  }
};

// OpenCV's importer run on the same bytes: the outputs in the graph's order.
std::vector<cv::Mat> Reference(const std::string& bytes, const TensorShape& in,
                               const float* input) {
  // Our own parser runs only to learn the graph's output names, which forward needs in order to
  // return every output in the graph's order.
  onnx::Graph graph;
  std::string err;
  EXPECT_TRUE(onnx::ParseModel(bytes, &graph, &err)) << err;
  cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  // The input goes in as a 1 x H x W x C Mat that wraps the caller's floats without a copy, and
  // the graph's first Transpose makes it NCHW inside OpenCV, as in our plan. The const_cast is
  // there because the Mat constructor takes a non-const pointer.
  const int shape[] = {1, in.height, in.width, in.channels};
  net.setInput(cv::Mat(4, shape, CV_32F, const_cast<float*>(input)));
  std::vector<cv::Mat> outs;
  net.forward(outs, graph.outputs);
  // Each result is cloned into its own continuous storage, apart from any buffer the network
  // keeps.
  for (cv::Mat& m : outs) m = m.clone();
  return outs;
}

// The plan's outputs of its last run hold OpenCV's values (each flattened the same way).
void ExpectSame(NetPlan& ours, const std::vector<cv::Mat>& theirs, double tolerance) {
  // The output count must match, then each output's element count, before any values are compared.
  ASSERT_EQ(size_t(ours.output_count()), theirs.size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    SCOPED_TRACE("output " + std::to_string(i));
    const TensorShape& s = ours.output_shape(int(i));
    ASSERT_EQ(size_t(s.height) * s.width * s.channels, theirs[i].total());
    // Our output is wrapped as one row without copying. Both sides are flattened NHWC, since the
    // graph itself transposes back and reshapes.
    const cv::Mat mine(1, int(theirs[i].total()), CV_32F, const_cast<float*>(ours.Output(int(i))));
    // The bound is relative to the largest magnitude but absolute below 1. With a largest value of
    // 40 and tolerance 1e-5, the allowed difference is 4e-4; with a largest value of 0.3, it is
    // 1e-5.
    double scale = std::max(1.0, cv::norm(theirs[i].reshape(1, 1), cv::NORM_INF));
    EXPECT_LT(cv::norm(mine, theirs[i].reshape(1, 1), cv::NORM_INF), tolerance * scale);
  }
}

// --- The operators --------------------------------------------------------------------------

// Every operator the builder knows, on sizes even and odd: our kernels give OpenCV's values.
TEST(OnnxNetTest, EveryOperatorMatchesOpenCv) {
  // 16 x 16 keeps every size even. For 13 x 18, the heights turn odd after the first convolution
  // (6, then 3), and w1 is 9, which the pool floors to 4. 9 x 7 with four channels gives 4 x 3,
  // then 2 x 1.
  for (const Mini& m : {Mini{16, 16, 3}, Mini{13, 18, 3}, Mini{9, 7, 4}}) {
    SCOPED_TRACE(std::to_string(m.h) + "x" + std::to_string(m.w) + "x" + std::to_string(m.c));
    const std::string bytes = m.Bytes();
    const TensorShape in{m.h, m.w, m.c};
    NetPlan net;
    std::string err;
    ASSERT_TRUE(ReadOnnxNet(bytes, in, &net, &err)) << err;
    const std::vector<float> input = Random(size_t(m.h) * m.w * m.c, 99);
    const std::vector<cv::Mat> theirs = Reference(bytes, in, input.data());
    // The plan is built once and the reference is computed once; only the kernel table changes
    // between runs.
    EachKernelTable().Run([&] {
      net.Run(input.data());
      ExpectSame(net, theirs, 1e-5);
    });
  }
}

// The max pool and the zero channels by hand: a 4 x 4 picture of 3 channels, pooled 2 x 2 and
// padded to 5 channels, comes out as the largest of each square and two zeros.
TEST(OnnxNetTest, MaxPoolAndZeroChannelsGiveTheirValues) {
  std::vector<std::string> nodes = {
      Node("Transpose", {"input"}, {"x"}, {Ints("perm", {0, 3, 1, 2})}),
      Node("MaxPool", {"x"}, {"m"}, {Ints("kernel_shape", {2, 2}), Ints("strides", {2, 2})}),
      Node("ConstantOfShape", {"shape"}, {"z"}),
      Node("Concat", {"m", "z"}, {"p"}, {One("axis", 1)}),
      Node("Transpose", {"p"}, {"out"}, {Ints("perm", {0, 2, 3, 1})})};
  const std::string bytes =
      Model(nodes, {IntTensor("shape", {4}, {1, 2, 2, 2})}, "input", {1, 4, 4, 3}, {"out"});
  std::vector<float> input(4 * 4 * 3);
  // (i * 37) % 23 - 11 runs over whole numbers from -11 to 11, exact in float, so each maximum can
  // be compared with EXPECT_EQ.
  for (size_t i = 0; i < input.size(); ++i) input[i] = float((i * 37) % 23) - 11;  // signs mixed
  NetPlan net;
  std::string err;
  ASSERT_TRUE(ReadOnnxNet(bytes, TensorShape{4, 4, 3}, &net, &err)) << err;
  ASSERT_EQ(net.output_count(), 1);
  // 4 x 4 pooled 2 x 2 with stride 2 gives 2 x 2; three pooled channels plus two zero channels
  // give 5.
  ASSERT_EQ(net.output_shape(0), (TensorShape{2, 2, 5}));
  EachKernelTable().Run([&] {
    net.Run(input.data());
    const float* o = net.Output(0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 5; ++c) {
          // Channels 3 and 4 come from ConstantOfShape and must be 0. The others start below every
          // input (all are at least -11) and take the largest of four NHWC pixels. For y = 1, x =
          // 0, c = 2 and dy = dx = 1, the index is (3 * 4 + 1) * 3 + 2 = 41.
          float want = 0;
          if (c < 3) {
            want = -1e9f;
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx)
                want = std::max(want, input[((2 * y + dy) * 4 + 2 * x + dx) * 3 + c]);
          }
          // The output is NHWC with 5 channels, so pixel (y, x) starts at (y * 2 + x) * 5.
          EXPECT_EQ(o[(y * 2 + x) * 5 + c], want) << y << "," << x << "," << c;
        }
  });
}

// --- What is refused ------------------------------------------------------------------------

TEST(OnnxNetTest, UnsupportedGraphsAreRefusedWithTheReason) {
  // One set of 1 x 1 weights for 4 channels, for the convolution case that differs only in an
  // attribute.
  const std::vector<float> w4 = Random(4 * 4, 3);
  const std::string weights = FloatTensor("w", {4, 4, 1, 1}, w4);
  const Attr to_nchw = Ints("perm", {0, 3, 1, 2});
  // Each case holds the name shown on failure, the nodes and constants around a 1 x 4 x 4 x 4
  // input, and a piece of the message ReadOnnxNet must give.
  struct Case {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> inits;
    const char* reason;
  } cases[] = {
      {"an unknown operator",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}), Node("Sigmoid", {"x"}, {"out"})},
       {},
       "the operator Sigmoid is not supported"},
      {"a dilated convolution",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}),
        Node("Conv", {"x", "w"}, {"out"}, {Ints("dilations", {2, 2})})},
       {weights},
       "dilations 2 is not supported"},
      {"a grouped convolution",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}),
        Node("Conv", {"x", "w2"}, {"out"}, {One("group", 2)})},
       {FloatTensor("w2", {4, 2, 1, 1}, Random(8, 4))},
       "a convolution of group 2"},
      {"weights for other channels",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}), Node("Conv", {"x", "w3"}, {"out"})},
       {FloatTensor("w3", {4, 3, 1, 1}, Random(12, 5))},
       "weights of 3 input channels on 4 channels"},
      {"a concatenation of two activations",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}),
        Node("Concat", {"x", "x"}, {"out"}, {One("axis", 1)})},
       {},
       "is not in the layout this operator takes"},
      {"constants that are not zeros",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}),
        Node("ConstantOfShape", {"s"}, {"z"}, {Attr{"value", {}, false, true}})},
       {IntTensor("s", {4}, {1, 2, 4, 4})},
       "the attribute value is not supported"},
      {"a reshape to another count",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}),
        Node("Transpose", {"x"}, {"y"}, {Ints("perm", {0, 2, 3, 1})}),
        Node("Reshape", {"y", "s"}, {"out"})},
       {IntTensor("s", {3}, {1, 16, 5})},
       "its shape does not hold its input"},
      {"an input too many",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}), Node("ConstantOfShape", {"s", "x"}, {"z"})},
       {IntTensor("s", {4}, {1, 2, 4, 4})},
       "it has 2 inputs, 1 expected"},
      {"an input no node made",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}), Node("Relu", {"nothing"}, {"out"})},
       {},
       "it reads \"nothing\", which no node before it makes"},
      {"a name made twice",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}), Node("Relu", {"x"}, {"x"})},
       {},
       "defined twice"},
      {"an output left in NCHW",
       {Node("Transpose", {"input"}, {"x"}, {to_nchw}), Node("Relu", {"x"}, {"out"})},
       {},
       "the output \"out\" is not laid out as NHWC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetPlan net;
    std::string err;
    // Every case shares the 4 x 4 x 4 input, so the numbers in the reasons follow from it. Group 2
    // on 4 channels is neither dense nor depthwise, weights for 3 input channels meet 4, and the
    // Reshape to 1 x 16 x 5 asks for 80 values where there are 64.
    EXPECT_FALSE(ReadOnnxNet(Model(c.nodes, c.inits, "input", {1, 4, 4, 4}, {"out"}),
                             TensorShape{4, 4, 4}, &net, &err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // A refused file must leave the plan unusable, not half built.
    EXPECT_FALSE(net.usable());
  }
}

// Damaged files: refused with a reason, never read past their end. The face network cut short
// anywhere, and hand-made damage of each kind the reader checks.
TEST(OnnxModelTest, DamagedFilesAreRefused) {
  // An 8 x 8 x 3 Mini gives a whole valid file to cut short. It must parse first, so that every
  // failure below comes from the cut.
  const std::string good = Mini{8, 8, 3}.Bytes();
  onnx::Graph graph;
  std::string err;
  ASSERT_TRUE(onnx::ParseModel(good, &graph, &err)) << err;
  // The cuts fall at the first bytes, at a third, at half and one byte short of the end; each
  // prefix must fail with a message.
  for (size_t cut : {size_t(1), size_t(5), good.size() / 3, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_FALSE(onnx::ParseModel(good.substr(0, cut), &graph, &err));
    EXPECT_FALSE(err.empty());
  }
  // A float tensor of 2 x 2 (4 values, 16 bytes) whose raw data holds only 12 bytes; fields 1, 2,
  // 8 and 9 are dims, element type, name and raw data.
  const std::string raw_short = Bytes(8, "t") + PackedInts(1, {2, 2}) + Int(2, 1) +
                                onnxtest::Bytes(9, std::string(12, '\0'));
  // Field 14 of a tensor is its data location, and 1 marks the data as kept outside the file.
  const std::string external = IntTensor("e", {1}, {0}) + Int(14, 1);
  // Element type 10 is float16 in onnx.proto, and the reader refuses it.
  const std::string half = PackedInts(1, {1}) + Int(2, 10) + Bytes(8, "h") + Bytes(9, "ab");
  // 2^20 x 2^20 dimensions, 2^40 values.
  const std::string huge_dims = PackedInts(1, {1 << 20, 1 << 20}) + Int(2, 1) + Bytes(8, "x");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "empty"},
      {"not a protocol buffer", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11),
       "not a protocol buffer"},
      {"a length past the end", Key(7, 2) + Varint(1000) + "abc", "not a protocol buffer"},
      {"no graph", Int(1, 7), "holds no graph"},
      {"raw data too short", Model({Node("Relu", {"input"}, {"out"})}, {raw_short}, "input", {1}, {"out"}),
       "holds 12 bytes for 4 values"},
      {"data in another file", Model({Node("Relu", {"input"}, {"out"})}, {external}, "input", {1}, {"out"}),
       "keeps its data in another file"},
      {"half floats", Model({Node("Relu", {"input"}, {"out"})}, {half}, "input", {1}, {"out"}),
       "element type 10"},
      {"a shape too large", Model({Node("Relu", {"input"}, {"out"})}, {huge_dims}, "input", {1}, {"out"}),
       "too large shape"},
      {"larger than the limit", std::string(onnx::kMaxFileBytes + 1, '\0'), "larger than"},
  };
  // Each case must fail, give its reason and leave no nodes in the graph, which the earlier
  // successful parse had filled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(onnx::ParseModel(c.bytes, &graph, &err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_TRUE(graph.nodes.empty());
  }
}

// --- The face network -----------------------------------------------------------------------

// BlazeFace on the astronaut and on noise: every output of our kernels is OpenCV's.
TEST(OnnxNetTest, OwnKernelsMatchOpenCvOnTheFaceNetwork) {
  const std::string bytes = testsupport::ReadFile(
      QORU_ASSET_CACHE "/blazeface/face_detection_front_128x128_barracuda.onnx");
  ASSERT_FALSE(bytes.empty());
  const TensorShape in{128, 128, 3};
  NetPlan net;
  std::string err;
  ASSERT_TRUE(ReadOnnxNet(bytes, in, &net, &err)) << err;
  cv::Mat astronaut = cv::imread(QORU_ASSET_CACHE "/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  // The picture is shrunk to 128 x 128 by area averaging, turned from OpenCV's BGR to RGB, and
  // mapped from 0..255 to -1..1 by v * 2 / 255 - 1, so 0 gives -1 and 255 gives 1.
  cv::resize(astronaut, astronaut, cv::Size(128, 128), 0, 0, cv::INTER_AREA);
  cv::cvtColor(astronaut, astronaut, cv::COLOR_BGR2RGB);
  std::vector<float> picture(128 * 128 * 3);
  // wrap views picture's buffer. convertTo keeps that buffer because size and type already match,
  // so the floats land in picture.
  cv::Mat wrap(128, 128, CV_32FC3, picture.data());
  astronaut.convertTo(wrap, CV_32F, 2.0 / 255, -1);
  // Noise in the same -1..1 range, a second input with no face.
  const std::vector<float> noise = Random(picture.size(), 7);
  // std::as_const makes both entries const vector pointers, so the list has one type.
  for (const std::vector<float>* input : {&std::as_const(picture), &noise}) {
    SCOPED_TRACE(input == &picture ? "astronaut" : "noise");
    const std::vector<cv::Mat> theirs = Reference(bytes, in, input->data());
    // The face network has four outputs, which ExpectSame then matches one for one.
    ASSERT_EQ(theirs.size(), 4u);
    EachKernelTable().Run([&] {
      net.Run(input->data());
      // A looser bound than the small network's 1e-5, for a far deeper graph.
      ExpectSame(net, theirs, 1e-4);
    });
    if (input == &picture) {
      // The face is found: some anchor of the 16 x 16 grid scores far above 0.5.
      float high = 0;
      // Run again after EachKernelTable has restored the default choice, so the outputs read below
      // come from this run.
      net.Run(input->data());
      for (int i = 0; i < net.output_count(); ++i) {
        const TensorShape& s = net.output_shape(i);
        // The scores are found by their count, 16 x 16 cells x 2 = 512 values; outputs of any
        // other size are skipped.
        if (s.height * s.width * s.channels != 512) continue;
        const float* o = net.Output(i);
        high = *std::max_element(o, o + 512);
      }
      // The score is a logit, so a value above 2 means a probability above 0.88.
      EXPECT_GT(high, 2.0f);  // a logit: sigmoid(2) = 0.88
    }
  }
}

}  // namespace
}  // namespace effects
