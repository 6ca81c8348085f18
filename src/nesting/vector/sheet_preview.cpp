/*
 * Shifts laid-out sheets to their margins, splits those that are too long and turns the first ones
 * into preview sheets. align_sheet_placements does the shifting, and keep_sheets_within_length
 * uses it again for each sheet it starts anew. render_vector_nest_sheets annotates a copy of each
 * sheet, writes the result back into the layout and only then builds the caption and the preview,
 * so all of them describe the same sheet. Coordinates are in inches, with y running along the
 * length of the sheet.
 */
#include "nesting/vector/sheet_preview.h"

#include "core/fnv1a.h"
#include "core/numbers.h"
#include "nesting/sheet_annotations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <unordered_map>

namespace qor {
namespace {

std::uint64_t combine(std::uint64_t h, std::uint64_t v) { return fnv1a64_word(h, v); }

// Counts in ten-thousandths, so 1.25 becomes 12500 and smaller differences may vanish. The step
// through a signed integer matters, because converting a negative float straight to an unsigned
// type is undefined.
std::uint64_t scaled(float v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lroundf(v * 10000.0f)));
}

void move_rings(PolygonSetF& rings, float dx, float dy) {
  for (auto& ring : rings) {
    for (auto& p : ring) {
      p.x += dx;
      p.y += dy;
    }
  }
}

std::vector<qtui::PreviewRing> to_preview_rings(const PolygonSetF& rings) {
  std::vector<qtui::PreviewRing> out;
  out.reserve(rings.size());
  for (const auto& ring : rings) {
    qtui::PreviewRing r;
    r.reserve(ring.size());
    for (const auto& p : ring) r.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Moves all parts by one common offset, so their distances stay as they were. An empty sheet or an
// unusable sheet width gives back an unchanged copy.
NestingSheet align_sheet_placements(const NestingSheet& sheet, const JobSettings& job, float sheet_width_in) {
  NestingSheet out = sheet;
  if (out.placements.empty() || !std::isfinite(sheet_width_in) || sheet_width_in <= 0.0f) return out;

  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_x = 0.0f;
  float max_y = 0.0f;
  for (const auto& p : out.placements) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x + std::max(p.width, 0.0f));
    max_y = std::max(max_y, p.y + std::max(p.height, 0.0f));
  }
  // When every position is NaN the minimum keeps its start value, and the sheet comes back
  // unmoved.
  if (!(min_x <= max_x && min_y <= max_y)) return out;

  const float left = std::max(job.sheet_margin_left_in, 0.0f);
  const float right = std::max(job.sheet_margin_right_in, 0.0f);
  const float top = std::max(job.sheet_margin_top_in, 0.0f);
  const float bottom = std::max(job.sheet_margin_bottom_in, 0.0f);
  const float printable = std::max(0.0f, sheet_width_in - left - right);
  const float content = std::max(max_x - min_x, 0.0f);

  float x0 = left;
  // The small slack keeps content that exactly fills the printable width from counting as too wide
  // through rounding.
  if (printable + 0.0001f >= content) {
    // The right margin lies at the low end of x and the left margin at the high end. With a sheet
    // width of 24, margins of 0.5 left and 0.25 right and content 10 wide, AlignLeft starts at
    // 13.5, AlignCenter at 6.875 and AlignRight at 0.25.
    switch (job.sheet_placement_mode) {
      case SheetPlacementMode::AlignLeft: x0 = sheet_width_in - left - content; break;
      case SheetPlacementMode::AlignCenter: x0 = right + (printable - content) * 0.5f; break;
      case SheetPlacementMode::AlignRight: x0 = right; break;
      default: x0 = left; break;
    }
  }
  float dx = x0 - min_x;
  if (printable + 0.0001f < content) {
    // Render frames may hang past the sheet where their artwork does not (a
    // grouped block puts its outlines, not its frames, on the sheet): wider
    // frames must not push drawn outlines off the printable width, so the
    // move is kept where the outlines stay on it.
    float outline_min = std::numeric_limits<float>::max();
    float outline_max = std::numeric_limits<float>::lowest();
    for (const auto& p : out.placements) {
      for (const auto& ring : p.outline) {
        for (const auto& q : ring) {
          outline_min = std::min(outline_min, q.x);
          outline_max = std::max(outline_max, q.x);
        }
      }
    }
    const float lo = right;
    const float hi = sheet_width_in - left;
    // Without any outline point the minimum stays above the maximum and the move is left alone.
    // Example: a sheet 10 wide without margins, frames from 0 to 11 and outlines from 0.8 to 10.2.
    // The move of 0 is clamped to between -0.8 and -0.2, so the outlines end at 10.
    if (outline_min <= outline_max && outline_max - outline_min <= printable + 0.0001f) {
      dx = std::clamp(dx, lo - outline_min, hi - outline_max);
    }
  }
  const float dy = top - min_y;
  for (auto& p : out.placements) {
    p.x += dx;
    p.y += dy;
    move_rings(p.outline, dx, dy);
    move_rings(p.placement_polygons, dx, dy);
    move_rings(p.holes, dx, dy);
  }
  // The incoming used_length must not yet hold the bottom margin, which is added here and would
  // count twice. With margins of 0.5, content from 0 to 10 and a length of 10, the result is 11.
  out.used_length = std::max(std::max(0.0f, dy + max_y + bottom), std::max(0.0f, dy + sheet.used_length + bottom));
  return out;
}

