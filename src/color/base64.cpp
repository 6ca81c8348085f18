/*
 * Converts bytes to base64 text and back. The encoder indexes the alphabet string and the decoder
 * uses a table computed from that same string at compile time, so both directions agree by
 * construction. Decoding strips whitespace first, then handles groups of four characters, and each
 * error leaves through one helper that also empties the output.
 */
#include "color/base64.h"

#include <array>

namespace qor {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kPadding = -2;
constexpr std::int8_t kInvalid = -1;

// Has an entry for each unsigned char value, so a lookup needs no range check: 'A' gives 0, '/'
// gives 63, '=' the padding mark.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  table[static_cast<unsigned char>('=')] = kPadding;
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = make_decode_table();

bool is_base64_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Clears `bytes` because groups ahead of the bad one may already have been written there.
bool fail(std::vector<std::uint8_t>& bytes, std::string* error, const char* message) {
  bytes.clear();
  if (error) *error = message;
  return false;
}

}  // namespace

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte 77 ('M') gives indexes 19 and 16, then two pads: "TQ==".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool decode_base64(std::string_view text, std::vector<std::uint8_t>& bytes, std::string* error) {
  bytes.clear();
  std::string packed;
  packed.reserve(text.size());
  for (char c : text) {
    if (!is_base64_space(c)) packed.push_back(c);
  }
  if (packed.empty()) return true;
  if (packed.size() % 4 != 0) return fail(bytes, error, "Invalid base64 payload length.");
  bytes.reserve(packed.size() / 4 * 3);
  for (std::size_t g = 0; g < packed.size(); g += 4) {
    std::uint32_t v = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int8_t d = kDecode[static_cast<unsigned char>(packed[g + k])];
      if (d == kPadding) {
        ++padding;
        // Padding still shifts six bits in, so the data bits end up where a full group has them.
        v <<= 6;
        continue;
      }
      // Data after a pad within the group, as in "A=BC", is refused here.
      if (d == kInvalid || padding > 0) return fail(bytes, error, "Invalid base64 payload.");
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // "A===" carries only six bits, less than one byte.
    if (padding > 2) return fail(bytes, error, "Invalid base64 padding.");
    if (padding > 0 && g + 4 != packed.size()) return fail(bytes, error, "Invalid base64 padding position.");
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

}  // namespace qor
