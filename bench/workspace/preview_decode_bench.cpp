// The preview decode against whole-image decodes, and its pixel conversions
// against plain per-pixel loops, each beside its reference in the same run:
// - thumbnail and detail previews of a 12000 x 8000 RGBA PNG and of a
//   10000 x 10000 CMYK TIFF with two spot channels: time and growth of peak
//   resident memory, against decode_image_rgba / load_image and a
//   nearest-neighbour resize (aim: 8 times less memory, time within 1.3 times);
// - pixel conversion in Mpx/s for RGB, RGBA, CMYK and CMYK with white and
//   spots, against the formulas evaluated per pixel (bit-identical; aim: 2
//   times the reference on ink sources);
// - preview_image_to_rgba against a division per channel (bit-identical).
// Prints "name value unit" lines; a mismatch ends the run with status 1.
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "imaging/image_front.h"
#include "imaging/image_loader.h"
#include "imaging/png/png_io.h"
#include "support/png_fixtures.h"
#include "support/tiff_fixtures.h"

#include "../support/metric_line.h"
#include "../support/peak_memory.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qor;
using namespace qor::gui::runtime;
using Clock = std::chrono::steady_clock;

// The cost of one run. growth_mib counts from the memory resident when the run began, not from
// zero, so what the process already held is left out.
struct Measure {
  double ms = 0;
  double growth_mib = 0;
};

// One run of `op`: its time and how far it raised the peak resident memory.
Measure measure(const std::function<void()>& op) {
  // The peak is reset before the base is read; otherwise a larger run earlier in the process would
  // leave its own peak behind and be charged to this one.
  bench::reset_peak_rss();
  const std::uint64_t base = bench::current_rss_kib();
  const auto t0 = Clock::now();
  op();
  Measure m;
  // The clock is read before the peak is queried, so that query is not part of the time.
  m.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const std::uint64_t peak = bench::peak_rss_kib();
  // The values are unsigned KiB, so a peak at or below the base has to give 0 here, as the
  // subtraction would wrap round to a huge number.
  m.growth_mib = peak > base ? static_cast<double>(peak - base) / 1024.0 : 0.0;
  return m;
}

// The two ratios run in opposite directions: time is ours over the reference, so lower is better,
// while memory is the reference over ours, so higher is better. A reference growth of 100 MiB
// against 12.5 MiB gives 8. The 1e-9 floor avoids a division by zero; a run of ours with no
// measured growth therefore prints an enormous memory ratio.
void report(const std::string& name, const Measure& ours, const Measure& reference) {
  bench::print_metric((name + "_ms").c_str(), ours.ms, "ms");
  bench::print_metric((name + "_reference_ms").c_str(), reference.ms, "ms");
  bench::print_metric((name + "_time_ratio").c_str(), ours.ms / std::max(reference.ms, 1e-9), "x");
  bench::print_metric((name + "_peak_growth").c_str(), ours.growth_mib, "MiB");
  bench::print_metric((name + "_reference_peak_growth").c_str(), reference.growth_mib, "MiB");
  bench::print_metric((name + "_memory_ratio").c_str(), reference.growth_mib / std::max(ours.growth_mib, 1e-9), "x");
}

// Ends the process on the spot, also from inside a measured lambda, so callers need no error path
// after it.
void fail(const char* what) {
  std::fprintf(stderr, "preview_decode_bench: %s\n", what);
  std::exit(1);
}

// The channel layout of the TIFF: CMYK and two spots.
RasterSourceMeta meta_of(const LoadedImage& image) {
  RasterSourceMeta meta;
  meta.width = image.width;
  meta.height = image.height;
  meta.channel_count = image.channel_count;
  meta.is_cmyk = image.is_cmyk;
  meta.has_alpha = image.has_alpha;
  meta.channels = image.channels;
  return meta;
}

