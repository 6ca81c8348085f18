/*
 * Composes one placed item into the part of a strip it overlaps. compose_item_span finds the item
 * rows in question and picks a route: compose_low_memory reads just the source rows needed, while
 * compose_full_load decodes the whole image and prefers a prepared raster where there is one. Both
 * routes otherwise fill a ChunkInputs, with geometry and mapping set before prepare_item_inputs
 * adds channels, ICC and column tables, and hand it to run_row_chunks. The low-memory route gives
 * up only before it has written to the strip, so the full load can start over.
 */
#include "rip/compose/compose_env.h"
#include "core/stopwatch.h"
#include "rip/compose/row_chunk.h"

#include "core/logger.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace qor {
namespace {

constexpr std::uint64_t kLargeSourceDots = 0x400000;         // 2048 x 2048
constexpr std::uint64_t kLargeDecodedBytes = 805306368;      // 768 MiB
// Compared with the integer value of ImageChannel::role, so these must stay in step with that
// enum.
constexpr int kRoleWhite = 4;
constexpr int kRoleSpot = 5;
constexpr int kRoleAlpha = 6;

// The first channel with the role wins; the result is its sample index within a pixel, not its
// position in the list.
int role_index(const std::vector<ImageChannel>& channels, int role) {
  for (const ImageChannel& ch : channels) {
    if (static_cast<int>(ch.role) == role) return ch.sample_index;
  }
  return -1;
}

bool has_role(const std::vector<ImageChannel>& channels, int role) { return role_index(channels, role) >= 0; }

}  // namespace

// Maps each transform output to a strip plane, or -1. The first four entries stay -1, and at most
// four extras are placed, by the channel names in the ICC settings. With six outputs and names for
// both extras, a second name that matches codes[6] sets map[5] = 6. An empty name, a code that is
// neither spot nor fluorescent, or one the strip lacks leaves -1.
IccOutputMap plan_icc_output_map(const IccSettings& icc, const std::vector<OutputChannelCode>& codes,
                                 std::uint32_t transform_output_count) {
  const std::uint32_t count = std::max<std::uint32_t>(transform_output_count, 4);
  IccOutputMap map(count, -1);
  if (count <= 4) return map;
  const std::size_t names = icc.output_profile_extra_channel_map.size();
  const std::size_t limit = std::min<std::size_t>({count - 4, 4, names});
  for (std::size_t j = 0; j < limit; ++j) {
    const std::string& name = icc.output_profile_extra_channel_map[j];
    if (name.empty()) continue;
    const OutputChannelCode code = parse_output_channel_assignment(name);
    if (!is_spot_or_fluorescent_channel_code(code)) continue;
    for (std::size_t p = 0; p < codes.size(); ++p) {
      if (codes[p] == code) {
        map[4 + j] = static_cast<int>(p);
        break;
      }
    }
  }
  return map;
}

// Gives each strip plane the item sample that feeds it, or -1. Codes 0 to 4 are matched by role,
// but spot planes are matched by order alone: the first spot plane takes the item's first spot
// channel, the second takes the next, and planes left over get -1. Reordering either list
// therefore changes which ink prints.
std::vector<int> map_item_channels(const std::vector<ImageChannel>& channels,
                                   const std::vector<OutputChannelCode>& codes) {
  std::vector<int> out(codes.size(), -1);
  std::vector<const ImageChannel*> spots;
  for (const ImageChannel& ch : channels) {
    if (static_cast<int>(ch.role) == kRoleSpot) spots.push_back(&ch);
  }
  std::size_t next_spot = 0;
  for (std::size_t p = 0; p < codes.size(); ++p) {
    const std::int32_t code = channel_code_value(codes[p]);
    if (code >= 0 && code <= 4) {
      out[p] = role_index(channels, code);
    } else if (is_spot_or_fluorescent_channel_code(codes[p])) {
      if (next_spot < spots.size()) out[p] = spots[next_spot++]->sample_index;
    }
  }
  return out;
}

// Returns non-zero only for the two exact five-plane orders below; other orders, extra planes or
// mapped extras give 0.
std::uint8_t standard_plane_layout(const std::vector<OutputChannelCode>& codes, bool extras_present) {
  using C = OutputChannelCode;
  if (extras_present) return 0;
  if (codes == std::vector<C>{C::C, C::M, C::Y, C::K, C::W}) return 2;
  if (codes == std::vector<C>{C::K, C::C, C::M, C::Y, C::W}) return 1;
  return 0;
}

