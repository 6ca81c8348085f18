/*
 * Turns a raster source into a small packed preview by taking one source pixel per target pixel,
 * and finds the ink that such sampling steps over. A decode fixes the target size first and then
 * reads bands of rows; each sampled row goes through the pixel converter, the alpha scanner and
 * the packer before the next one. The converter carries tables built from the source's metadata,
 * so one serves a whole decode. The missed-ink search relies on the same sample positions and the
 * same alpha rule as the decode, and the two must change together.
 */
#include "gui/runtime/workspace/previews/preview_decode.h"

#include "core/file_paths.h"
#include "core/logger.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "imaging/png/png_damage.h"
#include "imaging/png/png_io.h"
#include "settings/output_channels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

namespace qor::gui::runtime {
namespace {

using Clock = std::chrono::steady_clock;
using Rgb = std::array<std::uint8_t, 3>;

constexpr std::uint8_t kRoleWhite = 4;
constexpr std::uint8_t kRoleAlpha = 6;

// The spot palette by ordinal, for names no rule knows.
constexpr std::array<Rgb, 10> kSpotPalette{{{255, 128, 0},
                                            {0, 225, 35},
                                            {25, 60, 255},
                                            {255, 35, 35},
                                            {255, 255, 0},
                                            {0, 255, 255},
                                            {255, 0, 255},
                                            {115, 230, 255},
                                            {255, 120, 220},
                                            {145, 65, 255}}};

// Round half away from zero, within 0..255. The fraction is taken exactly, so
// a value just below .5 never rounds up.
std::uint8_t round_to_byte(double value) {
  // Clamping first keeps the cast in range, and at 255.0 the fraction is zero, so the sum cannot
  // reach 256. 254.5 gives 254 + 1 = 255.
  const double clamped = std::min(255.0, std::max(0.0, value));
  const int whole = static_cast<int>(clamped);
  return static_cast<std::uint8_t>(whole + static_cast<int>(clamped - whole >= 0.5));
}

// The sample index of the first channel with the role when it lies within
// the pixel's samples, else -1.
int sample_of_role(const RasterSourceMeta& meta, std::uint8_t role) {
  const int index = find_channel_index_by_role(meta, role);
  // The bound lets the converter index a pixel's samples with the result unchecked; -1 tells it
  // there is no such sample.
  return index >= 0 && static_cast<std::size_t>(index) < meta.channel_count ? index : -1;
}

// Channels with any other role are left out of the converter's ink sum.
bool is_ink_role(ImageChannelRole role) {
  switch (role) {
    case ImageChannelRole::cyan:
    case ImageChannelRole::magenta:
    case ImageChannelRole::yellow:
    case ImageChannelRole::black:
    case ImageChannelRole::spot:
      return true;
    default:
      return false;
  }
}

// The role decides for the four process inks, whatever the channel is called. A spot goes by its
// name and then by its ordinal.
Rgb ink_color(const ImageChannel& channel, int spot_ordinal) {
  switch (channel.role) {
    case ImageChannelRole::cyan:
      return {0, 255, 255};
    case ImageChannelRole::magenta:
      return {255, 0, 255};
    case ImageChannelRole::yellow:
      return {255, 255, 0};
    case ImageChannelRole::black:
      return {0, 0, 0};
    default:
      return channel_color_for_name(channel, spot_ordinal);
  }
}

// Alpha statistics gathered row by row, as they are produced.
class AlphaScanner {
 public:
  AlphaScanner(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}

  // Rows must come in rising y, because max_y_ simply takes the latest row with a visible pixel.
  // Alphas 0, 128, 255, 0 give first 1 and last 2, one partial and one soft pixel, and set
  // transparent_.
  void add_row(std::int32_t y, const std::uint8_t* rgba) {
    std::int32_t first = -1;
    std::int32_t last = -1;
    for (std::int32_t x = 0; x < width_; ++x) {
      const std::uint8_t a = rgba[static_cast<std::size_t>(x) * 4 + 3];
      if (a == 255) {
        if (first < 0) first = x;
        last = x;
        continue;
      }
      transparent_ = true;
      if (a == 0) continue;
      // Alphas 1 to 14 and 241 to 254 are partial but not soft: they count as visible in the
      // percentage without raising its soft share.
      if (a >= 15 && a <= 240) ++soft_;
      ++partial_;
      if (first < 0) first = x;
      last = x;
    }
    // A row with nothing visible must not touch the box.
    if (first < 0) return;
    min_x_ = std::min(min_x_, first);
    max_x_ = std::max(max_x_, last);
    min_y_ = std::min(min_y_, y);
    max_y_ = y;
  }

