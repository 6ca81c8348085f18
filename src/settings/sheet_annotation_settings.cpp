/*
 * Reads and writes the "sheet_annotations" section, which holds the label and logo settings of a
 * sheet. The reader works on a copy of the caller's record and hands it back only when every key
 * has passed, then brings placement, colour, font name and margin into canonical form. It also
 * accepts older key forms, namely second names for colour and font and heights given as
 * percentages. The writer emits only the current names and heights in inches, so a load followed
 * by a save converts such a section.
 */
#include "settings/sheet_annotation_settings.h"

#include "core/ascii_text.h"
#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qor {
namespace {

using json = nlohmann::json;
// Prefix for the key in messages, as in "sheet_annotations.label_bold must be a boolean."
constexpr std::string_view kAnnotationSection = "sheet_annotations";

double widen_inches(float v) { return static_cast<double>(v); }

// A percentage of a 23-inch sheet width, read only when present; it sets the
// height only when the height key itself is absent.
bool read_font_pct(const json& v, const char* pct_key, bool height_present, float& height, std::string* error) {
  if (!v.contains(pct_key)) return true;
  float pct = 0.0f;
  // Checked even when the height key is present and wins, so a bad percentage still refuses the
  // section.
  if (!json_read_finite_number(v, pct_key, pct, 0.1f, 10.0f, error, kAnnotationSection)) return false;
  // 1 percent gives 1 * 23 / 100 = 0.23 inches. The accepted 0.1 to 10 percent span 0.023 to 2.3
  // inches, inside the limits of the height key.
  if (!height_present) height = std::clamp(pct * 23.0f / 100.0f, 0.01f, 10.0f);
  return true;
}

}  // namespace

// Never refuses: a text it does not know, the empty one included, means "bottom". "Above" gives
// "top".
std::string normalize_label_placement(std::string_view placement) {
  const std::string t = to_lower_ascii(std::string(placement));
  if (t == "top" || t == "above") return "top";
  if (t == "both" || t == "top_bottom" || t == "top+bottom") return "both";
  return "bottom";
}

