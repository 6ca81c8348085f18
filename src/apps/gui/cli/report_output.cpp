/*
 * Writes a finished report text to a file or to standard output.
 */
#include "apps/gui/cli/report_output.h"

#include <cstdio>
#include <fstream>

namespace qor::app_gui {

bool write_text_file(const std::string& path, const std::string& text) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the check, so that a write error held back by buffering still gives false.
    out.flush();
    return out.good();
  } catch (...) {
    return false;
  }
}

void print_line_to_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace qor::app_gui
