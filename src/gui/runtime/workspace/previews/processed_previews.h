#pragma once

// A row's preview with its effects applied (background removal, halftone,
// colour knockout): the records of one background task, which file a row's
// processing starts from, the disk cache folder and its start-up prune. The
// operations that key, look up, start and collect processed previews are in
// processed_preview_operations.h.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/vector/preview_image.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

// Which file a row's processing starts from.
struct ProcessedSource {
  std::string path;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  bool uses_ai_output = false;  // `path` is the AI-upscaled output
  bool ai_upscale_requested = false;
  bool ai_upscale_busy = false;
};

// The AI-upscale preview state of a row (ai_upscale_states) as the
// processed-preview keys read it: `output_path` is the upscale cache file
// and `preview` the decoded upscaled image.
struct AiUpscaleStateView {
  bool exists = false;  // an entry exists
  bool enabled = false;
  bool busy = false;
  std::uint64_t generation = 0;
  std::string output_path;
  const qtui::PreviewImage* preview = nullptr;  // null without an entry
};
AiUpscaleStateView ai_upscale_state_of(const RuntimeAreas& areas, const std::string& row_id);

// A row's effects turned into preview pixels, on any thread, touching no
// service state: the background removal first, then knockout and halftone
// through the screening library's transparency effect. An invalid base gives
// an empty image; no effect asked for gives the base. A failed removal is
// logged and leaves the pixels as they were to knockout and halftone. A failed
// knockout or halftone, or a throw, is logged and gives the base. Any failure
// sets `effects_ok` false, with the first reason in `failure` ("unknown
// error" when none was given). The log lines name the caller by `log_name`
// ("preview", "async preview").
TransparencyEffectResult apply_preview_effects(std::string_view row_id, const qtui::PreviewImage& base,
                                               const PreviewEffectState& effects, bool background, bool knockout,
                                               bool halftone, std::string_view log_name);

// The body of one processed-preview task, on a worker: the effects of the
// job as apply_preview_effects applies them.
TransparencyEffectResult apply_transparency_effect_async(const TransparencyEffectJob& job);

// "<application cache>/processed_preview_cache/runtime"; the folder of the
// settings file stands in for a cache folder that is not available, and the
// relative "processed_preview_cache/runtime" for a path that cannot be
// built. With `create` the folder and its parents are made (errors ignored).
std::filesystem::path processed_preview_cache_dir(bool create);

// At program start: keeps the `keep` newest ".png" files of the cache folder
// (by write time; a file whose time cannot be read is the oldest) and
// removes the rest. Leaves alone a folder that is missing, not a directory,
// a symbolic link or a mount point, and anything but regular ".png" files
// directly in it. Errors are ignored.
void prune_processed_preview_cache(std::size_t keep);
// The same on a given folder; `write_time` reads a file's time (none when
// it cannot), so that tests can make a time unreadable.
using CacheFileTime = std::function<std::optional<std::filesystem::file_time_type>(const std::filesystem::path&)>;
std::optional<std::filesystem::file_time_type> cache_file_write_time(const std::filesystem::path& file);
void prune_processed_preview_cache(const std::filesystem::path& folder, std::size_t keep,
                                   const CacheFileTime& write_time = cache_file_write_time);

// Nests and files printed in several copies (but the file in single-copy
// edit) preview as sheets, which have no processed crop or PNG export.
bool previews_as_sheet(const RuntimeAreas& areas, const qtui::PreparationRow& row);

// The processed image of a row at print resolution. Without pixels or with a
// zero side it is a failure and `message` says why.
struct ProcessedImage {
  std::vector<std::uint8_t> pixels;  // straight RGBA, row-major
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool trimmed = false;  // transparent margins were cut away
  std::string message;   // empty on success
  double dpi = 0.0;      // the resolution the pixels were rendered at; 0: unknown
};

// The row's processed source decoded at 300 dpi of its physical size (never
// enlarged), with the row's effects when it has a processed preview; `dpi`
// of the image is the resolution of its pixels. An empty image when nothing
// could be rendered, or when an effect failed (its text in `effect_error`).
qtui::PreviewImage export_preview_at_300_dpi(RuntimeAreas& areas, const std::string& row_id,
                                             const RuntimeFilePreviewMeta& meta, std::string* effect_error = nullptr);

// The raster with its transparent margins cut (`trimmed` then set); passed
// through when there is nothing to cut or the buffer is short.
ProcessedImage processed_preview_for_export(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height);

// The name the export offers: the source's stem (else the row's title, else
// "processed-preview"), sanitised, "-", the label of the row's effects, ".png".
std::string processed_export_file_name(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                      const RuntimeFilePreviewMeta& meta);

// The default suffix of a saved print file: the output's extension without
// its dots, letter case kept; "prt" without one.
std::u16string output_file_suffix(const std::string& output_path);

// The processed-preview cache holds at most this many bytes of pixels; the
// entries stored longest ago go first.
inline constexpr std::uint64_t kProcessedImageCacheBytes = 1ull << 30;

// The source lines of a processed preview's key, each ending in "\n":
// "original", the path, the page, the source cache key, "<w>x<h>" and the
// active crop "<x>,<y>,<w>,<h>".
void write_processed_preview_cache_key(std::ostream& out, const std::string& source_path,
                                       const RuntimeFilePreviewMeta& meta);

}  // namespace qor::gui::runtime
