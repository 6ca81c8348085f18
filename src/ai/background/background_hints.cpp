/*
 * Edits a byte mask of operator hints and draws it as an overlay. apply_background_hint recognises
 * a command, brings the mask to the source size, maps view fractions to pixels, then stamps discs
 * or floods a region and counts the edit in the caller's revision. Mask bytes are 0 for no hint, 1
 * for keep and 2 for remove. render_background_hint_overlay reads the same mask but keys its
 * result by revision and geometry, not by the bytes, so a mask edit must also raise the revision
 * for the key to change.
 */
#include "ai/background/background_hints.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <string_view>
#include <utility>

#include "core/cache_key.h"

namespace qor {

namespace {

constexpr std::string_view kRefreshCommand = "refresh_background_hints";
constexpr std::string_view kClearCommand = "clear_background_hints";
constexpr std::string_view kSinglePrefix = "add_background_hint:";
constexpr std::string_view kBatchPrefix = "add_background_hint_batch:";

// `value` is the byte written into the mask, so erase is simply a brush that writes 0; `fill`
// selects the flood fill instead of the brush.
struct HintKind {
  std::uint8_t value = 0;
  bool fill = false;
};

// Erase has no fill form. An unknown token returns false and leaves `kind` as it was.
bool parse_hint_kind(std::string_view token, HintKind& kind) {
  if (token == "keep") kind = {1, false};
  else if (token == "remove") kind = {2, false};
  else if (token == "erase") kind = {0, false};
  else if (token == "keep_fill") kind = {1, true};
  else if (token == "remove_fill") kind = {2, true};
  else return false;
  return true;
}

// Every field is kept, empty ones included.
std::vector<std::string_view> split_fields(std::string_view text, char separator) {
  // An empty text gives one empty field, so the result holds at least one entry. The views point
  // into the caller's text, which must outlive them.
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A base-10 32-bit integer filling the whole field; leading white space and a
// sign are allowed.
bool parse_hint_size(std::string_view field, std::int32_t& value) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  field.remove_prefix(i);
  // std::from_chars accepts a minus but no plus, so the plus is stripped by hand. The second test
  // stops "+-5" from then being read as -5.
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && field.front() == '-') return false;
  }
  if (field.empty()) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && end == field.data() + field.size();
}

// A finite decimal number filling the whole field.
bool parse_hint_fraction(std::string_view field, double& value) {
  if (field.empty()) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // std::from_chars also reads "inf" and "nan", which isfinite turns away. Values outside 0 to 1
  // pass here and are clamped later in map_to_pixel.
  return ec == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

bool parse_hint_commit(std::string_view field, bool& commit) {
  if (field == "1" || field == "true" || field == "on") commit = true;
  else if (field == "0" || field == "false" || field == "off") commit = false;
  else return false;
  return true;
}

// "x,y" items separated by ";"; empty items are skipped, any other malformed
// item spoils the whole list.
bool parse_hint_points(std::string_view field, std::vector<std::pair<double, double>>& points) {
  // "0.1,0.2;;0.5,0.5;" gives two points. On a false return the list may still hold the items read
  // before the bad one, so the caller has to ignore it.
  points.clear();
  for (const auto item : split_fields(field, ';')) {
    if (item.empty()) continue;
    const std::size_t comma = item.find(',');
    if (comma == std::string_view::npos) return false;
    double x = 0.0, y = 0.0;
    if (!parse_hint_fraction(item.substr(0, comma), x) || !parse_hint_fraction(item.substr(comma + 1), y)) {
      return false;
    }
    points.emplace_back(x, y);
  }
  return true;
}

struct Pixel {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// Fractions 0 and 1 land on the first and last pixel of the rectangle, hence the minus 1. With
// rect.x 100 and width 50, 0 gives 100, 1 gives 149 and 0.5 gives 124.5, rounded to 125. The last
// clamp keeps the result inside the image, which must not be empty.
Pixel map_to_pixel(double fx, double fy, const BackgroundHintRect& rect, std::uint32_t width, std::uint32_t height) {
  const double px = std::lround(std::clamp(fx, 0.0, 1.0) * (static_cast<double>(rect.width) - 1.0) + rect.x);
  const double py = std::lround(std::clamp(fy, 0.0, 1.0) * (static_cast<double>(rect.height) - 1.0) + rect.y);
  return {static_cast<std::uint32_t>(std::clamp(px, 0.0, static_cast<double>(width) - 1.0)),
          static_cast<std::uint32_t>(std::clamp(py, 0.0, static_cast<double>(height) - 1.0))};
}

std::size_t stamp_brush(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, Pixel centre,
                        std::int32_t diameter, std::uint8_t value) {
  // Zero sizes must leave here, since width - 1 and height - 1 below are unsigned and would wrap
  // to a huge bound.
  if (width == 0 || height == 0 || mask.size() != static_cast<std::size_t>(width) * height) return 0;
  // The diameter is halved with integer division, so 7 gives radius 3. The smallest brush,
  // diameter 2, has radius 1 and marks a plus of five pixels. 64-bit signed values let cx - r go
  // below zero before it is cut to the image.
  const std::int64_t r = std::max<std::int64_t>(1, std::clamp(diameter, 2, 512) / 2);
  const std::int64_t cx = centre.x, cy = centre.y;
  const std::int64_t x0 = std::max<std::int64_t>(0, cx - r), x1 = std::min<std::int64_t>(cx + r, width - 1);
  const std::int64_t y0 = std::max<std::int64_t>(0, cy - r), y1 = std::min<std::int64_t>(cy + r, height - 1);
  std::size_t changed = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
      std::uint8_t& byte = mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
      // Only bytes that really change are counted; the caller uses the count to tell an
      // uncommitted stamp with no effect from a real edit.
      if (byte != value) ++changed;
      byte = value;
    }
  }
  return changed;
}