// Each source file is written to disk before anything is measured. Then, for each preset, the
// preview decode and its reference read the same file and aim at the same target size, which
// preview_target_size derives from that preset's limits.
void bench_decodes(const std::string& folder) {
  // Smoke runs decode images a tenth as wide and high.
  const std::uint32_t pw = bench::full_or_smoke(12000u, 1200u), ph = bench::full_or_smoke(8000u, 800u);
  const std::uint32_t ts = bench::full_or_smoke(10000u, 1000u);
  // 12000 x 8000 RGBA PNG.
  const std::string png = folder + "/large.png";
  test::PngFixture f;
  f.width = pw;
  f.height = ph;
  f.compression_level = 1;
  // Pixels are made one row at a time, since the whole image would be 12000 x 8000 x 4 bytes,
  // about 366 MiB. Colours wrap every 256 pixels and alpha runs from 128 to 255: at x = 300 red is
  // 44 and alpha is 128 + 44 = 172.
  test::write_png_fixture_streamed(png, f, [pw](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < pw; ++x) {
      std::uint8_t* p = row + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(128 + (x & 127));
    }
  });
  for (const PreviewDecodePreset& preset : {kThumbnailDecodePreset, kDetailDecodePreset}) {
    const auto [tw, th] = preview_target_size(pw, ph, preset.shorter_edge_px,
                                              static_cast<std::int64_t>(preset.pixel_budget), preset.longer_edge_px);
    // The result is destroyed inside the lambda, so it is released before the next run reads its
    // base, while the peak it caused still counts.
    const Measure ours = measure([&] {
      const auto t = decode_preview_raster(png, 0, preset.shorter_edge_px,
                                           static_cast<std::int64_t>(preset.pixel_budget), preset.longer_edge_px,
                                           preset.label);
      if (!t.ok) fail(t.error.c_str());
    });
    const Measure reference = measure([&] {
      // The full-size pixels stay alive while the small copy is made, so the reference peak
      // includes both.
      const DecodedRgbaImage whole = decode_image_rgba(png);
      const auto resized = resample_rgba_nearest(whole.pixels, whole.width, whole.height, static_cast<std::uint32_t>(tw),
                                                 static_cast<std::uint32_t>(th));
      if (resized.empty()) fail("reference resize is empty");
    });
    // The size in the metric name is fixed text and stays the same in a smoke run. The label
    // depends on the shorter edge being exactly 512; a thumbnail preset with another edge would be
    // printed as "detail".
    report(std::string("png_12000x8000_") + (preset.shorter_edge_px == 512 ? "thumbnail" : "detail"), ours, reference);
  }

  // 10000 x 10000 CMYK TIFF with two spot channels, written band by band
  // through the fixture's pattern.
  const std::string tiff = folder + "/large.tif";
  {
    // samples_per_pixel has to agree with the six ink names: four process inks, then two spots.
    // The enclosing block frees the fixture before the first measurement.
    test::TiffFixture t;
    t.width = ts;
    t.height = ts;
    t.photometric = 5;
    t.samples_per_pixel = 6;
    t.ink_names = {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Light Cyan"};
    t.rows_per_strip = 64;
    t.compression = 8;  // deflate
    test::write_tiff_fixture(tiff, t);
  }
  for (const PreviewDecodePreset& preset : {kThumbnailDecodePreset, kDetailDecodePreset}) {
    const auto [tw, th] = preview_target_size(ts, ts, preset.shorter_edge_px,
                                              static_cast<std::int64_t>(preset.pixel_budget), preset.longer_edge_px);
    const Measure ours = measure([&] {
      const auto t = decode_preview_raster(tiff, 0, preset.shorter_edge_px,
                                           static_cast<std::int64_t>(preset.pixel_budget), preset.longer_edge_px,
                                           preset.label);
      if (!t.ok) fail(t.error.c_str());
    });
    const Measure reference = measure([&] {
      const LoadedImage whole = load_image(ImageLoadRequest{tiff, 0});
      // The reference uses the same converter as the previews' pixel code, so this comparison is
      // about decoding and resizing; the colour formulas are checked separately in
      // bench_conversion.
      const PreviewPixelConverter converter(meta_of(whole));
      std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
      const std::size_t cc = whole.channel_count;
      for (std::int32_t y = 0; y < th; ++y) {
        // Samples at the centre of each target pixel. With 10000 source rows and 1000 target rows,
        // row 0 reads 0.5 x 10 = 5 and row 999 reads 9995. The min keeps the index inside the
        // image whatever the rounding does.
        const auto sy = std::min<std::uint32_t>(whole.height - 1, static_cast<std::uint32_t>((y + 0.5) * whole.height / th));
        for (std::int32_t x = 0; x < tw; ++x) {
          const auto sx = std::min<std::uint32_t>(whole.width - 1, static_cast<std::uint32_t>((x + 0.5) * whole.width / tw));
          converter.convert(whole.pixels.data() + (static_cast<std::size_t>(sy) * whole.width + sx) * cc,
                            out.data() + (static_cast<std::size_t>(y) * tw + x) * 4);
        }
      }
    });
    report(std::string("tiff_cmyk_spots_10000x10000_") + (preset.shorter_edge_px == 512 ? "thumbnail" : "detail"),
           ours, reference);
  }
}