namespace {

// Records the size of the item, not that of its frame on the sheet.
NestingUnplacedItem unplaced_from_placement(const NestingPlacement& p, std::string reason) {
  NestingUnplacedItem u;
  u.id = p.id;
  u.source_id = p.source_id;
  u.source_path = p.source_path;
  u.width = p.item_width;
  u.height = p.item_height;
  u.reason = std::move(reason);
  u.page_index = p.page_index;
  u.page_count = p.page_count;
  u.crop = p.crop;
  u.label = p.label;
  return u;
}

// The longest a sheet may be, with a hair of room for rounding.
float sheet_length_limit(const JobSettings& job) { return std::max(job.max_length_in, 0.01f) + 0.0001f; }

// Frames span from y to y + height; the extent of a set of placements.
std::pair<float, float> frame_extent(const std::vector<NestingPlacement>& placements) {
  // An empty set gives a low end above the high end, so callers pass at least one placement.
  float lo = std::numeric_limits<float>::max();
  float hi = std::numeric_limits<float>::lowest();
  for (const NestingPlacement& p : placements) {
    lo = std::min(lo, p.y);
    hi = std::max(hi, p.y + std::max(p.height, 0.0f));
  }
  return {lo, hi};
}

// Moves `rest` below the content of `sheet`, a gap below its lowest frame,
// when the sheet stays within the length; false (nothing moved) otherwise.
// Frames hold the outlines, so frames a gap apart keep the outlines apart.
bool stack_below_content(NestingSheet& sheet, std::vector<NestingPlacement>& rest, const JobSettings& job) {
  if (sheet.placements.empty() || rest.empty()) return false;
  const float limit = sheet_length_limit(job);
  const float bottom = std::max(job.sheet_margin_bottom_in, 0.0f);
  const float gap = nest_gap_in(job);
  const auto [rest_lo, rest_hi] = frame_extent(rest);
  const float below = frame_extent(sheet.placements).second + gap;
  // With content ending at 30, a gap of 0.25, a rest 5 high and a bottom margin of 0.5, the sheet
  // would end at 35.75. The check comes before any change, so after a refusal the caller can still
  // use the rest.
  if (!(below + (rest_hi - rest_lo) + bottom <= limit)) return false;
  for (NestingPlacement& p : rest) {
    // One shift for the whole group keeps the parts of the rest as far from each other as they
    // were.
    p.shift_y(below - rest_lo);
    sheet.placements.push_back(std::move(p));
  }
  rest.clear();
  sheet.used_length = std::max(sheet.used_length, frame_extent(sheet.placements).second + bottom);
  return true;
}

}  // namespace