  // Fully opaque pixels are counted apart, so the loop above stays short.
  void count_opaque(std::uint64_t opaque) { opaque_ += opaque; }

  // The percentage is taken over visible pixels only, and needs count_opaque to have been fed for
  // each row. With 30 opaque and 10 partial pixels, 4 of them soft, it is 4 * 100 / 40 = 10.
  PreviewAlphaScan result() const {
    PreviewAlphaScan scan;
    scan.any_transparent = transparent_;
    scan.any_soft = soft_ != 0;
    const std::uint64_t visible = opaque_ + partial_;
    scan.soft_percent = visible == 0 ? 0.0f
                                     : static_cast<float>(static_cast<double>(soft_) * 100.0 /
                                                          static_cast<double>(visible));
    // max_x_ stays -1 until a visible pixel is seen, so a fully clear picture gets no box.
    if (max_x_ >= 0) {
      const PixelRect box{static_cast<std::uint32_t>(min_x_), static_cast<std::uint32_t>(min_y_),
                          static_cast<std::uint32_t>(max_x_ - min_x_ + 1),
                          static_cast<std::uint32_t>(max_y_ - min_y_ + 1)};
      // A box as large as the picture is not set either: there is no margin to trim.
      if (box[2] != static_cast<std::uint32_t>(width_) || box[3] != static_cast<std::uint32_t>(height_)) {
        scan.box = box;
      }
    }
    return scan;
  }

