// A row's processed preview at print resolution: the 300 DPI rendering of
// its processed source, the image with the row's crop and trimmed margins,
// and its export as a PNG through the save chooser.

#include "core/text_encoding.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "imaging/png/png_io.h"
#include "settings/output_naming.h"

#include "gui/platform/file_chooser_seam.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace qor::gui::runtime {
namespace {

constexpr char kImageMissing[] = "Processed preview image is not available.";
constexpr char kPixelsEmpty[] = "Processed preview image pixels are empty.";

// Inches of a side: pixels over dpi when both are known, else the probed inches.
double physical_inches(std::uint32_t pixels, float dpi, float inches) {
  // A side of 3000 pixels at 600 dpi gives 5 inches. The probed inches pass through unchecked, so
  // a zero or non-finite size is left for print_side_px to handle.
  return pixels > 0 && dpi > 0.0f ? static_cast<double>(pixels) / dpi : static_cast<double>(inches);
}

std::uint32_t print_side_px(double inches) {
  // For 3.337 inches this is 1001.1, rounded up to 1002 pixels. Rounding up can push the
  // resolution slightly over 300 (1002 / 3.337 is about 300.3), which export_processed_preview_png
  // caps. A non-finite size counts as 1 pixel.
  const double px = std::isfinite(inches) ? std::ceil(300.0 * inches) : 1.0;
  // The clamp has to come before the cast, because converting a negative or too large double to an
  // unsigned integer is undefined. The upper bound is reached at 218.45 inches.
  return static_cast<std::uint32_t>(std::clamp(px, 1.0, 65535.0));
}

// The label of the default file name, by the row's effects.
std::string export_label(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const RowEffects effects = areas.row_stores().effects(row.id);
  const bool background = effects.background_removal;
  const bool knockout = effects.knockout;
  const bool halftone = effects.halftone;
  // Background removal is tested first, then knockout, then halftone. AI upscale names the file
  // just when none of those three is on, and the quantity counts when no upscale is set either.
  if (background) {
    if (knockout) return halftone ? "background-knockout-halftone" : "background-knockout";
    return halftone ? "background-halftone" : "background-removed";
  }
  if (knockout) return halftone ? "knockout-halftone" : "knockout";
  if (halftone) return "halftone";
  if (effects.ai_upscale) return "ai-upscaled";
  return row.quantity > 1 ? "copies-preview" : "rip-source";
}

}  // namespace

// Renders the row's source at up to 300 DPI and applies the row's effect when its processed
// preview is ready; an empty image means failure. effect_error is filled just when the effect
// fails, which lets the caller tell that case from a missing row, a busy upscale or no usable
// image. The returned dpi follows from the final width: 750 pixels across 5 inches give 150.
qtui::PreviewImage export_preview_at_300_dpi(RuntimeAreas& areas, const std::string& row_id,
                                             const RuntimeFilePreviewMeta& meta, std::string* effect_error) {
  if (effect_error != nullptr) effect_error->clear();
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  if (row == nullptr) return {};
  const double width_in = physical_inches(meta.width_px, meta.dpi_x, meta.width_in);
  const double height_in = physical_inches(meta.height_px, meta.dpi_y, meta.height_in);
  // The decoder limits the shorter and the longer side, not width and height, so 10 x 5 inches and
  // 5 x 10 inches both ask for 1500 and 3000 pixels.
  const std::uint32_t short_px = print_side_px(std::min(width_in, height_in));
  const std::uint32_t long_px = print_side_px(std::max(width_in, height_in));

  const ProcessedSource source = processed_source_for_row(areas, *row, meta);
  // While the upscale runs its output is not there yet, and going on would export the image
  // without it.
  if (source.ai_upscale_requested && source.ai_upscale_busy) return {};

  // The pixel limit can bring the result below 300 DPI: 40 x 40 inches ask for 12000 x 12000, or
  // 144 million pixels, and are reduced to about 11313 a side, roughly 283 DPI. A negative page
  // index reads page 0.
  const RuntimeThumbnailPreview decoded = decode_preview_raster(
      source.path, static_cast<std::uint32_t>(std::max(source.page_index, 0)), short_px, 128000000, long_px,
      "300 DPI export preview");
  qtui::PreviewImage image;
  if (decoded.ok && qtui::preview_image_is_valid(decoded.image)) {
    image = decoded.image;
  } else {
    // Fallbacks when the source cannot be decoded, tried in order until one is valid. The cached
    // image is considered just when the source is the AI output. These images may be smaller than
    // the print size, which the dpi computed at the end reflects.
    if (source.uses_ai_output) image = find_cached_preview(areas, row_id);
    if (!qtui::preview_image_is_valid(image)) image = detail_preview_for_row(areas, *row, meta);
    if (!qtui::preview_image_is_valid(image)) image = row_preview_image(areas, *row);
    if (!qtui::preview_image_is_valid(image)) return {};
  }
  if (processed_preview_ready(areas, row_id)) {
    bool failed = false;
    std::string failure;
    image = apply_preview_transparency_effect(areas, row_id, image, &failed, &failure);
    // The plain image of a failed effect must not pass for the processed one.
    if (failed) {
      if (effect_error != nullptr) *effect_error = failure;
      return {};
    }
  }
  // The resolution the pixels were rendered at.
  image.dpi = width_in > 0.0 && std::isfinite(width_in) ? image.width / width_in : 0.0;
  return image;
}

