/*
 * Reads a TensorFlow Lite flatbuffer into a Model and treats every offset in it as possibly
 * damaged. ParseModel checks the size and the "TFL3" identifier, moves the bytes into the Model,
 * and then walks from the root table to the operator codes, the single subgraph and the buffers.
 * That walk goes through a Reader, whose methods check that each table, vtable or vector lies
 * inside the file before Load copies bytes out of it. Table answers field lookups for one table
 * from its vtable and falls back to defaults for absent fields. Tensor data, buffer views and
 * option tables refer into model->bytes, so they stay valid only while that string is unchanged.
 */
#include "effects/nn/tflite_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace effects {
namespace tflite {
namespace {

// Field ids of the schema's tables (their order of declaration).
enum ModelField { kModelOperatorCodes = 1, kModelSubgraphs = 2, kModelBuffers = 4 };
enum OperatorCodeField { kCodeDeprecatedBuiltin = 0, kCodeCustom = 1, kCodeBuiltin = 3 };
enum SubGraphField { kGraphTensors = 0, kGraphInputs = 1, kGraphOutputs = 2, kGraphOperators = 3 };
enum TensorField { kTensorShape = 0, kTensorType = 1, kTensorBuffer = 2, kTensorName = 3 };
enum BufferField { kBufferData = 0, kBufferOffset = 1 };
enum OperatorField {
  kOpIndex = 0,
  kOpInputs = 1,
  kOpOutputs = 2,
  kOpOptionsType = 3,
  kOpOptions = 4,
  kOpCustomOptions = 5
};

// Upper bounds on counts read from the file; Vector rejects a larger count before anything is
// resized to it, so a damaged length fails with a message instead of a huge allocation.
constexpr size_t kMaxOperatorCodes = 1024;
constexpr size_t kMaxBuffers = 4096;
// Most inputs or outputs that one operator may list.
constexpr size_t kMaxOpArity = 16;
// Longest string read, used for tensor names and custom operator codes alike, since String always
// passes this cap.
constexpr size_t kMaxNameBytes = 1024;

// Names indexed by builtin operator code, in the order of the schema's operator enum, so
// BuiltinName can look a name up by position.
const char* const kBuiltinNames[] = {"ADD",
                                     "AVERAGE_POOL_2D",
                                     "CONCATENATION",
                                     "CONV_2D",
                                     "DEPTHWISE_CONV_2D",
                                     "DEPTH_TO_SPACE",
                                     "DEQUANTIZE",
                                     "EMBEDDING_LOOKUP",
                                     "FLOOR",
                                     "FULLY_CONNECTED",
                                     "HASHTABLE_LOOKUP",
                                     "L2_NORMALIZATION",
                                     "L2_POOL_2D",
                                     "LOCAL_RESPONSE_NORMALIZATION",
                                     "LOGISTIC",
                                     "LSH_PROJECTION",
                                     "LSTM",
                                     "MAX_POOL_2D",
                                     "MUL",
                                     "RELU",
                                     "RELU_N1_TO_1",
                                     "RELU6",
                                     "RESHAPE",
                                     "RESIZE_BILINEAR",
                                     "RNN",
                                     "SOFTMAX",
                                     "SPACE_TO_DEPTH",
                                     "SVDF",
                                     "TANH",
                                     "CONCAT_EMBEDDINGS",
                                     "SKIP_GRAM",
                                     "CALL",
                                     "CUSTOM",
                                     "EMBEDDING_LOOKUP_SPARSE",
                                     "PAD",
                                     "UNIDIRECTIONAL_SEQUENCE_RNN",
                                     "GATHER",
                                     "BATCH_TO_SPACE_ND",
                                     "SPACE_TO_BATCH_ND",
                                     "TRANSPOSE",
                                     "MEAN",
                                     "SUB",
                                     "DIV",
                                     "SQUEEZE",
                                     "UNIDIRECTIONAL_SEQUENCE_LSTM",
                                     "STRIDED_SLICE",
                                     "BIDIRECTIONAL_SEQUENCE_RNN",
                                     "EXP",
                                     "TOPK_V2",
                                     "SPLIT",
                                     "LOG_SOFTMAX",
                                     "DELEGATE",
                                     "BIDIRECTIONAL_SEQUENCE_LSTM",
                                     "CAST",
                                     "PRELU",
                                     "MAXIMUM",
                                     "ARG_MAX",
                                     "MINIMUM",
                                     "LESS",
                                     "NEG",
                                     "PADV2",
                                     "GREATER",
                                     "GREATER_EQUAL",
                                     "LESS_EQUAL",
                                     "SELECT",
                                     "SLICE",
                                     "SIN",
                                     "TRANSPOSE_CONV",
                                     "SPARSE_TO_DENSE",
                                     "TILE",
                                     "EXPAND_DIMS",
                                     "EQUAL",
                                     "NOT_EQUAL",
                                     "LOG",
                                     "SUM",
                                     "SQRT",
                                     "RSQRT",
                                     "SHAPE",
                                     "POW",
                                     "ARG_MIN",
                                     "FAKE_QUANT",
                                     "REDUCE_PROD",
                                     "REDUCE_MAX",
                                     "PACK",
                                     "LOGICAL_OR",
                                     "ONE_HOT",
                                     "LOGICAL_AND",
                                     "LOGICAL_NOT",
                                     "UNPACK",
                                     "REDUCE_MIN",
                                     "FLOOR_DIV",
                                     "REDUCE_ANY",
                                     "SQUARE",
                                     "ZEROS_LIKE",
                                     "FILL",
                                     "FLOOR_MOD",
                                     "RANGE",
                                     "RESIZE_NEAREST_NEIGHBOR",
                                     "LEAKY_RELU",
                                     "SQUARED_DIFFERENCE",
                                     "MIRROR_PAD",
                                     "ABS",
                                     "SPLIT_V",
                                     "UNIQUE",
                                     "CEIL",
                                     "REVERSE_V2",
                                     "ADD_N",
                                     "GATHER_ND",
                                     "COS",
                                     "WHERE",
                                     "RANK",
                                     "ELU",
                                     "REVERSE_SEQUENCE",
                                     "MATRIX_DIAG",
                                     "QUANTIZE",
                                     "MATRIX_SET_DIAG",
                                     "ROUND",
                                     "HARD_SWISH",
                                     "IF",
                                     "WHILE",
                                     "NON_MAX_SUPPRESSION_V4",
                                     "NON_MAX_SUPPRESSION_V5",
                                     "SCATTER_ND",
                                     "SELECT_V2",
                                     "DENSIFY",
                                     "SEGMENT_SUM",
                                     "BATCH_MATMUL"};

template <typename T>
T Load(std::string_view file, size_t pos) {
  T v;
  // memcpy instead of a cast keeps unaligned positions legal; nothing here checks bounds, so the
  // caller must already know that pos + sizeof(T) lies inside file.
  std::memcpy(&v, file.data() + pos, sizeof v);
  return v;  // flatbuffers are little-endian, as is every machine we build for
}

}  // namespace

bool Table::FieldPos(int id, size_t width, size_t* pos) const {
  if (!valid() || id < 0) return false;
  // Vtable layout: two uint16 sizes, then one uint16 offset per field id; id 3 sits at byte 10 and
  // needs a vtable of at least 12 bytes.
  size_t entry = 4 + 2 * size_t(id);
  // A vtable too short to hold the entry means the field is absent, so callers fall back to their
  // defaults.
  if (entry + 2 > vtable_size_) return false;
  size_t offset = Load<uint16_t>(file_, vtable_ + entry);
  // Offset 0 marks an absent field; the field must end within the table's inline size, which
  // TableAt has checked against the file, so the caller can load width bytes at *pos.
  if (offset == 0 || offset + width > size_) return false;
  *pos = pos_ + offset;
  return true;
}

// Returns def when the field is absent; a one-byte field is sign-extended, and any width other
// than 1 is read as 4 bytes.
int32_t Table::Int(int id, int width, int32_t def) const {
  size_t pos;
  if (!FieldPos(id, size_t(width), &pos)) return def;
  if (width == 1) return Load<int8_t>(file_, pos);
  return Load<int32_t>(file_, pos);
}

// The checked walk over the flatbuffer. Every Get* answers false with *err_ set on a bad offset.
class Reader {
 public:
  // Keeps only a view and a pointer: the file and err must outlive the Reader.
  explicit Reader(std::string_view file, std::string* err) : file_(file), err_(err) {}

