// Composition of a 22 x 40 inch sheet of 30 PNG items at 300 dpi into strips
// of 1024 rows, without and with ICC conversion, beside the cost of decoding
// the same PNGs once: a composition that reads every source once cannot be
// cheaper than that floor. The same sheet with captions above and below every
// item and both sheet labels shows what the labels cost (their text is drawn
// again in every strip it meets).
// Prints "name value unit" lines.
#include "imaging/image_loader.h"
#include "imaging/png/png_io.h"
#include "nesting/sheet_annotations.h"
#include "rip/compose/strip_compositor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "../support/smoke.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDpi = 300;
constexpr float kSheetW = 22.0f;
const float kSheetH = qor::bench::full_or_smoke<float>(40.0f, 7.0f);
// The grid has to fit the sheet: the fifth column ends at 0.2 + 4 * 4.4 + 4 = 21.8 of 22 inches,
// the sixth row at 0.2 + 5 * 6.6 + 6 = 39.2 of 40. The single smoke item ends at 6.2 of 7 inches.
const int kColumns = qor::bench::full_or_smoke<int>(5, 1);
const int kRows = qor::bench::full_or_smoke<int>(6, 1);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path bench_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_compose_bench_XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // afterwards the pattern holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return fs::path(pattern);
}

// Artwork-like RGBA: gradients, a transparent margin and a soft alpha edge.
std::string write_item(const fs::path& dir, int index, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // The index shifts red and blue, with wrap-around at 256, so that the items differ in
      // content and not just in name.
      p[0] = static_cast<std::uint8_t>((x * 255) / w + index * 17);
      p[1] = static_cast<std::uint8_t>((y * 255) / h);
      p[2] = static_cast<std::uint8_t>(((x + y) / 7 + index * 29) & 255);
      // Distance in pixels to the nearest side, 0 on the outermost ring. Alpha is 0 up to distance
      // 19, then climbs in steps of 16 from 0 at distance 20 to 240 at 35, and is 255 from 36 on.
      const std::uint32_t edge = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
      p[3] = edge < 20 ? 0 : edge < 36 ? static_cast<std::uint8_t>((edge - 20) * 16) : 255;
    }
  }
  const std::string path = (dir / ("item" + std::to_string(index) + ".png")).string();
  std::string error;
  if (!qor::write_png_rgba(path, w, h, static_cast<float>(kDpi), rgba, &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  return path;
}

// Composes the whole sheet strip by strip and returns the seconds spent. A null icc leaves the
// compositor without ICC settings. The checksum is added to, not reset, so one total runs through
// all the calls.
double compose_sheet(const qor::NestingSheet& sheet, const qor::IccSettings* icc, std::uint64_t& checksum,
                     const qor::SheetAnnotationSettings& annotations = {}) {
  qor::StripCompositorConfig config;
  config.sheet_width_in = kSheetW;
  config.sheet_height_in = sheet.used_length;
  config.annotations = annotations;
  config.dpi = kDpi;
  config.white_ink_limit_enabled = true;
  qor::StripCompositor compositor(config);
  compositor.set_sheet(sheet);
  if (icc) compositor.set_icc_settings(*icc);
  // Timing starts after the compositor has its sheet and ICC settings, so the cost of those setup
  // calls is left out.
  const auto start = Clock::now();
  const std::uint32_t rows = static_cast<std::uint32_t>(sheet.used_length * kDpi);
  // A 40 inch sheet has 12000 rows: 11 strips of 1024 and a last one of 736, which std::min cuts
  // to size.
  for (std::uint32_t y = 0; y < rows; y += 1024) {
    const qor::ComposedStrip strip = compositor.compose_strip(y, std::min<std::uint32_t>(1024, rows - y));
    for (const auto& plane : strip.planes) {
      // Reading one value in 4093 makes use of the composed planes while adding little to the time
      // measured, since this loop runs inside the timed span.
      for (std::size_t i = 0; i < plane.size(); i += 4093) checksum += plane[i];
    }
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  const fs::path dir = bench_dir();
  // Items of 4 x 6 inches in a 4.4 x 6.6 inch grid; sources a little smaller
  // than their placed size, so every dot is resampled.
  qor::NestingSheet sheet;
  std::vector<std::string> paths;
  for (int i = 0; i < kColumns * kRows; ++i) {
    // Widths are 1100, 1150 or 1200 and heights 1700 to 1775, against a placed size of 1200 x 1800
    // dots. The height is therefore scaled for each item, even where the width already matches.
    const std::uint32_t w = 1100 + static_cast<std::uint32_t>(i % 3) * 50;
    const std::uint32_t h = 1700 + static_cast<std::uint32_t>(i % 4) * 25;
    paths.push_back(write_item(dir, i, w, h));
    qor::NestingPlacement p;
    p.source_path = paths.back();
    p.x = 0.2f + 4.4f * static_cast<float>(i % kColumns);
    p.y = 0.2f + 6.6f * static_cast<float>(i / kColumns);
    p.width = 4.0f;
    p.height = 6.0f;
    sheet.placements.push_back(p);
  }
  // No nesting runs here, so the length is set by hand. compose_sheet takes both the sheet height
  // and the row count from it; left unset, it would not describe the placements above.
  sheet.used_length = kSheetH;

  std::uint64_t checksum = 0;
  const auto decode_start = Clock::now();
  for (const std::string& path : paths) {
    // One image is held at a time and released before the next load, so the floor does not include
    // keeping the whole set in memory.
    const qor::LoadedImage image = qor::load_image({path, 0});
    checksum += image.pixels.size();
  }
  const double decode_s = seconds_since(decode_start);

  const double plain_s = compose_sheet(sheet, nullptr, checksum);
  qor::SheetAnnotationSettings labels;
  labels.item_labels_enabled = true;
  labels.sheet_label_enabled = true;
  // The labels go onto a copy, because the ICC run and the per-row ratio below still need the
  // plain sheet and its length.
  qor::NestingSheet labelled = sheet;
  qor::apply_annotations(labelled, labels, kSheetW, "Bench", 0, 1, 0.2f);
  // The same label settings go to apply_annotations, which prepares the sheet, and to the
  // compositor's configuration.
  const double labelled_s = compose_sheet(labelled, nullptr, checksum, labels);
  qor::IccSettings icc;
  icc.enabled = true;
  icc.output_profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const bool have_profile = fs::exists(icc.output_profile);
  const double icc_s = have_profile ? compose_sheet(sheet, &icc, checksum) : 0.0;

  // At full size this is 6600 * 12000 = 79.2 million dots, the basis of both rates.
  const double dots = static_cast<double>(kSheetW * kDpi) * (kSheetH * kDpi);
  std::printf("compose_decode_floor_30_png %.3f s\n", decode_s);
  std::printf("compose_sheet_no_icc %.3f s\n", plain_s);
  std::printf("compose_sheet_no_icc_vs_decode %.2f x\n", plain_s / decode_s);
  std::printf("compose_sheet_no_icc_rate %.1f Mdots/s\n", dots / plain_s / 1e6);
  std::printf("compose_sheet_labelled %.3f s\n", labelled_s);
  std::printf("compose_sheet_labelled_length %.2f in\n", labelled.used_length);
  std::printf("compose_sheet_labelled_vs_plain %.2f x\n", labelled_s / plain_s);
  // Takes the sheet's extra length out of the ratio: if labels stretched 40 inches to 44 and the
  // time rose by 10 percent, this would print 1.00.
  std::printf("compose_sheet_labelled_vs_plain_per_row %.2f x\n",
              labelled_s / plain_s * sheet.used_length / labelled.used_length);
  if (have_profile) {
    std::printf("compose_sheet_icc %.3f s\n", icc_s);
    std::printf("compose_sheet_icc_vs_decode %.2f x\n", icc_s / decode_s);
    std::printf("compose_sheet_icc_rate %.1f Mdots/s\n", dots / icc_s / 1e6);
  } else {
    std::printf("compose_sheet_icc skipped (no %s)\n", icc.output_profile.c_str());
  }
  // Printing the sum keeps the decoded and composed data in use. Its value also depends on whether
  // the ICC run took place.
  std::printf("compose_checksum %llu -\n", static_cast<unsigned long long>(checksum));
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
