// Build-time writer of the small ONNX models the background removal tests
// load: no package ships a segmentation model small enough, so the models are
// written here, straight in the protobuf wire format (IR version 8, opset 17).
// Each model passes the red channel of its input through a few operators, so
// its output is known without running a real network.
//
//   zelvo_onnx_fixtures --out <folder>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// One protobuf message under construction.
class Message {
 public:
  // Adds an integer field. A negative value arrives here cast to unsigned and takes ten bytes. The
  // calls chain, and fields land in the output in call order.
  Message& varint(int field, std::uint64_t value) {
    key(field, 0);
    put_varint(value);
    return *this;
  }
  // Writes key, length, then payload, the form shared by strings, raw data and nested messages.
  // Empty data still writes the key and a zero length, so the field is present.
  Message& bytes(int field, std::string_view data) {
    key(field, 2);
    put_varint(data.size());
    out_.append(data);
    return *this;
  }
  // Copies the bytes the inner message holds now. Fields added to it afterwards do not reach this
  // one, so messages are built from the inside out.
  Message& message(int field, const Message& inner) { return bytes(field, inner.out_); }
  Message& fixed32(int field, std::uint32_t value) {
    key(field, 5);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  const std::string& data() const { return out_; }

 private:
  // The field number sits above the three wire type bits. Field 1 with type 2 gives 0x0A; field 20
  // with type 0 gives 160, which no longer fits in seven bits, so the key itself goes out as a
  // varint (A0 01).
  void key(int field, int wire_type) { put_varint((static_cast<std::uint64_t>(field) << 3) | wire_type); }
  void put_varint(std::uint64_t value) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02. The last byte is written after the loop, so zero still yields one byte.
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  std::string out_;
};

// ONNX element type numbers.
enum ElementType : int { kFloat = 1, kUint8 = 2, kInt32 = 6, kInt64 = 7, kFloat16 = 10 };

// A dimension is a size or a symbolic name (a free dimension).
using Dim = std::variant<std::int64_t, std::string>;

// Describes a graph input or output by name, element type and shape. The four nested messages are
// filled innermost first because each is copied into the next.
Message value_info(const std::string& name, ElementType type, const std::vector<Dim>& dims) {
  Message shape;
  for (const Dim& d : dims) {
    Message dim;
    // A size goes into field 1 and a name into field 2; a dimension carries one or the other.
    if (const auto* size = std::get_if<std::int64_t>(&d)) {
      dim.varint(1, static_cast<std::uint64_t>(*size));
    } else {
      dim.bytes(2, std::get<std::string>(d));
    }
    shape.message(1, dim);
  }
  Message tensor_type;
  tensor_type.varint(1, type).message(2, shape);
  Message type_proto;
  type_proto.message(1, tensor_type);
  Message info;
  info.bytes(1, name).message(2, type_proto);
  return info;
}

// Copies the elements' memory as it stands, so T must be a plain number type.
template <class T>
std::string raw_bytes(const std::vector<T>& values) {
  std::string raw(values.size() * sizeof(T), '\0');
  // The guard matters because an empty vector may return a null pointer, which memcpy must not be
  // given.
  if (!values.empty()) std::memcpy(raw.data(), values.data(), raw.size());  // little-endian, as the format stores
  return raw;
}

// The raw string must hold exactly the product of the dimensions times the element size; nothing
// here checks it. Empty dimensions make a scalar with one element.
Message tensor(const std::string& name, ElementType type, const std::vector<std::int64_t>& dims, std::string raw) {
  Message t;
  for (const std::int64_t d : dims) t.varint(1, static_cast<std::uint64_t>(d));
  t.varint(2, type).bytes(8, name).bytes(9, raw);
  return t;
}

// Attribute type numbers: INT 2, TENSOR 4, INTS 7.
Message int_attribute(const std::string& name, std::int64_t value) {
  Message a;
  // Field 20 tells the reader which value field to look at, so the type number and the field that
  // follows must change together: 2 with field 3 here, 7 with field 8 and 4 with field 5 below.
  a.bytes(1, name).varint(20, 2).varint(3, static_cast<std::uint64_t>(value));
  return a;
}
Message ints_attribute(const std::string& name, const std::vector<std::int64_t>& values) {
  Message a;
  a.bytes(1, name).varint(20, 7);
  for (const std::int64_t v : values) a.varint(8, static_cast<std::uint64_t>(v));
  return a;
}
Message tensor_attribute(const std::string& name, const Message& value) {
  Message a;
  a.bytes(1, name).varint(20, 4).message(5, value);
  return a;
}

// Nodes are connected only by tensor names: an input must match a graph input, an initializer or
// another node's output. Input order is the operator's argument order. The node name joins
// operator and output, as in Gather_red, so it is unique while output names are.
Message node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output,
             const std::vector<Message>& attributes = {}) {
  Message n;
  for (const auto& in : inputs) n.bytes(1, in);
  n.bytes(2, output).bytes(3, op + "_" + output).bytes(4, op);
  for (const auto& a : attributes) n.message(5, a);
  return n;
}

