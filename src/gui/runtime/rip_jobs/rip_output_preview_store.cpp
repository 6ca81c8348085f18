/*
 * Stores the preview sheets of one RIP output as a JSON document with PNG files beside it, and
 * turns that folder back into sheets. When writing, each sheet and item first becomes a JSON
 * object, and an image reference is added once its PNG has been saved, so a failed image costs the
 * reference and not the sheet. When reading, references are resolved against the same folder, and
 * a decoded image overrides the stored pixel sizes. Malformed JSON values raise exceptions that
 * travel up to the one catch in the public reader.
 */
#include "gui/runtime/rip_jobs/rip_output_preview_store.h"

#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/workspace/previews/preview_files.h"
#include "platform/json_file_io.h"

#include <exception>
#include <stdexcept>
#include <filesystem>
#include <system_error>
#include <nlohmann/json.hpp>

namespace qor::gui::runtime {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kStoreFile[] = "preview_sheets.json";

// Covers the plain fields; write_rip_output_preview_store adds the image references later. The
// keys have to match those in read_item, where a key that is not found quietly yields the default.
// Page numbers pass through an unsigned type: a page_index of -1 is stored as 4294967295, and
// read_item casts it back to -1.
json write_item(const qtui::PreviewSheetItem& item) {
  return json{{"id", item.id},
              {"source_id", item.source_id},
              {"title", item.title},
              {"image_path", item.image_path},
              {"page_index", static_cast<std::uint32_t>(item.page_index)},
              {"page_count", static_cast<std::uint32_t>(item.page_count)},
              {"x_in", item.x_in},
              {"y_in", item.y_in},
              {"width_in", item.width_in},
              {"height_in", item.height_in},
              {"rotated", item.rotated},
              {"rotation_degrees", item.rotation_degrees},
              {"content_width_in", item.content_width_in},
              {"content_height_in", item.content_height_in},
              {"thumbnail_width_px", item.thumbnail_width_px},
              {"thumbnail_height_px", item.thumbnail_height_px},
              {"thumbnail_crop_x_px", item.thumbnail_crop_x_px},
              {"thumbnail_crop_y_px", item.thumbnail_crop_y_px},
              {"thumbnail_crop_w_px", item.thumbnail_crop_w_px},
              {"thumbnail_crop_h_px", item.thumbnail_crop_h_px},
              {"does_not_fit_width", item.does_not_fit_width},
              {"show_debug_contours", item.show_debug_contours}};
}

// "items" starts as an empty array that the caller fills with push_back, and there is no
// "raster_image" key until the PNG exists. Labels are written by write_sheet_label_json and must
// stay readable by read_sheet_label_json.
json write_sheet(const qtui::PreviewSheet& sheet) {
  json labels = json::array();
  for (const auto& label : sheet.labels) labels.push_back(write_sheet_label_json(label));
  return json{{"id", sheet.id},
              {"title", sheet.title},
              {"content_signature", sheet.content_signature},
              {"width_in", sheet.width_in},
              {"height_in", sheet.height_in},
              {"raster_authoritative", sheet.raster_authoritative},
              {"raster_width_px", sheet.raster_width_px},
              {"raster_height_px", sheet.raster_height_px},
              {"source_anchor_key", sheet.source_anchor_key},
              {"source_anchor_mapping", sheet.source_anchor_mapping},
              {"source_crop_x_norm", sheet.source_crop_x_norm},
              {"source_crop_y_norm", sheet.source_crop_y_norm},
              {"source_crop_w_norm", sheet.source_crop_w_norm},
              {"source_crop_h_norm", sheet.source_crop_h_norm},
              {"draw_item_frames", sheet.draw_item_frames},
              {"labels", std::move(labels)},
              {"items", json::array()}};
}

// The stored file name of an image reference, or empty for none. Only a bare
// name counts: an absolute one, or one with a folder part, would reach files
// outside the store.
std::string stored_png_name(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  // An object without "png" yields an empty name, but an entry that is not an object makes value()
  // throw, and then the whole store reads as empty.
  const std::string name = found->value("png", std::string());
  // "a.png" passes, while "sub/a.png" and ".." come back empty, which the callers treat as no
  // image.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return name;
}

// An empty name has to stop here, since joining it to the folder would give the path of the folder
// itself.
qtui::PreviewImage load_stored_png(const fs::path& folder, const std::string& name) {
  if (name.empty()) return {};
  return load_preview_image_file((folder / name).string());
}

// value() uses the default for a missing key but throws when the key holds a type it cannot
// convert. A document with fewer fields therefore still loads, while one wrongly typed field
// rejects the store.
qtui::PreviewSheetItem read_item(const json& value, const fs::path& folder) {
  qtui::PreviewSheetItem item;
  item.id = value.value("id", std::string());
  item.source_id = value.value("source_id", std::string());
  item.title = value.value("title", std::string());
  item.image_path = value.value("image_path", std::string());
  item.page_index = static_cast<std::int32_t>(value.value("page_index", std::uint32_t{0}));
  item.page_count = static_cast<std::int32_t>(value.value("page_count", std::uint32_t{1}));
  item.x_in = value.value("x_in", 0.0);
  item.y_in = value.value("y_in", 0.0);
  item.width_in = value.value("width_in", 0.0);
  item.height_in = value.value("height_in", 0.0);
  item.rotated = value.value("rotated", false);
  item.rotation_degrees = value.value("rotation_degrees", 0.0);
  item.content_width_in = value.value("content_width_in", 0.0);
  item.content_height_in = value.value("content_height_in", 0.0);
  item.thumbnail_width_px = value.value("thumbnail_width_px", std::int32_t{0});
  item.thumbnail_height_px = value.value("thumbnail_height_px", std::int32_t{0});
  item.thumbnail_crop_x_px = value.value("thumbnail_crop_x_px", std::int32_t{0});
  item.thumbnail_crop_y_px = value.value("thumbnail_crop_y_px", std::int32_t{0});
  item.thumbnail_crop_w_px = value.value("thumbnail_crop_w_px", std::int32_t{0});
  item.thumbnail_crop_h_px = value.value("thumbnail_crop_h_px", std::int32_t{0});
  item.does_not_fit_width = value.value("does_not_fit_width", false);
  item.show_debug_contours = value.value("show_debug_contours", false);

  const std::string thumb = stored_png_name(value, "thumbnail_image");
  if (!thumb.empty()) {
    item.thumbnail_image = load_stored_png(folder, thumb);
    // The decoded PNG decides the size. If it does not load, the width and height read above stay,
    // so the item keeps its stored thumbnail size without pixels.
    if (qtui::preview_image_is_valid(item.thumbnail_image)) {
      item.thumbnail_width_px = item.thumbnail_image.width;
      item.thumbnail_height_px = item.thumbnail_image.height;
    }
  }
  const std::string hint = stored_png_name(value, "background_hint_overlay_image");
  if (!hint.empty()) {
    item.background_hint_overlay_image = load_stored_png(folder, hint);
    const auto& overlay = item.background_hint_overlay_image;
    if (qtui::preview_image_is_valid(overlay)) {
      // The size comes from the decoded overlay and not from the width and height keys the writer
      // stores. The pixels are shared with the overlay image, so no second copy is made.
      item.reserved_a = overlay.width;
      item.reserved_b = overlay.height;
      item.reserved_shared = overlay.shared_pixels;
      // A stored signature wins; without the key, the signature is computed from the pixels just
      // loaded.
      item.background_hint_overlay_signature =
          value.value("background_hint_overlay_signature", qtui::preview_image_signature(overlay));
    }
  }
  return item;
}

// The defaults describe an uncropped sheet: the crop starts at 0, 0 and is 1.0 wide and high, the
// whole source in normalized units. Labels and items that are not arrays raise an error.
qtui::PreviewSheet read_sheet(const json& value, const fs::path& folder) {
  qtui::PreviewSheet sheet;
  sheet.id = value.value("id", std::string());
  sheet.title = value.value("title", std::string());
  sheet.content_signature = value.value("content_signature", std::uint64_t{0});
  sheet.width_in = value.value("width_in", 0.0);
  sheet.height_in = value.value("height_in", 0.0);
  sheet.raster_authoritative = value.value("raster_authoritative", false);
  sheet.raster_width_px = value.value("raster_width_px", std::int32_t{0});
  sheet.raster_height_px = value.value("raster_height_px", std::int32_t{0});
  sheet.source_anchor_key = value.value("source_anchor_key", std::string());
  sheet.source_anchor_mapping = value.value("source_anchor_mapping", false);
  sheet.source_crop_x_norm = value.value("source_crop_x_norm", 0.0);
  sheet.source_crop_y_norm = value.value("source_crop_y_norm", 0.0);
  sheet.source_crop_w_norm = value.value("source_crop_w_norm", 1.0);
  sheet.source_crop_h_norm = value.value("source_crop_h_norm", 1.0);
  sheet.draw_item_frames = value.value("draw_item_frames", true);
  const json labels = value.value("labels", json::array());
  // A range-for also runs over a JSON object or a single number, so without this check a wrong
  // shape would be taken for a list of labels. A null is refused too.
  if (!labels.is_array()) throw std::runtime_error("rip_jobs: \"labels\" is not an array");
  for (const auto& label : labels) sheet.labels.push_back(read_sheet_label_json(label));

  const std::string raster = stored_png_name(value, "raster_image");
  if (!raster.empty()) {
    sheet.raster_image = load_stored_png(folder, raster);
    // As with thumbnails, the stored raster size remains in force when the file gives no valid
    // image.
    if (qtui::preview_image_is_valid(sheet.raster_image)) {
      sheet.raster_width_px = sheet.raster_image.width;
      sheet.raster_height_px = sheet.raster_image.height;
    }
  }
  const json items = value.value("items", json::array());
  if (!items.is_array()) throw std::runtime_error("rip_jobs: \"items\" is not an array");
  for (const auto& item : items) sheet.items.push_back(read_item(item, folder));
  return sheet;
}

}  // namespace

