// WebP: the libwebp frame (whole and partial copies, libwebp's own scaled
// decode as the reduced source, both scalers) and the operations the loaders
// call on it. Seeds: lossless and lossy stills, with and without alpha, and a
// two-frame animation.

#include "driver.h"
#include "wic_file_exercise.h"

#include "support/webp_fixtures.h"

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path& scratch) {
  const auto pixels = [](std::uint32_t w, std::uint32_t h, bool alpha) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 29 + i / 11);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = alpha ? static_cast<std::uint8_t>(i * 7) : 255;
    return rgba;
  };
  std::vector<Bytes> seeds;
  const struct {
    std::uint32_t width, height;
    bool alpha, lossless;
  } stills[] = {{7, 5, true, true}, {12, 9, false, true}, {33, 21, true, false}, {16, 16, false, false}, {1, 1, true, true}};
  for (const auto& s : stills) {
    const auto path = scratch / "seed.webp";
    test::write_webp_fixture(path.string(), s.width, s.height, pixels(s.width, s.height, s.alpha), s.lossless);
    seeds.push_back(read_file_bytes(path));
  }
  const auto animation = scratch / "animation.webp";
  test::write_animated_webp_fixture(animation.string(), 6, 4, {pixels(6, 4, true), pixels(6, 4, false)});
  seeds.push_back(read_file_bytes(animation));
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string path = fuzz::write_scratch_file("input.webp", data, size);
  fuzz::exercise_codec_frame(&open_webp_frame, path);
  fuzz::exercise_wic_operations(path);
  return 0;
}