// The parts of a graph before serialization. ONNX wants nodes sorted so that each comes after the
// ones producing its inputs; model() keeps the vector order, so push them in that order.
struct Graph {
  std::vector<Message> nodes;
  std::vector<Message> initializers;
  std::vector<Message> inputs;
  std::vector<Message> outputs;
};

std::string model(const Graph& g) {
  Message graph;
  for (const auto& n : g.nodes) graph.message(1, n);
  graph.bytes(2, "zelvo_test_graph");
  for (const auto& t : g.initializers) graph.message(5, t);
  for (const auto& v : g.inputs) graph.message(11, v);
  for (const auto& v : g.outputs) graph.message(12, v);
  Message opset;
  opset.bytes(1, "").varint(2, 17);
  Message m;
  m.varint(1, 8).bytes(2, "zelvo_onnx_fixtures").message(7, graph).message(8, opset);
  return m.data();
}

// input -> the first channel along `axis` ("red"), as a tensor of the same rank.
Graph red_channel(ElementType type, const std::vector<Dim>& input_dims, std::int64_t axis) {
  Graph g;
  // The index has rank 1, so Gather keeps the axis with size 1: 1x3x32x32 becomes 1x1x32x32. A
  // scalar index would drop the axis.
  g.initializers.push_back(tensor("channel", kInt64, {1}, raw_bytes(std::vector<std::int64_t>{0})));
  g.inputs.push_back(value_info("input", type, input_dims));
  g.nodes.push_back(node("Gather", {"input", "channel"}, "red", {int_attribute("axis", axis)}));
  // The graph has no output yet; the caller adds the nodes that consume "red" and declares the
  // output.
  return g;
}

// Takes a copy, so the caller's shape is untouched. The axis must be a valid index. Named
// dimensions survive: {1, 3, height, width} becomes {1, 1, height, width}.
std::vector<Dim> with_one_channel(std::vector<Dim> dims, std::size_t axis) {
  dims[axis] = std::int64_t{1};
  return dims;
}

// The red channel as the output itself.
std::string passthrough(ElementType type, const std::vector<Dim>& input_dims, std::int64_t axis = 1) {
  Graph g = red_channel(type, input_dims, axis);
  // Gather's result is called "red", so Identity is what gives it the declared output name.
  g.nodes.push_back(node("Identity", {"red"}, "output"));
  g.outputs.push_back(value_info("output", type, with_one_channel(input_dims, static_cast<std::size_t>(axis))));
  return model(g);
}

const std::vector<Dim> kRgb32 = {std::int64_t{1}, std::int64_t{3}, std::int64_t{32}, std::int64_t{32}};
const std::vector<Dim> kMask32 = {std::int64_t{1}, std::int64_t{1}, std::int64_t{32}, std::int64_t{32}};

// red x 65504 x 2 in half precision: +infinity where red is above one half,
// finite elsewhere.
std::string float16_infinity() {
  Graph g = red_channel(kFloat, kRgb32, 1);
  // The element type is half precision, so the vector holds the bit patterns as 16-bit integers,
  // not numeric values.
  g.initializers.push_back(tensor("largest", kFloat16, {}, raw_bytes(std::vector<std::uint16_t>{0x7BFF})));
  g.initializers.push_back(tensor("two", kFloat16, {}, raw_bytes(std::vector<std::uint16_t>{0x4000})));
  g.nodes.push_back(node("Cast", {"red"}, "red_half", {int_attribute("to", kFloat16)}));
  // Two steps are needed because the combined factor 131008 does not fit in half precision. Red
  // 0.75 gives 49128, then 98256, which overflows to infinity; red 0.5 gives 32752, then 65504,
  // which is still finite.
  g.nodes.push_back(node("Mul", {"red_half", "largest"}, "scaled"));
  g.nodes.push_back(node("Mul", {"scaled", "two"}, "output"));
  g.outputs.push_back(value_info("output", kFloat16, kMask32));
  return model(g);
}

std::string all_nan() {
  Graph g = red_channel(kFloat, kRgb32, 1);
  g.initializers.push_back(tensor("nan", kFloat, {}, raw_bytes(std::vector<std::uint32_t>{0x7FC00000u})));
  // NaN times anything is NaN, zero included, so every output pixel is NaN whatever the input,
  // while the graph still reads its input.
  g.nodes.push_back(node("Mul", {"red", "nan"}, "output"));
  g.outputs.push_back(value_info("output", kFloat, kMask32));
  return model(g);
}