  // Stores the message and returns false, so a check can end with return Fail(...).
  bool Fail(const std::string& what) {
    *err_ = what;
    return false;
  }

  // The table at `pos` with its vtable, both inside the file.
  bool TableAt(size_t pos, Table* t, const char* what) {
    // Table positions are 4-aligned and leave room for the 4-byte offset at pos; ParseModel has
    // ensured at least 16 bytes, so file_.size() - 4 cannot wrap.
    if (pos < 4 || pos > file_.size() - 4 || pos % 4 != 0)
      return Fail(std::string(what) + ": table offset outside the file");
    // A table begins with a signed offset that is subtracted to reach its vtable, so the vtable
    // may lie before or after it; int64 keeps a negative offset from wrapping.
    int64_t vt = int64_t(pos) - Load<int32_t>(file_, pos);
    // The vtable must be 2-aligned, with its two uint16 sizes inside the file.
    if (vt < 0 || vt % 2 != 0 || size_t(vt) > file_.size() - 4)
      return Fail(std::string(what) + ": vtable outside the file");
    size_t vt_size = Load<uint16_t>(file_, size_t(vt));
    size_t inline_size = Load<uint16_t>(file_, size_t(vt) + 2);
    // vt_size must cover at least the two sizes and fit between vt and the end; inline_size must
    // cover at least the table's own 4-byte offset and fit from pos on, which FieldPos relies on.
    if (vt_size < 4 || vt_size % 2 != 0 || vt_size > file_.size() - size_t(vt) || inline_size < 4 ||
        inline_size > file_.size() - pos)
      return Fail(std::string(what) + ": table sizes run past the file");
    *t = Table(file_, pos, inline_size, size_t(vt), vt_size);
    return true;
  }

