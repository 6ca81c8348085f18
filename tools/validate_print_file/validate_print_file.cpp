// zelvo_validate_print_file <file>...
//
// Reads each print file's header with the writer's own decoder and checks what
// the writer checks before it replaces a target: a known header, a body of
// exactly the size the header implies, and a non-empty raster.
// Prints one line per file; exit 0 when every file is valid, 1 when one is not,
// 2 on a usage error.
#include "rip/stream/print_file_format.h"

#include <cstdio>
#include <string>

namespace {

std::string check(const qor::PrintFileHeaderInfo& info) {
  if (!info.decoded) return info.error.empty() ? "missing print-file header" : info.error;
  if (!info.error.empty()) return info.error;
  if (info.header_bytes == qor::kHosonHeaderBytes && info.magic != qor::kHosonMagic) {
    return "unknown header magic " + std::to_string(info.magic);
  }
  if (info.width == 0 || info.height == 0 || info.stride == 0 || info.slot_count == 0) {
    return "empty raster in header";
  }
  if (static_cast<std::uint64_t>(info.stride) * 4u < info.width) return "stride shorter than the row";
  if (!info.body_size_ok) {
    return "header/body size mismatch, expected body " + std::to_string(info.expected_body_bytes) +
           " bytes, actual body " + std::to_string(info.actual_body_bytes) + " bytes";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zelvo_validate_print_file <file>...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const qor::PrintFileHeaderInfo info = qor::read_print_file_header(argv[i]);
    const std::string problem = check(info);
    if (problem.empty()) {
      std::printf("valid %s width=%u height=%u slots=%u dpi=%ux%u bytes=%lld\n", argv[i], info.width, info.height,
                  info.slot_count, info.x_dpi, info.y_dpi, static_cast<long long>(info.file_size));
    } else {
      std::printf("invalid %s: %s\n", argv[i], problem.c_str());
      status = 1;
    }
  }
  return status;
}
