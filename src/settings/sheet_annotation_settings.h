/*
 * Holds the label options for sheets and items as plain values. Both kinds of label start switched
 * off, while placement, size and font already carry defaults for when they are turned on. The
 * declared read and write functions carry the struct from and to JSON.
 */
#pragma once

// Sheet and item label section of the application settings ("sheet_annotations").

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

struct SheetAnnotationSettings {
  bool item_labels_enabled = false;
  std::string item_label_placement = "both";
  float item_label_offset_in = 0.2f;
  float item_label_font_height_in = 0.3f;
  float label_edge_margin_in = 0.5f;
  std::uint32_t label_color_rgb = 0x0E1218;
  std::string label_font_family = "Arial";
  bool label_bold = true;
  bool label_italic = false;
  bool label_underline = false;
  bool sheet_label_enabled = false;
  std::string sheet_label_placement = "both";
  float sheet_label_offset_in = 0.2f;
  float sheet_label_font_height_in = 0.4f;
  bool sheet_label_logo_enabled = true;
  std::string sheet_label_logo_path;
  float sheet_label_logo_height_in = 0.7f;
  bool sheet_label_counter_enabled = true;

  // Compares every member, so a field added later takes part by itself. Floats are compared
  // exactly: 0.2f and a value one rounding step away count as different settings.
  friend bool operator==(const SheetAnnotationSettings&, const SheetAnnotationSettings&) = default;
};

// "top", "bottom" or "both".
std::string normalize_label_placement(std::string_view placement);

bool read_sheet_annotations_json(const nlohmann::json& value, SheetAnnotationSettings& settings,
                                 std::string* error);
nlohmann::json write_sheet_annotations_json(const SheetAnnotationSettings& settings);

}  // namespace qor