const char* source_kind_name(ImageSourceKind kind) {
  switch (kind) {
    case ImageSourceKind::tiff: return "TIFF";
    case ImageSourceKind::decoded_raster: return "WIC";
    case ImageSourceKind::pdf_page: return "PDF";
    case ImageSourceKind::photoshop: return "Photoshop";
    default: return "Unknown";
  }
}

namespace compose_detail {

// Both overloads reduce their source to the same facts, so the low-memory and full-load routes
// share one prepare_item_inputs and derive channels alike.
SourceFacts facts_of(const LoadedImage& image) {
  return {image.kind, image.width, image.height, image.channel_count, image.is_rgb, image.is_cmyk,
          image.has_alpha, image.channels};
}

SourceFacts facts_of(const RasterSourceMeta& meta) {
  return {meta.kind, meta.width, meta.height, meta.channel_count, meta.is_rgb, meta.is_cmyk,
          meta.has_alpha, meta.channels};
}

// Completes a ChunkInputs from the source facts and the settings. The caller must already have set
// item_width, item_height and mapping, as the box decision and column tables are computed from
// them; coverage_nearest is left for the caller to set afterwards.
void prepare_item_inputs(StripCompositor& comp, const SourceFacts& f, ItemIccTransforms* slot, ChunkInputs& in) {
  const StripCompositorConfig& config = comp.config();
  const int ch = f.channel_count;
  // Turns a sample index outside the pixel into -1, so that a channel list at odds with the sample
  // count never yields an index beyond the pixel.
  auto valid = [ch](int index) { return index >= 0 && index < ch ? index : -1; };

  // A source flagged neither RGB nor CMYK is handled as RGB, which is how gray sources reach the
  // branch that repeats sample 0 three times.
  in.rgb_mode = f.is_rgb || !f.is_cmyk;
  in.white_present = has_role(f.channels, kRoleWhite);
  in.alpha_index = valid(role_index(f.channels, kRoleAlpha));
  in.alpha_present = f.has_alpha && in.alpha_index >= 0;
  in.rgb_with_white = in.rgb_mode && !f.has_alpha && in.white_present;
  if (in.rgb_mode) {
    // R, G, B are the first three samples; a one- or two-sample source is gray.
    for (int i = 0; i < 3; ++i) in.color_index[i] = ch >= 3 ? i : valid(0);
    in.color_index[3] = -1;
  } else {
    for (int i = 0; i < 4; ++i) in.color_index[i] = valid(role_index(f.channels, i));
  }
  const std::uint32_t mw = in.mapping.width;
  const std::uint32_t mh = in.mapping.height;
  // Shrinking along either axis is enough to switch white coverage to box ranges, which then apply
  // to both axes.
  in.coverage_box = in.white_present && (in.item_width < mw || in.item_height < mh);
  in.linear_light = in.rgb_mode && comp.color_linear_light_active();
  in.hard = config.color_resampling == 1;
  in.profiling = comp.profiling();

  const IccSettings& icc = comp.icc_settings();
  in.rgb_transform = false;
  in.cmyk_transform = false;
  if (icc.enabled) {
    if (icc.output_profile.empty()) comp.fail_closed_icc_error("ICC is enabled but output profile is empty");
    const bool want_rgb = in.rgb_mode;
    // CMYK sources are transformed only when an input profile is named; without one they go on
    // untransformed even with ICC enabled. RGB sources always ask for a transform here.
    const bool want_cmyk = !in.rgb_mode && f.is_cmyk && !icc.input_cmyk_profile.empty();
    if (want_rgb || want_cmyk) {
      const auto start = std::chrono::steady_clock::now();
      std::string error;
      const bool ok = want_rgb ? comp.init_rgb_to_cmyk_transform(slot, &error)
                               : comp.init_cmyk_to_cmyk_transform(slot, &error);
      if (comp.profiling()) {
        comp.add_stat(&StripComposeStats::icc_init_ns, static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed_ns_since(start), 0)));
      }
      if (!ok) comp.fail_closed_icc_error(error);
      in.rgb_transform = want_rgb;
      in.cmyk_transform = want_cmyk;
    }
  }
  // Asked only after the transform has been initialised, since the count comes from the slot. The
  // icc_map built below takes its length from it.
  in.transform_output_count = in.rgb_transform    ? comp.rgb_output_channel_count(slot)
                              : in.cmyk_transform ? comp.cmyk_output_channel_count(slot)
                                                  : 4;
  in.codes = strip_channel_codes(config);
  in.icc_map = plan_icc_output_map(icc, in.codes, in.transform_output_count);
  in.icc_extras_mapped = std::any_of(in.icc_map.begin(), in.icc_map.end(), [](int p) { return p >= 0; });
  in.extras_present = in.icc_extras_mapped || std::any_of(in.codes.begin(), in.codes.end(), [](OutputChannelCode c) {
                        return is_spot_or_fluorescent_channel_code(c);
                      });
  in.layout = standard_plane_layout(in.codes, in.extras_present);
  const std::vector<int> channel_map = map_item_channels(f.channels, in.codes);
  in.spot_source.assign(in.codes.size(), -1);
  for (std::size_t p = 0; p < in.codes.size(); ++p) {
    // Only spot and fluorescent planes keep their source here; the process colours are reached
    // through color_index instead.
    if (is_spot_or_fluorescent_channel_code(in.codes[p])) in.spot_source[p] = valid(channel_map[p]);
  }
  // The column tables depend on the item alone, so they are computed once and serve every row of
  // the span.
  in.column_taps.resize(in.item_width);
  for (std::uint32_t v = 0; v < in.item_width; ++v) in.column_taps[v] = linear_source_taps(v, in.item_width, mw);
  in.column_boxes.clear();
  if (in.coverage_box) {
    in.column_boxes.resize(in.item_width);
    for (std::uint32_t v = 0; v < in.item_width; ++v) in.column_boxes[v] = box_source_range(v, in.item_width, mw);
  }
}

}  // namespace compose_detail