  // Follows the offset stored in field `id` of `t`. *pos = 0 when the field is absent.
  bool Ref(const Table& t, int id, size_t* pos, const char* what) {
    size_t field;
    *pos = 0;
    // Absent field: success with *pos 0. A real target is never 0, because offsets are unsigned
    // and are added to a field position past 0.
    if (!t.FieldPos(id, 4, &field)) return true;
    // Offsets are unsigned and relative to the field itself; uint64 keeps the sum from wrapping,
    // and the target must leave 4 bytes for the length or offset loaded there.
    uint64_t target = uint64_t(field) + Load<uint32_t>(file_, field);
    if (target > file_.size() - 4) return Fail(std::string(what) + ": offset outside the file");
    *pos = size_t(target);
    return true;
  }

  // A vector of `elem`-byte elements: its first element and its length (0 when absent).
  bool Vector(const Table& t, int id, size_t elem, size_t max_count, size_t* start, size_t* count,
              const char* what) {
    size_t pos;
    *start = 0;
    *count = 0;
    if (!Ref(t, id, &pos, what)) return false;
    if (pos == 0) return true;
    // The vector's 32-bit length sits at pos, and the elements follow it.
    uint64_t n = Load<uint32_t>(file_, pos);
    // The cap is checked first, so n * elem below cannot overflow.
    if (n > max_count)
      return Fail(std::string(what) + ": " + std::to_string(n) + " elements, more than " +
                  std::to_string(max_count));
    // Ref left pos <= size - 4, so this subtraction cannot wrap; three ints at pos 100 of a
    // 120-byte file need 12 of the 16 bytes left.
    if (n * elem > file_.size() - pos - 4)
      return Fail(std::string(what) + ": runs past the end of the file");
    *start = pos + 4;
    *count = size_t(n);
    return true;
  }

  bool Ints(const Table& t, int id, size_t max_count, std::vector<int32_t>* out, const char* what) {
    size_t start, n;
    if (!Vector(t, id, 4, max_count, &start, &n, what)) return false;
    out->resize(n);
    // Vector has bounded all n elements, so each load stays inside the file.
    for (size_t i = 0; i < n; ++i) (*out)[i] = Load<int32_t>(file_, start + 4 * i);
    return true;
  }

  bool Bytes(const Table& t, int id, size_t max_count, std::string_view* out, const char* what) {
    size_t start, n;
    if (!Vector(t, id, 1, max_count, &start, &n, what)) return false;
    *out = n ? file_.substr(start, n) : std::string_view();
    return true;
  }

  bool String(const Table& t, int id, std::string* out, const char* what) {
    std::string_view v;
    // Reads the length-prefixed bytes only, capped at kMaxNameBytes; the terminating zero is not
    // looked at.
    if (!Bytes(t, id, kMaxNameBytes, &v, what)) return false;
    out->assign(v);
    return true;
  }

  // The tables of a vector of tables.
  bool Tables(const Table& t, int id, size_t max_count, std::vector<Table>* out, const char* what) {
    size_t start, n;
    if (!Vector(t, id, 4, max_count, &start, &n, what)) return false;
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
      size_t elem = start + 4 * i;
      // Each slot holds an offset relative to the slot itself; TableAt then applies the tighter
      // bounds and alignment checks at the target.
      uint64_t target = uint64_t(elem) + Load<uint32_t>(file_, elem);
      if (target > file_.size()) return Fail(std::string(what) + ": offset outside the file");
      if (!TableAt(size_t(target), &(*out)[i], what)) return false;
    }
    return true;
  }

