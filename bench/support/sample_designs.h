#pragma once
// The artwork of the nesting benchmarks: a PNG's print size from its own
// resolution (300 dpi without one), the designs zelvo_make_samples writes,
// and the PNG files of a folder in name order. A benchmark that cannot have
// its artwork cannot run, so failures end the process.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace qor::bench {

// The pHYs resolution of a PNG in dots per inch, 0 when the file has none
// (the image probe reports a default there, which would hide it).
inline std::pair<double, double> png_resolution(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char sig[8];
  if (!in.read(reinterpret_cast<char*>(sig), 8)) return {0.0, 0.0};
  const auto be32 = [](const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  };
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const std::uint32_t length = be32(head);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "pHYs" && length == 9) {
      unsigned char d[9];
      if (!in.read(reinterpret_cast<char*>(d), 9) || d[8] != 1) return {0.0, 0.0};  // 1: per metre
      return {be32(d) * 0.0254, be32(d + 4) * 0.0254};
    }
    in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
  }
  return {0.0, 0.0};
}

// Runs zelvo_make_samples from beside this program, without a shell.
inline void make_sample_designs(const std::string& dir, int count) {
  namespace fs = std::filesystem;
  const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path() / "zelvo_make_samples").string();
  const std::string n = std::to_string(count);
  std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>(dir.c_str()),
                          const_cast<char*>("--count"), const_cast<char*>(n.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", tool.c_str());
    std::exit(1);
  }
}

inline std::vector<std::string> png_files_in(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".png") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qor::bench