using compose_detail::ChunkInputs;
using compose_detail::SourceForm;

// Does nothing for an index past the placements or an item that misses the strip. An unreadable
// source is not fatal at this point, but an image that then fails to load makes compose_full_load
// throw.
void StripCompositor::compose_item_span(std::size_t index, ComposedStrip& strip, ItemIccTransforms* slot) {
  if (index >= sheet_.placements.size()) return;
  const NestingPlacement& pl = sheet_.placements[index];
  const std::uint32_t dpi = config_.dpi;
  const std::int64_t top = device_position_px(pl.y, dpi);
  const std::int64_t h = device_extent_px(pl.height, dpi);
  const std::int64_t s0 = strip.y0;
  const std::int64_t s1 = s0 + strip.height;
  if (!(s0 < top + h && top < s1)) return;
  // Strip bounds become item rows [r0, r1). An item at row 100 with 50 rows, in a strip covering
  // 120 to 184, gives r0 = 20 and r1 = min(84, 50) = 50.
  const std::int64_t r0 = top < s0 ? std::min(s0 - top, h) : 0;
  const std::int64_t r1 = s1 > top ? std::min(s1 - top, h) : 0;
  if (r0 >= r1) return;
  add_stat(&StripComposeStats::items_blitted, 1);

  const SourceCacheIdentity identity = source_cache_identity(pl.source_path, pl.page_index);
  const bool unrotated = placement_is_unrotated(pl);
  const ImageLoadRequest request{pl.source_path, pl.page_index};

  SharedRasterSource source;
  const auto open_start = std::chrono::steady_clock::now();
  try {
    source = open_shared_source(request, identity);
  } catch (const std::exception& e) {
    // Only a warning, because the full-load route below opens the artwork by its own means and
    // decides whether the item fails.
    Logger::warn("StripCompositor: cannot open raster source: ", pl.source_path, ": ", e.what());
    source = {};
  }
  add_stat(&StripComposeStats::source_open_ns, static_cast<std::uint64_t>(elapsed_ns_since(open_start)));

  bool low_memory = false;
  if (source.source) {
    // Recognised only to say they are ignored: they would change what prints.
    check_ignored_output_env_override(kEnvForceFullLoadImages);
    check_ignored_output_env_override(kEnvForceLowMemoryImages);
    const RasterSourceMeta& meta = source.source->meta();
    const std::uint64_t dots = static_cast<std::uint64_t>(meta.width) * meta.height;
    // PDF pages always count as large. Others need 2048 x 2048 dots, and decoded rasters also more
    // than 768 MiB of samples: 10000 x 10000 with four channels is 400,000,000 bytes, so it is
    // loaded whole, while a TIFF of that size counts as large.
    const bool large =
        meta.kind == ImageSourceKind::pdf_page ||
        (dots >= kLargeSourceDots && (meta.kind != ImageSourceKind::decoded_raster ||
                                      dots * std::max<std::uint64_t>(1, meta.channel_count) > kLargeDecodedBytes));
    const bool native = source.source->native_row_reads();
    const char* kind = source_kind_name(meta.kind);
    // Without rotation a run of item rows needs one contiguous run of source rows, which is what
    // makes a band read possible. A rotated row would cut across many source rows.
    if (native && unrotated && large) {
      low_memory = true;
    } else if (!native) {
      Logger::debug("StripCompositor: ", kind, " low-memory unavailable for '", pl.source_path,
                    "': ", source.source->read_strategy());
    } else if (unrotated) {
      Logger::debug("StripCompositor: ", kind, " source ", meta.width, "x", meta.height,
                    " below large-source threshold; using full-load path for '", pl.source_path, "'");
    } else {
      Logger::debug("StripCompositor: ", kind, " low-memory fallback for rotated item '", pl.source_path,
                    "': rotated mapping currently uses full-load path");
    }
  }
  if (low_memory && compose_low_memory(pl, identity, source, strip, slot, r0, r1)) return;

  if (source.source) {
    if (identity.use_cache) {
      // The entry is dropped only if it still holds this very source, since another thread may
      // have replaced it in the meantime. The local handle is released next, so neither reference
      // lingers through the full decode.
      std::lock_guard<std::mutex> lock(cache_mutex_);
      auto it = source_cache_.map.find(identity.key);
      if (it != source_cache_.map.end() && it->second.source == source.source) source_cache_.erase(identity.key);
    }
    source = {};
  }
  compose_full_load(index, identity, strip, slot, r0, r1);
}