std::string rank1_output() {
  Graph g = red_channel(kFloat, kRgb32, 1);
  // With -1 Reshape works out the length itself: 1x1x32x32 flattens to the 1024 declared below.
  g.initializers.push_back(tensor("flat", kInt64, {1}, raw_bytes(std::vector<std::int64_t>{-1})));
  g.nodes.push_back(node("Reshape", {"red", "flat"}, "output"));
  g.outputs.push_back(value_info("output", kFloat, {std::int64_t{1024}}));
  return model(g);
}

std::string integer_output() {
  Graph g = red_channel(kFloat, kRgb32, 1);
  // The cast drops the fraction, so red values from 0 up to but not including 1 all become 0.
  g.nodes.push_back(node("Cast", {"red"}, "output", {int_attribute("to", kInt32)}));
  g.outputs.push_back(value_info("output", kInt32, kMask32));
  return model(g);
}

std::string half_size_output() {
  Graph g = red_channel(kFloat, kRgb32, 1);
  // A 2x2 window moving by 2 turns 32 pixels into 16 per side, each the mean of four red values.
  g.nodes.push_back(node("AveragePool", {"red"}, "output",
                         {ints_attribute("kernel_shape", {2, 2}), ints_attribute("strides", {2, 2})}));
  g.outputs.push_back(value_info("output", kFloat, {std::int64_t{1}, std::int64_t{1}, std::int64_t{16}, std::int64_t{16}}));
  return model(g);
}

// Starts from an empty graph instead of red_channel(), so no input is declared and the output
// comes from a constant alone.
std::string no_inputs() {
  Graph g;
  const Message value = tensor("value", kFloat, {1, 1, 2, 2}, raw_bytes(std::vector<float>{0.f, 0.25f, 0.5f, 1.f}));
  g.nodes.push_back(node("Constant", {}, "output", {tensor_attribute("value", value)}));
  g.outputs.push_back(value_info("output", kFloat, {std::int64_t{1}, std::int64_t{1}, std::int64_t{2}, std::int64_t{2}}));
  return model(g);
}

std::string random_bytes() {
  // The standard fixes this engine's sequence for a given seed, so the bytes do not depend on the
  // platform either.
  std::mt19937 generator(20261215u);  // fixed, so every build writes the same file
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The content is binary and may contain zero bytes, so use its size and never treat it as a C
// string.
struct Fixture {
  const char* file;
  std::string content;
};

std::vector<Fixture> fixtures() {
  // Batch and channel count stay fixed; only the two named dimensions are free. In the table
  // below, the rank 3 model passes axis 0 because its channels come first.
  const std::vector<Dim> free_size = {std::int64_t{1}, std::int64_t{3}, std::string("height"), std::string("width")};
  return {
      {"red_32.onnx", passthrough(kFloat, kRgb32)},
      {"free_size.onnx", passthrough(kFloat, free_size)},
      {"uint8_input.onnx", passthrough(kUint8, kRgb32)},
      {"four_channels.onnx", passthrough(kFloat, {std::int64_t{1}, std::int64_t{4}, std::int64_t{32}, std::int64_t{32}})},
      {"rank3_input.onnx", passthrough(kFloat, {std::int64_t{3}, std::int64_t{32}, std::int64_t{32}}, 0)},
      {"oversized_input.onnx", passthrough(kFloat, {std::int64_t{1}, std::int64_t{3}, std::int64_t{16}, std::int64_t{9000}})},
      {"float16_infinity.onnx", float16_infinity()},
      {"all_nan.onnx", all_nan()},
      {"rank1_output.onnx", rank1_output()},
      {"integer_output.onnx", integer_output()},
      {"half_size_output.onnx", half_size_output()},
      {"no_inputs.onnx", no_inputs()},
      {"random_bytes.onnx", random_bytes()},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out;
  // Stopping one short of the end keeps argv[i + 1] valid. A trailing --out without a folder is
  // therefore ignored and leads to the usage message; if --out is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--out") out = argv[i + 1];
  }
  if (out.empty()) {
    std::cerr << "usage: zelvo_onnx_fixtures --out <folder>\n";
    return 2;
  }
  std::error_code ec;
  // An error is not reported here; a folder that could not be made shows up as a failed open
  // below.
  std::filesystem::create_directories(out, ec);
  for (const Fixture& f : fixtures()) {
    std::ofstream file(out / f.file, std::ios::binary | std::ios::trunc);
    file.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers opening and
    // writing. Files written earlier stay in place.
    if (!file) {
      std::cerr << "zelvo_onnx_fixtures: cannot write " << (out / f.file).string() << "\n";
      return 1;
    }
  }
  return 0;
}
