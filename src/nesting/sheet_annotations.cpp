/*
 * Makes room on a nested sheet for its label and item captions, then works out the boxes in which
 * they are drawn. apply_annotations moves placements down and lengthens the sheet;
 * layout_sheet_annotations reads those positions and that length, so it has to run afterwards,
 * with the same settings and width. Both take line heights, bands and caption spans from the same
 * small helpers, which keeps the drawn boxes in line with the room reserved for them. The helpers
 * turn unusable numbers into defaults or 0, so the layout steps need not check those settings
 * again.
 */
#include "nesting/sheet_annotations.h"

#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

namespace qor {
namespace {

constexpr float kDefaultSheetWidthIn = 23.0f;
// Limits how often one placement is moved past a blocker, so the search ends whatever the sizes
// are.
constexpr int kCaptionPassTries = 256;

float sheet_width_or_default(float sheet_width_in) {
  return std::isfinite(sheet_width_in) && sheet_width_in > 0.0f ? sheet_width_in : kDefaultSheetWidthIn;
}

// Offsets and margins: negative counts 0, and so does anything not finite.
float non_negative(float value) { return std::isfinite(value) ? std::max(value, 0.0f) : 0.0f; }

// The match is exact: any text other than "top", "bottom" or "both" places nothing, even when the
// label is enabled.
bool places_top(const std::string& placement) { return placement == "top" || placement == "both"; }
bool places_bottom(const std::string& placement) { return placement == "bottom" || placement == "both"; }

bool captions_above(const SheetAnnotationSettings& s) {
  return s.item_labels_enabled && places_top(s.item_label_placement);
}
bool captions_below(const SheetAnnotationSettings& s) {
  return s.item_labels_enabled && places_bottom(s.item_label_placement);
}

// The band height and the drawn item both ask this, so room for a logo is reserved exactly when
// has_logo is set.
bool logo_drawn(const SheetAnnotationSettings& s) {
  return s.sheet_label_logo_enabled && !s.sheet_label_logo_path.empty();
}

// Infinity gives the fallback, not the upper bound.
float clamp_height(float value, float fallback) {
  return std::isfinite(value) ? std::clamp(value, 0.01f, 10.0f) : fallback;
}

float lowest_item_bottom(const NestingSheet& sheet) {
  float bottom = 0.0f;
  for (const NestingPlacement& p : sheet.placements) bottom = std::max(bottom, p.y + std::max(p.height, 0.0f));
  return bottom;
}

// "Nest" for none or several placements, else the only placement's caption.
std::string derived_sheet_label(const NestingSheet& sheet) {
  if (sheet.placements.size() == 1) return placement_caption_text(sheet.placements.front());
  return "Nest";
}

// Fills in only the style shared by captions and sheet labels; the caller sets kind, text and
// geometry.
SheetAnnotationItem styled_item(const SheetAnnotationSettings& s) {
  SheetAnnotationItem item;
  item.color_rgb = s.label_color_rgb;
  item.font_family = s.label_font_family;
  item.bold = s.label_bold;
  item.italic = s.label_italic;
  item.underline = s.label_underline;
  return item;
}

}  // namespace

float clamp_label_font_height(float height_in) { return clamp_height(height_in, 0.25f); }

float clamp_label_logo_height(float height_in) { return clamp_height(height_in, 0.35f); }

float caption_line_height(const SheetAnnotationSettings& s) {
  return std::max(1.35f * clamp_label_font_height(s.item_label_font_height_in), 0.01f);
}

float caption_band(const SheetAnnotationSettings& s) {
  return caption_line_height(s) + non_negative(s.item_label_offset_in);
}

// A font height of 0.2 gives a text line of 0.27; a drawn logo of 0.35 raises the band to 0.35.
float sheet_label_band_height(const SheetAnnotationSettings& s) {
  float height = std::max(1.35f * clamp_label_font_height(s.sheet_label_font_height_in), 0.01f);
  if (logo_drawn(s)) height = std::max(height, clamp_label_logo_height(s.sheet_label_logo_height_in));
  return height;
}

float sheet_label_band(const SheetAnnotationSettings& s) {
  return sheet_label_band_height(s) + non_negative(s.sheet_label_offset_in);
}

// The cap of 0.45 leaves at least a tenth of the width between the two margins: on a 23 inch sheet
// the margin stops at 10.35, which leaves 2.3.
float label_edge_margin(const SheetAnnotationSettings& s, float sheet_width_in) {
  return std::min(0.45f * sheet_width_or_default(sheet_width_in), non_negative(s.label_edge_margin_in));
}

std::string caption_text_from_path(const std::string& path) {
  if (path.empty()) return {};
  try {
    std::string stem = std::filesystem::path(path).stem().string();
    if (!stem.empty()) return stem;
  } catch (...) {
    // Not a path this platform can take apart: the plain text rule below.
  }
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place is part of the name, so ".name" stays whole instead of becoming empty.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

std::string placement_caption_text(const NestingPlacement& p) {
  for (const std::string* text : {&p.label, &p.source_path, &p.source_id, &p.id}) {
    std::string caption = caption_text_from_path(*text);
    if (!caption.empty()) return caption;
  }
  return {};
}

// Cuts the item's width to the area between the edge margins. With a sheet 23 wide and margin 1,
// an item at x 0.5 and 5 wide gets a span from 1 to 5.5. Width 0 means that there is no caption to
// draw.
CaptionSpan caption_span(const NestingPlacement& p, const SheetAnnotationSettings& s, float sheet_width_in,
                         const std::string& caption) {
  if (caption.empty() || !positive_finite(p.width)) return {p.x, 0.0f};
  const float w = sheet_width_or_default(sheet_width_in);
  const float m = label_edge_margin(s, sheet_width_in);
  float left = std::max(m, p.x);
  float right = std::min(std::max(w - m, m), p.x + p.width);
  if (left + 0.0001f >= right) {
    // Outside the label area: the caption keeps to the item's own width.
    left = std::clamp(p.x, 0.0f, w);
    right = std::min(left + p.width, p.x + p.width);
  }
  // An item wholly left of the sheet, say x -3 and width 2, has left 0 and right -1 here, so its
  // width becomes 0 rather than negative.
  return {left, std::max(right - left, 0.0f)};
}

// The bands are added even when the placement has no caption text; only the sideways extent
// depends on the text.
CaptionBox caption_box(const NestingPlacement& p, const SheetAnnotationSettings& s, float sheet_width_in,
                       float band_above, float band_below) {
  CaptionBox box;
  box.left = p.x;
  box.right = p.x + std::max(p.width, 0.0f);
  box.top = p.y - band_above;
  box.bottom = p.y + std::max(p.height, 0.0f) + band_below;
  if (s.item_labels_enabled) {
    const std::string caption = placement_caption_text(p);
    if (!caption.empty()) {
      const CaptionSpan span = caption_span(p, s, sheet_width_in, caption);
      box.left = std::min(box.left, span.left);
      box.right = std::max(box.right, span.left + span.width);
    }
  }
  return box;
}

float layout_annotation_captions(NestingSheet& sheet, const SheetAnnotationSettings& s, float sheet_width_in,
                                 float top_band, float item_gap_in) {
  const bool above = captions_above(s);
  const bool below = captions_below(s);
  if (!above && !below) return lowest_item_bottom(sheet);
  const float g = above ? caption_band(s) : 0.0f;
  const float h = below ? caption_band(s) : 0.0f;
  const float gap = positive_finite(item_gap_in) ? item_gap_in : 0.0f;

  // Indices are sorted, not the placements, because the sheet's own order must stay:
  // layout_sheet_annotations lists the captions in it.
  std::vector<std::size_t> order(sheet.placements.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&sheet](std::size_t a, std::size_t b) {
    const NestingPlacement& pa = sheet.placements[a];
    const NestingPlacement& pb = sheet.placements[b];
    if (std::fabs(pa.y - pb.y) <= 0.0001f) return pa.x < pb.x;
    return pa.y < pb.y;
  });

  std::vector<CaptionBox> placed;
  placed.reserve(order.size());
  for (const std::size_t index : order) {
    NestingPlacement& p = sheet.placements[index];
    // A placement without a positive size stays where it is and blocks no other, but
    // lowest_item_bottom still counts it.
    if (!positive_finite(p.width) || !positive_finite(p.height)) continue;
    // Starts low enough for the upper caption to clear the top label band, and never above the
    // present position. With top_band 0.5 and g 0.4, an item at 0.5 starts at 0.9.
    float candidate = std::max(g + top_band, p.y);
    for (int attempt = 0; attempt < kCaptionPassTries; ++attempt) {
      NestingPlacement trial = p;
      trial.y = candidate;
      const CaptionBox box = caption_box(trial, s, sheet_width_in, g, h);
      // A placed box blocks when the two come closer than the gap sideways and this one does not
      // start a full gap below it. The small tolerance lets boxes exactly one gap apart pass
      // despite rounding.
      const auto blocker = std::find_if(placed.begin(), placed.end(), [&](const CaptionBox& q) {
        return q.left + 0.0001f < box.right + gap && box.left + 0.0001f < q.right + gap &&
               box.top < q.bottom + gap - 0.0001f;
      });
      if (blocker == placed.end()) break;
      // Puts the top of the box, caption included, one gap below the blocker: bottom 4.0, gap 0.25
      // and g 0.4 give 4.65. The new place may meet another box, so all are tested again.
      candidate = std::max(candidate, blocker->bottom + gap + g);
    }
    if (std::fabs(candidate - p.y) > 0.00001f) p.shift_y(candidate - p.y);
    // Taken after the shift, since later placements must keep clear of where this one ended up.
    placed.push_back(caption_box(p, s, sheet_width_in, g, h));
  }

  float extent = lowest_item_bottom(sheet);
  for (const CaptionBox& box : placed) extent = std::max(extent, box.bottom);
  return extent;
}

void apply_annotations(NestingSheet& sheet, const SheetAnnotationSettings& s, float sheet_width_in,
                       const std::string& label, std::int32_t sheet_number, std::int32_t sheet_count,
                       float item_gap_in) {
  // A given label wins over one already on the sheet, and a derived one is used only when both are
  // empty.
  if (!label.empty()) {
    sheet.label = label;
  } else if (sheet.label.empty()) {
    sheet.label = derived_sheet_label(sheet);
  }
  sheet.sheet_number = sheet_number;
  sheet.sheet_count = sheet_count;
  // An empty sheet still gets its label and numbers but no bands, as layout_sheet_annotations
  // draws nothing on it.
  if (sheet.placements.empty()) return;

  const float top_band = s.sheet_label_enabled && places_top(s.sheet_label_placement) ? sheet_label_band(s) : 0.0f;
  const float bottom_band =
      s.sheet_label_enabled && places_bottom(s.sheet_label_placement) ? sheet_label_band(s) : 0.0f;
  if (top_band > 0.0f) {
    for (NestingPlacement& p : sheet.placements) {
      // Placements above the sheet's top edge are not shifted; the tolerance still accepts a y
      // that rounding left just below 0.
      if (p.y >= -0.0002f) p.shift_y(top_band);
    }
    sheet.used_length += top_band;
  }
  // Runs after the top band shift and before the bottom band is added, so the bottom label lies
  // below every caption. Used length 10 with top band 0.5 is 10.5; captions reaching 10.9 raise it
  // to 10.9, and a bottom band of 0.6 makes it 11.5.
  const float extent = layout_annotation_captions(sheet, s, sheet_width_in, top_band, item_gap_in);
  sheet.used_length = std::max(sheet.used_length, extent);
  if (bottom_band > 0.0f) sheet.used_length += bottom_band;
}

std::vector<SheetAnnotationItem> layout_sheet_annotations(const NestingSheet& sheet,
                                                          const SheetAnnotationSettings& s, float sheet_width_in) {
  std::vector<SheetAnnotationItem> items;
  if (sheet.placements.empty()) return items;
  const float w = sheet_width_or_default(sheet_width_in);

  if (s.item_labels_enabled) {
    const bool above = places_top(s.item_label_placement);
    const bool below = places_bottom(s.item_label_placement);
    const float line = caption_line_height(s);
    const float offset = non_negative(s.item_label_offset_in);
    for (const NestingPlacement& p : sheet.placements) {
      if (!positive_finite(p.width) || !positive_finite(p.height)) continue;
      const std::string caption = placement_caption_text(p);
      if (caption.empty()) continue;
      const CaptionSpan span = caption_span(p, s, w, caption);
      if (!(span.width > 0.0f)) continue;
      SheetAnnotationItem item = styled_item(s);
      item.kind = 0;
      item.text = caption;
      item.x_in = span.left;
      item.width_in = span.width;
      item.height_in = line;
      item.font_height_in = clamp_label_font_height(s.item_label_font_height_in);
      if (above) {
        item.y_in = std::max(p.y - offset - line, 0.0f);
        items.push_back(item);
      }
      if (below) {
        item.y_in = std::max(p.y + p.height + offset, 0.0f);
        items.push_back(item);
      }
    }
  }

  if (s.sheet_label_enabled) {
    std::string text = !sheet.label.empty() ? sheet.label : derived_sheet_label(sheet);
    if (text.empty()) text = "Nest";
    if (s.sheet_label_counter_enabled && sheet.sheet_count > 1) {
      // sheet_number counts from 0, so number 0 of 3 reads "1 of 3". The sum is made in 64 bits so
      // that the largest number cannot overflow.
      text += "  " + std::to_string(static_cast<std::int64_t>(sheet.sheet_number) + 1) + " of " +
              std::to_string(sheet.sheet_count);
    }
    const float margin = label_edge_margin(s, w);
    const float band_height = sheet_label_band_height(s);
    SheetAnnotationItem item = styled_item(s);
    item.kind = 1;
    item.text = text;
    item.logo_path = s.sheet_label_logo_path;
    item.x_in = margin;
    item.width_in = std::max(w - 2.0f * margin, 0.01f);
    item.height_in = band_height;
    item.font_height_in = clamp_label_font_height(s.sheet_label_font_height_in);
    item.has_logo = logo_drawn(s);
    item.logo_height_in = item.has_logo ? clamp_label_logo_height(s.sheet_label_logo_height_in) : 0.0f;
    if (places_top(s.sheet_label_placement)) {
      item.y_in = 0.0f;
      items.push_back(item);
    }
    if (places_bottom(s.sheet_label_placement)) {
      // The band ends at the used length, which leaves the label's offset above it: length 11.5
      // and band height 0.5 give y 11.0.
      item.y_in = std::max(sheet.used_length - band_height, 0.0f);
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace qor