 private:
  std::int32_t width_;
  std::int32_t height_;
  bool transparent_ = false;
  std::uint64_t soft_ = 0;
  std::uint64_t opaque_ = 0;   // alpha 255
  std::uint64_t partial_ = 0;  // alpha from 1 to 254
  // The extremes start reversed, so the first visible row replaces all four.
  std::int32_t min_x_ = std::numeric_limits<std::int32_t>::max();
  std::int32_t max_x_ = -1;
  std::int32_t min_y_ = std::numeric_limits<std::int32_t>::max();
  std::int32_t max_y_ = -1;
};

// Scans one row and counts its fully opaque pixels.
void scan_row(AlphaScanner& scanner, std::int32_t y, const std::uint8_t* rgba, std::int32_t width) {
  scanner.add_row(y, rgba);
  // This must run on the same row as add_row, which leaves opaque pixels out of its counts;
  // without it soft_percent would lose most of its base.
  std::uint64_t opaque = 0;
  for (std::int32_t x = 0; x < width; ++x) opaque += rgba[static_cast<std::size_t>(x) * 4 + 3] == 255 ? 1 : 0;
  scanner.count_opaque(opaque);
}

// Packs straight RGBA into words of premultiplied colour with alpha in the top byte, then red,
// green and blue. Adding 127 before the division rounds to nearest: (255, 128, 0) at alpha 128
// gives 128, 64 and 0, so the word is 0x80804000.
void pack_row(const std::uint8_t* p, std::int32_t width, std::uint32_t* out) {
  for (std::int32_t x = 0; x < width; ++x, p += 4) {
    const std::uint32_t a = p[3];
    out[x] = a << 24 | ((p[0] * a + 127) / 255) << 16 | ((p[1] * a + 127) / 255) << 8 | ((p[2] * a + 127) / 255);
  }
}

std::int64_t ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Carries a position from a scale of `target` steps to one of `source` steps, rounding down. The
// 64-bit product keeps large sizes from wrapping, and target must be positive. Position 3 of 400
// on a scale of 1000 is 7.5, so 7 here and 8 from ceil_div_scaled.
std::uint32_t floor_div_scaled(std::uint64_t value, std::uint32_t source, std::int32_t target) {
  return static_cast<std::uint32_t>(value * source / static_cast<std::uint64_t>(target));
}

// Used for the far edge of a range, so that a partly covered step is included.
std::uint32_t ceil_div_scaled(std::uint64_t value, std::uint32_t source, std::int32_t target) {
  const std::uint64_t t = static_cast<std::uint64_t>(target);
  return static_cast<std::uint32_t>((value * source + t - 1) / t);
}

}  // namespace

// Each limit can only shrink the factor left by the one before, and a limit of zero or less is
// off. For 4000x2000 with limits 512, 131072 and 256, the short side gives 1024x512, the pixel
// limit halves that to 512x256, and the long side halves it again to 256x128.
std::pair<std::int32_t, std::int32_t> preview_target_size(std::uint32_t width, std::uint32_t height,
                                                          std::int64_t short_side_limit, std::int64_t pixel_limit,
                                                          std::int64_t long_side_limit) {
  if (width == 0 || height == 0) return {0, 0};
  const double w = width;
  const double h = height;
  const double shorter = std::min(w, h);
  const double longer = std::max(w, h);
  double f = 1.0;
  if (short_side_limit > 0 && static_cast<double>(short_side_limit) < shorter) {
    f = static_cast<double>(short_side_limit) / shorter;
  }
  if (pixel_limit > 0 && w * f * (h * f) > static_cast<double>(pixel_limit)) {
    // The square root spreads the cut in area evenly over both sides, which keeps the proportions.
    f *= std::sqrt(static_cast<double>(pixel_limit) / (w * f * (h * f)));
  }
  if (long_side_limit > 0 && longer * f > static_cast<double>(long_side_limit)) {
    f *= static_cast<double>(long_side_limit) / (longer * f);
  }
  // A side never falls to zero: 10000x1 with a long side limit of 512 becomes 512x1, though 0.0512
  // rounds to 0. This floor and the rounding can carry the area slightly past pixel_limit.
  const auto side = [f](double length) {
    const double scaled = std::round(length * f);
    return static_cast<std::int32_t>(std::clamp(scaled, 1.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  };
  return {side(w), side(h)};
}

std::int32_t preview_long_side_limit(std::int32_t short_side_limit) {
  if (short_side_limit <= 0) return 512;
  // Long, thin sources may be four times as long as the short limit, within 512 to 4096: 100 gives
  // 512, 300 gives 1200 and 2000 gives 4096. The 64-bit factor keeps the product from overflowing.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(4LL * short_side_limit, 512, 4096));
}

// Keeps only ASCII letters and digits, in lower case, so "Light Cyan" and "light-cyan" both become
// "lightcyan". Bytes above 127 are dropped, so a name written wholly in another script ends up
// empty and matches none of the name rules.
std::string normalize_channel_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') {
      out.push_back(static_cast<char>(u - 'A' + 'a'));
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

std::array<std::uint8_t, 3> channel_color_for_name(const ImageChannel& channel, int spot_ordinal) {
  const std::string name = normalize_channel_name(channel.name);
  const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  // The order of these tests matters, since the first match wins. The light inks must come before
  // the plain ones because "lightcyan" also contains "cyan", and "bluegreen" is green because
  // green is asked first. One- and two-letter names must match whole, or nearly any name would hit
  // them.
  if (has("lightcyan") || has("ltcyan") || name == "lc") return {115, 230, 255};
  if (has("lightmagenta") || has("ltmagenta") || name == "lm") return {255, 120, 220};
  if (has("orange") || name == "o") return {255, 128, 0};
  if (has("green") || name == "g") return {0, 225, 35};
  if (has("blue") || name == "b") return {25, 60, 255};
  if (has("red") || name == "r") return {255, 35, 35};
  if (has("cyan") || name == "c") return {0, 255, 255};
  if (has("magenta") || name == "m") return {255, 0, 255};
  if (has("yellow") || name == "y") return {255, 255, 0};
  if (has("purple") || has("violet")) return {145, 65, 255};
  if (has("gray") || has("grey")) return {128, 128, 128};
  if (has("black") || name == "k") return {0, 0, 0};
  // Unknown names take distinct palette colours by ordinal; a negative ordinal or one past the
  // palette falls through to grey.
  if (spot_ordinal >= 0 && spot_ordinal < static_cast<int>(kSpotPalette.size())) {
    return kSpotPalette[static_cast<std::size_t>(spot_ordinal)];
  }
  return {128, 128, 128};
}

PreviewPixelConverter::PreviewPixelConverter(const RasterSourceMeta& meta)
    : count_(meta.channel_count), ink_(meta.is_cmyk) {
  if (ink_) {
    int spot_ordinal = 0;
    for (const auto& channel : meta.channels) {
      // Skipping samples outside the pixel here lets convert and alpha index without checks. A
      // skipped spot does not use up an ordinal.
      if (channel.sample_index >= count_ || !is_ink_role(channel.role)) continue;
      const bool spot = channel.role == ImageChannelRole::spot;
      const Rgb color = ink_color(channel, spot ? spot_ordinal : 0);
      if (spot) ++spot_ordinal;
      Ink ink;
      ink.sample = channel.sample_index;
      for (std::size_t c = 0; c < 3; ++c) {
        const double take = 255.0 - color[c];
        // The table holds how much red, green and blue each ink value takes from white. Orange
        // (255, 128, 0) takes (0, 127, 255) at full strength, so at value 51, a fifth, it takes 0,
        // 25.4 and 51.
        for (int v = 0; v < 256; ++v) ink.deficit[static_cast<std::size_t>(v)][c] = take * (v / 255.0);
      }
      inks_.push_back(ink);
    }
    // White is kept apart from the inks: it darkens nothing and only helps decide whether a pixel
    // is clear.
    white_ = sample_of_role(meta, kRoleWhite);
    return;
  }
  if (meta.has_alpha) {
    alpha_ = sample_of_role(meta, kRoleAlpha);
  } else {
    // Without declared alpha, a white channel serves as the opacity; with neither sample found,
    // alpha_ is -1 and each pixel is opaque.
    alpha_ = sample_of_role(meta, kRoleWhite);
  }
}

// Writes one pixel of straight, not premultiplied, RGBA. With no samples per pixel it leaves rgba
// as it was.
void PreviewPixelConverter::convert(const std::uint8_t* s, std::uint8_t* rgba) const {
  if (count_ == 0) return;
  if (!ink_) {
    rgba[0] = s[0];
    if (count_ >= 3) {
      rgba[1] = s[1];
      rgba[2] = s[2];
    } else if (count_ == 2) {
      rgba[1] = s[1];
      rgba[2] = s[0];
    } else {
      rgba[1] = rgba[2] = s[0];
    }
    rgba[3] = alpha_ >= 0 ? s[alpha_] : 255;
    return;
  }
  // Inks are subtracted from white paper. Full cyan with yellow at 51 leaves (0, 255, 204).
  // Overlapping inks may push a component below zero, as full cyan and full black do to red, and
  // round_to_byte brings it back to 0.
  double r = 255.0;
  double g = 255.0;
  double b = 255.0;
  std::uint32_t any = 0;
  // Without branches: a term of 0.0 leaves a component exactly as it was.
  for (const Ink& ink : inks_) {
    const std::uint8_t v = s[ink.sample];
    // The OR is non-zero as soon as one ink is, which replaces a test per ink.
    any |= v;
    const auto& take = ink.deficit[v];
    r -= take[0];
    g -= take[1];
    b -= take[2];
  }
  rgba[0] = round_to_byte(r);
  rgba[1] = round_to_byte(g);
  rgba[2] = round_to_byte(b);
  // A pixel is clear only when a white sample exists and is zero and no ink is laid down. Without
  // a white channel, blank paper stays opaque.
  rgba[3] = white_ >= 0 && s[white_] == 0 && any == 0 ? 0 : 255;
}

// Gives the alpha that convert would write for a pixel with samples, but skips the colour sums and
// stops at the first ink found. A change to the rule in one must be made in the other.
std::uint8_t PreviewPixelConverter::alpha(const std::uint8_t* s) const {
  if (count_ == 0) return 0;
  if (!ink_) return alpha_ >= 0 ? s[alpha_] : 255;
  if (white_ < 0 || s[white_] != 0) return 255;
  for (const Ink& ink : inks_) {
    if (s[ink.sample] != 0) return 255;
  }
  return 0;
}

// Builds the converter, with its 256-entry table per ink, on every call, so a loop over pixels
// should hold a converter of its own.
void raster_pixel_to_rgba(const RasterSourceMeta& meta, const std::uint8_t* samples, std::uint8_t* rgba) {
  PreviewPixelConverter(meta).convert(samples, rgba);
}

PreviewAlphaScan scan_preview_alpha(const std::vector<std::uint8_t>& rgba, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // A buffer too short for the stated size gives an empty result instead of a read past its end;
  // surplus bytes are ignored.
  if (rgba.size() < row * static_cast<std::size_t>(height)) return {};
  AlphaScanner scanner(width, height);
  for (std::int32_t y = 0; y < height; ++y) scan_row(scanner, y, rgba.data() + row * static_cast<std::size_t>(y), width);
  return scanner.result();
}

namespace {

// The decode of an opened source; `start` and `opened` time the open.
RuntimeThumbnailPreview decode_opened(RasterSource& source, const std::string& path, std::int64_t short_side_limit,
                                      std::int64_t pixel_limit, std::int64_t long_side_limit,
                                      const std::string& label, Clock::time_point start, Clock::time_point opened) {
  // Declared outside the try so that the handlers below can still return it through fail, label
  // included.
  RuntimeThumbnailPreview out;
  out.label = label;
  const auto fail = [&](std::string error) {
    out.ok = false;
    out.error = std::move(error);
    // Emptying the image keeps a late failure from handing over a half-built picture.
    out.image = qtui::PreviewImage{};
    return out;
  };
  try {
    const RasterSourceMeta& meta = source.meta();
    const std::uint32_t W = meta.width;
    const std::uint32_t H = meta.height;
    // Samples are one byte each, so the channel count is also the distance between pixels.
    const std::size_t bpp = meta.channel_count;
    if (W == 0 || H == 0 || bpp == 0) return fail("invalid raster source metadata");
    const auto [tw, th] = preview_target_size(W, H, short_side_limit, pixel_limit, long_side_limit);
    if (tw <= 0 || th <= 0) return fail("invalid " + label + " target dimensions");
    const std::uint64_t target_pixels = static_cast<std::uint64_t>(tw) * static_cast<std::uint64_t>(th);
    // The division by 8 leaves room for the later byte counts of four per pixel to be formed
    // without wrapping.
    if (target_pixels == 0 || target_pixels > std::numeric_limits<std::size_t>::max() / 8) {
      return fail(label + " target is too large");
    }
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(W) * bpp;
    if (row_bytes == 0) return fail("raster row payload is empty");
    // As many rows as fit the band, but at least one, so a row larger than kPreviewBandBytes is
    // still read, and never more than the source has.
    const std::uint32_t rows_per_read = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(kPreviewBandBytes / row_bytes, 1, H));

    // Sample positions: source column and row of each target pixel centre.
    std::vector<std::size_t> column_offset(static_cast<std::size_t>(tw));
    for (std::int32_t x = 0; x < tw; ++x) {
      // With W 1000 and tw 400 the columns are 1, 3, 6, 8 and so on: (0.5 * 2.5) is 1.25, (1.5 *
      // 2.5) is 3.75. The minimum guards the last column, and the offsets are stored in bytes to
      // spare the inner loop a multiplication.
      const auto sx = static_cast<std::uint32_t>(std::floor((x + 0.5) * W / tw));
      column_offset[static_cast<std::size_t>(x)] = static_cast<std::size_t>(std::min(W - 1, sx)) * bpp;
    }
    std::vector<std::uint32_t> source_row(static_cast<std::size_t>(th));
    for (std::int32_t y = 0; y < th; ++y) {
      const auto sy = static_cast<std::uint32_t>(std::floor((y + 0.5) * H / th));
      source_row[static_cast<std::size_t>(y)] = std::min(H - 1, sy);
    }

    // Each row is converted, scanned for alpha and packed at once, so the
    // target exists only as the finished words.
    const PreviewPixelConverter converter(meta);
    auto words = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(target_pixels));
    std::vector<std::uint8_t> rgba_row(static_cast<std::size_t>(tw) * 4, 0);
    AlphaScanner scanner(tw, th);
    std::vector<std::uint8_t> band;
    std::uint64_t bands = 0;
    std::chrono::nanoseconds read_time{0};
    std::chrono::nanoseconds convert_time{0};
    for (std::int32_t y = 0; y < th;) {
      // Each band starts at a row that is needed and ends at the last needed row within reach.
      // With H 1000, th 400 and 8 rows per read, the first band is rows 1 to 8 and serves targets
      // 0 to 3; the next starts at row 11, so rows 9 and 10 are never read.
      const std::uint32_t s0 = source_row[static_cast<std::size_t>(y)];
      const std::uint32_t chunk = std::min(rows_per_read, H - s0);
      std::int32_t last = y;
      while (last + 1 < th && source_row[static_cast<std::size_t>(last) + 1] <= s0 + chunk - 1) ++last;
      const std::uint32_t rows = source_row[static_cast<std::size_t>(last)] - s0 + 1;
      const Clock::time_point read_start = Clock::now();
      std::string read_error;
      if (!source.read_rows(s0, rows, band, &read_error)) {
        return fail(read_error.empty() ? std::string("raster row read failed") : read_error);
      }
      // Checked before src is formed, since a read may report success and still deliver too
      // little.
      if (band.size() < static_cast<std::uint64_t>(rows) * row_bytes) return fail("raster row payload is truncated");
      const Clock::time_point read_end = Clock::now();
      read_time += read_end - read_start;
      for (std::int32_t yy = y; yy <= last; ++yy) {
        const std::uint8_t* src =
            band.data() + static_cast<std::size_t>(source_row[static_cast<std::size_t>(yy)] - s0) * row_bytes;
        std::uint8_t* px = rgba_row.data();
        // Each pixel's four bytes are overwritten, so the one row buffer can be reused; the
        // scanner then gets its rows in rising order, as it requires.
        for (std::int32_t x = 0; x < tw; ++x, px += 4) converter.convert(src + column_offset[static_cast<std::size_t>(x)], px);
        scan_row(scanner, yy, rgba_row.data(), tw);
        pack_row(rgba_row.data(), tw, words->data() + static_cast<std::size_t>(yy) * static_cast<std::size_t>(tw));
      }
      convert_time += Clock::now() - read_end;
      ++bands;
      y = last + 1;
    }

    // Alpha, with the box of visible pixels taken back to source pixels.
    const PreviewAlphaScan scan = scanner.result();
    // A declared alpha or white channel counts as transparency even when each sampled pixel came
    // out opaque.
    out.has_transparency =
        meta.has_alpha || find_channel_index_by_role(meta, kRoleWhite) >= 0 || scan.any_transparent;
    // For PDF pages the soft alpha figures and the content box keep their defaults.
    if (meta.kind != ImageSourceKind::pdf_page) {
      out.has_soft_alpha = scan.any_soft;
      out.soft_alpha_percent = scan.soft_percent;
      if (scan.box[2] != 0 && scan.box[3] != 0) {
        // Near edges round down and far edges up, so the source box never cuts into a sampled
        // pixel. With W 1000 and tw 400, a box at 3 of width 5 runs from 7.5 to 20, giving x0 7
        // and width 13. Ink that no sample hit can still lie outside it.
        const std::uint32_t x0 = std::min(W, floor_div_scaled(scan.box[0], W, tw));
        const std::uint32_t y0 = std::min(H, floor_div_scaled(scan.box[1], H, th));
        const std::uint32_t x1 = std::min(W, ceil_div_scaled(std::uint64_t{scan.box[0]} + scan.box[2], W, tw));
        const std::uint32_t y1 = std::min(H, ceil_div_scaled(std::uint64_t{scan.box[1]} + scan.box[3], H, th));
        if (x0 < x1 && y0 < y1) out.content_box = {x0, y0, x1 - x0, y1 - y0};
      }
    }

    // Pack.
    out.image = make_preview_image(std::move(words), tw, th);
    out.image.reserved_key = meta.source_path;
    out.image.reserved_page = meta.page_index;
    out.image.reserved_count = meta.page_count == 0 ? 1 : meta.page_count;
    out.decoded_width = static_cast<std::uint32_t>(tw);
    out.decoded_height = static_cast<std::uint32_t>(th);
    out.scaled = static_cast<std::uint32_t>(tw) != W || static_cast<std::uint32_t>(th) != H;
    out.source_pixels = static_cast<std::int64_t>(W) * H;
    out.decoded_pixels = static_cast<std::int64_t>(target_pixels);
    out.ok = qtui::preview_image_is_valid(out.image);
    if (!out.ok) {
      out.error = label + " image surface is invalid";
      out.image = qtui::PreviewImage{};
    }

    const Clock::time_point end = Clock::now();
    const std::int64_t total_ms = ms_between(start, end);
    // Band times are summed in nanoseconds and cut to milliseconds once: 20 bands of 0.6 ms give
    // 12, where cutting each would give 0.
    const std::int64_t read_ms = std::chrono::duration_cast<std::chrono::milliseconds>(read_time).count();
    const std::int64_t convert_ms = std::chrono::duration_cast<std::chrono::milliseconds>(convert_time).count();
    out.total_ms = static_cast<std::int32_t>(total_ms);
    out.decode_ms = static_cast<std::int32_t>(read_ms);
    out.scale_ms = static_cast<std::int32_t>(convert_ms);
    // Only slow decodes or those of many bands are traced, so ordinary previews do not fill the
    // log.
    if (total_ms > 149 || read_ms > 74 || bands > 16) {
      const RasterSourceReadStats stats = source.read_stats();
      append_runtime_trace_line(
          "event=preview_decode_breakdown label=" + label + " total_ms=" + std::to_string(total_ms) +
          " open_ms=" + std::to_string(ms_between(start, opened)) + " read_sample_ms=" + std::to_string(read_ms) +
          " convert_ms=" + std::to_string(convert_ms) + " bands=" + std::to_string(bands) +
          " row_reads=" + std::to_string(stats.row_reads) + " full_decodes=" + std::to_string(stats.full_decodes) +
          " native_rows=" + (source.native_row_reads() ? "1" : "0") + " source=" + std::to_string(W) + "x" +
          std::to_string(H) + " target=" + std::to_string(tw) + "x" + std::to_string(th) +
          " file=" + file_name_utf8(path));
    }
    return out;
  } catch (const std::exception& e) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: ", label, " decode failed for ", path, ": ", e.what());
    return fail(e.what());
  } catch (...) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: ", label, " decode failed for ", path, ": unknown error");
    return fail("unknown error");
  }
}

}  // namespace

