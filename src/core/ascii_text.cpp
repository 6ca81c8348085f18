/*
 * Trims and lowercases strings by comparing bytes with fixed ASCII characters, so the locale plays
 * no part.
 */
#include "core/ascii_text.h"

namespace qor {
namespace {

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string trim_ascii_whitespace(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t begin = 0;
  while (begin < end && is_ascii_space(static_cast<unsigned char>(text[begin]))) ++begin;
  // The tail goes first, because removing the front would shift the index in end. Text of white
  // space alone gives an empty string.
  text.erase(end);
  text.erase(0, begin);
  return text;
}

std::string to_lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace qor
