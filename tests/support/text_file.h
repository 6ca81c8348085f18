#pragma once

// Whole-file text reads and writes for tests (binary, no newline translation).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qor::test {

// The file's bytes; empty when it cannot be opened.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `text`, making its folder first.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace qor::test
