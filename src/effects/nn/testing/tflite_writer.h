// Test helper: writes small TensorFlow Lite model files (flatbuffers of the public "TFL3"
// schema), so that each operator of the reader can be checked on its own and damaged files can
// be made on purpose.
#ifndef QORU_EFFECTS_NN_TESTING_TFLITE_WRITER_H_
#define QORU_EFFECTS_NN_TESTING_TFLITE_WRITER_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tflitetest {

// A flatbuffer written front to back: a table comes first and the objects it refers to after
// it (offsets are unsigned and point forward).
class FbWriter {
 public:
  using Child = std::function<size_t(FbWriter&)>;
  struct Field {
    int id;
    int width;  // 1, 4 or 8 for scalars; 4 for a reference
    int64_t value;
    Child ref;  // set for a reference to a child object
  };
  static Field I8(int id, int v) { return {id, 1, v, nullptr}; }
  static Field I32(int id, int32_t v) { return {id, 4, v, nullptr}; }
  static Field U64(int id, int64_t v) { return {id, 8, v, nullptr}; }
  static Field Ref(int id, Child child) { return {id, 4, 0, std::move(child)}; }

  size_t Table(const std::vector<Field>& fields) {
    int max_id = -1;
    for (const Field& f : fields) max_id = std::max(max_id, f.id);
    Align(2);
    size_t vt = buf_.size();
    size_t vt_size = 4 + 2 * size_t(max_id + 1);
    buf_.append(vt_size, '\0');
    Align(4);
    size_t t = buf_.size();
    Put<int32_t>(int32_t(t - vt));
    std::vector<std::pair<size_t, const Field*>> refs;
    for (const Field& f : fields) {
      Align(size_t(f.width));
      size_t pos = buf_.size();
      Put<uint16_t>(uint16_t(pos - t), vt + 4 + 2 * size_t(f.id));
      if (f.ref) {
        Put<uint32_t>(0);
        refs.push_back({pos, &f});
      } else if (f.width == 1) {
        Put<int8_t>(int8_t(f.value));
      } else if (f.width == 4) {
        Put<int32_t>(int32_t(f.value));
      } else {
        Put<int64_t>(f.value);
      }
    }
    Put<uint16_t>(uint16_t(vt_size), vt);
    Put<uint16_t>(uint16_t(buf_.size() - t), vt + 2);
    for (auto& [pos, f] : refs) Link(pos, f->ref(*this));
    return t;
  }
  size_t Ints(const std::vector<int32_t>& v) {
    size_t p = Count(v.size());
    for (int32_t x : v) Put<int32_t>(x);
    return p;
  }
  size_t Bytes(const std::string& b) {
    size_t p = Count(b.size());
    buf_ += b;
    return p;
  }
  size_t String(const std::string& s) {
    size_t p = Bytes(s);
    buf_ += '\0';
    return p;
  }
  size_t Tables(const std::vector<Child>& children) {
    size_t p = Count(children.size());
    std::vector<size_t> slots;
    for (size_t i = 0; i < children.size(); ++i) {
      slots.push_back(buf_.size());
      Put<uint32_t>(0);
    }
    for (size_t i = 0; i < children.size(); ++i) Link(slots[i], children[i](*this));
    return p;
  }
  // The file: the root offset, the identifier "TFL3", then the root table.
  std::string Finish(const Child& root) {
    buf_.assign(8, '\0');
    std::memcpy(&buf_[4], "TFL3", 4);
    Link(0, root(*this));
    return buf_;
  }

 private:
  template <typename T>
  void Put(T v, size_t at = std::string::npos) {
    if (at == std::string::npos) {
      at = buf_.size();
      buf_.append(sizeof v, '\0');
    }
    std::memcpy(&buf_[at], &v, sizeof v);
  }
  void Align(size_t n) {
    while (buf_.size() % n) buf_ += '\0';
  }
  size_t Count(size_t n) {
    Align(4);
    size_t p = buf_.size();
    Put<uint32_t>(uint32_t(n));
    return p;
  }
  void Link(size_t field, size_t target) { Put<uint32_t>(uint32_t(target - field), field); }
  std::string buf_;
};

enum Type : int8_t { kF32 = 0, kF16 = 1, kI32 = 2, kI8 = 9 };

