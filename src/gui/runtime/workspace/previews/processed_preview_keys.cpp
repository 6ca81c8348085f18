// What names a processed preview: the effect signature, the text of the
// processing input, the key of the memory cache and the disk cache file;
// the disk cache folder and its prune at start.

#include "ai/background/effect_preview_key.h"
#include "core/fnv1a.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "platform/app_dirs.h"
#include "platform/file_probe.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace fs = std::filesystem;
namespace {

// One FNV-1a step per value, from 0.
class SignatureFold {
 public:
  // Each step feeds the previous hash into the next, so the order of the calls is part of the
  // signature: moving or adding a fold changes every signature.
  void value(std::uint64_t v) { h_ = fnv1a64_word(h_, v); }
  // An off flag still folds a 0, which keeps it distinct from a flag that was not folded.
  void flag(bool v) { value(v ? 1 : 0); }
  // Thousandths, so that settings differing below them share a signature.
  void real(float v) { value(static_cast<std::uint64_t>(std::llround(static_cast<double>(v) * 1000.0))); }
  // Continues from the running hash and does not fold the length, so the caller folds the size
  // itself first.
  void bytes(const std::vector<std::uint8_t>& data) {
    h_ = fnv1a64(data.data(), data.size(), h_);
  }
  std::uint64_t result() const { return h_; }

 private:
  std::uint64_t h_ = 0;
};

// The pointer leads into `rows` and holds only while that vector is unchanged; an unknown id gives
// null.
const qtui::PreparationRow* find_row(const std::vector<qtui::PreparationRow>& rows, const std::string& id) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

std::string source_path_of(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) {
  return meta.path.empty() ? row.thumbnail_path : meta.path;
}

// The upscaled output replaces the source once it is finished and on disk.
bool ai_output_ready(const AiUpscaleStateView& ai) {
  // Looks at the state only. Whether the output file exists is asked separately, by
  // output_file_exists or by reading its size and write time.
  return ai.enabled && !ai.busy && ai.preview != nullptr && qtui::preview_image_is_valid(*ai.preview) &&
         !ai.output_path.empty();
}

bool output_file_exists(const std::string& path) {
  // With an error code the lookup does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return !path.empty() && fs::exists(fs::path(path), ec) && !ec;
}

// The fields of the signature, each normalised on its own, without copying
// a hint mask of up to 64,000,000 bytes.
BackgroundRemovalSettings signed_fields(const BackgroundRemovalSettings& from) {
  // A field not listed here keeps its default and cannot affect the signature. A new setting that
  // changes the pixels has to be copied here and folded in find_processed_preview_cache as well.
  BackgroundRemovalSettings s;
  s.mode = from.mode;
  s.alpha_mode = from.alpha_mode;
  s.sample_mode = from.sample_mode;
  s.tolerance = from.tolerance;
  s.ai_threshold = from.ai_threshold;
  s.min_opacity = from.min_opacity;
  s.edge_choke_px = from.edge_choke_px;
  s.auto_tolerance = from.auto_tolerance;
  s.remove_holes = from.remove_holes;
  s.remove_specks = from.remove_specks;
  s.fill_holes = from.fill_holes;
  s.keep_largest = from.keep_largest;
  s.has_manual_color = from.has_manual_color;
  s.manual_color = from.manual_color;
  s.ai_model_path = from.ai_model_path;
  s.device = from.device;
  return s;
}

}  // namespace

AiUpscaleStateView ai_upscale_state_of(const RuntimeAreas& areas, const std::string& row_id) {
  AiUpscaleStateView view;
  const AiUpscalePreviewState* state = areas.workspace().ai_upscales().find(row_id);
  // The default view has `exists` unset, which callers test before using the other fields.
  if (state == nullptr) return view;
  view.exists = true;
  view.enabled = state->enabled;
  view.busy = state->busy;
  view.generation = state->generation;
  view.output_path = state->cache_path;
  // Points into the stored state instead of copying the image, so the view must not outlive that
  // state.
  view.preview = &state->image;
  return view;
}