// Goes through the sheets in order and passes on whatever ends past the limit: to the next sheet
// if it has room below its content, else to a new sheet, else to the unplaced list. The vector may
// grow and shrink during the loop, so its size is read anew each time.
void keep_sheets_within_length(NestingLayoutResult& layout, const JobSettings& job, float sheet_width_in,
                               std::size_t max_sheets) {
  const float limit = sheet_length_limit(job);
  const float top = std::max(job.sheet_margin_top_in, 0.0f);
  const float bottom = std::max(job.sheet_margin_bottom_in, 0.0f);
  std::vector<NestingSheet>& sheets = layout.sheets;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (!(sheets[i].used_length > limit)) continue;
    std::vector<NestingPlacement> keep;
    std::vector<NestingPlacement> rest;
    for (NestingPlacement& p : sheets[i].placements) {
      // Sorts each part by where it ends. With a limit of 36 and margins of 0.5, a part 35.5 high
      // needs 36.5 and fits no sheet. A part 5 high stays when it lies at y 30 and moves on when
      // it lies at y 33.
      if (top + std::max(p.height, 0.0f) + bottom > limit) {
        layout.unplaced.push_back(unplaced_from_placement(p, "taller than the maximum sheet length"));
      } else if (p.y + std::max(p.height, 0.0f) + bottom <= limit) {
        keep.push_back(std::move(p));
      } else {
        rest.push_back(std::move(p));
      }
    }
    // Erasing or inserting sheets further down invalidates this reference, so it must not be used
    // after either.
    NestingSheet& sheet = sheets[i];
    if (keep.empty()) {
      // Nothing starts the sheet any more: what is left is laid out again from its top.
      sheet.placements = std::move(rest);
      // Cleared because align_sheet_placements would otherwise carry the old, too long value into
      // the new length.
      sheet.used_length = 0.0f;
      if (sheet.placements.empty()) {
        sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        sheet = align_sheet_placements(sheet, job, sheet_width_in);
      }
      // Looks at the same index again, which now holds either the realigned sheet or the one that
      // followed the erased sheet. At index 0 the unsigned value wraps, and the loop's increment
      // brings it back to 0. A realigned sheet has a part at its top that fits, so it cannot come
      // back here for ever.
      --i;
      continue;
    }
    sheet.placements = std::move(keep);
    sheet.used_length = std::max(0.0f, frame_extent(sheet.placements).second) + bottom;
    if (rest.empty()) continue;
    // The next sheet is tried before the count limit is checked, because stacking there needs no
    // further sheet.
    if (i + 1 < sheets.size() && stack_below_content(sheets[i + 1], rest, job)) continue;
    if (sheets.size() >= std::max<std::size_t>(max_sheets, 1)) {
      const std::string reason = "sheet count limit reached (max " + std::to_string(max_sheets) + " sheets)";
      for (const NestingPlacement& p : rest) layout.unplaced.push_back(unplaced_from_placement(p, reason));
      continue;
    }
    // The parts past the end go on a sheet of their own right after this
    // one, as they lay towards each other, so they keep their gaps.
    NestingSheet next;
    next.placements = std::move(rest);
    // The new sheet is the next one the loop visits, so a rest that is itself too long is split
    // again.
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(i) + 1, align_sheet_placements(next, job, sheet_width_in));
  }
}

// The index counts from 0 and the title from 1: an empty title at index 2 starts with "Nest #3".
// The size follows only when both width and length are positive and finite.
std::string nest_sheet_title(const std::string& title, std::size_t index, const NestingSheet& sheet,
                             float sheet_width_in, DisplayUnits units) {
  std::string out = title.empty() ? std::string("Nest") : title;
  out += " #";
  out += std::to_string(index + 1);
  if (positive_finite(sheet_width_in) && positive_finite(sheet.used_length)) {
    out += "  ";
    out += format_display_size(sheet_width_in, sheet.used_length, units, 1);
  }
  return out;
}

// Covers the label, the numbering, the length and the frames with their ids. Outlines, holes and
// the exact angle are not part of it. Each text enters as one hash of its own, so "ab" with "c"
// differs from "a" with "bc". The order of the steps is part of the value.
std::uint64_t nest_sheet_content_signature(const NestingSheet& sheet) {
  std::uint64_t h = combine(kFnv1a64SeededStart, fnv1a_hash_seeded(sheet.label));
  h = combine(h, static_cast<std::uint32_t>(sheet.sheet_number));
  h = combine(h, static_cast<std::uint32_t>(sheet.sheet_count));
  h = combine(h, static_cast<std::uint64_t>(sheet.placements.size()));
  h = combine(h, scaled(sheet.used_length));
  for (const auto& p : sheet.placements) {
    h = combine(h, fnv1a_hash_seeded(p.id));
    h = combine(h, fnv1a_hash_seeded(p.source_id));
    h = combine(h, fnv1a_hash_seeded(p.source_path));
    h = combine(h, fnv1a_hash_seeded(p.label));
    for (const float v : {p.x, p.y, p.width, p.height}) h = combine(h, scaled(v));
    h = combine(h, p.rotated ? 1u : 0u);
    h = combine(h, static_cast<std::uint32_t>(p.page_index));
    h = combine(h, static_cast<std::uint32_t>(p.page_count));
  }
  return h;
}

SheetAnnotationSettings sheet_annotation_options_from_request(const NestBuildRequest& request,
                                                              bool allow_item_labels) {
  SheetAnnotationSettings out = request.annotations;
  if (!allow_item_labels) out.item_labels_enabled = false;
  return out;
}