// The lower bounds are tested first so that the unsigned subtractions cannot wrap, and comparing
// offsets avoids the overflow that rect.x + rect.width could have.
bool inside(const BackgroundHintRect& rect, std::uint32_t x, std::uint32_t y) {
  return x >= rect.x && y >= rect.y && x - rect.x < rect.width && y - rect.y < rect.height;
}

// Breadth-first fill over the four direct neighbours, limited to the view rectangle. Each pixel is
// compared with the seed's colour and not with its neighbour's, so the fill cannot creep along a
// gradual gradient. Existing hints do not stop it; they are overwritten. Returns the number of
// mask bytes changed.
std::size_t flood_fill_hint(std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& rgba,
                            std::uint32_t width, std::uint32_t height, const BackgroundHintRect& rect, Pixel seed,
                            std::uint8_t value, std::int32_t tolerance) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (n == 0 || rgba.size() < n * 4 || mask.size() != n) return 0;
  if (seed.x >= width || seed.y >= height || !inside(rect, seed.x, seed.y)) return 0;
  const std::int64_t t = std::clamp(tolerance, 0, 255);
  // Alpha gets a tolerance of at least 12, so a fill with tolerance 0 asks for the exact RGB
  // colour but still accepts small alpha differences.
  const std::int64_t alpha_tolerance = std::max<std::int64_t>(12, t);
  const std::size_t seed_index = static_cast<std::size_t>(seed.y) * width + seed.x;
  const std::uint8_t* ref = rgba.data() + seed_index * 4;
  std::vector<std::uint8_t> visited(n, 0);
  std::deque<std::size_t> queue{seed_index};
  visited[seed_index] = 1;
  std::size_t changed = 0;
  const auto enqueue = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * width + x;
    if (!inside(rect, x, y) || visited[i]) return;
    // Marking at enqueue time and not at removal puts a pixel in the queue at most once, though up
    // to four neighbours may reach it.
    visited[i] = 1;
    queue.push_back(i);
  };
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    const std::uint8_t* px = rgba.data() + i * 4;
    const std::int64_t dr = px[0] - ref[0], dg = px[1] - ref[1], db = px[2] - ref[2], da = px[3] - ref[3];
    // Squared distances avoid a square root. With tolerance 10 a difference of (6, 8, 0) gives 100
    // and passes, while (6, 8, 1) gives 101 and fails. A failing pixel is not spread from, which
    // is what bounds the region.
    if (dr * dr + dg * dg + db * db > t * t || std::abs(da) > alpha_tolerance) continue;
    if (mask[i] != value) ++changed;
    mask[i] = value;
    const std::uint32_t x = static_cast<std::uint32_t>(i % width);
    const std::uint32_t y = static_cast<std::uint32_t>(i / width);
    if (x + 1 < width) enqueue(x + 1, y);
    if (x > 0) enqueue(x - 1, y);
    if (y + 1 < height) enqueue(x, y + 1);
    if (y > 0) enqueue(x, y - 1);
  }
  return changed;
}

}  // namespace