std::uint64_t find_processed_preview_cache(const RuntimeAreas& areas, const std::string& row_id,
                                           bool include_hints) {
  SignatureFold fold;
  const RowEffects effects = areas.row_stores().effects(row_id);
  // Each effect folds a tag of its own in a fixed order, so background removal with halftone folds
  // other values than background removal with knockout.
  if (effects.ai_upscale) fold.value(0xa11);
  if (effects.background_removal) fold.value(0xb6);
  if (effects.halftone) fold.value(0xa17);
  if (effects.knockout) fold.value(0xc01);
  fold.flag(areas.workspace().single_row().shown());

  // A stored state is read in place: its hint mask may hold 64,000,000 bytes.
  const PreviewEffectState* stored = areas.row_stores().effect_settings(row_id);
  // The defaults are built only for a row without stored settings. They live in a local of their
  // own because `state` below is a reference and needs an object that lasts to the end of the
  // function.
  const PreviewEffectState defaults =
      stored == nullptr ? default_preview_effect_settings(areas) : PreviewEffectState{};
  const PreviewEffectState& state = stored == nullptr ? defaults : *stored;
  fold.flag(state.halftone_enabled);
  fold.flag(state.knockout_enabled);
  fold.flag(state.background_removal_enabled);

  // Folding the normalised values lets two states that normalise to the same settings share a
  // signature, and so a cached image.
  const ImageProcessingSettings ip = normalize_image_processing_settings(state.image_processing);
  fold.value(static_cast<std::uint64_t>(ip.halftone_pattern));
  // A cell of 4.25 folds as 4250, and 4.2504 rounds to 4250 too, so both share an entry; 4.251
  // folds as 4251 and gets a new one.
  fold.real(ip.halftone_cell_px);
  fold.real(ip.halftone_angle_degrees);
  fold.flag(ip.halftone_from_center);
  fold.real(ip.halftone_wave_amplitude_px);
  fold.real(ip.halftone_wave_length_px);
  fold.real(ip.halftone_wave_phase_degrees);
  fold.value(ip.knockout_color_rgb);
  fold.real(ip.knockout_tolerance_pct);
  fold.real(ip.knockout_softness_pct);

  // `br` comes from the reduced copy and so carries no hint mask; the hint block below has to read
  // `state.background_removal` instead.
  const BackgroundRemovalSettings br = normalize_background_removal_settings(signed_fields(state.background_removal));
  fold.value(static_cast<std::uint64_t>(br.mode));
  fold.value(static_cast<std::uint64_t>(br.alpha_mode));
  fold.value(static_cast<std::uint64_t>(br.sample_mode));
  fold.real(br.tolerance);
  fold.real(br.ai_threshold);
  fold.real(br.min_opacity);
  // The clamp comes before the cast, as a negative int would turn into a huge unsigned value.
  fold.value(static_cast<std::uint64_t>(std::max(br.edge_choke_px, 0)));
  fold.flag(br.auto_tolerance);
  fold.flag(br.remove_holes);
  fold.flag(br.remove_specks);
  fold.flag(br.fill_holes);
  fold.flag(br.keep_largest);
  fold.flag(br.has_manual_color);
  // Packs the three channels into one word: 255, 128, 0 gives 0xff8000.
  fold.value((std::uint64_t{br.manual_color[0]} << 16) | (std::uint64_t{br.manual_color[1]} << 8) |
             std::uint64_t{br.manual_color[2]});

  // Without hints the signature stays the same while the user paints, so
  // processed_detail_preview_for_row finds the plain processed image again and only paints the
  // hints on top.
  if (include_hints) {
    const BackgroundRemovalSettings& hints = state.background_removal;
    // The dimensions tell apart masks with equal bytes but another shape, such as 100 x 50 and 50
    // x 100.
    fold.value(hints.hint_mask_width);
    fold.value(hints.hint_mask_height);
    fold.value(state.hint_revision);
    fold.value(hints.hint_mask.size());
    fold.bytes(hints.hint_mask);
  }

  // Each text is hashed to one word first and then folded, so where the model path ends and the
  // device begins stays fixed.
  fold.value(fnv1a_hash_seeded(br.ai_model_path));
  fold.value(fnv1a_hash_seeded(br.device));

  // A row without upscale state folds nothing here. `busy` is left out of the signature; the
  // memory key gets it from the "loading" line of processed_preview_state_text.
  if (const AiUpscaleStateView ai = ai_upscale_state_of(areas, row_id); ai.exists) {
    fold.value(ai.generation);
    fold.value(fnv1a_hash_seeded(ai.output_path));
    fold.flag(ai.enabled);
  }
  return fold.result();
}

