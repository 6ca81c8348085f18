/*
 * Renders a placed image once at its device size into finished output planes, then copies that
 * raster into strips. prepare_item_raster finds the raster under a key of source identity, size,
 * rotation, crop and colour settings; its builder loads the image, then samples, converts and
 * scales the rows on one or more workers. The raster holds no sheet position, so placements that
 * differ only in position share it. blit_prepared_raster adds the position, clips to the strip and
 * copies just the dots flagged as written.
 */
#include "rip/compose/row_chunk.h"

#include "rip/compose/compose_env.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/rip_parallel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qor {
namespace {

// The limit is inclusive: 8192 by 6144 dots is exactly 50331648 and still gets a raster, one more
// row does not.
constexpr std::uint64_t kPreparedDotLimit = 50331648;  // 48 Mi dots
constexpr std::size_t kPreparedCacheLimit = 64;

const char* resampling_name(std::int32_t mode) { return mode == 1 ? "hard" : "smooth"; }

}  // namespace

// Chains name=value fields onto the source identity. The sheet position stays out so that the
// raster can be reused elsewhere; the path and page are not added either, so identity.key has to
// tell them apart. A setting that changes a dot has to appear here, or a raster made under another
// setting would be reused.
std::string StripCompositor::prepared_raster_key(const NestingPlacement& pl, const SourceCacheIdentity& identity,
                                                 std::uint32_t width, std::uint32_t height) const {
  std::string key = identity.key;
  auto field = [&key](const char* name, const std::string& value) {
    key += '|';
    key += name;
    key += '=';
    key += value;
  };
  field("w", std::to_string(width));
  field("h", std::to_string(height));
  // Rounded to thousandths of a degree: 90.0004 and 90 both give 90000 and share one raster.
  field("rotdeg", std::to_string(std::llround(normalize_degrees(placement_rotation_deg(pl)) * 1000.0)));
  std::string planes;
  // The order of the codes counts as well as their set, because the blit matches raster planes to
  // strip planes by index.
  for (OutputChannelCode code : strip_channel_codes(config_)) {
    if (!planes.empty()) planes += ',';
    planes += output_channel_code_name(code);
  }
  field("planes", planes);
  field("icc", icc_.enabled ? "1" : "0");
  field("rgb", icc_.input_rgb_profile);
  field("cmyk", icc_.input_cmyk_profile);
  field("out", icc_.output_profile);
  std::string extra;
  for (std::size_t i = 0; i < icc_.output_profile_extra_channel_map.size(); ++i) {
    if (i) extra += ',';
    extra += icc_.output_profile_extra_channel_map[i];
  }
  field("out_extra", extra);
  field("intent", std::to_string(icc_.intent));
  field("bpc", icc_.use_bpc ? "1" : "0");
  field("force_cmyk_icc_fail", force_cmyk_icc_fail ? "1" : "0");
  field("cr", resampling_name(config_.color_resampling));
  field("crll", color_linear_light_active() ? "1" : "0");
  field("wr", resampling_name(config_.white_resampling));
  field("crop_req", std::to_string(pl.crop.x) + "," + std::to_string(pl.crop.y) + "," +
                        std::to_string(pl.crop.width) + "," + std::to_string(pl.crop.height));
  return key;
}