BackgroundHintRect normalize_background_hint_rect(const BackgroundHintRect& rect, std::uint32_t width,
                                                  std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const BackgroundHintRect whole{0, 0, width, height};
  if (rect.width == 0 || rect.height == 0) return whole;
  const std::uint64_t x0 = std::min(rect.x, width - 1);
  const std::uint64_t y0 = std::min(rect.y, height - 1);
  // The sum is taken in 64 bits so that a large x plus width cannot wrap. In a source 100 wide, x
  // 90 with width 20 ends at 100 and leaves a width of 10.
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, width);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, height);
  if (x0 >= x1 || y0 >= y1) return whole;
  return {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

void resample_background_hint_masks(BackgroundRemovalSettings& settings, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0) {
    settings.hint_mask_width = 0;
    settings.hint_mask_height = 0;
    settings.hint_mask.clear();
    return;
  }
  // A mask that already fits is left untouched, so repeated strokes on one source neither copy nor
  // resample it.
  if (settings.hint_mask_width == width && settings.hint_mask_height == height && settings.hint_mask.size() == n) {
    return;
  }
  const std::uint64_t w0 = settings.hint_mask_width, h0 = settings.hint_mask_height;
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(n), 0);
  // A stored mask whose byte count disagrees with its own dimensions is not read; the result is
  // then a blank mask of the new size.
  if (w0 != 0 && h0 != 0 && settings.hint_mask.size() == w0 * h0) {
    for (std::uint64_t i = 0; i < height; ++i) {
      // Picks one source row by floor division: going from 4 rows to 2 takes rows 0 and 2, going
      // from 2 to 4 takes 0, 0, 1, 1. The bytes are labels and must not be averaged, as the mean
      // of 0 and 2 would read as keep.
      const std::uint64_t row = std::min(h0 * i / height, h0 - 1);
      for (std::uint64_t j = 0; j < width; ++j) {
        const std::uint64_t column = std::min(w0 * j / width, w0 - 1);
        resized[static_cast<std::size_t>(i * width + j)] = settings.hint_mask[static_cast<std::size_t>(row * w0 + column)];
      }
    }
  }
  settings.hint_mask = std::move(resized);
  settings.hint_mask_width = width;
  settings.hint_mask_height = height;
}

