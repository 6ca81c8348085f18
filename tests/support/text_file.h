#pragma once

// Whole-file text reads and writes for tests (binary, no newline translation).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace qor::test {

// The file's bytes; empty when it cannot be opened. Read in blocks: the test
// code is unoptimised, and a character-by-character read of a program-sized
// file costs seconds.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  if (!size_error) text.reserve(static_cast<std::size_t>(size));
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The same bytes as a byte vector (print files, masks: tens of MB in a test).
inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  std::vector<std::uint8_t> bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// Replaces the file with `text`, making its folder first.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace qor::test
