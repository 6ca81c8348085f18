/*
 * Composes one horizontal strip of a sheet: finds the placements that touch its rows, draws them,
 * adds the annotations, then limits the white. Items go to parallel workers only when their
 * clipped boxes are disjoint, because the workers write to the same strip; otherwise they are
 * drawn one after another in placement order. Between strips, a caller can drop cached sources
 * that the remaining rows do not need. The ICC transform slots and the caches live in the
 * compositor from strip to strip, under separate mutexes.
 */
#include "rip/compose/compose_env.h"
#include "core/stopwatch.h"
#include "rip/compose/item_workers.h"
#include "rip/compose/strip_compositor.h"

#include "core/logger.h"
#include "core/signal_stack.h"
#include "platform/usable_cores.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <utility>

namespace qor {
namespace compose_detail {
namespace {

constexpr std::uint64_t kSequentialItemDots = 0x400000;  // such an item splits into row chunks itself
constexpr std::uint64_t kParallelItemArea = 0x80000;

// The edges are half-open: boxes that only touch, such as x 0..100 and 100..200, do not overlap.
bool overlap(const ItemRect& a, const ItemRect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

}  // namespace

ItemWorkerPlan plan_item_workers(const std::vector<ItemBox>& items, std::int64_t strip_y0, std::int64_t strip_y1,
                                 std::int64_t strip_width) {
  ItemWorkerPlan plan;
  std::uint64_t area = 0;
  for (const ItemBox& b : items) {
    // One such item, counted at its full size and not clipped to the strip, rules out parallel
    // drawing and returns an empty plan, so the rects are not a complete list of items to draw.
    if (static_cast<std::uint64_t>(b.width) * static_cast<std::uint64_t>(b.height) >= kSequentialItemDots) return {};
    ItemRect r{b.placement, std::max<std::int64_t>(b.x, 0), std::max(strip_y0, b.y),
               std::min<std::int64_t>(b.x + b.width, strip_width), std::min(b.y + b.height, strip_y1)};
    if (r.x0 < r.x1 && r.y0 < r.y1) {
      plan.rects.push_back(r);
      area += static_cast<std::uint64_t>(r.x1 - r.x0) * static_cast<std::uint64_t>(r.y1 - r.y0);
    }
  }
  // Overlapping items need their drawing order, which workers would not keep, so one overlapping
  // pair leaves the whole strip sequential.
  for (std::size_t i = 0; i < plan.rects.size(); ++i) {
    for (std::size_t j = i + 1; j < plan.rects.size(); ++j) {
      if (overlap(plan.rects[i], plan.rects[j])) return plan;
    }
  }
  const std::size_t n = plan.rects.size();
  if (n < 2) return plan;
  const ParallelComposeMode mode = read_parallel_compose_items_mode();
  if (mode == ParallelComposeMode::disable) return plan;
  std::uint32_t t = read_compose_threads();
  // No usable setting: take the core count within 2..12, so 16 cores give 12 threads and a count
  // of 0 gives 2.
  if (t == 0) {
    const unsigned hw = usable_core_count();
    t = std::clamp<std::uint32_t>(hw ? hw : 2, 2, 12);
  }
  t = std::min<std::uint32_t>(t, 16);
  if (mode == ParallelComposeMode::automatic && area < kParallelItemArea) return plan;
  const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(t, n));
  plan.workers = k < 2 ? 1 : k;
  return plan;
}

// Contiguous shares that cover 0..n without gap or overlap, as each end is the next begin. For n =
// 7 and k = 3 they are 0..2, 2..4 and 4..7.
std::pair<std::size_t, std::size_t> item_worker_range(std::uint32_t j, std::size_t n, std::uint32_t k) {
  return {j * n / k, (j + 1) * n / k};
}

}  // namespace compose_detail

std::vector<std::size_t> StripCompositor::items_in_rows(std::uint32_t y, std::uint32_t h) const {
  const float dpi = static_cast<float>(config_.dpi);
  const float top = static_cast<float>(y) / dpi;
  const float bottom = static_cast<float>(static_cast<std::uint64_t>(y) + h) / dpi;
  std::vector<std::size_t> out;
  for (const ItemRowSpan& span : item_rows_) {
    // Correct only while item_rows_ is ordered by rising top_in, as a span out of order would hide
    // those behind it. Both tests are half-open, so an item ending exactly at the strip's top is
    // left out.
    if (span.top_in >= bottom) break;
    if (span.bottom_in > top && span.placement_index < sheet_.placements.size()) out.push_back(span.placement_index);
  }
  // Back to placement order, which decides what is drawn over what.
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps only what rows 0 up to y still need, which fits a sheet composed from the bottom up. A
// source used solely below that loses its cache entries and has to be loaded again if asked for
// later.
void StripCompositor::release_rows_from(std::uint32_t y) {
  // One identity per source and page: copies of a design share it, and each
  // identity reads the file's first and last 64 KiB.
  std::vector<std::pair<const std::string*, std::int32_t>> sources;
  std::vector<std::string> needed;
  for (std::size_t index : items_in_rows(0, y)) {
    const NestingPlacement& p = sheet_.placements[index];
    const bool seen = std::any_of(sources.begin(), sources.end(), [&p](const auto& s) {
      return s.second == p.page_index && *s.first == p.source_path;
    });
    if (seen) continue;
    sources.emplace_back(&p.source_path, p.page_index);
    std::string key = source_cache_identity(p.source_path, p.page_index).key;
    if (std::find(needed.begin(), needed.end(), key) == needed.end()) needed.push_back(std::move(key));
  }
  // The sheet label at the top draws its logo again in the last strips.
  const SheetAnnotationSettings& a = config_.annotations;
  if (a.sheet_label_enabled && a.sheet_label_logo_enabled && !a.sheet_label_logo_path.empty()) {
    needed.push_back(source_cache_identity(a.sheet_label_logo_path, 0).key);
  }
  // Every cache key starts with its source's identity key.
  auto unneeded = [&needed](const std::string& key) {
    return std::none_of(needed.begin(), needed.end(),
                        [&key](const std::string& id) { return key.compare(0, id.size(), id) == 0; });
  };
  auto trim = [&unneeded](auto& cache) {
    std::vector<std::string> gone;
    for (const auto& [key, value] : cache.map) {
      if (unneeded(key)) gone.push_back(key);
    }
    // Erasing inside the loop above would invalidate its iterator, so the keys are copied out
    // first.
    for (const std::string& key : gone) cache.erase(key);
  };
  // Taken only now, so the file reads behind the identities do not hold up threads using the
  // caches.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  trim(prepared_cache_);
  trim(image_cache_);
  trim(source_cache_);
}

ComposedStrip StripCompositor::compose_strip(std::uint32_t y, std::uint32_t h) {
  return compose_strip(y, h, ComposedStrip{});
}

ComposedStrip StripCompositor::compose_strip(std::uint32_t y, std::uint32_t h, ComposedStrip reused) {
  if (h == 0) h = config_.strip_height_px;
  add_stat(&StripComposeStats::compose_calls, 1);
  ComposedStrip strip = start_composed_strip(y, h, config_, std::move(reused));
  const std::vector<std::size_t> items = items_in_rows(y, h);
  add_stat(&StripComposeStats::items_seen, items.size());
  const SheetAnnotationSettings& a = config_.annotations;
  // Nothing to draw: the strip goes back blank and skips the white step.
  if (items.empty() && !a.item_labels_enabled && !a.sheet_label_enabled) return strip;
  Logger::debug("StripCompositor: strip y=", y, " h=", h, " items=", items.size());

  if (!items.empty()) compose_items(items, strip);
  draw_sheet_annotations(strip);

  WhiteUnderbaseSettings ub;
  ub.source_grid_choke = config_.white_choke_in_source_grid;
  ub.choke_amount_px_at_300 = config_.white_choke_amount_px_at_300dpi;
  ub.white_choke_strategy = config_.white_choke_strategy;
  ub.white_ink_limit_enabled = config_.white_ink_limit_enabled;
  ub.total_ink_budget_pct = config_.total_ink_budget_pct;
  ub.max_white_pct = config_.max_white_pct;
  ub.min_white_pct = config_.min_white_pct;
  ub.tac_pct = config_.white_density_max_override > 0.0f ? config_.white_density_max_override : output_tac_;
  const auto start = std::chrono::steady_clock::now();
  // Must come last: the white limit is computed from the colour planes as they stand, so ink drawn
  // afterwards would not count.
  strip.build_white_underbase(config_.dpi, ub);
  add_stat(&StripComposeStats::white_underbase_ns, static_cast<std::uint64_t>(elapsed_ns_since(start)));
  return strip;
}

void StripCompositor::compose_items(const std::vector<std::size_t>& items, ComposedStrip& strip) {
  const std::uint32_t dpi = config_.dpi;
  std::vector<compose_detail::ItemBox> boxes;
  boxes.reserve(items.size());
  for (std::size_t index : items) {
    const NestingPlacement& p = sheet_.placements[index];
    boxes.push_back({index, device_position_px(p.x, dpi), device_position_px(p.y, dpi), device_extent_px(p.width, dpi),
                     device_extent_px(p.height, dpi)});
  }
  const std::int64_t sy0 = strip.y0;
  const compose_detail::ItemWorkerPlan plan =
      compose_detail::plan_item_workers(boxes, sy0, sy0 + strip.height, strip.width);
  const std::uint32_t k = plan.workers;
  const std::vector<compose_detail::ItemRect>& rects = plan.rects;
  const std::size_t n = rects.size();

  // This path walks items and not the plan's rects, which may be incomplete or empty here.
  if (k < 2) {
    for (std::size_t index : items) {
      const auto start = std::chrono::steady_clock::now();
      compose_item_span(index, strip, nullptr);
      add_stat(&StripComposeStats::blit_ns, static_cast<std::uint64_t>(elapsed_ns_since(start)));
    }
    return;
  }

  // Held until the workers are done, because slot j would otherwise serve a worker of another
  // strip at the same time.
  std::lock_guard<std::mutex> pool_lock(item_pool_mutex_);
  while (item_slots_.size() < k) item_slots_.push_back(std::make_unique<ItemIccTransforms>());
  std::vector<std::future<void>> workers;
  workers.reserve(k);
  std::exception_ptr failure;
  for (std::uint32_t j = 0; j < k; ++j) {
    const std::pair<std::size_t, std::size_t> range = compose_detail::item_worker_range(j, n, k);
    const std::size_t begin = range.first;
    const std::size_t end = range.second;
    ItemIccTransforms* slot = item_slots_[j].get();
    try {
      workers.push_back(std::async(std::launch::async, [this, &rects, &strip, begin, end, slot] {
        ensure_alternate_signal_stack();
        for (std::size_t i = begin; i < end; ++i) {
          const auto start = std::chrono::steady_clock::now();
          compose_item_span(rects[i].placement, strip, slot);
          add_stat(&StripComposeStats::blit_ns, static_cast<std::uint64_t>(elapsed_ns_since(start)));
        }
      }));
    } catch (...) {
      // A failed launch stops further launches, but the workers already running hold references to
      // rects and strip, so they are still joined below.
      failure = std::current_exception();
      break;
    }
  }
  for (auto& worker : workers) {
    try {
      worker.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qor
