/*
 * Builds one page's metadata in a fixed order: source identity, image probe, crop scan, then a
 * damage check for PNG files. Identity, probe and crop scan catch their own exceptions, so a
 * failure in one costs only what depends on it. Validity follows from the physical size at the end
 * and can still be withdrawn by the damage check. keep_recorded_identity then lets a caller carry
 * a row's earlier identity over into the new result.
 */
#include "gui/runtime/workspace/previews/metadata_probe.h"

#include "core/file_paths.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "core/stopwatch.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "imaging/png/png_damage.h"
#include "imaging/png/png_io.h"
#include "imaging/probe/image_meta_probe.h"
#include "rip/compose/alpha_crop_scan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace qor::gui::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// The resolution must be above zero; the probe replaces unusable values before calling this. 3000
// pixels at 300 dpi give 10 inches.
float inches(std::uint32_t pixels, float dpi) { return pixels == 0 ? 0.0f : static_cast<float>(pixels) / dpi; }

}  // namespace

bool source_identity_recorded(const SourceIdentitySnapshot& identity) {
  return identity.source_backed || !identity.normalized_path.empty();
}

void keep_recorded_identity(RuntimeFilePreviewMeta& fresh, const RuntimeFilePreviewMeta& old) {
  // Without a recorded identity the fresh result keeps its own pin and hot-folder flag too; the
  // three fields are taken over together or not at all.
  if (!source_identity_recorded(old.identity)) return;
  fresh.identity = old.identity;
  fresh.identity_pinned = old.identity_pinned;
  fresh.hotfolder_source = old.hotfolder_source;
}

