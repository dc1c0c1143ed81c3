/*
 * Decodes the protocol buffer wire format by hand into the plain records declared in onnx_model.h.
 * A Reader walks one message's bytes, and EachField hands each field in turn to a per-message
 * lambda in ParseGraph, ParseNode, ParseAttribute, ParseTensor or ParseValueName; each lambda
 * reads the fields it knows and skips the rest. A length-delimited field arrives as a sub-Reader
 * bounded to its own bytes, so nested messages are parsed by recursing on it. ParseModel is the
 * entry point: it looks for the single graph field and leaves the graph empty whenever it returns
 * false.
 */
#include "effects/nn/onnx_model.h"

#include <cstring>

namespace effects {
namespace onnx {
namespace {

// Protocol buffer wire types.
enum Wire { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// One message's bytes, read field by field. Every read is checked against the message's end.
class Reader {
 public:
  // p_ only moves forward and never passes end_. A Reader built from (nullptr, nullptr) is empty
  // and done.
  Reader(const char* begin, const char* end) : p_(begin), end_(end) {}
  bool done() const { return p_ == end_; }

  // Seven payload bits per byte, least significant group first, so at most ten bytes are read. In
  // the tenth byte (shift 63) only bit 0 still fits in 64 bits.
  bool Varint(uint64_t* v) {
    uint64_t r = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      // Running out of bytes in the middle of a varint counts as damage, not as the end of the
      // message.
      if (p_ == end_) return false;
      const uint8_t b = uint8_t(*p_++);
      r |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *v = r;
        return true;
      }
    }
    return false;  // more than ten bytes
  }

  // The next field's number and wire type, and for kBytes its contents; other types' values are
  // read by the caller or skipped by Skip.
  bool Next(uint32_t* field, int* wire, Reader* bytes) {
    uint64_t key;
    // Field number 0 and numbers above 2^29-1 are not valid protobuf field numbers, so such a key
    // is refused.
    if (!Varint(&key) || (key >> 3) == 0 || (key >> 3) > 0x1fffffff) return false;
    *field = uint32_t(key >> 3);
    *wire = int(key & 7);
    if (*wire == kBytes) {
      uint64_t n;
      // The length is compared with the bytes that are actually left before any pointer is moved.
      // For example, a length of 300 with 120 bytes left fails here.
      if (!Varint(&n) || n > uint64_t(end_ - p_)) return false;
      *bytes = Reader(p_, p_ + n);
      p_ += n;
      return true;
    }
    // Wire types 3 and 4 (groups) and 6 and 7 are refused. This makes every field that is accepted
    // skippable by Skip.
    return *wire == kVarint || *wire == kFixed64 || *wire == kFixed32;
  }