// Composes item rows [r0, r1) from a band of source rows. Needs a non-null source with its
// read_mutex and an unrotated placement, because the mapping is set to the plain crop size.
// Returns false, with the strip untouched, when the caller should load the whole image.
bool StripCompositor::compose_low_memory(const NestingPlacement& pl, const SourceCacheIdentity& identity,
                                         const SharedRasterSource& source, ComposedStrip& strip,
                                         ItemIccTransforms* slot, std::int64_t r0, std::int64_t r1) {
  RasterSource& src = *source.source;
  const RasterSourceMeta& meta = src.meta();
  const compose_detail::SourceFacts facts = compose_detail::facts_of(meta);
  if (meta.width == 0 || meta.height == 0 || meta.channel_count == 0) return false;
  const std::uint32_t dpi = config_.dpi;

  ChunkInputs in;
  in.item_left = device_position_px(pl.x, dpi);
  in.item_top = device_position_px(pl.y, dpi);
  in.item_width = device_extent_px(pl.width, dpi);
  in.item_height = device_extent_px(pl.height, dpi);
  in.crop = item_crop_rect(pl, meta.width, meta.height);
  in.mapping = ItemRotationMapping{};
  in.mapping.width = in.crop.width;
  in.mapping.height = in.crop.height;
  in.source.form = SourceForm::band;
  in.source.width = meta.width;
  in.source.height = meta.height;
  in.source.channels = meta.channel_count;
  compose_detail::prepare_item_inputs(*this, facts, slot, in);

  std::uint32_t lowest = UINT32_MAX;
  std::uint32_t highest = 0;
  // Taps and boxes only move forwards as the row grows, so the first and last rows give the
  // limits. For 4000 crop rows on 1000 item rows without box coverage, item rows 0 to 99 give s =
  // 1.5 and 397.5, hence crop rows 1 to 398.
  for (std::int64_t r : {r0, r1 - 1}) {
    const auto row = static_cast<std::uint32_t>(r);
    if (in.coverage_box) {
      const BoxRange b = box_source_range(row, in.item_height, in.crop.height);
      lowest = std::min(lowest, b.first);
      highest = std::max(highest, b.end > 0 ? b.end - 1 : 0);
    } else {
      const LinearTaps t = linear_source_taps(row, in.item_height, in.crop.height);
      lowest = std::min(lowest, t.i0);
      highest = std::max(highest, t.i1);
    }
  }
  if (lowest >= in.crop.height) return false;
  const std::uint32_t band_first = in.crop.y0 + lowest;
  const std::uint32_t band_last = in.crop.y0 + std::min(highest, in.crop.height - 1);
  const char* kind = source_kind_name(meta.kind);
  Logger::debug("StripCompositor: ", kind, " low-memory row path active for '", pl.source_path, "' y=", band_first,
                "..", band_last);

  const std::uint32_t rows = band_last - band_first + 1;
  std::vector<std::uint8_t> band;
  std::string error;
  bool ok = false;
  const auto read_start = std::chrono::steady_clock::now();
  {
    // The source can be shared through the cache, so reads take turns. The lock ends with the
    // read, leaving composition free to run in parallel.
    std::lock_guard<std::mutex> read_lock(*source.read_mutex);
    ok = src.read_rows(band_first, rows, band, &error);
  }
  add_stat(&StripComposeStats::source_read_ns, static_cast<std::uint64_t>(elapsed_ns_since(read_start)));
  const std::size_t row_bytes = static_cast<std::size_t>(meta.width) * meta.channel_count;
  // A short band counts as a failed read, because the loops below index every sample of all the
  // requested rows.
  if (ok && band.size() < row_bytes * rows) {
    ok = false;
    error = "short row read";
  }
  if (!ok) {
    Logger::warn("StripCompositor: ", kind, " low-memory row read fallback for '", pl.source_path, "': ",
                 error.empty() ? std::string("unknown row-read error") : error, " [", src.read_strategy(), "]");
    return false;
  }
  add_stat(&StripComposeStats::lowmem_items, 1);

  const std::size_t dots = static_cast<std::size_t>(meta.width) * rows;
  std::vector<std::uint8_t> coverage(dots, 255);
  const int ch = meta.channel_count;
  const int white = role_index(meta.channels, kRoleWhite);
  const int alpha = role_index(meta.channels, kRoleAlpha);
  // A white sample is stored inverted, so 0 becomes coverage 255. White takes precedence over
  // alpha, and with neither channel usable the plane stays at 255, fully covered.
  if (white >= 0 && white < ch) {
    for (std::size_t i = 0; i < dots; ++i) coverage[i] = static_cast<std::uint8_t>(255 - band[i * ch + white]);
  } else if (alpha >= 0 && alpha < ch) {
    for (std::size_t i = 0; i < dots; ++i) coverage[i] = band[i * ch + alpha];
  }
  // Raw pointers into two local vectors: nothing may hold on to these inputs once run_row_chunks
  // has returned.
  in.source.pixels = band.data();
  in.source.coverage = coverage.data();
  in.source.coverage_size = coverage.size();
  in.source.band_first = band_first;
  in.source.band_last = band_last;
  // Only an enlarged item can use nearest coverage, so smaller ones skip the scan.
  in.coverage_nearest = (in.item_width > in.crop.width || in.item_height > in.crop.height) &&
                        classify_white_coverage_locked(identity, nullptr, &source);

  add_chunk_stats(run_row_chunks(in, strip, static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(r1), slot));
  return true;
}