void thumbnail_crop_for_item(qtui::PreviewSheetItem& item, const NestSource& source) {
  const std::uint32_t cx = source.crop_x_px, cy = source.crop_y_px;
  const std::uint32_t cw = source.crop_w_px, ch = source.crop_h_px;
  // A crop without area means there is none, and the item keeps the values it had.
  if (cw == 0 || ch == 0) return;
  const std::uint32_t sw = source.source_width_px, sh = source.source_height_px;
  if (qtui::preview_image_is_valid(source.thumbnail) && sw != 0 && sh != 0) {
    const double tw = source.thumbnail.width, th = source.thumbnail.height;
    const auto clampd = [](double v, double hi) { return std::clamp(v, 0.0, hi); };
    const double x0 = clampd(std::floor(cx * tw / sw), tw);
    const double y0 = clampd(std::floor(cy * th / sh), th);
    // The sum is made in double, since adding the two 32-bit values could wrap.
    const double x1 = clampd(std::ceil((static_cast<double>(cx) + cw) * tw / sw), tw);
    const double y1 = clampd(std::ceil((static_cast<double>(cy) + ch) * th / sh), th);
    // A crop that lies wholly outside the source leaves the item's crop unset.
    if (x0 < x1 && y0 < y1) {
      item.thumbnail_crop_x_px = static_cast<std::int32_t>(x0);
      item.thumbnail_crop_y_px = static_cast<std::int32_t>(y0);
      item.thumbnail_crop_w_px = static_cast<std::int32_t>(x1 - x0);
      item.thumbnail_crop_h_px = static_cast<std::int32_t>(y1 - y0);
    }
    return;
  }
  // Pixel values above the int32 range cannot name a thumbnail pixel anyway.
  const auto to_i32 = [](std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
  };
  // Without a valid thumbnail or a known source size there is no scale, so the crop stays in
  // source pixels.
  item.thumbnail_crop_x_px = to_i32(cx);
  item.thumbnail_crop_y_px = to_i32(cy);
  item.thumbnail_crop_w_px = to_i32(cw);
  item.thumbnail_crop_h_px = to_i32(ch);
}

namespace {

// The source's thumbnail and its size on the item; false when it has none.
bool take_source_thumbnail(qtui::PreviewSheetItem& item, const NestSource& source) {
  if (!qtui::preview_image_is_valid(source.thumbnail)) return false;
  item.thumbnail_image = source.thumbnail;
  item.thumbnail_width_px = source.thumbnail.width;
  item.thumbnail_height_px = source.thumbnail.height;
  return true;
}

}  // namespace

// An item whose source has no valid thumbnail is left untouched here, while
// compose_nest_sheet_preview passes on the crop even then.
void set_item_thumbnail(qtui::PreviewSheetItem& item, const NestSource& source) {
  if (take_source_thumbnail(item, source)) thumbnail_crop_for_item(item, source);
}

qtui::PreviewSheet compose_nest_sheet_preview(const NestingSheet& sheet, const std::string& id,
                                              const std::string& caption, float sheet_width_in,
                                              const std::vector<NestSource>& sources,
                                              const SheetAnnotationSettings& annotations,
                                              bool show_debug_contours) {
  // Holds pointers into sources, which must not change while the map is in use. When two sources
  // share an id, the last one wins.
  std::unordered_map<std::string, const NestSource*> by_id;
  for (const auto& s : sources) by_id[s.id] = &s;
  const auto find = [&](const std::string& key) -> const NestSource* {
    const auto it = by_id.find(key);
    return it == by_id.end() ? nullptr : it->second;
  };

  qtui::PreviewSheet out;
  out.id = id;
  out.title = caption;
  out.content_signature = nest_sheet_content_signature(sheet);
  out.raster_authoritative = false;
  // The fallbacks give the preview a positive size even when the layout has none.
  out.width_in = positive_finite(sheet_width_in) ? sheet_width_in : 23.0;
  out.height_in = positive_finite(sheet.used_length) ? sheet.used_length : 1.0;
  out.draw_item_frames = !show_debug_contours;

  for (const auto& p : sheet.placements) {
    // Placements without a positive frame are skipped, so items and placements need not match by
    // index.
    if (!(p.width > 0.0f && p.height > 0.0f)) continue;
    const NestSource* source = find(p.source_id);
    // The source id is tried first and the placement's own id second. With neither found, the item
    // lives on the placement's data alone.
    if (!source) source = find(p.id);
    qtui::PreviewSheetItem item;
    item.id = p.id.empty() ? p.source_id : p.id;
    item.source_id = p.source_id;
    item.title = (source && !source->title.empty()) ? source->title : item.id;
    item.image_path = (source && !source->path.empty()) ? source->path : p.source_path;
    if (source) take_source_thumbnail(item, *source);
    item.page_index = p.page_index;
    item.page_count = p.page_count == 0 ? 1 : p.page_count;
    item.x_in = p.x;
    item.y_in = p.y;
    item.width_in = p.width;
    item.height_in = p.height;
    item.rotated = p.rotated;
    item.rotation_degrees = p.rotation_deg;
    item.show_debug_contours = show_debug_contours;
    if (show_debug_contours) {
      item.outline = to_preview_rings(p.outline);
      item.holes = to_preview_rings(p.holes);
    }
    // The content size is the one before turning. Without a source size it is read off the frame,
    // with the sides swapped back for a turned part: a rotated frame 4 wide and 10 high gives
    // content 10 wide and 4 high.
    if (source && source->width_in > 0.0f && source->height_in > 0.0f) {
      item.content_width_in = source->width_in;
      item.content_height_in = source->height_in;
    } else {
      item.content_width_in = p.rotated ? p.height : p.width;
      item.content_height_in = p.rotated ? p.width : p.height;
    }
    if (source) thumbnail_crop_for_item(item, *source);
    out.items.push_back(std::move(item));
  }
  add_annotation_labels(out, sheet, annotations, sheet_width_in);
  return out;
}