RuntimeThumbnailPreview decode_preview_from_source(RasterSource& source, const std::string& path,
                                                   std::int64_t short_side_limit, std::int64_t pixel_limit,
                                                   std::int64_t long_side_limit, const std::string& label) {
  // The source is already open, so one instant serves as both times and open_ms is 0. The PNG
  // damage check of decode_preview_raster is not made on this path.
  const Clock::time_point now = Clock::now();
  return decode_opened(source, path, short_side_limit, pixel_limit, long_side_limit,
                       label.empty() ? std::string("preview") : label, now, now);
}

RuntimeThumbnailPreview decode_preview_raster(const std::string& path, std::uint32_t page,
                                              std::int64_t short_side_limit, std::int64_t pixel_limit,
                                              std::int64_t long_side_limit, const std::string& label_in) {
  const Clock::time_point start = Clock::now();
  const std::string label = label_in.empty() ? std::string("preview") : label_in;
  // decode_opened turns its own exceptions into results; these handlers are for the opening and
  // the PNG check.
  try {
    const std::shared_ptr<RasterSource> source =
        open_raster_source(ImageLoadRequest{path, static_cast<std::int32_t>(page)});
    if (!source) {
      RuntimeThumbnailPreview out;
      out.label = label;
      out.error = "cannot open raster source";
      return out;
    }
    RuntimeThumbnailPreview out =
        decode_opened(*source, path, short_side_limit, pixel_limit, long_side_limit, label, start, Clock::now());
    // A preview reads only the rows it samples: a PNG cut short after the
    // last of them, or damaged past its rows, would look sound here and fail
    // the RIP half way. Its whole data is checked, and the damage named.
    if (is_png_path(path)) {
      // Only text with this prefix fails the preview; any other answer leaves the decode's result
      // standing. The damage also replaces an error the decode itself reported.
      if (std::string damage = png_damage_text(path); damage.starts_with("damaged PNG")) {
        out.ok = false;
        out.error = std::move(damage);
        out.image = qtui::PreviewImage{};
      }
    }
    return out;
  } catch (const std::exception& e) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: ", label, " decode failed for ", path, ": ", e.what());
    RuntimeThumbnailPreview out;
    out.label = label;
    out.error = e.what();
    return out;
  } catch (...) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: ", label, " decode failed for ", path, ": unknown error");
    RuntimeThumbnailPreview out;
    out.label = label;
    out.error = "unknown error";
    return out;
  }
}