bool apply_background_hint(BackgroundRemovalSettings& settings, std::uint64_t& revision,
                           const BackgroundHintRequest& request, bool* refresh_requested, std::string* error) {
  bool refresh = false;
  std::string message;
  // Each return goes through this helper, so both optional outputs are written on every path and
  // an old error text does not survive a later command.
  const auto finish = [&](bool handled) {
    if (refresh_requested != nullptr) *refresh_requested = refresh;
    if (error != nullptr) *error = message;
    return handled;
  };
  const std::string_view command = request.command;
  if (command == kRefreshCommand) {
    refresh = true;
    return finish(true);
  }
  if (command == kClearCommand) {
    // Clearing an empty mask is handled but counts as no edit, so the revision and any overlay key
    // built on it stay the same.
    const bool had_bytes = !settings.hint_mask.empty();
    settings.hint_mask_width = 0;
    settings.hint_mask_height = 0;
    settings.hint_mask.clear();
    if (had_bytes) {
      ++revision;
      refresh = true;
    }
    return finish(true);
  }
  const std::uint32_t width = request.source_width, height = request.source_height;
  if (width == 0 || height == 0) {
    message = "background hint source dimensions are empty";
    return finish(true);
  }
  const bool batch = command.starts_with(kBatchPrefix);
  if (!batch && !command.starts_with(kSinglePrefix)) return finish(false);

  // The mask is brought to one byte per source pixel before any field is read, because the stamp
  // and the fill index it with source coordinates and do nothing on another size.
  settings = normalize_background_removal_settings(std::move(settings));
  resample_background_hint_masks(settings, width, height);
  if (settings.hint_mask.size() != static_cast<std::size_t>(width) * height) {
    message = "background hint mask size mismatch";
    return finish(true);
  }
  const BackgroundHintRect rect = normalize_background_hint_rect(request.view_rect, width, height);
  // After the prefix a single hint has five fields, as in "keep:24:0.5:0.5:1": kind, size, x, y,
  // commit. A batch has three or four, as in "keep:24:0.1,0.2;0.3,0.4:1", with the points in one
  // field.
  const auto fields = split_fields(command.substr(batch ? kBatchPrefix.size() : kSinglePrefix.size()), ':');
  HintKind kind;
  std::int32_t size = 0;
  bool commit = true;

  if (!batch) {
    double fx = 0.0, fy = 0.0;
    if (fields.size() != 5 || !parse_hint_kind(fields[0], kind) || !parse_hint_size(fields[1], size) ||
        !parse_hint_fraction(fields[2], fx) || !parse_hint_fraction(fields[3], fy) ||
        !parse_hint_commit(fields[4], commit)) {
      return finish(true);
    }
    const Pixel pixel = map_to_pixel(fx, fy, rect, width, height);
    std::size_t changed = 0;
    if (kind.fill) {
      if (request.source_rgba == nullptr ||
          request.source_rgba->size() < static_cast<std::size_t>(width) * height * 4) {
        message = "background fill hint needs source RGBA pixels";
      } else {
        // For a fill the size field is not a brush size but the colour tolerance.
        changed = flood_fill_hint(settings.hint_mask, *request.source_rgba, width, height, rect, pixel, kind.value,
                                  size);
      }
    } else {
      changed = stamp_brush(settings.hint_mask, width, height, pixel, size, kind.value);
    }
    // An uncommitted hint that changed nothing is not counted. A committed one raises the revision
    // even with `changed` at 0, and only commit asks for a refresh, so a drag can send many
    // uncommitted hints and end with one committed.
    if (changed > 0 || commit) {
      ++revision;
      refresh = commit;
    }
  } else {
    std::vector<std::pair<double, double>> points;
    // Fills are refused in a batch. The commit field may be left out and then stays true, its
    // starting value.
    if (fields.size() < 3 || fields.size() > 4 || !parse_hint_kind(fields[0], kind) || kind.fill ||
        !parse_hint_size(fields[1], size) || (fields.size() == 4 && !parse_hint_commit(fields[3], commit)) ||
        !parse_hint_points(fields[2], points)) {
      return finish(true);
    }
    if (!points.empty()) {
      size = std::clamp(size, 2, 512);
      for (const auto& [fx, fy] : points) {
        stamp_brush(settings.hint_mask, width, height, map_to_pixel(fx, fy, rect, width, height), size, kind.value);
      }
      // The whole batch counts as one edit however many points it holds, and unlike a single hint
      // it counts without asking whether a byte changed.
      ++revision;
      refresh = commit;
    }
  }
  settings = normalize_background_removal_settings(std::move(settings));
  return finish(true);
}