// Cuts the margins outside the box of visible pixels. When there is nothing to cut, the buffer is
// moved back whole at its given size; trimmed is set just when a cut was made.
ProcessedImage processed_preview_for_export(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height) {
  ProcessedImage result;
  result.width = width;
  result.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // This must precede the scan and the row copies, which index the buffer by width and height and
  // would read past the end of a shorter one.
  if (width == 0 || height == 0 || rgba.size() < pixels * 4) {
    result.pixels = std::move(rgba);
    return result;
  }
  const auto [x, y, w, h] =
      scan_preview_alpha(rgba, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)).box;
  const std::uint32_t x0 = std::min(x, width);
  const std::uint32_t y0 = std::min(y, height);
  // The sum is taken in 64 bits, since x + w could wrap in 32 bits and give an edge left of x0.
  const std::uint32_t x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{x} + w, width));
  const std::uint32_t y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y} + h, height));
  // An empty box means the scan found nothing smaller than the buffer, so it leaves the image
  // whole, as does a box covering it all.
  if (w == 0 || h == 0 || (x0 == 0 && y0 == 0 && x1 == width && y1 == height) || x0 >= x1 || y0 >= y1) {
    result.pixels = std::move(rgba);
    return result;
  }
  result.width = x1 - x0;
  result.height = y1 - y0;
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height * 4);
  for (std::uint32_t row = 0; row < result.height; ++row) {
    // Offsets are in bytes, 4 per pixel: with a width of 100, x0 of 10 and y0 of 5, the first row
    // starts at (5 * 100 + 10) * 4 = 2040.
    const auto from = rgba.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y0 + row) * width + x0) * 4);
    std::copy(from, from + static_cast<std::ptrdiff_t>(result.width) * 4,
              result.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * result.width * 4));
  }
  result.trimmed = true;
  return result;
}

// Turns the 300 DPI rendering into straight RGBA. With crop set it cuts to the row's crop first
// and trims transparent margins second, so margins inside the crop go too. Failure shows as empty
// pixels with a message, and the effect's own error is preferred over the general one.
ProcessedImage processed_preview_image(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                       const RuntimeFilePreviewMeta& meta, bool crop) {
  ProcessedImage result;
  std::string effect_error;
  const qtui::PreviewImage rendered = export_preview_at_300_dpi(areas, row.id, meta, &effect_error);
  if (!qtui::preview_image_is_valid(rendered)) {
    result.message = effect_error.empty() ? std::string(kImageMissing) : effect_error;
    return result;
  }
  result.dpi = rendered.dpi;
  std::vector<std::uint8_t> rgba = preview_image_to_rgba(rendered);
  std::uint32_t width = static_cast<std::uint32_t>(std::max(rendered.width, 0));
  std::uint32_t height = static_cast<std::uint32_t>(std::max(rendered.height, 0));
  if (rgba.empty() || width == 0 || height == 0) {
    result.message = kPixelsEmpty;
    return result;
  }
  if (!crop) {
    result.pixels = std::move(rgba);
    result.width = width;
    result.height = height;
    return result;
  }
  const CropRect visible = fit_crop_to_target(areas, row, width, height, &meta);
  // A crop that is empty or reaches outside the image is ignored and the full image goes on to
  // trimming. The sums are 64-bit so that a large offset cannot wrap and pass.
  const bool inside = visible.width > 0 && visible.height > 0 && std::uint64_t{visible.x} + visible.width <= width &&
                      std::uint64_t{visible.y} + visible.height <= height;
  if (inside && (visible.width < width || visible.height < height)) {
    std::vector<std::uint8_t> cut(static_cast<std::size_t>(visible.width) * visible.height * 4);
    for (std::uint32_t y = 0; y < visible.height; ++y) {
      const auto from =
          rgba.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(visible.y + y) * width + visible.x) * 4);
      std::copy(from, from + static_cast<std::ptrdiff_t>(visible.width) * 4,
                cut.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * visible.width * 4));
    }
    // The buffer and both dimensions change together, as the trim below indexes by them.
    rgba = std::move(cut);
    width = visible.width;
    height = visible.height;
  }
  // Kept aside because the next assignment replaces the whole result, and
  // processed_preview_for_export does not set a resolution. Cutting pixels away leaves the
  // resolution unchanged.
  const double dpi = result.dpi;
  result = processed_preview_for_export(std::move(rgba), width, height);
  result.dpi = dpi;
  if (result.pixels.empty() || result.width == 0 || result.height == 0) result.message = kPixelsEmpty;
  return result;
}

