/*
 * Builds the PNG images that the benchmark cases read when the user supplies no folder. A workload
 * name selects a fixed list of sizes, seeds and density flags, and each image is computed from
 * those values alone, so repeated runs measure the same pixels. Images are rendered and written
 * one at a time, with cancel checks around the rendering. Failure is returned as false with a text
 * for the caller, who also removes partly written output.
 */
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "imaging/png/png_io.h"
#include "rip/stream/rip_autotune.h"

namespace qor {
namespace {

bool workload_cancelled(const RipPerformanceAutotuneCallbacks& callbacks) {
  return callbacks.cancel_requested && callbacks.cancel_requested();
}

void workload_log_line(const RipPerformanceAutotuneCallbacks& callbacks, const std::string& line) {
  if (callbacks.log_line) callbacks.log_line(line);
}

// Values outside the byte range saturate instead of wrapping: 300 becomes 255, not 44.
std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void add_synthetic_workload_file(std::vector<SyntheticWorkloadFile>& files, const std::string& name,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t seed, bool dense) {
  files.push_back(SyntheticWorkloadFile{name, width, height, 300.0, seed, dense});
}

// "synthetic_large" gives 3 panels and "synthetic_small" gives 13 small images. Every other name
// gives the 10 small images plus one panel, so the list is not empty even for an unknown name.
std::vector<SyntheticWorkloadFile> synthetic_workload_files(const std::string& workload) {
  std::vector<SyntheticWorkloadFile> small;
  add_synthetic_workload_file(small, "small_alpha_edges_01.png", 840, 1180, 1, false);
  add_synthetic_workload_file(small, "small_alpha_edges_02.png", 960, 1320, 2, false);
  add_synthetic_workload_file(small, "small_dense_cmyk_03.png", 1180, 840, 3, true);
  add_synthetic_workload_file(small, "small_soft_white_04.png", 1020, 1020, 4, false);
  add_synthetic_workload_file(small, "small_thin_lines_05.png", 720, 1260, 5, false);
  add_synthetic_workload_file(small, "small_dense_cmyk_06.png", 1260, 900, 6, true);
  add_synthetic_workload_file(small, "small_alpha_edges_07.png", 900, 1200, 7, false);
  add_synthetic_workload_file(small, "small_soft_white_08.png", 1080, 780, 8, false);
  add_synthetic_workload_file(small, "small_thin_lines_09.png", 780, 1080, 9, false);
  add_synthetic_workload_file(small, "small_dense_cmyk_10.png", 1320, 960, 10, true);
  std::vector<SyntheticWorkloadFile> out;
  if (workload == "synthetic_large") {
    // Panel names give inches at 300 dpi: 6900 / 300 = 23 and 5400 / 300 = 18.
    add_synthetic_workload_file(out, "panel_23x18_dense.png", 6900, 5400, 101, true);
    add_synthetic_workload_file(out, "panel_23x30_alpha.png", 6900, 9000, 102, false);
    add_synthetic_workload_file(out, "panel_23x40_dense.png", 6900, 12000, 103, true);
    return out;
  }
  out = small;
  if (workload == "synthetic_small") {
    add_synthetic_workload_file(out, "small_alpha_edges_11.png", 900, 1350, 11, false);
    add_synthetic_workload_file(out, "small_dense_cmyk_12.png", 1440, 840, 12, true);
    add_synthetic_workload_file(out, "small_soft_white_13.png", 840, 1440, 13, false);
    return out;
  }
  add_synthetic_workload_file(out, "panel_23x18_dense.png", 6900, 5400, 101, true);
  return out;
}

// Later steps overwrite earlier ones, so the order of the alpha and color blocks is part of the
// pattern. Changing it, or any constant, changes the pixels and makes new timings incomparable
// with old ones.
void render_synthetic_workload_image(const SyntheticWorkloadFile& file, std::vector<std::uint8_t>& rgba) {
  const std::uint32_t W = file.width, H = file.height, S = file.seed;
  // The cast makes the product size_t from the start. The largest panel, 6900 x 12000, needs
  // 331,200,000 bytes.
  rgba.assign(static_cast<std::size_t>(W) * H * 4u, 0);
  // The lower limit of 1 keeps the divisions below valid for tiny images.
  const std::int64_t rx = std::max<std::int64_t>(1, static_cast<std::int64_t>(W / 2.15));
  const std::int64_t ry = std::max<std::int64_t>(1, static_cast<std::int64_t>(H / 2.25));
  const std::int64_t cx = W / 2, cy = H / 2;
  const std::uint32_t h0 = S ^ 0x9E3779B9u;
  std::size_t o = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    const std::int64_t dyv = static_cast<std::int64_t>(y) - cy;
    // Squared distance in integer units where 1024 is the edge of the ellipse. The row part is
    // computed once per row and added to the column part for each pixel.
    const std::int64_t gy = (dyv * dyv * 1024) / (ry * ry);
    const std::uint32_t g0 = (y * 255u) / std::max<std::uint32_t>(1, H - 1);
    for (std::uint32_t x = 0; x < W; ++x, o += 4) {
      // Mixes the seed with x / 8 and y / 8, so all pixels of an 8 x 8 block share one value.
      // Unsigned wraparound is intended and well defined.
      const std::uint32_t h1 = h0 ^ ((x / 8) + 0x7F4A7C15u + (h0 << 6) + (h0 >> 2));
      const std::uint32_t h2 = h1 ^ ((y / 8) + 0x94D049BBu + (h1 << 6) + (h1 >> 2));
      std::uint32_t h = h2 ^ (h2 >> 16);
      h *= 0x7FEB352Du;
      h ^= h >> 15;
      h *= 0x846CA68Bu;
      h ^= h >> 16;

      const std::int64_t dxv = static_cast<std::int64_t>(x) - cx;
      const std::int64_t gx = (dxv * dxv * 1024) / (rx * rx);
      const std::int32_t e = static_cast<std::int32_t>(gx + gy);
      // Cells of 37 x 53 pixels step through five values diagonally; value 0 gets its own alpha
      // and color below.
      const std::uint32_t band = ((x / 37) + (y / 53) + S) % 5;
      // Lines two pixels wide, every 97 columns and 89 rows, shifted by the seed. With seed 1 the
      // first vertical line covers x = 80 and 81, since 80 + 17 = 97.
      const bool line = ((x + 17 * S) % 97 < 2) || ((y + 23 * S) % 89 < 2);
      const bool checker = (((x >> 6) ^ (y >> 6) ^ S) & 1u) != 0;

      std::int32_t a;
      if (file.dense) {
        // Dense images have no fully transparent pixel: lines lower alpha to 210 and scattered 171
        // x 113 cells lower it to 120, even over a line.
        a = 255;
        if (line) a = 210;
        if ((S + x / 171 + y / 113) % 11 == 0) a = 120;
      } else {
        // For width 840 the radius is 390. On the center row, x = 809 gives 1018 and is inside
        // with alpha 230, while x = 810 gives exactly 1024 and is outside.
        a = e < 1024 ? 230 : 0;
        if (band == 0) a = std::max(a, 190);
        if (line) a = 255;
        if ((h & 63u) == 0) a = 140;
        const std::int32_t d = std::abs(e - 1024);
        // Fades out past the edge of the ellipse: e = 1100 gives d = 76 and at least 84. Taking
        // the maximum leaves the 230 inside untouched.
        if (d < 80) a = std::max(a, 160 - d);
      }

      std::int32_t r = static_cast<std::int32_t>((x * 255u) / std::max<std::uint32_t>(1, W - 1));
      std::int32_t g = static_cast<std::int32_t>(g0);
      const std::uint32_t sum = x + y + 41u * S;
      // The seed offset can push b past 255, so the final clamp matters: with seed 103 at 6900 x
      // 12000 the last pixel starts at 311.
      std::int32_t b = static_cast<std::int32_t>((static_cast<std::uint64_t>(sum) * 255u) /
                                                 std::max<std::uint64_t>(1, static_cast<std::uint64_t>(W) + H - 2));
      if (checker) {
        r = 255 - r / 2;
        g = g / 2 + static_cast<std::int32_t>(h & 63u);
        b = 255 - b / 3;
      }
      if (band == 0) {
        g = static_cast<std::int32_t>((h >> 8) & 127u);
        r = 255;
      }
      if (line) {
        r = 20;
        g = static_cast<std::int32_t>(((h >> 12) & 63u) + 20);
        b = 20;
      }
      // Near-white patches come last and so cover lines and bands, with alpha raised to at least
      // 235.
      if ((S + x / 210) % 7 == 0 && (S + y / 180) % 5 == 0) {
        r = g = b = 245;
        a = std::max(a, 235);
      }
      rgba[o] = clamp_byte(r);
      rgba[o + 1] = clamp_byte(g);
      rgba[o + 2] = clamp_byte(b);
      rgba[o + 3] = clamp_byte(a);
    }
  }
}

// error may be null. When it is left empty, the caller shows a general message instead.
bool generate_synthetic_workload(const RipPerformanceAutotuneRequest& request,
                                 const std::filesystem::path& source_dir,
                                 const RipPerformanceAutotuneCallbacks& callbacks, std::string* error) {
  const auto files = synthetic_workload_files(request.workload);
  if (files.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(source_dir, ec);
  // create_directories reports no error for a folder that already exists, so the outcome is judged
  // by ec and a directory check.
  if (ec || !std::filesystem::is_directory(source_dir, ec)) {
    if (error) *error = "Cannot create synthetic workload folder.";
    return false;
  }
  workload_log_line(callbacks, "Generating repeatable synthetic PNG workload...");
  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& f = files[i];
    if (workload_cancelled(callbacks)) {
      if (error) *error = "Autotune cancelled.";
      return false;
    }
    workload_log_line(callbacks, "source " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + f.name + " " +
                            std::to_string(f.width) + "x" + std::to_string(f.height) + " @300dpi");
    // Declared inside the loop so that each image's memory is freed before the next is rendered.
    std::vector<std::uint8_t> pixels;
    render_synthetic_workload_image(f, pixels);
    // Rendering a large panel takes a while, so a cancel made meanwhile is honored before the PNG
    // is encoded and written.
    if (workload_cancelled(callbacks)) {
      if (error) *error = "Autotune cancelled.";
      return false;
    }
    std::string why;
    if (!write_png_rgba((source_dir / f.name).string(), f.width, f.height, 300.0f, pixels, &why)) {
      if (error) *error = "Synthetic PNG generation failed: " + why;
      return false;
    }
  }
  workload_log_line(callbacks, "Synthetic workload is ready.");
  return true;
}

}  // namespace qor