BackgroundHintOverlay render_background_hint_overlay(const BackgroundRemovalSettings& settings, std::uint64_t revision,
                                                     std::int32_t source_width, std::int32_t source_height,
                                                     const BackgroundHintRect& view_rect) {
  const BackgroundRemovalSettings s = normalize_background_removal_settings(settings);
  const std::uint64_t mw = s.hint_mask_width, mh = s.hint_mask_height;
  if (revision == 0 || mw == 0 || mh == 0 || s.hint_mask.size() < mw * mh || source_width <= 0 ||
      source_height <= 0) {
    return {};
  }
  const auto rect = normalize_background_hint_rect(view_rect, static_cast<std::uint32_t>(source_width),
                                                   static_cast<std::uint32_t>(source_height));
  if (rect.width == 0 || rect.height == 0) return {};
  const double rw = rect.width, rh = rect.height;
  // Two limits apply. A view of 8192 x 2048 is halved by the side limit to 4096 x 1024. A view of
  // 4096 x 4096 fits the side limit but has 16,777,216 pixels, so the square root gives 0.9765625
  // and an output of 4000 x 4000.
  double scale = std::min({1.0, 4096.0 / rw, 4096.0 / rh});
  if (rw * rh > 16000000.0) scale = std::min(scale, std::sqrt(16000000.0 / (rw * rh)));
  scale = std::clamp(scale, 0.01, 1.0);
  const std::uint64_t ow = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(scale * rw)));
  const std::uint64_t oh = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(scale * rh)));
  // The lower bound of 0.01 on the scale can lift a huge view back over the pixel limit: 1,000,000
  // x 1,000,000 would become 10,000 x 10,000. Such a view gets no overlay, and nothing is
  // allocated for it.
  if (ow * oh > 16000000u) return {};

  // Each output column and row maps to one mask column and row.
  const auto mask_index = [](double position, double extent, double offset, double source, std::uint64_t count,
                             std::uint64_t out) {
    // Takes the centre of the output pixel, moves it into the source and scales it to the mask.
    // With extent 100, out 50, offset 20, source 200 and a mask of 100, position 0 gives 0.5 * 2 +
    // 20 = 21, then 10.5, so column 10. The clamp covers rounding at the far edge.
    const double v = std::floor(((position + 0.5) * extent / static_cast<double>(out) + offset) *
                                static_cast<double>(count) / std::max(1.0, source));
    return static_cast<std::uint64_t>(std::clamp(v, 0.0, static_cast<double>(count - 1)));
  };
  std::vector<std::uint64_t> columns(ow);
  // Columns are the same for each row, so they are worked out once ahead of the pixel loop.
  for (std::uint64_t k = 0; k < ow; ++k) columns[k] = mask_index(static_cast<double>(k), rw, rect.x, source_width, mw, ow);
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(ow * oh), 0u);
  bool any = false;
  for (std::uint64_t r = 0; r < oh; ++r) {
    const std::uint64_t row = mask_index(static_cast<double>(r), rh, rect.y, source_height, mh, oh);
    const std::uint8_t* mask_row = s.hint_mask.data() + row * mw;
    std::uint32_t* out = pixels->data() + r * ow;
    for (std::uint64_t k = 0; k < ow; ++k) {
      const std::uint8_t hint = mask_row[columns[k]];
      if (hint == 1) {
        out[k] = kHintOverlayKeepWord;
        any = true;
      } else if (hint == 2) {
        out[k] = kHintOverlayRemoveWord;
        any = true;
      }
    }
  }
  // A view without hints gives the empty overlay, with null pixels, instead of a fully blank
  // picture.
  if (!any) return {};
  // The mask bytes are not part of the key; at unchanged geometry the revision alone tells two
  // masks apart.
  CacheKeyFold key(fnv1a64_word(kFnv1a64SeededStart, revision));
  for (const std::uint64_t value :
       {mw, mh, static_cast<std::uint64_t>(s.hint_mask.size()),
        static_cast<std::uint64_t>(static_cast<std::int64_t>(source_width)),
        static_cast<std::uint64_t>(static_cast<std::int64_t>(source_height)), std::uint64_t{rect.x},
        std::uint64_t{rect.y}, std::uint64_t{rect.width}, std::uint64_t{rect.height}, ow, oh}) {
    key.add_word(value);
  }
  BackgroundHintOverlay overlay;
  overlay.width = static_cast<std::uint32_t>(ow);
  overlay.height = static_cast<std::uint32_t>(oh);
  overlay.key = key.value();
  overlay.pixels = std::move(pixels);
  return overlay;
}

}  // namespace qor
