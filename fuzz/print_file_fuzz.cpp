// Print files: the Hoson and BYHX header reader and its body-size check.

#include "driver.h"

#include "rip/stream/print_file_format.h"

#include <exception>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  std::vector<Bytes> seeds;
  for (std::int32_t board : {0, 1}) {
    const PrintFileLayout layout = make_print_file_layout(board, 0, 2, 5);
    const std::uint32_t width = 13, height = 3;
    const std::uint32_t stride = print_file_stride(layout, width);
    Bytes file = encode_print_file_header(layout, 720, 1200, 2, width, height, stride);
    file.resize(file.size() + static_cast<std::size_t>(print_file_cycle_len(stride, layout.slot_count)) * height, 0x1b);
    seeds.push_back(file);
  }
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Documented to report every problem in the result's error, never to throw.
  qor::read_print_file_header(qor::fuzz::write_scratch_file("input.prn", data, size));
  return 0;
}