// Lists, as y * tw + x, the preview pixels whose source area holds ink but whose own sample is
// clear, such as those under a hairline. tw and th must be the size the preview was decoded to, or
// the sample positions will not match it.
PreviewMissedInk find_preview_missed_ink(const std::string& path, std::uint32_t page, std::int32_t tw,
                                         std::int32_t th) {
  PreviewMissedInk out;
  try {
    const std::shared_ptr<RasterSource> source =
        open_raster_source(ImageLoadRequest{path, static_cast<std::int32_t>(page)});
    if (!source) {
      out.error = "cannot open raster source";
      return out;
    }
    const RasterSourceMeta& meta = source->meta();
    const std::uint32_t W = meta.width;
    const std::uint32_t H = meta.height;
    const std::size_t bpp = meta.channel_count;
    if (W == 0 || H == 0 || bpp == 0) {
      out.error = "invalid raster source metadata";
      return out;
    }
    if (tw <= 0 || th <= 0) {
      out.error = "invalid preview size";
      return out;
    }
    const PreviewPixelConverter converter(meta);
    out.ok = true;
    const auto w = static_cast<std::uint32_t>(tw);
    const auto h = static_cast<std::uint32_t>(th);
    // These cases succeed with an empty list. A preview at least as large as the source in both
    // directions skips no source pixel.
    if (converter.opaque() || meta.kind == ImageSourceKind::pdf_page || (w >= W && h >= H)) return out;

    // Per preview pixel: bit 0, ink under its area; bit 1, its sample has ink.
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint32_t> first_column(W);
    std::vector<std::uint32_t> last_column(W);
    for (std::uint32_t sx = 0; sx < W; ++sx) {
      // The helpers run the other way here, from source columns to preview columns, so w takes the
      // `source` place and W the `target` place. With W 1000 and w 400, source column 2 covers 0.8
      // to 1.2 and so touches preview columns 0 and 1.
      first_column[sx] = floor_div_scaled(sx, w, static_cast<std::int32_t>(W));
      last_column[sx] = std::min(w, ceil_div_scaled(std::uint64_t{sx} + 1, w, static_cast<std::int32_t>(W))) - 1;
    }
    std::vector<std::uint32_t> sample_column(w);
    for (std::uint32_t x = 0; x < w; ++x) {
      // The same centre formula as in decode_opened; if the two drift apart, pixels are reported
      // that the preview does show.
      sample_column[x] = std::min(W - 1, static_cast<std::uint32_t>(std::floor((x + 0.5) * W / tw)));
    }
    std::vector<std::int64_t> sampled_by(H, -1);  // the preview row a source row is the sample of
    for (std::uint32_t y = 0; y < h; ++y) {
      sampled_by[std::min(H - 1, static_cast<std::uint32_t>(std::floor((y + 0.5) * H / th)))] = y;
    }
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(W) * bpp;
    const std::uint32_t rows_per_read =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kPreviewBandBytes / row_bytes, 1, H));
    std::vector<std::uint8_t> band;
    std::vector<std::uint8_t> inked(w);
    // Unlike the decode, this reads all the rows, because the ink sought lies between the sampled
    // ones.
    for (std::uint32_t s0 = 0; s0 < H; s0 += rows_per_read) {
      const std::uint32_t rows = std::min(rows_per_read, H - s0);
      std::string read_error;
      if (!source->read_rows(s0, rows, band, &read_error)) {
        // A fresh result is returned because out.ok is already true by now.
        return {false, read_error.empty() ? std::string("raster row read failed") : read_error, {}};
      }
      if (band.size() < rows * row_bytes) return {false, "raster row payload is truncated", {}};
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t sy = s0 + r;
        const std::uint8_t* src = band.data() + static_cast<std::size_t>(r) * row_bytes;
        // Holds the preview columns touched by this one source row, so it starts empty each time.
        std::fill(inked.begin(), inked.end(), std::uint8_t{0});
        bool any = false;
        for (std::uint32_t sx = 0; sx < W; ++sx) {
          // Any alpha above zero counts as ink, even 1.
          if (converter.alpha(src + static_cast<std::size_t>(sx) * bpp) == 0) continue;
          any = true;
          for (std::uint32_t x = first_column[sx]; x <= last_column[sx]; ++x) inked[x] = 1;
        }
        if (any) {
          // A source row lying across two preview rows marks both: with H 1000 and h 400, row 2
          // marks rows 0 and 1.
          const std::uint32_t y0 = floor_div_scaled(sy, h, static_cast<std::int32_t>(H));
          const std::uint32_t y1 = std::min(h, ceil_div_scaled(std::uint64_t{sy} + 1, h, static_cast<std::int32_t>(H)));
          for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = marks.data() + static_cast<std::size_t>(y) * w;
            // Several source rows share a preview row, so bits are added and never overwritten.
            for (std::uint32_t x = 0; x < w; ++x) row[x] |= inked[x];
          }
        }
        // Source rows that no preview row samples hold -1 and can only set bit 0.
        if (const std::int64_t y = sampled_by[sy]; y >= 0) {
          std::uint8_t* row = marks.data() + static_cast<std::size_t>(y) * w;
          for (std::uint32_t x = 0; x < w; ++x) {
            if (converter.alpha(src + static_cast<std::size_t>(sample_column[x]) * bpp) != 0) row[x] |= 2;
          }
        }
      }
    }
    for (std::size_t i = 0; i < marks.size(); ++i) {
      // A mark of 3 means the sample shows the ink. If only source column 2 is inked, with W 1000
      // and w 400, preview columns 0 and 1 sample columns 1 and 3, find them clear, and are both
      // listed.
      if (marks[i] == 1) out.pixels.push_back(static_cast<std::uint32_t>(i));
    }
    return out;
  } catch (const std::exception& e) {
    return {false, e.what(), {}};
  } catch (...) {
    return {false, "unknown error", {}};
  }
}

}  // namespace qor::gui::runtime
