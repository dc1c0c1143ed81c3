// Reads a TensorFlow Lite model file (a flatbuffer, schema "TFL3") into plain records: the
// tensors, their constant data, and the operators of its one subgraph. Only what a small
// inference network needs is read. The file is outside input: every offset, count and size is
// checked against the bytes before it is followed, so a damaged or hostile file is refused with a
// reason and never read out of bounds.
#ifndef QORU_EFFECTS_NN_TFLITE_MODEL_H_
#define QORU_EFFECTS_NN_TFLITE_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace effects {
namespace tflite {

// Builtin operator codes (the schema's BuiltinOperator) that the network builder knows.
enum BuiltinCode : int32_t {
  kAdd = 0,
  kAveragePool2d = 1,
  kConv2d = 3,
  kDepthwiseConv2d = 4,
  kDequantize = 6,
  kLogistic = 14,
  kMul = 18,
  kRelu = 19,
  kResizeBilinear = 23,
  kTanh = 28,
  kCustom = 32,
  kMean = 40,
  kHardSwish = 117,
};

// Tensor element types (the schema's TensorType).
enum TensorType : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

// Limits: far above what the segmentation networks need (about 370 tensors, 250 operators, a
// quarter megabyte), low enough that nothing built from a file can exhaust memory.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxTensors = 4096;
constexpr size_t kMaxOperators = 4096;
constexpr size_t kMaxRank = 8;

// A table of the flatbuffer, for reading an operator's options. Reads are checked: a field that
// lies outside the table or the file reads as absent.
class Table {
 public:
  Table() = default;
  Table(std::string_view file, size_t pos, size_t inline_size, size_t vtable, size_t vtable_size)
      : file_(file), pos_(pos), size_(inline_size), vtable_(vtable), vtable_size_(vtable_size) {}
  bool valid() const { return pos_ != 0; }
  // The scalar field `id` of the given byte width (1 or 4), or `def` when absent.
  int32_t Int(int id, int width, int32_t def) const;
  // Where field `id` lies in the file when it is present and `width` bytes fit in the table.
  bool FieldPos(int id, size_t width, size_t* pos) const;

 private:
  std::string_view file_;
  size_t pos_ = 0, size_ = 0, vtable_ = 0, vtable_size_ = 0;
};

struct Tensor {
  std::vector<int32_t> shape;
  int8_t type = kFloat32;
  std::string name;
  // The constant data (a view into the model's bytes); empty for a tensor computed at run time.
  std::string_view data;
};

struct Operator {
  int32_t code = 0;                      // builtin code
  std::string custom_code;               // for kCustom
  std::vector<int32_t> inputs, outputs;  // tensor indices; -1 is an omitted optional input
  uint8_t options_type = 0;              // the schema's BuiltinOptions union type
  Table options;
  std::string_view custom_options;
};

struct Model {
  std::string bytes;  // the file; tensors' data and tables point into it
  std::vector<Tensor> tensors;
  std::vector<Operator> operators;
  std::vector<int32_t> inputs, outputs;
};

// Parses `bytes` into *model. False with *err (why the file is refused) when it is no TFLite
// model, is damaged or truncated, is over a limit, or has more than one subgraph.
bool ParseModel(std::string bytes, Model* model, std::string* err);

// The schema's name of a builtin operator code ("CONV_2D"), or "builtin operator N".
std::string BuiltinName(int32_t code);

}  // namespace tflite
}  // namespace effects

#endif  // QORU_EFFECTS_NN_TFLITE_MODEL_H_