// Returns null when no raster can be used: for an empty size, too many dots, a source that may not
// be cached, an image that fails to load or inputs that cannot be set up.
std::shared_ptr<const StripCompositor::PreparedItemRaster> StripCompositor::prepare_item_raster(
    const NestingPlacement& pl, const SourceCacheIdentity& identity, std::uint32_t w, std::uint32_t h,
    ItemIccTransforms* slot) {
  if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > kPreparedDotLimit || !identity.use_cache) return nullptr;
  const std::string key = prepared_raster_key(pl, identity, w, h);
  using Prepared = std::shared_ptr<const PreparedItemRaster>;
  return cached_once<Prepared>(prepared_cache_, prepared_pending_, key, kPreparedCacheLimit, [&]() -> Prepared {
    const auto load_start = std::chrono::steady_clock::now();
    std::shared_ptr<const LoadedImage> image = load_image_cached({pl.source_path, pl.page_index}, identity);
    add_stat(&StripComposeStats::image_load_ns,
             static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - load_start)
                                            .count()));
    if (!image || image->width == 0 || image->height == 0 || image->channel_count == 0) return nullptr;
    // Sampling indexes the pixels without a bounds check of its own, so the buffer must first be
    // known to hold every channel of every pixel.
    if (image->pixels.size() < static_cast<std::uint64_t>(image->width) * image->height * image->channel_count) {
      return nullptr;  // the direct path reports the inconsistency
    }

    // The item sits at the origin, so raster rows and columns are plain item coordinates.
    compose_detail::ChunkInputs in;
    in.item_left = 0;
    in.item_top = 0;
    in.item_width = w;
    in.item_height = h;
    if (!set_image_item_inputs(in, pl, identity, *image, slot)) return nullptr;

    auto raster = std::make_shared<PreparedItemRaster>();
    raster->width = w;
    raster->height = h;
    raster->white_present = in.white_present;
    raster->layout = in.layout;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    raster->written.assign(n, 0);
    // An untouched row keeps first = w and end = 0, an empty span that the blit skips without
    // looking at its flags.
    raster->row_first.assign(h, w);
    raster->row_end.assign(h, 0);
    raster->row_solid.assign(h, 0);
    raster->planes.resize(in.codes.size());
    for (auto& plane : raster->planes) plane.assign(n, 0);

    // Rows by blocks on the row workers: the first strip of a sheet waits for
    // every design's raster, which one thread per design made slowly. Each
    // worker has its own row buffers and colour transforms; worker 0 is this
    // thread with the caller's.
    const bool timed = in.profiling && (in.rgb_mode || in.cmyk_transform);
    const std::uint32_t threads = read_parallel_compose_items_mode() == ParallelComposeMode::disable
                                      ? 1
                                      : rip_row_threads(h, w, RipPerformanceSettings{});
    struct Worker {
      compose_detail::RowBuffers buffers;
      bool sized = false;
      PooledIccTransforms own;
      ItemIccTransforms* slot = nullptr;
      std::int64_t convert_ns = 0;
      std::int64_t icc_init_ns = 0;
    };
    std::vector<Worker> workers(std::max<std::uint32_t>(1, threads));
    PreparedItemRaster& out = *raster;
    // Each row writes only its own entries of the raster, so blocks that do not overlap need no
    // lock.
    parallel_for_row_blocks(h, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t index) {
      Worker& wk = workers[index];
      if (!wk.sized) {
        compose_detail::size_row_buffers(in, wk.buffers);
        wk.slot = slot;
        // Worker 0 uses the caller's slot as it was handed in; the others take a set from the pool
        // and must initialise it before converting.
        if (index > 0) {
          wk.own = take_pooled_icc_transforms();
          wk.slot = wk.own.get();
          wk.icc_init_ns = compose_detail::init_slot_transforms(*this, in, wk.slot);
        }
        wk.sized = true;
      }
      compose_detail::RowBuffers& b = wk.buffers;
      for (std::uint32_t c = first; c < end; ++c) {
        const compose_detail::RowSpan span = compose_detail::sample_item_row(in, c, 0, w, b);
        if (span.lo >= span.hi) continue;
        wk.convert_ns += compose_detail::convert_item_row(*this, in, wk.slot, span, b, timed);
        const std::size_t base = static_cast<std::size_t>(c) * w;
        out.row_first[c] = span.lo;
        out.row_end[c] = span.hi;
        out.row_solid[c] = span.solid ? 1 : 0;
        // Dots left out here keep written 0 and plane value 0. The flag, not the value, tells the
        // blit to leave the strip alone, as 0 is also a valid plane value.
        for (std::uint32_t v = span.lo; v < span.hi; ++v) {
          if (!b.written[v]) continue;
          compose_detail::item_plane_values(in, b, v);
          out.written[base + v] = 1;
          for (std::size_t p = 0; p < out.planes.size(); ++p) out.planes[p][base + v] = b.values[p];
        }
      }
    });
    std::int64_t convert_ns = 0;
    std::int64_t icc_init_ns = 0;
    for (const Worker& wk : workers) {
      convert_ns += wk.convert_ns;
      icc_init_ns += wk.icc_init_ns;
    }
    if (icc_init_ns > 0) add_stat(&StripComposeStats::icc_init_ns, static_cast<std::uint64_t>(icc_init_ns));
    if (convert_ns > 0) add_stat(&StripComposeStats::color_convert_ns, static_cast<std::uint64_t>(convert_ns));
    return raster;
  });
}