std::string processed_preview_state_text(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                         const RuntimeFilePreviewMeta& meta) {
  std::ostringstream out;
  const AiUpscaleStateView ai = ai_upscale_state_of(areas, row.id);
  // State left over from a preview now switched off adds no lines unless the row still has the
  // upscale effect.
  if (ai.exists && (ai.enabled || areas.row_stores().has_effect(RowEffect::ai_upscale, row.id))) {
    const bool valid = ai.preview != nullptr && qtui::preview_image_is_valid(*ai.preview);
    out << "ai\n"
        << "generation:" << ai.generation << '\n'
        << "output:" << ai.output_path << '\n'
        << "loading:" << (ai.busy ? 1 : 0) << '\n'
        << "valid:" << (valid ? 1 : 0) << '\n';
    // A ready output is the whole input, so the text ends in this branch and the path and crop of
    // the original file do not enter it.
    if (ai_output_ready(ai)) {
      out << "ready-source\n";
      std::uint64_t size = 0;
      std::int64_t write_time = 0;
      // Size and write time change the text when the output is rewritten under the same path, so
      // an image made from the old file is not found again.
      if (file_size_and_write_time(ai.output_path, size, write_time)) {
        out << size << '\n' << write_time << '\n';
      } else {
        out << "missing\n";
      }
      out << ai.preview->width << 'x' << ai.preview->height << '\n';
      return out.str();
    }
    // Until the output is ready the original is processed, so its source lines follow this marker.
    out << "fallback-source\n";
  }
  write_processed_preview_cache_key(out, source_path_of(row, meta), meta);
  return out.str();
}

std::string processed_preview_cache_key(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta, bool include_hints) {
  // The three parts cover what the row shows, what is processed and how. A change in one of them
  // gives a new key, and the old image is simply not found any more.
  return preview_cache_key(row, meta) +
         "\nprocessed_input:" + processed_preview_state_text(areas, row, meta) +
         "\nprocessed:" + std::to_string(find_processed_preview_cache(areas, row.id, include_hints));
}

std::string processed_preview_cache_file(const RuntimeAreas& areas, const std::string& row_id,
                                         const RuntimeFilePreviewMeta& meta, bool include_hints) {
  // An empty name switches the disk cache off for this preview: the loader returns no image for it
  // and refresh_processed_crops writes no file.
  if (!processed_preview_ready(areas, row_id)) return {};
  const qtui::PreparationRow* row = find_row(areas.preparation().rows(), row_id);
  if (row == nullptr) return {};

  EffectPreviewKeyInput input;
  input.image_path = source_path_of(*row, meta);
  input.image_width = meta.width_px;
  input.image_height = meta.height_px;
  input.crop_x = meta.active_crop[0];
  input.crop_y = meta.active_crop[1];
  input.crop_width = meta.active_crop[2];
  input.crop_height = meta.active_crop[3];
  input.page_index = meta.page;
  // Stricter than the state text: the upscaled file must also exist now, else the key falls back
  // to the original set above.
  if (const AiUpscaleStateView ai = ai_upscale_state_of(areas, row_id);
      ai_output_ready(ai) && output_file_exists(ai.output_path)) {
    input.image_path = ai.output_path;
    input.image_width = static_cast<std::uint32_t>(std::max(ai.preview->width, 0));
    input.image_height = static_cast<std::uint32_t>(std::max(ai.preview->height, 0));
    // Crop and page describe the original file, not the upscaled output, so they are cleared.
    input.crop_x = input.crop_y = input.crop_width = input.crop_height = 0;
    input.page_index = 0;
  }
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
  // Runs after the input is chosen, so size and time belong to the file that is really named in
  // the key.
  if (!file_size_and_write_time(input.image_path, size, write_time)) return {};
  input.image_size_bytes = size;
  input.image_write_time = static_cast<std::uint64_t>(write_time);

  // The folder is created here because the finished task later writes its PNG under the returned
  // name.
  input.cache_dir = processed_preview_cache_dir(true).string();
  input.name_prefix = "runtime_effect_preview";
  input.row_source_path = row->thumbnail_path;
  const PreviewEffectState state = row_preview_effect_settings(areas, row_id);
  const RowEffects effects = areas.row_stores().effects(row_id);
  // The row's effect set is passed along with the settings, so the key depends on which of
  // knockout and halftone are on as well as on their values.
  input.image_processing = effect_preview_settings(state.image_processing, effects.knockout, effects.halftone);
  input.background_removal = apply_effect_settings_to_preview(state, effects.background_removal, include_hints);
  return effect_preview_cache_key(input);
}