struct TensorSpec {
  TensorSpec(std::vector<int32_t> shape, int8_t type = 0, std::string data = {})
      : shape(std::move(shape)), type(type), data(std::move(data)) {}
  std::vector<int32_t> shape;
  int8_t type = kF32;
  std::string data;  // constant bytes; empty for a computed tensor
};

struct OpSpec {
  OpSpec() = default;
  OpSpec(int32_t code, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
         uint8_t options_type = 0, std::vector<FbWriter::Field> options = {})
      : code(code),
        inputs(std::move(inputs)),
        outputs(std::move(outputs)),
        options_type(options_type),
        options(std::move(options)) {}
  int32_t code = 0;
  std::vector<int32_t> inputs, outputs;
  uint8_t options_type = 0;
  std::vector<FbWriter::Field> options;
  std::string custom_code;
  std::string custom_options;
};

inline std::string Floats(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}
inline std::string Halves(const std::vector<float>& v) {
  std::string out;
  for (float f : v) {
    uint16_t bits = cv::float16_t(f).bits();
    out.append(reinterpret_cast<const char*>(&bits), 2);
  }
  return out;
}
inline std::string Int32s(const std::vector<int32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// A model file of one subgraph with the given tensors and operators. Every constant gets a
// buffer of its own; buffer 0 is the empty one, as converters write it.
inline std::string ModelBytes(const std::vector<TensorSpec>& tensors,
                              const std::vector<OpSpec>& ops, const std::vector<int32_t>& inputs,
                              const std::vector<int32_t>& outputs) {
  using W = FbWriter;
  std::vector<std::pair<int32_t, std::string>> codes;
  std::vector<uint32_t> op_code(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    std::pair<int32_t, std::string> key = {ops[i].code, ops[i].custom_code};
    size_t k = 0;
    while (k < codes.size() && codes[k] != key) ++k;
    if (k == codes.size()) codes.push_back(key);
    op_code[i] = uint32_t(k);
  }
  std::vector<std::string> buffers = {""};
  std::vector<uint32_t> tensor_buffer(tensors.size(), 0);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].data.empty()) continue;
    tensor_buffer[i] = uint32_t(buffers.size());
    buffers.push_back(tensors[i].data);
  }
  // One writer per kind of table, from the leaves up.
  W::Child code_list = [&](W& w) {
    std::vector<W::Child> list;
    for (auto& c : codes)
      list.push_back([&c](W& w) {
        std::vector<W::Field> f = {W::I8(0, std::min(c.first, 127)), W::I32(3, c.first)};
        if (!c.second.empty()) f.push_back(W::Ref(1, [&c](W& w) { return w.String(c.second); }));
        return w.Table(f);
      });
    return w.Tables(list);
  };
  auto tensor = [&](size_t i) -> W::Child {
    return [&, i](W& w) {
      W::Child shape = [&, i](W& w) { return w.Ints(tensors[i].shape); };
      W::Child name = [i](W& w) { return w.String("t" + std::to_string(i)); };
      return w.Table({W::Ref(0, shape), W::I8(1, tensors[i].type),
                      W::I32(2, int32_t(tensor_buffer[i])), W::Ref(3, name)});
    };
  };
  auto op_table = [&](size_t i) -> W::Child {
    return [&, i](W& w) {
      const OpSpec& op = ops[i];
      std::vector<W::Field> f = {W::I32(0, int32_t(op_code[i])),
                                 W::Ref(1, [&op](W& w) { return w.Ints(op.inputs); }),
                                 W::Ref(2, [&op](W& w) { return w.Ints(op.outputs); })};
      if (op.options_type) {
        f.push_back(W::I8(3, op.options_type));
        f.push_back(W::Ref(4, [&op](W& w) { return w.Table(op.options); }));
      }
      if (!op.custom_options.empty())
        f.push_back(W::Ref(5, [&op](W& w) { return w.Bytes(op.custom_options); }));
      return w.Table(f);
    };
  };
  W::Child subgraph = [&](W& w) {
    std::vector<W::Child> tensor_list, op_list;
    for (size_t i = 0; i < tensors.size(); ++i) tensor_list.push_back(tensor(i));
    for (size_t i = 0; i < ops.size(); ++i) op_list.push_back(op_table(i));
    return w.Table({W::Ref(0, [&](W& w) { return w.Tables(tensor_list); }),
                    W::Ref(1, [&](W& w) { return w.Ints(inputs); }),
                    W::Ref(2, [&](W& w) { return w.Ints(outputs); }),
                    W::Ref(3, [&](W& w) { return w.Tables(op_list); })});
  };
  W::Child buffer_list = [&](W& w) {
    std::vector<W::Child> list;
    for (const std::string& b : buffers)
      list.push_back([&b](W& w) {
        if (b.empty()) return w.Table({});
        return w.Table({W::Ref(0, [&b](W& w) { return w.Bytes(b); })});
      });
    return w.Tables(list);
  };
  W w;
  return w.Finish([&](W& w) {
    return w.Table({W::I32(0, 3), W::Ref(1, code_list),
                    W::Ref(2, [&](W& w) { return w.Tables({subgraph}); }), W::Ref(4, buffer_list)});
  });
}