bool save_preview_image_png(const qtui::PreviewImage& image, const std::string& folder, const std::string& name) {
  if (!qtui::preview_image_is_valid(image) || name.empty()) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is no error for create_directories, so saving many images into the same
  // folder passes this check each time.
  if (ec) return false;
  return write_preview_image_png(image, (fs::path(folder) / name).string());
}

// Works on its arguments and the disk alone, so it can run on a background thread. An empty id, an
// empty list or a folder that cannot be made ends the call without a document.
void write_rip_output_preview_store(const std::string& output_id, const std::vector<qtui::PreviewSheet>& sheets) {
  if (output_id.empty() || sheets.empty()) return;
  const fs::path folder = rip_output_preview_store_path(output_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;

  json doc{{"version", 1}, {"sheets", json::array()}};
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const auto& sheet = sheets[s];
    json object = write_sheet(sheet);
    // s counts from 0 and the file names from 1, so the first sheet's raster is
    // "sheet_1_raster.png".
    const std::string raster_name = "sheet_" + std::to_string(s + 1) + "_raster.png";
    if (save_preview_image_png(sheet.raster_image, folder.string(), raster_name)) {
      object["raster_image"] = raster_file_json(raster_name);
    }
    for (std::size_t i = 0; i < sheet.items.size(); ++i) {
      const auto& item = sheet.items[i];
      json entry = write_item(item);
      // The sheet and item positions are both part of the name, which keeps items of different
      // sheets from overwriting each other in the one folder.
      const std::string thumb = rip_output_preview_raster_name(s, i, "thumb");
      if (save_preview_image_png(item.thumbnail_image, folder.string(), thumb)) {
        entry["thumbnail_image"] = raster_file_json(thumb);
      }
      const auto& overlay = item.background_hint_overlay_image;
      const std::string hint = rip_output_preview_raster_name(s, i, "hint");
      if (save_preview_image_png(overlay, folder.string(), hint)) {
        entry["background_hint_overlay_image"] = raster_file_json(hint);
        entry["background_hint_overlay_width_px"] = overlay.width;
        entry["background_hint_overlay_height_px"] = overlay.height;
        // The item's own signature is stored, not one computed here, so a restored overlay keeps
        // the signature it had before.
        entry["background_hint_overlay_signature"] = item.background_hint_overlay_signature;
      }
      // entry is complete at this point, with the references of the images that were written; it
      // is moved, so nothing may be added to it afterwards.
      object["items"].push_back(std::move(entry));
    }
    doc["sheets"].push_back(std::move(object));
  }
  (void)write_json_file_atomic((folder / kStoreFile).string(), doc, 2);
}

std::vector<qtui::PreviewSheet> read_rip_output_preview_store(const std::string& output_id) {
  if (output_id.empty()) return {};
  const fs::path folder = rip_output_preview_store_path(output_id);
  json doc;
  if (!read_json_file((folder / kStoreFile).string(), 0, doc)) return {};
  // Covers everything that interprets the document. If the third of three sheets is malformed, the
  // two already read are dropped with it, so the caller never gets part of a list.
  try {
    const json stored = doc.value("sheets", json::array());
    if (!stored.is_array()) return {};
    std::vector<qtui::PreviewSheet> sheets;
    for (const auto& value : stored) {
      qtui::PreviewSheet sheet = read_sheet(value, folder);
      if (!sheet.id.empty()) sheets.push_back(std::move(sheet));
    }
    return sheets;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qor::gui::runtime
