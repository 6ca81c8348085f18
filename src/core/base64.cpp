/*
 * Encodes bytes as padded base64 and decodes it through a lookup table built at compile time.
 * Decoding works in groups of four characters, each packed into 24 bits and split into up to three
 * bytes, and stops at the first fault with the output emptied. The lenient rules drop white space
 * first and accept nonzero unused bits.
 */
#include "core/base64.h"

#include <array>

namespace qor {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, so they cannot be mistaken for a digit value of 0..63.
constexpr std::int8_t kBase64Padding = -2;
constexpr std::int8_t kBase64Invalid = -1;

constexpr std::array<std::int8_t, 256> make_base64_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kBase64Invalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  table[static_cast<unsigned char>('=')] = kBase64Padding;
  return table;
}

constexpr std::array<std::int8_t, 256> kBase64Decode = make_base64_decode_table();

bool is_base64_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. The single byte 0x4D gives "TQ==", and 0x4D 0x61 gives
    // "TWE=".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Base64Fault decode_base64(std::string_view text, Base64Rules rules, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::string packed;
  if (rules == Base64Rules::lenient) {
    packed.reserve(text.size());
    for (char c : text) {
      if (!is_base64_space(c)) packed.push_back(c);
    }
    // The view now points into packed, which is declared outside this block so that it outlives
    // the loop below.
    text = packed;
  }
  if (text.empty()) return Base64Fault::none;
  // Clears the bytes already decoded, so a caller never sees part of a payload after a fault.
  const auto fault = [&bytes](Base64Fault f) {
    bytes.clear();
    return f;
  };
  if (text.size() % 4 != 0) return fault(Base64Fault::length);
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    std::uint32_t v = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int8_t d = kBase64Decode[static_cast<unsigned char>(text[g + k])];
      if (d == kBase64Padding) {
        ++padding;
        // Padding still shifts by six bits, which keeps the first byte at bit 16 however many
        // characters are missing.
        v <<= 6;
        continue;
      }
      // A digit after "=" within a group, as in "TQ=A", is reported as a bad character.
      if (d == kBase64Invalid || padding > 0) return fault(Base64Fault::character);
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    if (padding > 2) return fault(Base64Fault::padding);
    // Padding may only close the text, so two joined payloads such as "TQ==TQ==" fail here.
    if (padding > 0 && g + 4 != text.size()) return fault(Base64Fault::padding_position);
    // The bits below the last whole byte: two under one "=", four under two.
    const std::uint32_t unused = padding == 1 ? (v & 0xFFu) : padding == 2 ? (v & 0xFFFFu) : 0u;
    // "TR==" packs to 0x4D1000, whose low 16 bits are not zero: strict rules refuse it, lenient
    // rules give 0x4D, the same byte as "TQ==".
    if (rules == Base64Rules::strict && unused != 0) return fault(Base64Fault::unused_bits);
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return Base64Fault::none;
}

const char* base64_fault_text(Base64Fault fault) {
  switch (fault) {
    case Base64Fault::none:
      return "";
    case Base64Fault::length:
      return "Invalid base64 payload length.";
    case Base64Fault::character:
      return "Invalid base64 payload.";
    case Base64Fault::padding:
      return "Invalid base64 padding.";
    case Base64Fault::padding_position:
      return "Invalid base64 padding position.";
    case Base64Fault::unused_bits:
      return "Invalid base64 trailing bits.";
  }
  // Reached only by a value outside the enumerators.
  return "Invalid base64 payload.";
}

}  // namespace qor
