// PSD and PSB: the metadata probe, the flattened-image reader, the loader
// behind load_image and the PackBits row decoder.

#include "driver.h"

#include "imaging/image_loader.h"
#include "imaging/psd/internal/psd_reader.h"
#include "support/psd_fixtures.h"
#include "support/tiff_fixtures.h"

#include <exception>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  using test::PsdFixture;
  std::vector<PsdFixture> fixtures;
  auto add = [&](auto&& edit) {
    PsdFixture f;
    edit(f);
    fixtures.push_back(f);
  };
  add([](PsdFixture& f) { f.resources = test::psd_resolution_resource(300.0, 300.0); });
  add([](PsdFixture& f) {
    f.version = 2;
    f.compression = 1;
  });
  add([](PsdFixture& f) {  // Multichannel with named alpha channels
    f.color_mode = 7;
    f.channels = 6;
    f.compression = 1;
    f.resources = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"White", "Spot 1"}));
  });
  add([](PsdFixture& f) {
    f.channels = 4;
    f.width = 9;
    f.height = 2;
    f.layer_section = {0, 0, 0, 4, 0, 0, 0, 0};
  });
  std::vector<Bytes> seeds;
  for (const auto& f : fixtures) seeds.push_back(test::build_psd(f));
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  try {
    unpack_psd_rle_row(data, size, 16);
  } catch (const std::exception&) {
  }
  // The reader takes PSB by its version field; the extension follows it as a real file's would.
  const bool psb = size > 5 && data[4] == 0 && data[5] == 2;
  const std::string path = fuzz::write_scratch_file(psb ? "input.psb" : "input.psd", data, size);
  try {
    const TiffMeta meta = probe_psd_metadata(path);
    if (static_cast<std::uint64_t>(meta.width) * meta.height > fuzz::kMaxDecodePixels) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  try {
    load_psd_image_file(path);
  } catch (const std::exception&) {
  }
  try {
    load_image(ImageLoadRequest{path, 0});
  } catch (const std::exception&) {
  }
  return 0;
}