// Resolves the folder anew on each call and touches the disk only with `create` set.
fs::path processed_preview_cache_dir(bool create) {
  fs::path folder;
  try {
    const AppDirResult cache = app_cache_dir(product_display_name());
    // Without a usable application cache folder the previews go beside the settings file.
    const fs::path base = cache.ok && !cache.path.empty() ? fs::path(cache.path)
                                                           : fs::path(rip_settings_path()).parent_path();
    folder = base / "processed_preview_cache" / "runtime";
  } catch (const std::exception&) {
    // A relative path, so in this case the cache lies under the current working directory.
    folder = fs::path("processed_preview_cache") / "runtime";
  }
  if (create) {
    std::error_code ignored;
    // A failure is not reported here; the path is returned all the same.
    fs::create_directories(folder, ignored);
  }
  return folder;
}

// Passes false, so pruning does not create a folder just to find it empty.
void prune_processed_preview_cache(std::size_t keep) { prune_processed_preview_cache(processed_preview_cache_dir(false), keep); }

std::optional<fs::file_time_type> cache_file_write_time(const fs::path& file) {
  // A file deleted by another process between listing and this call gives no time instead of an
  // exception.
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return written;
}

void prune_processed_preview_cache(const fs::path& folder, std::size_t keep, const CacheFileTime& write_time) {
  if (folder.empty()) return;
  // A link or a mount point in place of the folder may lead anywhere; only
  // our own folder is pruned.
  struct stat own {};
  struct stat parent {};
  // lstat does not follow a link, so a symbolic link to a directory fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return;
  // A bare name such as "runtime" has no parent part; its parent is then the working directory.
  const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  // A mounted file system normally has another device number than the directory above it, and the
  // prune stops there.
  if (::stat(above.c_str(), &parent) != 0 || parent.st_dev != own.st_dev) return;

  struct CachedFile {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<CachedFile> files;
  std::error_code ec;
  // Does not descend into subfolders. A listing error ends the loop, and the files gathered so far
  // are still pruned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_error;
    // An entry with its own error is skipped without ending the listing, hence the separate error
    // code.
    if (!it->is_regular_file(entry_error) || entry_error || it->path().extension() != fs::path(".png")) continue;
    // A file whose time cannot be read counts as the oldest and is among the first to go.
    files.push_back({it->path(), write_time(it->path()).value_or(fs::file_time_type::min())});
  }
  // Also guards the subtraction below, which would wrap around with fewer files than `keep`.
  if (files.size() <= keep) return;
  // With 10 files and `keep` 7 this is begin + 3: the three oldest are moved before it and
  // removed, the other seven stay.
  const auto oldest_end = files.begin() + static_cast<std::ptrdiff_t>(files.size() - keep);
  // A partial ordering is enough, since only the side of the boundary matters; among files of
  // equal time the choice is arbitrary.
  std::nth_element(files.begin(), oldest_end, files.end(),
                   [](const CachedFile& a, const CachedFile& b) { return a.written < b.written; });
  for (auto it = files.begin(); it != oldest_end; ++it) {
    std::error_code ignored;
    // A file that cannot be removed is left, and the loop goes on with the next.
    fs::remove(it->path, ignored);
  }
}

}  // namespace qor::gui::runtime
