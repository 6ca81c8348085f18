// IccConverter on a 4096 x 4096 RGB image into a CMYK output profile, in row
// chunks as sheet composition converts, beside one plain cmsDoTransform of
// the whole buffer with the same profiles, intent and flags in the same run.
// Prints "name value unit" lines.
#include "color/icc_converter.h"
#include "core/logger.h"

#include <lcms2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/smoke.h"

namespace {

const std::uint32_t kSide = qor::bench::full_or_smoke<std::uint32_t>(4096, 256);
// A transform call takes 64 rows, so at full size it gets 64 * 4096 = 262144 pixels and the image
// needs 64 calls; the 256-pixel smoke image needs 4.
constexpr std::uint32_t kChunkRows = 64;
const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";  // scripts/setup.sh

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument replaces the default profile. It has to be a CMYK one, because the baseline
  // writes TYPE_CMYK_8 and both output buffers hold four bytes per pixel.
  const std::string out_profile = argc > 1 ? argv[1] : kCmykProfile;
  if (!std::filesystem::exists(out_profile)) {
    std::fprintf(stderr, "icc_convert_bench: output profile not found: %s\n", out_profile.c_str());
    return 1;
  }
  qor::Logger::instance().add_sink([](qor::LogLevel, const std::string&) {});

  const std::size_t pixels = std::size_t{kSide} * kSide;
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {  // smooth gradients with some variation, like artwork
    const std::uint32_t x = i % kSide, y = static_cast<std::uint32_t>(i / kSide);
    // At full size x >> 4 runs from 0 to 255 once across the image, while (x ^ y) >> 3 reaches 511
    // and wraps in the cast, so 511 is stored as 255.
    rgb[i * 3 + 0] = static_cast<std::uint8_t>(x >> 4);
    rgb[i * 3 + 1] = static_cast<std::uint8_t>(y >> 4);
    rgb[i * 3 + 2] = static_cast<std::uint8_t>((x ^ y) >> 3);
  }
  std::vector<std::uint8_t> ours(pixels * 4), ref(pixels * 4);

  qor::IccSettings settings;
  settings.output_profile = out_profile;
  qor::IccConverter conv;
  std::string err;
  auto t0 = std::chrono::steady_clock::now();
  if (!conv.init_rgb_to_output(settings, &err)) {
    std::fprintf(stderr, "icc_convert_bench: %s\n", err.c_str());
    return 1;
  }
  const double init_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const std::size_t chunk = std::size_t{kSide} * kChunkRows;
  // The index counts pixels, so each buffer scales it by its own bytes per pixel: 3 going in,
  // output_channels coming out. That count must not exceed 4, or the writes would run past the end
  // of the output. std::min shortens the last call if the side is not a multiple of 64.
  for (std::size_t first = 0; first < pixels; first += chunk) {
    conv.transform(rgb.data() + first * 3, ours.data() + first * conv.output_channels,
                   static_cast<std::uint32_t>(std::min(chunk, pixels - first)));
  }
  const double ours_s = seconds_since(t0);

  cmsHPROFILE in = cmsCreate_sRGBProfile();
  cmsHPROFILE out = cmsOpenProfileFromFile(out_profile.c_str(), "r");
  // The clock restarts once both profiles are open, so this figure is cmsCreateTransform alone,
  // whereas the init time above covers the converter's whole setup call.
  t0 = std::chrono::steady_clock::now();
  // lcms2 applies black point compensation to this intent only when the flag asks for it, so
  // intent and flag both have to match the converter's for the outputs to be comparable.
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  const double ref_init_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  cmsDoTransform(t, rgb.data(), ref.data(), static_cast<cmsUInt32Number>(pixels));
  const double ref_s = seconds_since(t0);
  cmsDeleteTransform(t);
  cmsCloseProfile(out);
  cmsCloseProfile(in);

  const double mpx = static_cast<double>(pixels) / 1e6;
  std::printf("icc_converter_init %.2f ms\n", init_s * 1e3);
  std::printf("cms_create_transform_baseline %.2f ms\n", ref_init_s * 1e3);
  std::printf("icc_converter_rows_%ux%u %.2f ms\n", kSide, kSide, ours_s * 1e3);
  std::printf("icc_converter_rows_throughput %.1f Mpx/s\n", mpx / ours_s);
  std::printf("cms_do_transform_whole_baseline %.2f ms\n", ref_s * 1e3);
  std::printf("cms_do_transform_whole_throughput %.1f Mpx/s\n", mpx / ref_s);
  std::printf("icc_converter_vs_baseline %.3f ratio\n", ours_s / ref_s);
  // A mismatch shows up only as a 0 here; the exit code stays 0.
  std::printf("outputs_identical %d bool\n", ours == ref ? 1 : 0);
  return 0;
}