namespace compose_detail {

// Copies the item rows [r0, r1) that fall into sheet rows [strip_first, strip_end). Returns false,
// before anything is written, when the raster's arrays do not fit its size, and true otherwise,
// even when nothing overlaps. The caller keeps r0 and r1 within the raster's height, since rows
// are indexed directly.
bool blit_prepared_raster(const StripCompositor::PreparedItemRaster& r, const NestingPlacement& pl,
                          std::uint32_t dpi, ComposedStrip& strip, std::int64_t strip_first,
                          std::int64_t strip_end, std::int64_t r0, std::int64_t r1, std::uint64_t* dots) {
  const std::size_t n = static_cast<std::size_t>(r.width) * r.height;
  if (r.width == 0 || r.height == 0 || r.written.size() < n || r.row_first.size() < r.height ||
      r.row_end.size() < r.height || r.row_solid.size() < r.height || r.planes.empty()) {
    return false;
  }
  for (const auto& plane : r.planes) {
    if (plane.size() != r.written.size()) return false;
  }
  const std::int64_t left = device_position_px(pl.x, dpi);
  const std::int64_t top = device_position_px(pl.y, dpi);
  // In item coordinates: with top 100, strip rows 150 to 200 and item rows 0 to 80, rows 50 to 79
  // are copied. With left -20, a strip 100 wide and a raster 300 wide, columns 20 to 119 land on
  // strip columns 0 to 99.
  const std::int64_t row_begin = std::max(r0, strip_first - top);
  const std::int64_t row_stop = std::min(strip_end - top, r1);
  const std::int64_t col_begin = std::max<std::int64_t>(0, -left);
  const std::int64_t col_stop = std::min<std::int64_t>(static_cast<std::int64_t>(strip.width) - left, r.width);
  if (row_begin >= row_stop || col_begin >= col_stop) return true;
  const std::uint8_t mask_value = r.white_present ? 255 : 0;
  const bool standard = (r.layout == 1 || r.layout == 2) && r.planes.size() >= 5;

  for (std::int64_t i = row_begin; i < row_stop; ++i) {
    const std::int64_t strip_row = top + i - static_cast<std::int64_t>(strip.y0);
    if (strip_row < 0) continue;
    ComposedStripRow row = strip.row_view(static_cast<std::uint32_t>(strip_row));
    if (row.empty()) continue;
    const std::int64_t a = std::max<std::int64_t>(col_begin, r.row_first[i]);
    const std::int64_t e = std::min<std::int64_t>(col_stop, r.row_end[i]);
    if (a >= e) continue;
    const std::size_t base = static_cast<std::size_t>(i) * r.width;
    const std::uint8_t* written = r.written.data() + base;
    if (standard) {
      const bool five = row.planes.size() >= 5;
      // A solid row has no unwritten dot inside its span, so any clipped part of it can be copied
      // whole; doing that to a row with holes would overwrite the strip's dots there.
      if (r.row_solid[i] && five) {
        const std::size_t len = static_cast<std::size_t>(e - a);
        for (int p = 0; p < 5; ++p) {
          if (row.planes[p]) std::memcpy(row.planes[p] + left + a, r.planes[p].data() + base + a, len);
        }
        if (row.white_source_mask) std::memset(row.white_source_mask + left + a, mask_value, len);
        if (dots) *dots += len;
        continue;
      }
      for (std::int64_t k = a; k < e; ++k) {
        if (!written[k]) continue;
        const std::size_t x = static_cast<std::size_t>(left + k);
        if (five) {
          for (int p = 0; p < 5; ++p) {
            if (row.planes[p]) row.planes[p][x] = r.planes[p][base + k];
          }
        }
        if (row.white_source_mask) row.white_source_mask[x] = mask_value;
        if (dots) ++*dots;
      }
      continue;
    }
    // Planes are paired by index, and those that only one side has are left out.
    const std::size_t planes = std::min(r.planes.size(), row.planes.size());
    for (std::int64_t k = a; k < e; ++k) {
      if (!written[k]) continue;
      const std::size_t x = static_cast<std::size_t>(left + k);
      for (std::size_t p = 0; p < planes; ++p) {
        if (row.planes[p]) row.planes[p][x] = r.planes[p][base + k];
      }
      if (row.white_source_mask) row.white_source_mask[x] = mask_value;
      if (dots) ++*dots;
    }
  }
  return true;
}

}  // namespace compose_detail
}  // namespace qor