RuntimeFilePreviewMeta probe_preview_metadata(const std::string& path, std::uint32_t page,
                                              const ImageProcessingSettings& settings) {
  const Clock::time_point start = Clock::now();
  RuntimeFilePreviewMeta meta;
  meta.path = path;
  meta.page = page;
  std::int64_t identity_ms = 0;
  std::int64_t probe_ms = 0;
  std::int64_t crop_ms = 0;
  bool crop_requested = false;
  bool crop_detected = false;
  bool crop_active = false;
  bool probed = false;
  ImageMeta image;
  const auto warn = [&](const std::exception& e) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: metadata probe failed for ", path, ": ", e.what());
  };
  const Clock::time_point identity_start = Clock::now();
  // A failed identity is only logged: meta.error stays unset and the image is still probed.
  try {
    meta.identity = source_identity_for_path(path);
  } catch (const std::exception& e) {
    warn(e);
  }
  identity_ms = elapsed_ms_since(identity_start);
  try {
    const Clock::time_point probe_start = Clock::now();
    image = probe_image_meta_page(path, static_cast<std::int32_t>(page));
    probe_ms = elapsed_ms_since(probe_start);
    probed = true;
  } catch (const std::exception& e) {
    // The text is kept for the caller, and probed stays false, which skips the size and crop steps
    // below.
    meta.error = e.what();
    warn(e);
  }

  if (probed) {
    // The page the probe reports replaces the requested one; a negative index becomes 0.
    meta.page = static_cast<std::uint32_t>(std::max(image.page_index, 0));
    meta.page_count = image.page_count > 0 ? static_cast<std::uint32_t>(image.page_count) : 1;
    meta.source_format = static_cast<std::uint8_t>(image.kind);
    meta.width_px = image.width;
    meta.height_px = image.height;
    // Capped before narrowing to 8 bits, where a count of 256 would wrap to 0.
    meta.channel_count = static_cast<std::uint8_t>(std::min<std::uint16_t>(image.channel_count, 255));
    // The probe's flag after the count is its alpha flag.
    meta.channel_flag = image.has_alpha ? 1 : 0;
    meta.has_extra_channels = image.has_extra_channels;
    // An unusable horizontal resolution becomes 96, while the vertical one first borrows the
    // horizontal. So 300 by 0 gives 300 by 300, and 0 by 300 gives 96 by 300.
    meta.dpi_x = positive_finite(image.dpi_x) ? image.dpi_x : 96.0f;
    if (positive_finite(image.dpi_y)) {
      meta.dpi_y = image.dpi_y;
    } else {
      meta.dpi_y = positive_finite(image.dpi_x) ? image.dpi_x : 96.0f;
    }
    meta.width_in = inches(meta.width_px, meta.dpi_x);
    meta.height_in = inches(meta.height_px, meta.dpi_y);

    // The scan also runs with auto crop off when the image has alpha or white, because vector
    // nests cut a source to detected_crop when no active crop applies.
    crop_requested = settings.auto_crop_enabled || image.has_alpha || image.has_white;
    if (crop_requested) {
      const Clock::time_point crop_start = Clock::now();
      try {
        const AlphaCropBox box = scan_alpha_crop_box(ImageLoadRequest{path, static_cast<std::int32_t>(page)});
        // The origin is checked before the subtractions below, which are unsigned and would wrap.
        // In an image 1000 pixels wide, a box at x 900 with width 200 is cut to 100.
        if (box.width != 0 && box.height != 0 && box.x < meta.width_px && box.y < meta.height_px) {
          const std::uint32_t w = std::min(box.width, meta.width_px - box.x);
          const std::uint32_t h = std::min(box.height, meta.height_px - box.y);
          const bool whole = box.x == 0 && box.y == 0 && w == meta.width_px && h == meta.height_px;
          // A box covering the full page is no crop, so both boxes stay as they were.
          if (w != 0 && h != 0 && !whole) {
            meta.detected_crop = {box.x, box.y, w, h};
            crop_detected = true;
            // Only auto crop changes the print size: at 300 dpi, a 3000 pixel width cropped to
            // 1500 goes from 10 inches to 5. Otherwise the box is recorded and the full size
            // stays.
            if (settings.auto_crop_enabled) {
              meta.active_crop = meta.detected_crop;
              meta.width_in = inches(w, meta.dpi_x);
              meta.height_in = inches(h, meta.dpi_y);
              crop_active = true;
            }
          }
        }
      } catch (const std::exception& e) {
        Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: alpha-crop probe failed for ", path, ": ", e.what());
      }
      crop_ms = elapsed_ms_since(crop_start);
    }
  }
  meta.valid = meta.width_in > 0.0f && meta.height_in > 0.0f;
  // Limited to probed files, so that a failed probe keeps its exception text.
  if (probed && !meta.valid) meta.error = "image has no size";
  // A PNG whose header reads may still end early or fail a checksum: known
  // here, before any nest lays it out, it never takes a place on a sheet.
  if (meta.valid && is_png_path(path)) {
    // Only a text with this prefix rejects the file; any other answer leaves the result valid.
    if (std::string damage = png_damage_text(path); damage.starts_with("damaged PNG")) {
      meta.valid = false;
      meta.error = std::move(damage);
    }
  }

  const std::int64_t total_ms = elapsed_ms_since(start);
  // Traces slow probes only: from 75 ms in total, or 50 ms in the probe or crop step. Slow
  // identity work shows up through the total alone.
  if (total_ms > 74 || probe_ms > 49 || crop_ms > 49) {
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    append_runtime_trace_line("event=preview_metadata_breakdown total_ms=" + std::to_string(total_ms) +
                              " identity_ms=" + std::to_string(identity_ms) + " probe_ms=" +
                              std::to_string(probe_ms) + " crop_ms=" + std::to_string(crop_ms) +
                              " crop_requested=" + flag(crop_requested) + " crop_detected=" + flag(crop_detected) +
                              " crop_active=" + flag(crop_active) + " valid=" + flag(meta.valid) + " source=" +
                              std::to_string(meta.width_px) + "x" + std::to_string(meta.height_px) +
                              " file=" + file_name_utf8(path));
  }
  return meta;
}

}  // namespace qor::gui::runtime
