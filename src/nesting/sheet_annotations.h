#pragma once

// Geometry of the printed sheet labels and item captions, in inches with y
// growing down the sheet. apply_annotations makes room for them on a laid-out
// sheet once; layout_sheet_annotations lists the boxes to draw and may be
// called again at will. The nesting records cannot see the settings, so both
// are free functions here, taking the sheet first.

#include "nesting/nesting_records.h"
#include "settings/sheet_annotation_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// One box to draw: an item caption (kind 0) or a sheet label (kind 1).
struct SheetAnnotationItem {
  int kind = 0;
  std::string text;
  std::string logo_path;
  float x_in = 0.0f;
  float y_in = 0.0f;  // never negative
  float width_in = 0.0f;
  float height_in = 0.0f;
  float font_height_in = 0.0f;
  float logo_height_in = 0.0f;  // 0 without a logo
  std::uint32_t color_rgb = 0x0E1218;
  std::string font_family;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool has_logo = false;
};

// [0.01, 10]; not finite: 0.25.
float clamp_label_font_height(float height_in);
// [0.01, 10]; not finite: 0.35.
float clamp_label_logo_height(float height_in);
float caption_line_height(const SheetAnnotationSettings& settings);
// Line height plus the caption offset.
float caption_band(const SheetAnnotationSettings& settings);
// Text line of the sheet label, raised to the logo height when a logo is drawn.
float sheet_label_band_height(const SheetAnnotationSettings& settings);
// Band height plus the sheet label offset.
float sheet_label_band(const SheetAnnotationSettings& settings);
float label_edge_margin(const SheetAnnotationSettings& settings, float sheet_width_in);

// The file stem of a path or name: "a/Logo.final.png" gives "Logo.final".
std::string caption_text_from_path(const std::string& path);
// From the label, the source path, the source id and the id, the first that gives one.
std::string placement_caption_text(const NestingPlacement& placement);

struct CaptionSpan {
  float left = 0.0f;
  float width = 0.0f;
};
CaptionSpan caption_span(const NestingPlacement& placement, const SheetAnnotationSettings& settings,
                         float sheet_width_in, const std::string& caption);

struct CaptionBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};
// The placement with its caption bands above and below and its caption span.
CaptionBox caption_box(const NestingPlacement& placement, const SheetAnnotationSettings& settings,
                       float sheet_width_in, float band_above, float band_below);

// Moves placements down until no two captioned boxes come closer than the gap;
// returns the extent below which nothing of the items and captions lies.
float layout_annotation_captions(NestingSheet& sheet, const SheetAnnotationSettings& settings,
                                 float sheet_width_in, float top_band, float item_gap_in);

// Sets the label, number and count and makes room for the label bands and the
// captions. Annotate each copy of a sheet once: a second call adds the bands again.
void apply_annotations(NestingSheet& sheet, const SheetAnnotationSettings& settings, float sheet_width_in,
                       const std::string& label, std::int32_t sheet_number, std::int32_t sheet_count,
                       float item_gap_in);

// Captions in placement order (above before below), then the top and the
// bottom sheet label. Does not change the sheet.
std::vector<SheetAnnotationItem> layout_sheet_annotations(const NestingSheet& sheet,
                                                          const SheetAnnotationSettings& settings,
                                                          float sheet_width_in);

}  // namespace qor