bool read_sheet_annotations_json(const json& value, SheetAnnotationSettings& settings, std::string* error) {
  if (!value.is_object()) {
    if (error) *error = "sheet_annotations must be an object.";
    return false;
  }
  // Starts from the caller's values, not from fresh defaults, so absent keys keep what the caller
  // passed in.
  SheetAnnotationSettings s = settings;
  const auto& v = value;
  // Presence is taken from the JSON, because a height equal to the old value would look the same
  // as an absent key once it has been read.
  const bool item_height_present = v.contains("item_label_font_height_in");
  const bool sheet_height_present = v.contains("sheet_label_font_height_in");
  // The order decides between keys that share a field. "label_color_rgb" and "label_font_family"
  // come after their "sheet_" forms and win when both are present. The percentages come last and
  // give way to an explicit height.
  const bool ok =
      json_read_bool(v, "item_labels_enabled", s.item_labels_enabled, error, kAnnotationSection) &&
      json_read_string_capped(v, "item_label_placement", s.item_label_placement, error, kAnnotationSection) &&
      json_read_finite_number(v, "item_label_offset_in", s.item_label_offset_in, 0, 10, error, kAnnotationSection) &&
      json_read_finite_number(v, "item_label_font_height_in", s.item_label_font_height_in, 0.01f, 10, error,
                              kAnnotationSection) &&
      json_read_finite_number(v, "label_edge_margin_in", s.label_edge_margin_in, 0, 10, error, kAnnotationSection) &&
      json_read_rgb_color(v, "sheet_label_color_rgb", s.label_color_rgb, error, kAnnotationSection) &&
      json_read_rgb_color(v, "label_color_rgb", s.label_color_rgb, error, kAnnotationSection) &&
      json_read_string_capped(v, "sheet_label_font_family", s.label_font_family, error, kAnnotationSection) &&
      json_read_string_capped(v, "label_font_family", s.label_font_family, error, kAnnotationSection) &&
      json_read_bool(v, "label_bold", s.label_bold, error, kAnnotationSection) &&
      json_read_bool(v, "label_italic", s.label_italic, error, kAnnotationSection) &&
      json_read_bool(v, "label_underline", s.label_underline, error, kAnnotationSection) &&
      json_read_bool(v, "sheet_label_enabled", s.sheet_label_enabled, error, kAnnotationSection) &&
      json_read_string_capped(v, "sheet_label_placement", s.sheet_label_placement, error, kAnnotationSection) &&
      json_read_finite_number(v, "sheet_label_offset_in", s.sheet_label_offset_in, 0, 10, error, kAnnotationSection) &&
      json_read_finite_number(v, "sheet_label_font_height_in", s.sheet_label_font_height_in, 0.01f, 10, error,
                              kAnnotationSection) &&
      json_read_bool(v, "sheet_label_logo_enabled", s.sheet_label_logo_enabled, error, kAnnotationSection) &&
      json_read_string_capped(v, "sheet_label_logo_path", s.sheet_label_logo_path, error, kAnnotationSection) &&
      json_read_finite_number(v, "sheet_label_logo_height_in", s.sheet_label_logo_height_in, 0.01f, 10, error,
                              kAnnotationSection) &&
      json_read_bool(v, "sheet_label_counter_enabled", s.sheet_label_counter_enabled, error, kAnnotationSection) &&
      read_font_pct(v, "item_label_font_pct_of_sheet", item_height_present, s.item_label_font_height_in, error) &&
      read_font_pct(v, "sheet_label_font_pct_of_sheet", sheet_height_present, s.sheet_label_font_height_in, error);
  if (!ok) return false;
  s.item_label_placement = normalize_label_placement(s.item_label_placement);
  s.sheet_label_placement = normalize_label_placement(s.sheet_label_placement);
  // A colour read above already fits in 24 bits; the mask, like the margin clamp below, also
  // covers a value that came in with the caller's record.
  s.label_color_rgb &= 0xFFFFFFu;
  s.label_font_family = trim_ascii_whitespace(std::move(s.label_font_family));
  s.label_edge_margin_in = std::clamp(s.label_edge_margin_in, 0.0f, 10.0f);
  // The one place where the caller's record changes, after the last possible refusal.
  settings = std::move(s);
  return true;
}

// Placement is normalised here as well, since the record may have been edited after it was read.
// Numbers are not clamped; the check in write_rip_settings_file refuses one that is out of range.
json write_sheet_annotations_json(const SheetAnnotationSettings& s) {
  json o = json::object();
  o["item_labels_enabled"] = s.item_labels_enabled;
  o["item_label_placement"] = normalize_label_placement(s.item_label_placement);
  o["item_label_offset_in"] = widen_inches(s.item_label_offset_in);
  o["item_label_font_height_in"] = widen_inches(s.item_label_font_height_in);
  o["label_edge_margin_in"] = widen_inches(s.label_edge_margin_in);
  // Written as text such as "#0000ff", though the reader also takes an integer.
  o["label_color_rgb"] = format_rgb_hex(s.label_color_rgb);
  o["label_font_family"] = s.label_font_family;
  o["label_bold"] = s.label_bold;
  o["label_italic"] = s.label_italic;
  o["label_underline"] = s.label_underline;
  o["sheet_label_enabled"] = s.sheet_label_enabled;
  o["sheet_label_placement"] = normalize_label_placement(s.sheet_label_placement);
  o["sheet_label_offset_in"] = widen_inches(s.sheet_label_offset_in);
  o["sheet_label_font_height_in"] = widen_inches(s.sheet_label_font_height_in);
  o["sheet_label_logo_enabled"] = s.sheet_label_logo_enabled;
  o["sheet_label_logo_path"] = s.sheet_label_logo_path;
  o["sheet_label_logo_height_in"] = widen_inches(s.sheet_label_logo_height_in);
  o["sheet_label_counter_enabled"] = s.sheet_label_counter_enabled;
  return o;
}

}  // namespace qor
