#pragma once

// Base64 of the standard alphabet with "=" padding, for the ICC profiles that
// colour-config packages embed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// Four characters per started group of three bytes, no line breaks.
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

// Whitespace anywhere is ignored; padding only in the last group. On failure
// `bytes` is empty and `error` (when given) says why.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

}  // namespace qor
