#pragma once

// Base64 of the standard alphabet with "=" padding: the one decoder of the
// tree, with its rules named at each call. Signatures and keys take the
// strict rules, so that one text has one meaning and a key that is accepted
// is also the key that verifies; embedded files of colour packages take the
// lenient ones, as files written by hand or by other tools need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

enum class Base64Rules {
  // No white space; the length a multiple of 4; at most two "=", only at the
  // end; the unused low bits of the last group zero.
  strict,
  // White space anywhere is skipped and the unused bits of the last group are
  // ignored; otherwise as strict.
  lenient,
};

enum class Base64Fault { none, length, character, padding, padding_position, unused_bits };

// Four characters per started group of three bytes, no line breaks.
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

// Decodes `text` into `bytes` (emptied on a fault). An empty text (or, when
// lenient, one of white space only) is zero bytes.
Base64Fault decode_base64(std::string_view text, Base64Rules rules, std::vector<std::uint8_t>& bytes);

// "Invalid base64 payload length." and the like; empty for none.
const char* base64_fault_text(Base64Fault fault);

}  // namespace qor
