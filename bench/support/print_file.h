#pragma once
// A print file for the printer-send benchmarks: `bytes` of a fixed pattern
// (whole MiB), written in 1 MiB blocks. A benchmark without its file cannot
// run, so failure ends the process.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qor::bench {

inline std::string write_print_file(const std::string& folder, std::size_t bytes) {
  const std::string path = folder + "/sheet.prt";
  std::vector<char> block(1u << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

}  // namespace qor::bench