// The formulas evaluated per pixel, every channel colour looked up again.
void reference_pixel(const RasterSourceMeta& meta, const std::uint8_t* s, std::uint8_t* out) {
  const std::size_t n = meta.channel_count;
  // Without inks the samples are taken as colour directly: three or more give red, green and blue,
  // a single one is repeated as grey, and with two the second goes to green and the first to red
  // and blue.
  if (!meta.is_cmyk) {
    out[0] = s[0];
    out[1] = n >= 3 ? s[1] : n == 2 ? s[1] : s[0];
    out[2] = n >= 3 ? s[2] : s[0];
    // The first matching channel wins: an alpha channel if the image has alpha, otherwise a white
    // channel. With neither, the pixel is opaque, so the "rgb" layout's fourth sample is ignored.
    int alpha = -1;
    for (const auto& c : meta.channels) {
      if (c.sample_index < n && ((meta.has_alpha && c.role == ImageChannelRole::alpha) ||
                                 (!meta.has_alpha && c.role == ImageChannelRole::white))) {
        alpha = c.sample_index;
        break;
      }
    }
    out[3] = alpha >= 0 ? s[alpha] : 255;
    return;
  }
  // Starts from white paper and lets each ink take away its share of light. Cyan 128 alone lowers
  // red by 255 x 128 / 255 to 127. Black 128 on top brings red to -1, which is clamped to 0 only
  // at the end, and green and blue to 127.
  double rgb[3] = {255.0, 255.0, 255.0};
  int spot = 0;
  bool any = false;
  int white = -1;
  for (const auto& c : meta.channels) {
    // A channel that points past the pixel's samples is dropped before anything else, so it
    // neither counts as white nor uses up a spot number.
    if (c.sample_index >= n) continue;
    // White is only remembered here; the switch then skips it by its default case, so it neither
    // tints the colour nor sets `any`.
    if (c.role == ImageChannelRole::white && white < 0) white = c.sample_index;
    std::array<std::uint8_t, 3> ink{};
    switch (c.role) {
      case ImageChannelRole::cyan: ink = {0, 255, 255}; break;
      case ImageChannelRole::magenta: ink = {255, 0, 255}; break;
      case ImageChannelRole::yellow: ink = {255, 255, 0}; break;
      case ImageChannelRole::black: ink = {0, 0, 0}; break;
      // The spot number counts spots in channel order, so the two spots of "cmyk_white_spots" get
      // 0 and 1. The converter must number them the same way for the outputs to match.
      case ImageChannelRole::spot: ink = channel_color_for_name(c, spot++); break;
      default: continue;
    }
    const std::uint8_t v = s[c.sample_index];
    any = any || v != 0;
    const double u = v / 255.0;
    for (int k = 0; k < 3; ++k) rgb[k] -= (255.0 - ink[static_cast<std::size_t>(k)]) * u;
  }
  for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::clamp(std::round(rgb[k]), 0.0, 255.0));
  // A pixel is transparent only if a white channel exists, its sample is 0 and no ink is printed.
  // Plain CMYK with all samples 0 is therefore opaque white.
  out[3] = white >= 0 && s[white] == 0 && !any ? 0 : 255;
}

// Builds a channel layout without a file. Any name other than "rgb" and "rgba" yields CMYK, so a
// mistyped name is not reported.
RasterSourceMeta layout(const char* name) {
  const auto ch = [](ImageChannelRole role, const char* label, std::uint8_t i) { return ImageChannel{role, label, i}; };
  RasterSourceMeta meta;
  const std::string kind = name;
  if (kind == "rgb" || kind == "rgba") {
    // Both layouts use four bytes per pixel; for "rgb" only three of them are described by a
    // channel, so the count cannot be taken from the list as it is for inks.
    meta.channel_count = 4;
    meta.has_alpha = kind == "rgba";
    meta.channels = {ch(ImageChannelRole::none, "Red", 0), ch(ImageChannelRole::none, "Green", 1),
                     ch(ImageChannelRole::none, "Blue", 2)};
    if (meta.has_alpha) meta.channels.push_back(ch(ImageChannelRole::alpha, "Alpha", 3));
    return meta;
  }
  meta.is_cmyk = true;
  meta.channels = {ch(ImageChannelRole::cyan, "Cyan", 0), ch(ImageChannelRole::magenta, "Magenta", 1),
                   ch(ImageChannelRole::yellow, "Yellow", 2), ch(ImageChannelRole::black, "Black", 3)};
  if (kind == "cmyk_white_spots") {
    meta.channels.push_back(ch(ImageChannelRole::white, "White", 4));
    meta.channels.push_back(ch(ImageChannelRole::spot, "Orange", 5));
    meta.channels.push_back(ch(ImageChannelRole::spot, "PANTONE 877 C", 6));
  }
  meta.channel_count = static_cast<std::uint16_t>(meta.channels.size());
  return meta;
}

// Pixels per millisecond divided by 1000 is megapixels per second: 4,000,000 pixels in 20 ms give
// 4000 / 20 = 200.
double mpx_per_s(std::size_t pixels, double ms) { return static_cast<double>(pixels) / 1e3 / std::max(ms, 1e-9); }