std::string processed_export_file_name(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                      const RuntimeFilePreviewMeta& meta) {
  std::string base = row.title.empty() ? std::string("processed-preview") : row.title;
  // The source path takes precedence over the title. With a sanitized base of "logo" and knockout
  // plus halftone, the name is "logo-knockout-halftone.png".
  if (!meta.path.empty()) base = output_stem_of_path(meta.path);
  return sanitize_output_base_name(base) + "-" + export_label(areas, row) + ".png";
}

// The extension without its leading dots, in its original case: "job.PRN" gives "PRN", while "job"
// and "job." both give "prt".
std::u16string output_file_suffix(const std::string& output_path) {
  std::string extension = std::filesystem::path(output_path).extension().string();
  extension.erase(0, extension.find_first_not_of('.') == std::string::npos ? extension.size()
                                                                           : extension.find_first_not_of('.'));
  std::u16string suffix = extension.empty() ? std::u16string() : utf8_to_wide(extension);
  return suffix.empty() ? std::u16string(u"prt") : suffix;
}

// The checks run before the costly rendering, and the rendering before the chooser, so a failure
// is reported without first asking for a file name. Each refusal has its own result code.
qtui::CommandResult export_processed_preview_png(RuntimeAreas& areas, const std::string& row_id,
                                                 const qtui::UiWindowContext& context) {
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  if (row == nullptr) {
    return qtui::make_failed_command_result("Processed preview target row is missing.",
                                            "product_gui_runtime.preview_export_target_missing");
  }
  if (qtui::CommandResult guard = mandatory_update_guard(areas, context, "Save PNG"); guard.status != 0) return guard;
  if (ai_upscale_state_of(areas, row_id).busy) {
    return qtui::make_failed_command_result("Processed preview export is waiting for AI upscale.",
                                            "product_gui_runtime.preview_export_ai_loading");
  }
  if (previews_as_sheet(areas, *row)) {
    return qtui::make_failed_command_result("PNG export is available for a single selected file preview only.",
                                            "product_gui_runtime.preview_export_sheet_unsupported");
  }
  const RuntimeFilePreviewMeta* found = find_row_file_meta(areas, *row);
  if (found == nullptr || !found->valid) {
    return qtui::make_failed_command_result("Processed preview source metadata is not available.",
                                            "product_gui_runtime.preview_export_meta_missing");
  }
  // The PNG is written from RGBA pixels, which have no place for further channels. The row's
  // cached previews are dropped before refusing.
  if (found->has_extra_channels) {
    drop_preview_caches_for_source(areas, row_id);
    return qtui::make_failed_command_result("Processed preview export is disabled for spot or extra-channel files.",
                                            "product_gui_runtime.preview_export_multichannel_unsupported");
  }
  // Copies, because the calls below take the areas as mutable and the pointers into them might not
  // outlast a change.
  const RuntimeFilePreviewMeta meta = *found;
  const qtui::PreparationRow shown = *row;
  const ProcessedImage image = processed_preview_image(areas, shown, meta, true);
  if (image.pixels.empty() || image.width == 0 || image.height == 0) {
    return qtui::make_failed_command_result(image.message.empty() ? std::string(kImageMissing) : image.message,
                                            "product_gui_runtime.preview_export_image_missing");
  }

  std::u16string name = utf8_to_wide(processed_export_file_name(areas, shown, meta));
  if (name.empty()) name = u"processed-preview.png";

  std::string chosen;
  // Closing the chooser without a choice is a cancelled result, not a failed one, and nothing is
  // written.
  if (!gui::choose_save_file(context.native_window, u"Save processed PNG", {gui::FileFilterKind::png_files}, u"png",
                              name.c_str(), chosen)) {
    return qtui::make_cancelled_command_result("Processed PNG export cancelled.",
                                               "product_gui_runtime.preview_export_cancelled");
  }
  // The resolution the pixels were rendered at: 300 dpi, or less for a source
  // that has fewer pixels per inch (the rendering never enlarges).
  const double dpi = image.dpi > 0.0 ? std::min(image.dpi, 300.0) : 300.0;
  std::string error;
  if (!write_png_file(chosen, image.width, image.height, static_cast<float>(dpi), image.pixels, &error)) {
    return failed(areas, error.empty() ? std::string("Processed preview PNG could not be written.") : error,
                  "product_gui_runtime.preview_export_failed");
  }
  // Reached just after a successful write, so the status names a file that was written.
  areas.runtime_state().set_status_text("Processed preview PNG exported: " + chosen);
  return succeeded(areas, "Processed preview PNG exported.", "product_gui_runtime.preview_export");
}

}  // namespace qor::gui::runtime