// Composes the item from the fully decoded image. Load failures and inconsistent pixel buffers
// throw with the item's number counted from 1, so a sheet is not finished with artwork missing.
void StripCompositor::compose_full_load(std::size_t index, const SourceCacheIdentity& identity, ComposedStrip& strip,
                                        ItemIccTransforms* slot, std::int64_t r0, std::int64_t r1) {
  const NestingPlacement& pl = sheet_.placements[index];
  const std::uint32_t dpi = config_.dpi;
  const ImageLoadRequest request{pl.source_path, pl.page_index};

  std::shared_ptr<const LoadedImage> image;
  const auto load_start = std::chrono::steady_clock::now();
  try {
    image = load_image_cached(request, identity);
  } catch (const std::exception& e) {
    // A sheet with artwork missing is lost film and ink: fail it, naming the item.
    Logger::error("StripCompositor: cannot open: ", pl.source_path, ": ", e.what());
    throw std::runtime_error("StripCompositor: cannot open item " + std::to_string(index + 1) + " of the sheet ('" +
                             pl.source_path + "'): " + e.what());
  }
  add_stat(&StripComposeStats::image_load_ns, static_cast<std::uint64_t>(elapsed_ns_since(load_start)));
  if (!image) {
    throw std::runtime_error("StripCompositor: cannot open item " + std::to_string(index + 1) + " of the sheet ('" +
                             pl.source_path + "'): no image");
  }
  add_stat(&StripComposeStats::full_load_items, 1);

  const std::uint32_t w = device_extent_px(pl.width, dpi);
  const std::uint32_t h = device_extent_px(pl.height, dpi);
  // A prepared raster that blits ends the work here. Without one, or when the blit returns false,
  // the rows are composed from the image below.
  if (auto prepared = prepare_item_raster(pl, identity, w, h, slot)) {
    std::uint64_t dots = 0;
    if (compose_detail::blit_prepared_raster(*prepared, pl, dpi, strip, strip.y0,
                                             static_cast<std::int64_t>(strip.y0) + strip.height, r0, r1,
                                             profiling_ ? &dots : nullptr)) {
      add_stat(&StripComposeStats::pixels_written, dots);
      return;
    }
  }

  if (image->width == 0 || image->height == 0) return;
  // Computed in 64 bits so that large dimensions don't wrap and let a buffer pass that is too
  // small for the indexing done later.
  const std::uint64_t need = static_cast<std::uint64_t>(image->width) * image->height * image->channel_count;
  if (image->channel_count == 0 || image->pixels.size() < need) {
    throw std::runtime_error("StripCompositor: decoded image of item " + std::to_string(index + 1) + " ('" +
                             pl.source_path + "') is inconsistent");
  }
  ChunkInputs in;
  in.item_left = device_position_px(pl.x, dpi);
  in.item_top = device_position_px(pl.y, dpi);
  in.item_width = w;
  in.item_height = h;
  if (!set_image_item_inputs(in, pl, identity, *image, slot)) return;
  add_chunk_stats(run_row_chunks(in, strip, static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(r1), slot));
}