  bool Skip(int wire) {
    uint64_t v;
    if (wire == kVarint) return Varint(&v);
    if (wire == kBytes) return true;  // Next has stepped over it
    // Reaching this point means the wire type is kFixed64 or kFixed32, because Next refuses every
    // other type.
    const size_t n = wire == kFixed64 ? 8 : 4;
    if (size_t(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }

  bool Fixed32(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    std::memcpy(v, p_, 4);  // little-endian on every platform this builds for
    p_ += 4;
    return true;
  }

  std::string String() const { return std::string(p_, end_); }
  size_t size() const { return size_t(end_ - p_); }
  const char* data() const { return p_; }

 private:
  const char* p_;
  const char* end_;
};

// A repeated integer field, packed (kBytes) or one value per field.
bool ReadInts(Reader& r, int wire, Reader& bytes, std::vector<int64_t>* out, size_t limit) {
  uint64_t v;
  if (wire == kVarint) {
    if (!r.Varint(&v) || out->size() >= limit) return false;
    out->push_back(int64_t(v));
    return true;
  }
  if (wire != kBytes) return false;
  while (!bytes.done()) {
    if (!bytes.Varint(&v) || out->size() >= limit) return false;
    out->push_back(int64_t(v));
  }
  return true;
}

bool ReadFloats(Reader& r, int wire, Reader& bytes, std::vector<float>* out, size_t limit) {
  uint32_t bits = 0;
  float f;
  if (wire == kFixed32) {
    if (!r.Fixed32(&bits) || out->size() >= limit) return false;
    std::memcpy(&f, &bits, 4);
    out->push_back(f);
    return true;
  }
  // The whole packed run is validated before anything is pushed: the length must be a multiple of
  // 4 and the new total must fit the limit. Because of this, the Fixed32 calls in the loop below
  // cannot fail.
  if (wire != kBytes || bytes.size() % 4 != 0 || out->size() + bytes.size() / 4 > limit)
    return false;
  while (!bytes.done()) {
    bytes.Fixed32(&bits);
    std::memcpy(&f, &bits, 4);
    out->push_back(f);
  }
  return true;
}

// Each element takes at least one byte of the file, so a count above the file's size cannot be
// genuine.
constexpr size_t kMaxElements = kMaxFileBytes;  // no constant can hold more than the file

// Calls on(field, wire, r, bytes) for each field of message `r` in turn (`bytes`: the contents
// of a length-delimited field); `on` reads the field's value from `r` or skips it, and returns
// false when the field is not well formed. False when a field is damaged or `on` says so.
template <typename F>
bool EachField(Reader r, F on) {
  uint32_t field;
  int wire;
  Reader bytes(nullptr, nullptr);
  while (!r.done())
    if (!r.Next(&field, &wire, &bytes) || !on(field, wire, r, bytes)) return false;
  return true;
}

bool ParseTensor(Reader message, Tensor* t, std::string* err) {
  std::string raw;
  bool has_raw = false;
  const bool read = EachField(message, [&](uint32_t field, int wire, Reader& r, Reader& bytes) {
    uint64_t v = 0;
    switch (field) {
      case 1:
        // The rank is capped at kMaxRank, so any shape with more dims fails here.
        return ReadInts(r, wire, bytes, &t->dims, kMaxRank);
      case 2:
        if (wire != kVarint || !r.Varint(&v)) return false;
        t->data_type = int32_t(v);
        return true;
      case 4:
        return ReadFloats(r, wire, bytes, &t->floats, kMaxElements);
      case 7:
        return ReadInts(r, wire, bytes, &t->ints, kMaxElements);
      case 8:
        t->name = bytes.String();
        return wire == kBytes;
      case 9:
        raw = bytes.String();
        has_raw = true;
        return wire == kBytes;
      case 14:  // data_location: 1 is data in another file
        if (wire != kVarint || !r.Varint(&v)) return false;
        if (v != 0) *err = "the constant \"" + t->name + "\" keeps its data in another file";
        return v == 0;
      default:
        return r.Skip(wire);
    }
  });
  if (!read) return false;
  // An empty dims list means a scalar, so count stays 1. Each d is at most kMaxElements and count
  // is also capped there, so the product cannot overflow 64 bits before the check. For example,
  // dims {1,3,128,128} give 49152.
  uint64_t count = 1;
  for (int64_t d : t->dims) {
    if (d < 0 || uint64_t(d) > kMaxElements || count * uint64_t(d) > kMaxElements) {
      *err = "the constant \"" + t->name + "\" has a negative or too large shape";
      return false;
    }
    count *= uint64_t(d);
  }
  if (t->data_type != kFloat && t->data_type != kInt64) {
    *err = "the constant \"" + t->name + "\" has element type " + std::to_string(t->data_type) +
           " (only float and int64 are read)";
    return false;
  }
  const size_t width = t->data_type == kFloat ? 4 : 8;
  // Raw data and typed values are mutually exclusive. The raw byte count must be exactly
  // count*width; for 49152 floats that is 196608 bytes.
  if (has_raw) {
    if (raw.size() != count * width || !t->floats.empty() || !t->ints.empty()) {
      *err = "the constant \"" + t->name + "\" holds " + std::to_string(raw.size()) +
             " bytes for " + std::to_string(count) + " values";
      return false;
    }
    if (t->data_type == kFloat) {
      t->floats.resize(count);
      // The bytes are copied straight into the element storage in host byte order.
      std::memcpy(t->floats.data(), raw.data(), raw.size());
    } else {
      t->ints.resize(count);
      std::memcpy(t->ints.data(), raw.data(), raw.size());
    }
  }
  const size_t held = t->data_type == kFloat ? t->floats.size() : t->ints.size();
  // Whether the values came from raw_data or typed fields, the vector of the tensor's own type
  // must hold exactly count values and the other vector must be empty. Code such as Tensor::count
  // relies on this.
  if (held != count || (t->data_type == kFloat ? !t->ints.empty() : !t->floats.empty())) {
    *err = "the constant \"" + t->name + "\" holds " + std::to_string(held) + " values for " +
           std::to_string(count);
    return false;
  }
  return true;
}

bool ParseAttribute(Reader message, Attribute* a) {
  return EachField(message, [&](uint32_t field, int wire, Reader& r, Reader& bytes) {
    uint64_t v = 0;
    uint32_t bits = 0;
    switch (field) {
      case 1:
        a->name = bytes.String();
        return wire == kBytes;
      case 2:
        if (wire != kFixed32 || !r.Fixed32(&bits)) return false;
        std::memcpy(&a->f, &bits, 4);
        a->has_float = true;
        return true;
      case 3:
        if (wire != kVarint || !r.Varint(&v)) return false;
        a->i = int64_t(v);
        a->has_int = true;
        return true;
      case 4:
        a->s = bytes.String();
        a->has_string = true;
        return wire == kBytes;
      case 5:  // a tensor: noted, not read (no operator that is built takes one)
        a->has_tensor = true;
        return wire == kBytes;
      case 8:
        // Attribute lists are capped at twice kMaxRank, which is enough for four pads on a rank-4
        // tensor.
        return ReadInts(r, wire, bytes, &a->ints, kMaxRank * 2);
      default:
        return r.Skip(wire);
    }
  });
}

bool ParseNode(Reader message, Node* n) {
  return EachField(message, [&](uint32_t field, int wire, Reader& r, Reader& bytes) {
    switch (field) {
      case 1:
      case 2: {
        std::vector<std::string>& names = field == 1 ? n->inputs : n->outputs;
        // Each node is limited to 64 inputs and 64 outputs.
        if (wire != kBytes || names.size() >= 64) return false;
        names.push_back(bytes.String());
        return true;
      }
      case 4:
        n->op = bytes.String();
        return wire == kBytes;
      case 5:
        return wire == kBytes && n->attributes.size() < 64 &&
               ParseAttribute(bytes, &n->attributes.emplace_back());
      default:
        return r.Skip(wire);
    }
  });
}

// A ValueInfoProto's name (field 1).
bool ParseValueName(Reader message, std::string* name) {
  return EachField(message, [&](uint32_t field, int wire, Reader& r, Reader& bytes) {
    // Every field other than the name is skipped. A field 1 with the wrong wire type is skipped
    // rather than treated as damage.
    if (field != 1 || wire != kBytes) return r.Skip(wire);
    *name = bytes.String();
    return true;
  });
}

bool ParseGraph(Reader message, Graph* g, std::string* err) {
  const bool read = EachField(message, [&](uint32_t field, int wire, Reader& r, Reader& bytes) {
    switch (field) {
      case 1:
        if (wire != kBytes || g->nodes.size() >= kMaxNodes) {
          *err = "the graph has more than " + std::to_string(kMaxNodes) + " nodes or is damaged";
          return false;
        }
        // At this point the node has already been appended, so its index is size()-1.
        if (!ParseNode(bytes, &g->nodes.emplace_back())) {
          *err = "node " + std::to_string(g->nodes.size() - 1) + " is damaged";
          return false;
        }
        return true;
      case 5:
        if (wire != kBytes || g->initializers.size() >= kMaxInitializers) {
          *err = "the graph has more than " + std::to_string(kMaxInitializers) +
                 " constants or is damaged";
          return false;
        }
        if (!ParseTensor(bytes, &g->initializers.emplace_back(), err)) {
          // ParseTensor gives its own reason for shape or type problems. This generic message only
          // covers wire-level damage.
          if (err->empty())
            *err = "constant " + std::to_string(g->initializers.size() - 1) + " is damaged";
          return false;
        }
        return true;
      case 11:
      case 12: {
        std::vector<std::string>& names = field == 11 ? g->inputs : g->outputs;
        if (wire != kBytes || names.size() >= kMaxNodes ||
            !ParseValueName(bytes, &names.emplace_back())) {
          *err = "the graph's inputs or outputs are damaged";
          return false;
        }
        return true;
      }
      default:
        return r.Skip(wire);
    }
  });
  // A Skip failure in the lambda sets no message, so this fills one in.
  if (!read && err->empty()) *err = "the graph is damaged";
  return read;
}

}  // namespace

size_t Tensor::count() const {
  size_t n = 1;
  // The dims were bounded by ParseTensor, so the product is at most kMaxElements and cannot
  // overflow. This holds only for tensors that came through ParseTensor.
  for (int64_t d : dims) n *= size_t(d);  // checked when read
  return n;
}

const Attribute* Node::Find(const std::string& name) const {
  // If names repeat, the first attribute with the name wins.
  for (const Attribute& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

const Tensor* Graph::Initializer(const std::string& name) const {
  // If names repeat, the first constant with the name wins.
  for (const Tensor& t : initializers)
    if (t.name == name) return &t;
  return nullptr;
}

bool ParseModel(const std::string& bytes, Graph* graph, std::string* err) {
  *graph = Graph();
  err->clear();
  if (bytes.empty()) {
    *err = "the model file is empty";
    return false;
  }
  if (bytes.size() > kMaxFileBytes) {
    *err = "the model file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
    return false;
  }
  Reader r(bytes.data(), bytes.data() + bytes.size());
  bool has_graph = false;
  uint32_t field;
  int wire;
  Reader inner(nullptr, nullptr);
  while (!r.done()) {
    if (!r.Next(&field, &wire, &inner)) {
      *err = "the model file is not a protocol buffer or is truncated";
      return false;
    }
    // Field 7 of ModelProto is the graph. Every other top-level field, such as metadata, is
    // stepped over.
    if (field == 7 && wire == kBytes) {
      if (has_graph) {
        *err = "the model has more than one graph";
        return false;
      }
      has_graph = true;
      if (!ParseGraph(inner, graph, err)) {
        *graph = Graph();
        return false;
      }
    } else if (!r.Skip(wire)) {
      *err = "the model file is truncated";
      return false;
    }
  }
  // A graph field that holds no nodes is treated as no graph at all.
  if (!has_graph || graph->nodes.empty()) {
    *err = "the model file holds no graph";
    *graph = Graph();
    return false;
  }
  return true;
}

}  // namespace onnx
}  // namespace effects