// `n` fixed pseudo-random weights in [-scale / 2, scale / 2).
inline std::vector<float> PseudoRandom(size_t n, float scale) {
  std::vector<float> v(n);
  uint32_t x = 12345;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = scale * (float(x >> 8) / float(1 << 24) - 0.5f);
  }
  return v;
}

// A small network with every operator the reader knows, wired as the segmentation networks wire
// them (float16 weights behind DEQUANTIZE, squeeze-and-excite, upsampling, the custom transposed
// convolution at the end): input 1x8x8x3, output 1x8x8x1. Weights are fixed pseudo-random values.
inline std::string SampleNetwork() {
  auto values = PseudoRandom;
  using W = FbWriter;
  std::vector<TensorSpec> t = {
      {{1, 8, 8, 3}},                                // 0 input
      {{1, 8, 8, 1}},                                // 1 output
      {{4, 3, 3, 3}, kF16, Halves(values(108, 1))},  // 2 conv weights (float16)
      {{4, 3, 3, 3}},                                // 3 dequantized
      {{4}, kF32, Floats(values(4, 0.2f))},          // 4 conv bias
      {{1, 4, 4, 4}},                                // 5 conv
      {{1, 4, 4, 4}},                                // 6 hard swish
      {{1, 3, 3, 4}, kF32, Floats(values(36, 1))},   // 7 depthwise weights
      {{4}, kF32, Floats(values(4, 0.2f))},          // 8 depthwise bias
      {{1, 4, 4, 4}},                                // 9 depthwise
      {{2}, kI32, Int32s({1, 2})},                   // 10 mean axes
      {{1, 1, 1, 4}},                                // 11 mean
      {{1, 1, 1, 4}},                                // 12 logistic
      {{1, 4, 4, 4}},                                // 13 mul
      {{1, 4, 4, 4}},                                // 14 add
      {{1, 4, 4, 4}},                                // 15 relu
      {{2}, kI32, Int32s({8, 8})},                   // 16 resize size
      {{1, 8, 8, 4}},                                // 17 resized
      {{1, 2, 2, 4}, kF32, Floats(values(16, 1))},   // 18 transposed conv weights
      {{1}, kF32, Floats({0.1f})},                   // 19 transposed conv bias
      {{1, 4, 4, 4}},                                // 20 average pool
  };
  OpSpec transpose{32, {20, 18, 19}, {1}};
  transpose.custom_code = "Convolution2DTransposeBias";
  transpose.custom_options = Int32s({1, 2, 2});
  std::vector<OpSpec> ops = {
      {6, {2}, {3}},
      {3, {0, 3, 4}, {5}, 1, {W::I32(1, 2), W::I32(2, 2)}},
      {117, {5}, {6}},
      {4, {6, 7, 8}, {9}, 2, {W::I32(1, 1), W::I32(2, 1), W::I32(3, 1)}},
      {40, {9, 10}, {11}, 27, {W::I8(0, 1)}},
      {14, {11}, {12}},
      {18, {9, 12}, {13}, 21, {}},
      {0, {13, 6}, {14}, 11, {}},
      {19, {14}, {15}},
      {23, {15, 16}, {17}, 15, {W::I8(3, 1)}},
      {1, {17}, {20}, 5, {W::I8(0, 1), W::I32(1, 2), W::I32(2, 2), W::I32(3, 2), W::I32(4, 2)}},
      transpose,
  };
  return ModelBytes(t, ops, {0}, {1});
}

}  // namespace tflitetest

#endif  // QORU_EFFECTS_NN_TESTING_TFLITE_WRITER_H_