// Sets everything except the item's position and size, which the caller must fill in first.
// Returns false if the mapping is empty. The inputs point into the image's pixels and coverage, so
// the image has to outlive them.
bool StripCompositor::set_image_item_inputs(ChunkInputs& in, const NestingPlacement& pl,
                                            const SourceCacheIdentity& identity, const LoadedImage& image,
                                            ItemIccTransforms* slot) {
  in.crop = item_crop_rect(pl, image.width, image.height);
  in.mapping = item_rotation_mapping(pl, in.crop);
  if (in.mapping.width == 0 || in.mapping.height == 0) return false;
  in.source.form = SourceForm::image;
  in.source.pixels = image.pixels.data();
  in.source.width = image.width;
  in.source.height = image.height;
  in.source.channels = image.channel_count;
  in.source.coverage = image.white_coverage.data();
  in.source.coverage_size = image.white_coverage.size();
  compose_detail::prepare_item_inputs(*this, compose_detail::facts_of(image), slot, in);
  // Compared with the mapped size, not the crop, so a quarter turn has its sides swapped before
  // enlargement is judged.
  in.coverage_nearest = (in.item_width > in.mapping.width || in.item_height > in.mapping.height) &&
                        classify_white_coverage_locked(identity, &image, nullptr);
  return true;
}

// Tells whether the source's coverage is practically on or off: true if every value is below 5 or
// above 250, or if there is no coverage channel. An empty source or a failed read gives false.
// Takes no lock itself, although it reads through the same read_rows that compose_low_memory calls
// under read_mutex.
bool StripCompositor::classify_white_coverage(RasterSource& source) {
  const RasterSourceMeta& meta = source.meta();
  if (meta.width == 0 || meta.height == 0 || meta.channel_count == 0) return false;
  const int white = role_index(meta.channels, kRoleWhite);
  const int alpha = role_index(meta.channels, kRoleAlpha);
  const int index = white >= 0 ? white : alpha;
  if (index < 0 || index >= meta.channel_count) return true;
  const bool invert = white >= 0;
  const std::size_t row_bytes = static_cast<std::size_t>(meta.width) * meta.channel_count;
  std::vector<std::uint8_t> band;
  for (std::uint32_t first = 0; first < meta.height;) {
    // Reading in bands of at most 256 rows bounds the memory used: 600 rows are read as 256, 256
    // and 88.
    const std::uint32_t rows = std::min<std::uint32_t>(256, meta.height - first);
    std::string error;
    if (!source.read_rows(first, rows, band, &error)) {
      Logger::warn("StripCompositor: white coverage classification row read failed for '", meta.source_path, "': ",
                   error);
      return false;
    }
    if (band.size() < row_bytes * rows) {
      Logger::warn("StripCompositor: white coverage classification short row read for '", meta.source_path, "'");
      return false;
    }
    const std::size_t dots = static_cast<std::size_t>(meta.width) * rows;
    for (std::size_t i = 0; i < dots; ++i) {
      std::uint8_t v = band[i * meta.channel_count + static_cast<std::size_t>(index)];
      if (invert) v = static_cast<std::uint8_t>(255 - v);
      // One intermediate value settles the answer, so soft-edged artwork usually stops early,
      // while hard-edged artwork is read to the end.
      if (v >= 5 && v <= 250) return false;
    }
    first += rows;
  }
  return true;
}

}  // namespace qor