// Appends to the labels the sheet already has, one for each annotation laid out.
void add_annotation_labels(qtui::PreviewSheet& sheet, const NestingSheet& laid_out,
                           const SheetAnnotationSettings& settings, float sheet_width_in) {
  for (const SheetAnnotationItem& a : layout_sheet_annotations(laid_out, settings, sheet_width_in)) {
    qtui::PreviewSheetLabel label;
    label.text = a.text;
    label.logo_path = a.logo_path;
    label.x_in = a.x_in;
    label.y_in = a.y_in;
    label.width_in = a.width_in;
    label.height_in = a.height_in;
    label.font_height_in = a.font_height_in;
    label.logo_height_in = a.logo_height_in;
    label.color_rgb = static_cast<std::int32_t>(a.color_rgb);
    label.font_family = a.font_family;
    label.bold = a.bold;
    label.italic = a.italic;
    label.underline = a.underline;
    label.has_logo = a.has_logo;
    sheet.labels.push_back(std::move(label));
  }
}

// Changes the layout as well as the previews: the first n sheets get their annotated form, and the
// sheets after them stay as they were.
void render_vector_nest_sheets(NestBuildResult& result, const NestBuildRequest& request, float sheet_width_in) {
  auto& sheets = result.layout.sheets;
  // At least one preview is made if there is a sheet at all. A request for 5 with 3 sheets gives
  // 3.
  const std::size_t n = std::min<std::size_t>(std::max<std::uint64_t>(request.max_preview_sheets, 1), sheets.size());
  result.preview_sheets.clear();
  result.preview_sheets.reserve(n);
  const auto start = std::chrono::steady_clock::now();
  // Item labels are off for these previews, whatever the request says.
  const SheetAnnotationSettings settings = sheet_annotation_options_from_request(request, false);
  for (std::size_t i = 0; i < n; ++i) {
    NestingSheet copy = sheets[i];
    // The count passed is that of all sheets, not only of the previewed ones, so the numbering
    // fits the whole nest.
    apply_annotations(copy, settings, sheet_width_in, request.title, static_cast<std::int32_t>(i),
                      static_cast<std::int32_t>(sheets.size()), 0.0f);
    // Only these five fields are taken back. The caption and the content signature read them, so
    // this must come before both.
    sheets[i].placements = copy.placements;
    sheets[i].used_length = copy.used_length;
    sheets[i].label = copy.label;
    sheets[i].sheet_number = copy.sheet_number;
    sheets[i].sheet_count = copy.sheet_count;
    const std::string caption = nest_sheet_title(request.title, i, sheets[i], sheet_width_in, request.units);
    const std::string id = "nest:" + request.nest_id + ":vector-sheet:" + std::to_string(i);
    // The last argument turns on the contours, which makes the preview carry outlines and holes
    // and leave out the item frames.
    result.preview_sheets.push_back(
        compose_nest_sheet_preview(sheets[i], id, caption, sheet_width_in, request.sources, settings, true));
  }
  result.stats.preview_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  result.stats.preview_sheet_count = result.preview_sheets.size();
}

}  // namespace qor