 private:
  std::string_view file_;
  std::string* err_;
};

namespace {

// Bytes per element for the types whose constant data is read; 0 for any other type, which
// ReadTensor rejects when the tensor carries data.
size_t TypeSize(int8_t type) {
  switch (type) {
    case kFloat32:
    case kInt32:
      return 4;
    case kFloat16:
      return 2;
    default:
      return 0;
  }
}

bool ReadTensor(Reader& r, const Table& t, const std::vector<std::string_view>& buffers,
                size_t index, Tensor* out, std::string* err) {
  std::string what = "tensor " + std::to_string(index);
  // Rank is capped at kMaxRank; an absent shape reads as empty.
  if (!r.Ints(t, kTensorShape, kMaxRank, &out->shape, what.c_str())) return false;
  if (!r.String(t, kTensorName, &out->name, what.c_str())) return false;
  // An absent type defaults to float32, and an absent buffer index to 0.
  out->type = int8_t(t.Int(kTensorType, 1, kFloat32));
  uint32_t buffer = uint32_t(t.Int(kTensorBuffer, 4, 0));
  // The buffer index must exist, except buffer 0 in a model that lists no buffers at all; such a
  // tensor gets no data.
  if (buffer >= buffers.size() && !(buffer == 0 && buffers.empty())) {
    *err = what + ": buffer " + std::to_string(buffer) + " does not exist";
    return false;
  }
  out->data = buffers.empty() ? std::string_view() : buffers[buffer];
  // Empty data marks a computed tensor, whose shape is not checked here.
  if (out->data.empty()) return true;
  // Constant data must be exactly the tensor's elements.
  size_t elems = 1;
  for (int32_t d : out->shape) {
    // Constant dimensions run from 1 to 2^24, and the running product is checked after every step,
    // so elems is rejected as soon as it passes kMaxFileBytes.
    if (d < 1 || d > (1 << 24)) {
      *err = what + ": dimension " + std::to_string(d) + " of a constant";
      return false;
    }
    elems *= size_t(d);
    if (elems > kMaxFileBytes) {
      *err = what + ": a constant larger than the file";
      return false;
    }
  }
  size_t type_size = TypeSize(out->type);
  if (type_size == 0) {
    *err = what + ": constant of element type " + std::to_string(out->type) +
           " (only float32, float16 and int32 are read)";
    return false;
  }
  // For example, float16 weights of shape 4x3x3x3 have 108 elements and must carry exactly 216
  // bytes; an empty shape counts as one element.
  if (out->data.size() != elems * type_size) {
    *err = what + ": " + std::to_string(out->data.size()) + " bytes of data for " +
           std::to_string(elems) + " elements";
    return false;
  }
  return true;
}

}  // namespace

