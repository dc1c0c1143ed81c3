// Test helper: writes small ONNX model files (protocol buffers of the public onnx.proto), so that
// each operator of the network builder can be checked on its own and damaged files can be made on
// purpose.
#ifndef QORU_EFFECTS_NN_TESTING_ONNX_WRITER_H_
#define QORU_EFFECTS_NN_TESTING_ONNX_WRITER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace onnxtest {

inline std::string Varint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out += char(v ? b | 0x80 : b);
  } while (v);
  return out;
}
inline std::string Key(int field, int wire) { return Varint(uint64_t(field) << 3 | wire); }
// A length-delimited field (a string, bytes or a message).
inline std::string Bytes(int field, const std::string& bytes) {
  return Key(field, 2) + Varint(bytes.size()) + bytes;
}
inline std::string Int(int field, int64_t v) { return Key(field, 0) + Varint(uint64_t(v)); }
inline std::string PackedInts(int field, const std::vector<int64_t>& v) {
  std::string packed;
  for (int64_t x : v) packed += Varint(uint64_t(x));
  return Bytes(field, packed);
}

// An attribute: a list of integers, one integer, or (as_tensor) a tensor value left empty.
struct Attr {
  std::string name;
  std::vector<int64_t> ints;
  bool single = false;
  bool as_tensor = false;
};
inline Attr Ints(const std::string& name, std::vector<int64_t> v) { return {name, std::move(v)}; }
inline Attr One(const std::string& name, int64_t v) { return {name, {v}, true}; }

inline std::string AttrBytes(const Attr& a) {
  std::string out = Bytes(1, a.name);
  if (a.as_tensor) return out + Bytes(5, "") + Int(20, 4);
  if (a.single) return out + Int(3, a.ints[0]) + Int(20, 2);
  return out + PackedInts(8, a.ints) + Int(20, 7);
}

inline std::string Node(const std::string& op, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, const std::vector<Attr>& attrs = {}) {
  std::string out;
  for (const std::string& i : inputs) out += Bytes(1, i);
  for (const std::string& o : outputs) out += Bytes(2, o);
  out += Bytes(4, op);
  for (const Attr& a : attrs) out += Bytes(5, AttrBytes(a));
  return out;
}

// A constant with its values as raw little-endian data.
inline std::string FloatTensor(const std::string& name, const std::vector<int64_t>& dims,
                               const std::vector<float>& values) {
  std::string raw(values.size() * 4, '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  return PackedInts(1, dims) + Int(2, 1) + Bytes(8, name) + Bytes(9, raw);
}
inline std::string IntTensor(const std::string& name, const std::vector<int64_t>& dims,
                             const std::vector<int64_t>& values) {
  return PackedInts(1, dims) + Int(2, 7) + Bytes(8, name) + PackedInts(7, values);
}

// A graph input or output with its float type and shape (what OpenCV's importer reads).
inline std::string ValueInfo(const std::string& name, const std::vector<int64_t>& shape) {
  std::string dims;
  for (int64_t d : shape) dims += Bytes(1, Int(1, d));
  std::string tensor_type = Int(1, 1) + Bytes(2, dims);
  return Bytes(1, name) + Bytes(2, Bytes(1, tensor_type));
}

inline std::string Model(const std::vector<std::string>& nodes,
                         const std::vector<std::string>& initializers,
                         const std::string& input, const std::vector<int64_t>& input_shape,
                         const std::vector<std::string>& outputs) {
  std::string graph;
  for (const std::string& n : nodes) graph += Bytes(1, n);
  graph += Bytes(2, "test");
  for (const std::string& t : initializers) graph += Bytes(5, t);
  graph += Bytes(11, ValueInfo(input, input_shape));
  for (const std::string& o : outputs) graph += Bytes(12, ValueInfo(o, {}));
  // ir_version 7, opset 12 (what the converter of the face network wrote).
  return Int(1, 7) + Bytes(8, Int(2, 12)) + Bytes(7, graph);
}

}  // namespace onnxtest

#endif  // QORU_EFFECTS_NN_TESTING_ONNX_WRITER_H_
