// Reads an ONNX model file (a protocol buffer, ModelProto) into plain records: the graph's nodes
// with their attributes, its constant tensors and the names of its inputs and outputs. Only what a
// small inference network needs is read; every other field is skipped. The file is outside input:
// every length, count and size is checked against the bytes before it is followed, so a damaged
// or hostile file is refused with a reason and never read out of bounds.
#ifndef QORU_EFFECTS_NN_ONNX_MODEL_H_
#define QORU_EFFECTS_NN_ONNX_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace effects {
namespace onnx {

// Limits: far above what BlazeFace needs (about 110 nodes, 80 constants, half a megabyte), low
// enough that nothing read from a file can exhaust memory.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxNodes = 4096;
constexpr size_t kMaxInitializers = 4096;
constexpr size_t kMaxRank = 8;

// TensorProto's element types that are read.
enum DataType : int32_t { kFloat = 1, kInt64 = 7 };

struct Tensor {
  std::string name;
  std::vector<int64_t> dims;
  int32_t data_type = 0;
  std::vector<float> floats;   // kFloat
  std::vector<int64_t> ints;   // kInt64
  size_t count() const;        // elements by dims (1 for a scalar)
};

struct Attribute {
  std::string name;
  bool has_int = false, has_float = false, has_tensor = false, has_string = false;
  int64_t i = 0;
  float f = 0;
  std::vector<int64_t> ints;
  std::string s;
};

struct Node {
  std::string op;
  std::vector<std::string> inputs, outputs;
  std::vector<Attribute> attributes;
  const Attribute* Find(const std::string& name) const;
};

struct Graph {
  std::vector<Node> nodes;
  std::vector<Tensor> initializers;
  std::vector<std::string> inputs, outputs;
  const Tensor* Initializer(const std::string& name) const;
};

// Reads the model's graph. False with *err when the file is not a well-formed model, is over a
// limit, or holds a constant whose data does not match its shape or whose type is not read.
bool ParseModel(const std::string& bytes, Graph* graph, std::string* err);

}  // namespace onnx
}  // namespace effects

#endif  // QORU_EFFECTS_NN_ONNX_MODEL_H_