bool ParseModel(std::string bytes, Model* model, std::string* err) {
  *model = Model();
  if (bytes.size() > kMaxFileBytes) {
    *err = "the file has " + std::to_string(bytes.size()) + " bytes, more than " +
           std::to_string(kMaxFileBytes);
    return false;
  }
  // The identifier sits at bytes 4 to 7; the 16-byte minimum also keeps the size - 4 bounds in
  // Reader from wrapping.
  if (bytes.size() < 16 || bytes.compare(4, 4, "TFL3") != 0) {
    *err = "not a TensorFlow Lite model (no \"TFL3\" identifier)";
    return false;
  }
  // Every view made below points into model->bytes, not into the caller's string.
  model->bytes = std::move(bytes);
  std::string_view file(model->bytes);
  Reader r(file, err);

  Table root;
  // The root offset at position 0 is relative to 0, so its value is the root table's position.
  if (!r.TableAt(Load<uint32_t>(file, 0), &root, "model")) return false;

  std::vector<Table> codes, graphs, buffer_tables, tensors, ops;
  // Up to 16 subgraphs are read so that the check below can report how many there are.
  if (!r.Tables(root, kModelOperatorCodes, kMaxOperatorCodes, &codes, "operator codes") ||
      !r.Tables(root, kModelSubgraphs, 16, &graphs, "subgraphs") ||
      !r.Tables(root, kModelBuffers, kMaxBuffers, &buffer_tables, "buffers"))
    return false;
  if (graphs.size() != 1) {
    *err = "the model has " + std::to_string(graphs.size()) + " subgraphs, 1 expected";
    return false;
  }
  std::vector<std::string_view> buffers(buffer_tables.size());
  for (size_t i = 0; i < buffer_tables.size(); ++i) {
    std::string what = "buffer " + std::to_string(i);
    size_t offset_pos;
    // Data kept outside the flatbuffer (files over 2 GiB) is not for us.
    if (buffer_tables[i].FieldPos(kBufferOffset, 8, &offset_pos) &&
        Load<uint64_t>(file, offset_pos) > 1) {
      *err = what + ": data outside the flatbuffer";
      return false;
    }
    // Offset values 0 and 1 are let through, and the data vector is then read, up to the whole
    // file in size.
    if (!r.Bytes(buffer_tables[i], kBufferData, kMaxFileBytes, &buffers[i], what.c_str()))
      return false;
  }

  const Table& g = graphs[0];
  if (!r.Tables(g, kGraphTensors, kMaxTensors, &tensors, "tensors") ||
      !r.Tables(g, kGraphOperators, kMaxOperators, &ops, "operators") ||
      !r.Ints(g, kGraphInputs, kMaxTensors, &model->inputs, "graph inputs") ||
      !r.Ints(g, kGraphOutputs, kMaxTensors, &model->outputs, "graph outputs"))
    return false;
  model->tensors.resize(tensors.size());
  for (size_t i = 0; i < tensors.size(); ++i)
    if (!ReadTensor(r, tensors[i], buffers, i, &model->tensors[i], err)) return false;
  // A tensor index must lie within the tensor list; graph inputs, graph outputs and operator
  // tensors are all checked with this.
  auto valid_tensor = [&](int32_t t) { return t >= 0 && size_t(t) < tensors.size(); };
  for (int32_t t : model->inputs)
    if (!valid_tensor(t)) return r.Fail("graph input " + std::to_string(t) + " is no tensor");
  for (int32_t t : model->outputs)
    if (!valid_tensor(t)) return r.Fail("graph output " + std::to_string(t) + " is no tensor");

  model->operators.resize(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    std::string what = "operator " + std::to_string(i);
    Operator& op = model->operators[i];
    // An absent index reads as 0, the first operator code.
    uint32_t code_index = uint32_t(ops[i].Int(kOpIndex, 4, 0));
    if (code_index >= codes.size())
      return r.Fail(what + ": operator code " + std::to_string(code_index) + " does not exist");
    // A code of 200 is stored as 127 in the byte field and 200 in the int field, and the max below
    // picks 200; a code of 3 sits in both as 3.
    const Table& code = codes[code_index];
    // Codes below 127 sit in the old one-byte field; newer files also fill the 32-bit one.
    op.code =
        std::max<int32_t>(code.Int(kCodeDeprecatedBuiltin, 1, 0), code.Int(kCodeBuiltin, 4, 0));
    // The custom code string and the custom options are read for every operator, builtin or not;
    // custom options are capped at 4096 bytes.
    if (!r.String(code, kCodeCustom, &op.custom_code, what.c_str()) ||
        !r.Ints(ops[i], kOpInputs, kMaxOpArity, &op.inputs, what.c_str()) ||
        !r.Ints(ops[i], kOpOutputs, kMaxOpArity, &op.outputs, what.c_str()) ||
        !r.Bytes(ops[i], kOpCustomOptions, 4096, &op.custom_options, what.c_str()))
      return false;
    // -1 is allowed as an input and marks an optional input left out; outputs allow no such gap.
    for (int32_t t : op.inputs)
      if (t != -1 && !valid_tensor(t))
        return r.Fail(what + ": input " + std::to_string(t) + " is no tensor");
    for (int32_t t : op.outputs)
      if (!valid_tensor(t)) return r.Fail(what + ": output " + std::to_string(t) + " is no tensor");
    // The type byte is stored as read and is not checked against the options table here.
    op.options_type = uint8_t(ops[i].Int(kOpOptionsType, 1, 0));
    size_t options;
    if (!r.Ref(ops[i], kOpOptions, &options, what.c_str())) return false;
    // Without an options field, op.options keeps the value that Model() gave it.
    if (options && !r.TableAt(options, &op.options, what.c_str())) return false;
  }
  return true;
}

// Code 0 gives "ADD", the first entry; a code outside the table, such as -1, gives "builtin
// operator -1".
std::string BuiltinName(int32_t code) {
  if (code >= 0 && size_t(code) < sizeof kBuiltinNames / sizeof kBuiltinNames[0])
    return kBuiltinNames[code];
  return "builtin operator " + std::to_string(code);
}

}  // namespace tflite
}  // namespace effects
