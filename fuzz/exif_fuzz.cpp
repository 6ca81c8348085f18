// EXIF: the resolution reader over the TIFF structure of a JPEG's APP1 block.

#include "driver.h"

#include "imaging/probe/internal/exif_resolution.h"
#include "support/jpeg_fixtures.h"

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  return {test::exif_resolution_block(300, 1, 300, 1, 2), test::exif_resolution_block(118, 1, 59, 1, 3, true),
          test::exif_resolution_block(72, 1, 72, 1, 0), test::exif_resolution_block(1, 0, 0, 0, 1)};
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::read_exif_resolution(data, size);
  return 0;
}