void bench_conversion() {
  const std::size_t kPixels = bench::full_or_smoke<std::size_t>(4'000'000, 40'000);
  const int runs = bench::full_or_smoke(3, 1);
  for (const char* name : {"rgb", "rgba", "cmyk", "cmyk_white_spots"}) {
    const RasterSourceMeta meta = layout(name);
    const std::size_t n = meta.channel_count;
    std::vector<std::uint8_t> samples(kPixels * n);
    // The fixed seed restarts for each layout, so runs are repeatable. About a third of the
    // samples are forced to 0, because zero ink and zero white decide the transparent case in
    // reference_pixel.
    std::uint32_t seed = 7;
    for (auto& v : samples) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>((seed >> 24) % 3 == 0 ? 0 : seed >> 16);
    }
    std::vector<std::uint8_t> ours(kPixels * 4);
    std::vector<std::uint8_t> reference(kPixels * 4);
    double best_ours = 1e30;
    double best_reference = 1e30;
    for (int run = 0; run < runs; ++run) {
      auto t0 = Clock::now();
      // The converter is built inside the timed part, so whatever it prepares in advance counts
      // against its own time.
      const PreviewPixelConverter converter(meta);
      for (std::size_t i = 0; i < kPixels; ++i) converter.convert(samples.data() + i * n, ours.data() + i * 4);
      best_ours = std::min(best_ours, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      for (std::size_t i = 0; i < kPixels; ++i) reference_pixel(meta, samples.data() + i * n, reference.data() + i * 4);
      best_reference = std::min(best_reference, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // Equality is exact: one byte off by one ends the run before this layout's figures are
    // printed.
    if (ours != reference) fail("pixel conversion differs from the reference");
    const std::string base = std::string("convert_") + name;
    bench::print_metric((base + "_mpx_s").c_str(), mpx_per_s(kPixels, best_ours), "Mpx/s");
    bench::print_metric((base + "_reference_mpx_s").c_str(), mpx_per_s(kPixels, best_reference), "Mpx/s");
    bench::print_metric((base + "_speedup").c_str(), best_reference / std::max(best_ours, 1e-9), "x");
  }
}

void bench_unpremultiply() {
  const std::int32_t kSide = bench::full_or_smoke(2000, 200);
  const int runs = bench::full_or_smoke(3, 1);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(kSide) * kSide);
  std::uint32_t seed = 11;
  for (auto& w : words) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t a = seed >> 24;
    // Scales a colour byte by alpha and rounds down, which keeps every colour at or below its
    // alpha as premultiplied pixels require. A byte of 200 at alpha 128 becomes 25600 / 255 = 100.
    const auto c = [&](int shift) { return ((seed >> shift) & 0xFF) * a / 255; };
    w = a << 24 | c(0) << 16 | c(8) << 8 | c(16);
  }
  // The image gets its own copy of the words, as the reference loop below still reads the original
  // vector.
  const qtui::PreviewImage image =
      make_preview_image(std::make_shared<const std::vector<std::uint32_t>>(words), kSide, kSide);
  double best_ours = 1e30;
  double best_reference = 1e30;
  std::vector<std::uint8_t> ours;
  std::vector<std::uint8_t> reference(words.size() * 4);
  for (int run = 0; run < runs; ++run) {
    auto t0 = Clock::now();
    ours = preview_image_to_rgba(image);
    best_ours = std::min(best_ours, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint32_t w = words[i];
      const std::uint32_t a = w >> 24;
      std::uint8_t* out = reference.data() + i * 4;
      // Zero alpha has to be handled before the division by it, and gives four zero bytes.
      if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t c = (w >> (16 - 8 * k)) & 0xFF;
        // Adding a / 2 rounds to the nearest value. The 100 at alpha 128 from above gives (64 +
        // 25500) / 128 = 199, not the initial 200, since the earlier rounding lost a little. The
        // cap at 255 matters only for a colour above its alpha, which the words built here do not
        // contain.
        out[k] = static_cast<std::uint8_t>(std::min(255u, (a / 2 + c * 255) / a));
      }
      out[3] = static_cast<std::uint8_t>(a);
    }
    best_reference = std::min(best_reference, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  if (ours != reference) fail("unpremultiplied pixels differ from the reference");
  bench::print_metric("to_rgba_ms", best_ours, "ms");
  bench::print_metric("to_rgba_reference_ms", best_reference, "ms");
  bench::print_metric("to_rgba_speedup", best_reference / std::max(best_ours, 1e-9), "x");
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at. With --pixels-only no folder is made and no large file
  // is written.
  const bool decodes = !(argc > 1 && std::string(argv[1]) == "--pixels-only");
  // The pixel checks come first, so a mismatch ends the run before the large images are written
  // and decoded.
  bench_conversion();
  bench_unpremultiply();
  if (decodes) {
    const std::string folder = bench::make_bench_folder("preview_decode_bench");
    bench_decodes(folder);
    std::filesystem::remove_all(folder);
  }
  return 0;
}
